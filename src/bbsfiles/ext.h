// The extended-description file beside a listing (NAME.EXT in the data
// directory): records one after another from offset 0, no header; each is a
// 13-byte name field (the aligned file name), a 16-bit little-endian length,
// then that many bytes of text, its lines joined with CR LF. A file has at
// most one record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bbsfiles/run_memory.h"
#include "dos/dos_file.h"

namespace bbsfiles {

constexpr size_t ext_name_width = 13;
constexpr size_t ext_head = ext_name_width + 2;
// The longest record the program writes is 20 lines of 78 characters; a
// length up to this is taken as text being appended when the file ends
// inside it.
constexpr size_t ext_max_text = 1600;

struct ext_record {
    uint64_t offset = 0;
    uint64_t length = 0;  // of the whole record, head included
    std::string text;
};

struct ext_file {
    enum kind {
        missing,     // no such file: created when a record is to be written
        readable,    // parsed to its end
        broken,      // a record that does not parse: never rewritten
        unreadable,  // cannot be opened for update, or a read failed
        not_plain,   // a symbolic link, a FIFO, a directory: never opened
    } what = missing;
    std::string path;  // DOS path, for messages
    std::string host;  // host path, for creating or replacing it
    dos::file f;
    dos::file_id seen;  // the file as it was read
    uint64_t size = 0;
    uint64_t whole_end = 0;  // behind the last whole record
    // The records of the wanted name, aligned or plain, in file order.
    std::vector<ext_record> of_name;
    run_memory* memory = nullptr;  // where the run keeps what it read of the file
};

// Opens and reads the .EXT file at `dos_path` for the records of `aligned`
// or `plain`. A tail cut short by an interrupted append is not a record. A
// run reads each file once and answers later searches from the names it
// saw, as long as the file is the same one, unchanged since (device, inode,
// size, times), and the records it points at read back as that name's;
// where the times count whole seconds, a name it has no record of is looked
// for in the file read again.
ext_file read_ext(run_memory& m, const std::string& dos_path, std::string_view aligned,
                  std::string_view plain);
// The same with the file's host spelling already found by ext_host(dos_path),
// for the many names of one listing read while nothing renames the file.
ext_file read_ext(run_memory& m, const std::string& dos_path,
                  const std::optional<std::string>& host, std::string_view aligned,
                  std::string_view plain);

// The name fields of every whole record of a readable file, each once, as
// read_ext(dos_path, ...) has just read them; `e` is that read's result.
std::vector<std::string> record_names(const ext_file& e);

// The bytes of one record.
std::string ext_record_bytes(std::string_view aligned, std::string_view text);

// Appends `record` (one record, or several one after another) behind the last whole record (cutting
// a tail cut short off first), creating the file like `listing` when missing; flushed, and the
// directory too when the file is new. On failure the file is cut back.
bool append_ext(ext_file& e, const std::string& record, dos::file& listing);

// Cuts an appended record off again, after the listing write it was for failed.
void undo_append(ext_file& e);

// Writes the file anew without the records in `of_name` (in any order, one
// named more than once all the same) and with `record`
// (when not empty) at its end: temporary, flushed, renamed, directory flushed.
bool rewrite_ext(ext_file& e, const std::string& record, dos::file& listing);

// What the run's index of .EXT files holds, and the dropping of the files no
// ticket read since `since`.
size_t ext_index_bytes(const run_memory& m);
void drop_idle_exts(run_memory& m, uint64_t since);

}  // namespace bbsfiles
