// Reading a DOS text file line by line, as DOS text mode does: every CR is
// dropped wherever it stands, LF ends a line, the first Ctrl-Z ends the file,
// and one read returns at most 1023 characters; a UTF-8 byte-order mark at
// the very start of the file is skipped. A read that runs into the end
// of the file returns false, so a last line without a line end is never
// taken; its text is left in the line only for a caller that reports it.
#pragma once

#include <cstdint>
#include <string>

#include "dos/dos_file.h"

namespace dos {

class line_reader {
  public:
    static constexpr size_t max_line = 1023;

    explicit line_reader(dos::file& f) : file_(f) {}

    // The next line with its LF, cut at a NUL byte (the system's text ends
    // there). A read error ends the file like its end does; error() tells
    // the two apart.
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
