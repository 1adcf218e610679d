// The BBS's own records, byte for byte as they stand on disk: DIRS.DAT holds
// directoryrec records, each listing (NAME.DIR) uploadsrec records with the
// header in record 0. Every field is a byte array of its exact width, so the
// structs have no padding and need no packing; numbers are little-endian and
// go through le16/le32, never through a cast.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "dos/little_endian.h"

namespace bbsfiles {

struct directoryrec {
    char name[41];
    char filename[9];  // base name of the directory's listing file
    char path[81];     // the directory's DOS path, with its trailing separator
    uint8_t dsl;
    uint8_t age;
    uint8_t dar[2];
    uint8_t maxfiles[2];
    uint8_t mask[2];
    uint8_t type[2];
};

static_assert(sizeof(directoryrec) == 141);
static_assert(offsetof(directoryrec, name) == 0);
static_assert(offsetof(directoryrec, filename) == 41);
static_assert(offsetof(directoryrec, path) == 50);
static_assert(offsetof(directoryrec, dsl) == 131);
static_assert(offsetof(directoryrec, age) == 132);
static_assert(offsetof(directoryrec, dar) == 133);
static_assert(offsetof(directoryrec, maxfiles) == 135);
static_assert(offsetof(directoryrec, mask) == 137);
static_assert(offsetof(directoryrec, type) == 139);

struct uploadsrec {
    char filename[13];
    char description[59];
    char date[9];  // "MM/DD/YY"
    char upby[46];
    uint8_t filetype;
    uint8_t numdloads[2];
    uint8_t ownersys[2];
    uint8_t ownerusr[2];
    uint8_t mask[2];
    uint8_t daten[4];     // seconds since 1970-01-01 UTC; in the header, the last addition
    uint8_t numbytes[4];  // the file's length; in the header, the number of entries
};

static_assert(sizeof(uploadsrec) == 144);
static_assert(offsetof(uploadsrec, filename) == 0);
static_assert(offsetof(uploadsrec, description) == 13);
static_assert(offsetof(uploadsrec, date) == 72);
static_assert(offsetof(uploadsrec, upby) == 81);
static_assert(offsetof(uploadsrec, filetype) == 127);
static_assert(offsetof(uploadsrec, numdloads) == 128);
static_assert(offsetof(uploadsrec, ownersys) == 130);
static_assert(offsetof(uploadsrec, ownerusr) == 132);
static_assert(offsetof(uploadsrec, mask) == 134);
static_assert(offsetof(uploadsrec, daten) == 136);
static_assert(offsetof(uploadsrec, numbytes) == 140);

inline uint16_t le16(const uint8_t (&b)[2]) {
    return static_cast<uint16_t>(dos::le_get(b, 2));
}
inline uint32_t le32(const uint8_t (&b)[4]) {
    return static_cast<uint32_t>(dos::le_get(b, 4));
}
inline void set_le16(uint8_t (&b)[2], uint16_t v) {
    dos::le_set(b, 2, v);
}
inline void set_le32(uint8_t (&b)[4], uint32_t v) {
    dos::le_set(b, 4, v);
}

// A text field up to its NUL, or its whole width when it has none.
template <size_t N>
std::string_view field(const char (&f)[N]) {
    size_t n = 0;
    while (n < N && f[n] != '\0') ++n;
    return std::string_view(f, n);
}

// Copies at most N-1 bytes, so the field always ends in a NUL; the bytes
// behind the text are zero.
template <size_t N>
void set_field(char (&f)[N], std::string_view s) {
    size_t n = s.size() < N - 1 ? s.size() : N - 1;
    for (size_t i = 0; i < N; ++i) f[i] = i < n ? s[i] : '\0';
}

// "%02d/%02d/%02d" of month, day and year modulo 100.
std::string format_date(int year, int month, int day);
// Today's date in the host's local time zone, formatted as above.
std::string strdate();

}  // namespace bbsfiles
