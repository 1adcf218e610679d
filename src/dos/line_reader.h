// Reading a DOS text file line by line, as DOS text mode does: every CR is
// dropped wherever it stands, LF ends a line, the first Ctrl-Z ends the file,
// and one read returns at most 1023 characters; a UTF-8 byte-order mark at
// the very start of the file is skipped. Whether a last line without a line
// end counts is the caller's choice: a file another program may still be
// writing (a ticket) must not be read by half a line, while a file an editor
// saved (the settings; Notepad ends the last line with no line end) means
// every line it shows.
#pragma once

#include <cstdint>
#include <string>

#include "dos/dos_file.h"

namespace dos {

class line_reader {
  public:
    static constexpr size_t max_line = 1023;

    enum class last_line { needs_end, counts_unended };

    explicit line_reader(dos::file& f, last_line last = last_line::needs_end)
        : file_(f), take_unended_(last == last_line::counts_unended) {}

    // The next line with its LF, cut at a NUL byte (the system's text ends
    // there). A read error ends the file like its end does; error() tells
    // the two apart. At the end of the file, a line without its LF is
    // returned only with counts_unended; otherwise read returns false and
    // leaves it in `line`.
    bool read(std::string& line);
    // Where the next read starts, for going back there with rewind_to().
    uint64_t tell() const { return offset_ + pos_; }
    bool rewind_to(uint64_t offset);
    // True once a read or a rewind failed for another reason than the end
    // of the file: what was read may be incomplete.
    bool failed() const { return error_ != 0; }
    // The errno of the first read or rewind that failed, 0 while none has.
    int error() const { return error_; }

  private:
    bool next(char& c);
    void fail();

    dos::file& file_;
    bool take_unended_;
    char buf_[8192];
    size_t pos_ = 0;
    size_t len_ = 0;
    uint64_t offset_ = 0;
    bool end_ = false;
    // A read that came back short met the end of the file: asking again
    // would only be told so once more.
    bool short_read_ = false;
    int error_ = 0;
};

}  // namespace dos
