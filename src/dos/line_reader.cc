// The DOS text-mode line reader.
#include "dos/line_reader.h"

#include <cerrno>
#include <cstring>

namespace dos {

void line_reader::fail() {
    // The first failure is the cause; what fails after it follows from it.
    // A failure is never 0, which would read as none.
    if (error_ == 0)
        error_ = file_.error() != 0 ? file_.error() : EIO;
}

bool line_reader::next(char& c) {
    if (end_)
        return false;
    // A loop: a first block that is nothing but the mark holds no character.
    while (pos_ == len_) {
        offset_ += len_;
        pos_ = len_ = 0;
        long n = short_read_ ? 0 : file_.read(buf_, sizeof buf_);
        short_read_ = n >= 0 && static_cast<size_t>(n) < sizeof buf_;
        if (n <= 0) {
            if (n < 0)
                fail();
            end_ = true;
            return false;
        }
        len_ = static_cast<size_t>(n);
        // A Windows editor may save the text with a UTF-8 byte-order mark;
        // it is no part of the first line.
        if (offset_ == 0 && len_ >= 3 && memcmp(buf_, "\xEF\xBB\xBF", 3) == 0)
            pos_ = 3;
    }
    c = buf_[pos_];
    if (c == 0x1A) {
        end_ = true;
        return false;
    }
    ++pos_;
    return true;
}

bool line_reader::read(std::string& line) {
    line.clear();
    char c;
    while (line.size() < max_line) {
        if (!next(c)) {
            if (!take_unended_ || line.empty() || failed())
                return false;
            break;
        }
        if (c == '\r')
            continue;
        line += c;
        if (c == '\n')
            break;
    }
    size_t nul = line.find('\0');
    if (nul != std::string::npos)
        line.resize(nul);
    return true;
}

bool line_reader::rewind_to(uint64_t offset) {
    if (!file_.seek(offset)) {
        fail();
        return false;
    }
    offset_ = offset;
    pos_ = len_ = 0;
    end_ = false;
    short_read_ = false;
    return true;
}

}  // namespace dos
