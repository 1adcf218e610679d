// Writing test archives with libarchive.
#include "archive_fixture.h"

#include <archive.h>
#include <archive_entry.h>

#include <stdexcept>

namespace fixture {
namespace {

// Collects the archive in memory: libarchive hands over each finished block, and data is the
// string that archive_of registered at open. Returning n reports the whole block as taken; a
// smaller count would make libarchive offer the rest again.
la_ssize_t append(struct archive*, void* data, const void* buf, size_t n) {
    static_cast<std::string*>(data)->append(static_cast<const char*>(buf), n);
    return static_cast<la_ssize_t>(n);
}

void check(struct archive* a, int r) {
    // Warnings pass, since libarchive's codes grow more negative with severity: ARCHIVE_WARN is
    // -20 and gets through, while ARCHIVE_FAILED at -25 and ARCHIVE_FATAL at -30 throw.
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
            // The option names the zip module, so the format has to be chosen first.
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
    check(a, archive_write_open(a, &out, nullptr, append, nullptr));
    for (const member& m : members) {
        struct archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, m.name.c_str());
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_perm(e, 0644);
        // The size goes into the entry before its header is written, because ustar puts it ahead
        // of the data.
        archive_entry_set_size(e, static_cast<la_int64_t>(m.bytes.size()));
        archive_entry_set_mtime(e, 1700000000, 0);
        check(a, archive_write_header(a, e));
        // An empty member is complete with its header alone. For others a short count is no error
        // code by itself, so ARCHIVE_FATAL is passed to check to force the throw.
        if (!m.bytes.empty() && archive_write_data(a, m.bytes.data(), m.bytes.size()) !=
                                    static_cast<la_ssize_t>(m.bytes.size()))
            check(a, ARCHIVE_FATAL);
        archive_entry_free(e);
    }
    // Closing writes what is still held back, such as the zip central directory, through append,
    // so out is complete only after this call.
    check(a, archive_write_close(a));
    archive_write_free(a);
    return out;
}

}  // namespace fixture
