// Little-endian numbers, as every DOS-era file the program reads or writes
// stores them: written out byte by byte with shifts, never through a cast,
// so the host's own byte order never matters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace dos {

// The `n` bytes at `p` as a number.
inline uint64_t le_get(const uint8_t* p, size_t n) {
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
    return v;
}

// `v` into the `n` bytes at `p`.
inline void le_set(uint8_t* p, size_t n, uint64_t v) {
    for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// `v` as `n` bytes at the end of `out`.
inline void le_put(std::string& out, uint64_t v, size_t n) {
    for (size_t i = 0; i < n; ++i) out += static_cast<char>(v >> (8 * i));
}

// Reads numbers and runs of bytes from the front of a buffer, each read
// false (and nothing taken) where too few bytes are left.
class le_reader {
  public:
    explicit le_reader(std::string_view s) : s_(s) {}
    bool get(size_t n, std::string_view& out) {
        if (s_.size() - at_ < n)
            return false;
        out = s_.substr(at_, n);
        at_ += n;
        return true;
    }
    template <typename T>
    bool number(size_t n, T& v) {
        std::string_view b;
        if (!get(n, b))
            return false;
        v = static_cast<T>(le_get(reinterpret_cast<const uint8_t*>(b.data()), n));
        return true;
    }
    size_t at() const { return at_; }

  private:
    std::string_view s_;
    size_t at_ = 0;
};

}  // namespace dos
