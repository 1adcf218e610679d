// Writing test archives with libarchive.
#include "archive_fixture.h"

#include <archive.h>
#include <archive_entry.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace fixture {
namespace {

// libarchive's write callback: `data` is the string handed to archive_write_open. Returning `n`
// reports the whole block as taken.
la_ssize_t append(struct archive*, void* data, const void* buf, size_t n) {
    static_cast<std::string*>(data)->append(static_cast<const char*>(buf), n);
    return static_cast<la_ssize_t>(n);
}

// libarchive's codes fall below zero as they get worse, so ARCHIVE_OK and ARCHIVE_WARN pass and
// ARCHIVE_FAILED and ARCHIVE_FATAL throw.
void check(struct archive* a, int r) {
    if (r < ARCHIVE_WARN)
        throw std::runtime_error(std::string("libarchive: ") + archive_error_string(a));
}

}  // namespace

std::string archive_of(archive_kind kind, const std::vector<member>& members) {
    std::string out;
    struct archive* a = archive_write_new();
    switch (kind) {
        case archive_kind::zip:
            check(a, archive_write_set_format_zip(a));
            break;
        case archive_kind::zip_stored:
            check(a, archive_write_set_format_zip(a));
            // The "zip:" prefix addresses the format module, so the format has to be set before
            // its options.
            check(a, archive_write_set_options(a, "zip:compression=store"));
            break;
        case archive_kind::zip_encrypted:
            check(a, archive_write_set_format_zip(a));
            check(a, archive_write_set_options(a, "zip:encryption=zipcrypt"));
            check(a, archive_write_set_passphrase(a, "secret"));
            break;
        case archive_kind::seven_zip:
            check(a, archive_write_set_format_7zip(a));
            break;
        case archive_kind::tar:
            check(a, archive_write_set_format_ustar(a));
            break;
        case archive_kind::tar_gz:
            check(a, archive_write_set_format_ustar(a));
            check(a, archive_write_add_filter_gzip(a));
            break;
    }
    // No padding of the last block: the archive's length is what it holds.
    archive_write_set_bytes_in_last_block(a, 1);
    // Format, filter, options and passphrase are all settled before this call. From here on output
    // reaches `out` through append, so `out` must live until the archive is closed.
    check(a, archive_write_open(a, &out, nullptr, append, nullptr));
    for (const member& m : members) {
        struct archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, m.name.c_str());
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_perm(e, 0644);
        // The size has to be known before the header is written, because formats such as ustar
        // store it ahead of the data.
        archive_entry_set_size(e, static_cast<la_int64_t>(m.bytes.size()));
        archive_entry_set_mtime(e, 1700000000, 0);
        check(a, archive_write_header(a, e));
        // An empty member has no data to write. A short or negative count is turned into a throw
        // by passing ARCHIVE_FATAL to check.
        if (!m.bytes.empty() && archive_write_data(a, m.bytes.data(), m.bytes.size()) !=
                                    static_cast<la_ssize_t>(m.bytes.size()))
            check(a, ARCHIVE_FATAL);
        archive_entry_free(e);
    }
    // Closing writes what ends the archive, such as zip's central directory, so `out` is complete
    // only after it.
    check(a, archive_write_close(a));
    archive_write_free(a);
    return out;
}

std::string gzip_member(const std::string& bytes) {
    z_stream z = {};
    // 31 is 15 window bits plus 16, which asks zlib for a gzip header and trailer instead of its
    // own.
    deflateInit2(&z, 9, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY);
    // deflateBound gives the largest possible result for these settings, so the single deflate
    // call with Z_FINISH has room to end the stream; the string is cut to total_out afterwards.
    std::string out(deflateBound(&z, bytes.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = static_cast<uInt>(bytes.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

std::string tar_header(const std::string& name, uint64_t size) {
    // Zero filling also supplies the NUL behind each text and number. The name has 100 bytes
    // before the mode field begins.
    std::string h(512, '\0');
    auto put = [&](size_t at, const std::string& s) { h.replace(at, s.size(), s); };
    auto octal = [](uint64_t v, int digits) {
        char buf[32];
        snprintf(buf, sizeof buf, "%0*llo", digits, static_cast<unsigned long long>(v));
        return std::string(buf);
    };
    put(0, name);
    put(100, octal(0644, 7));
    put(108, octal(0, 7));
    put(116, octal(0, 7));
    // Eleven octal digits reach 8 GiB less one byte; a larger size would run into the time field
    // behind it.
    put(124, octal(size, 11));
    put(136, octal(1700000000, 11));
    h[156] = '0';
    // The length is given because the text holds a NUL, and the literal is split so that "\0" does
    // not take the following zeros into its octal escape.
    put(257, std::string("ustar\0"
                         "00",
                         8));
    // The checksum is summed with its own field counted as eight blanks. Six digits and a NUL then
    // replace the first seven, and the last blank stays.
    put(148, "        ");
    unsigned sum = 0;
    for (unsigned char c : h) sum += c;
    put(148, octal(sum, 6));
    h[154] = '\0';
    return h;
}

std::string tar_gz_behind_zeros(unsigned chunks, const std::string& diz) {
    const size_t chunk = 64u << 20;
    // Compressed once: each archive repeats it.
    static const std::string zeros = gzip_member(std::string(chunk, '\0'));
    // A ustar size field holds less than 8 GiB: members of up to 127 chunks.
    std::string tgz;
    for (unsigned i = 1; chunks > 0; ++i) {
        // 127 chunks are 8128 MiB, just under the limit of 8192. 256 chunks become members of 127,
        // 127 and 2; each is a multiple of 512 bytes, so none needs padding.
        unsigned n = std::min(chunks, 127u);
        chunks -= n;
        tgz += gzip_member(tar_header("BIG" + std::to_string(i) + ".DAT", n * chunk));
        for (unsigned k = 0; k < n; ++k) tgz += zeros;
    }
    std::string tail = tar_header("FILE_ID.DIZ", diz.size()) + diz;
    // Rounds up to whole 512-byte blocks and adds the two zero blocks that end a tar. With a `diz`
    // of 10 bytes, 522 becomes 1024, then 2048.
    tail.resize((tail.size() + 511) / 512 * 512 + 1024, '\0');
    tgz += gzip_member(tail);
    return tgz;
}

}  // namespace fixture
