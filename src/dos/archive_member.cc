// Reading one member out of an archive with libarchive. The library reads
// through callbacks over the open descriptor; only the formats named in the
// header are taken, and no filter that would start an outside program.
//
// The library is loaded at the first archive a run reads, not when the
// program starts: it brings its compression libraries and their Unicode
// tables with it, some 2 MiB of memory that a run filing tickets with their
// own descriptions never needs. Its header gives every function's type.
#include "dos/archive_member.h"

#include <archive.h>
#include <archive_entry.h>
#include <dlfcn.h>

#include <cstdio>
#include <memory>

#include "dos/text.h"

namespace dos {
namespace {

// One list for two uses: struct library makes a pointer of each name, and loaded() looks each up.
// A function called through L has to be in it, and one the library lacks makes the whole load
// fail.
#define QEL_ARCHIVE_FUNCTIONS(F)            \
    F(archive_version_string)               \
    F(archive_set_error)                    \
    F(archive_error_string)                 \
    F(archive_read_new)                     \
    F(archive_read_free)                    \
    F(archive_read_support_format_zip)      \
    F(archive_read_support_format_rar)      \
    F(archive_read_support_format_rar5)     \
    F(archive_read_support_format_7zip)     \
    F(archive_read_support_format_lha)      \
    F(archive_read_support_format_cab)      \
    F(archive_read_support_format_tar)      \
    F(archive_read_support_filter_gzip)     \
    F(archive_read_support_filter_bzip2)    \
    F(archive_read_support_filter_xz)       \
    F(archive_read_support_filter_lzma)     \
    F(archive_read_support_filter_lzip)     \
    F(archive_read_support_filter_zstd)     \
    F(archive_read_support_filter_compress) \
    F(archive_read_set_read_callback)       \
    F(archive_read_set_skip_callback)       \
    F(archive_read_set_seek_callback)       \
    F(archive_read_set_callback_data)       \
    F(archive_read_open1)                   \
    F(archive_read_next_header)             \
    F(archive_read_data)                    \
    F(archive_entry_filetype)               \
    F(archive_entry_pathname)               \
    F(archive_entry_is_encrypted)

struct library {
// decltype takes the type from the library's header without calling or linking the function, so
// each pointer has the declared signature and the program needs no link to the library.
#define QEL_FIELD(name) decltype(&::name) name = nullptr;
    QEL_ARCHIVE_FUNCTIONS(QEL_FIELD)
#undef QEL_FIELD
};

// The library, once loaded; every use below comes after loaded() said so.
const library* L = nullptr;

// The library once loaded, or nullptr with the reason in `why`; tried once
// a process, so a child started after the first try finds it loaded.
const library* loaded(std::string* why = nullptr) {
    // The statics keep the outcome for the life of the process. tried is set before the load, so a
    // failure is remembered as well and later calls return the same reason.
    static library lib;
    static bool tried = false, ok = false;
    static std::string error;
    if (!tried) {
        tried = true;
        // RTLD_NOW makes a missing dependency fail here and not in the middle of an archive;
        // RTLD_LOCAL keeps the library's symbols from serving others. The handle is not closed, so
        // the looked-up pointers stay valid.
        void* h = dlopen(QEL_LIBARCHIVE_SONAME, RTLD_NOW | RTLD_LOCAL);
        if (h == nullptr) {
            const char* e = dlerror();
            error = e != nullptr ? e : QEL_LIBARCHIVE_SONAME " cannot be loaded";
        } else {
            ok = true;
// Testing ok as well keeps the first missing name in the error; later ones do not replace it.
#define QEL_LOOKUP(name)                                              \
    lib.name = reinterpret_cast<decltype(lib.name)>(dlsym(h, #name)); \
    if (lib.name == nullptr && ok) {                                  \
        ok = false;                                                   \
        error = QEL_LIBARCHIVE_SONAME " has no " #name;               \
    }
            QEL_ARCHIVE_FUNCTIONS(QEL_LOOKUP)
#undef QEL_LOOKUP
        }
    }
    if (!ok && why != nullptr)
        *why = error;
    // L is set only when every function was found, so code that reaches it after a successful load
    // need not test single pointers.
    L = ok ? &lib : nullptr;
    return L;
}

// What the three callbacks share. The position is kept here because pread does not move the
// descriptor's own, and the buffer must live as long as the archive reads from it.
struct source {
    file* f = nullptr;
    uint64_t pos = 0;
    uint64_t size = 0;
    std::string buf = std::string(64 << 10, '\0');
};

la_ssize_t read_cb(struct archive* a, void* data, const void** out) {
    source& s = *static_cast<source*>(data);
    // A count of 0 tells the library that the data has ended; an error is handed on with its
    // number and -1.
    long n = s.f->pread(s.buf.data(), s.buf.size(), s.pos);
    if (n < 0) {
        L->archive_set_error(a, s.f->error(), "read error");
        return -1;
    }
    s.pos += static_cast<uint64_t>(n);
    *out = s.buf.data();
    return n;
}

la_int64_t skip_cb(struct archive*, void* data, la_int64_t request) {
    source& s = *static_cast<source*>(data);
    if (request <= 0 || s.pos >= s.size)
        return 0;
    // Clipped to what is left: at 900 of 1000 bytes a request for 500 moves on 100 and says so.
    // Reporting the full request would hide that the archive is cut short.
    uint64_t n = std::min<uint64_t>(static_cast<uint64_t>(request), s.size - s.pos);
    s.pos += n;
    return static_cast<la_int64_t>(n);
}

la_int64_t seek_cb(struct archive*, void* data, la_int64_t offset, int whence) {
    source& s = *static_cast<source*>(data);
    // The offset may be negative from the current place or the end: -22 from the end of 1000 bytes
    // gives 978. A target before the start is refused; one past the end is accepted, and the next
    // read there gets no bytes.
    int64_t base = whence == SEEK_SET   ? 0
                   : whence == SEEK_CUR ? static_cast<int64_t>(s.pos)
                                        : static_cast<int64_t>(s.size);
    int64_t to = base + offset;
    if (to < 0)
        return ARCHIVE_FATAL;
    s.pos = static_cast<uint64_t>(to);
    return to;
}

// The index of the name a member at the root bears, or names.size().
size_t root_index(const char* pathname, const std::vector<std::string_view>& names) {
    if (pathname == nullptr)
        return names.size();
    std::string_view n = pathname;
    for (;;) {
        if (n.starts_with("./") || n.starts_with(".\\"))
            n.remove_prefix(2);
        else if (n.starts_with("/") || n.starts_with("\\"))
            n.remove_prefix(1);
        else
            break;
    }
    if (n.find_first_of("/\\") != std::string_view::npos)
        return names.size();
    for (size_t i = 0; i < names.size(); ++i)
        if (text::equal_nocase(n, names[i]))
            return i;
    return names.size();
}

// Copies the text into a string, so it outlives the archive that owns it. The fallback serves when
// the library gives no text or an empty one.
std::string error_of(struct archive* a, const char* otherwise) {
    const char* e = L->archive_error_string(a);
    return e != nullptr && *e != '\0' ? e : otherwise;
}

// Lets the unique_ptr free the archive on each early return of read_root_member.
struct closer {
    void operator()(struct archive* a) const { L->archive_read_free(a); }
};

}  // namespace

bool archives_readable() {
    return true;
}

bool archive_library_loaded(std::string& why) {
    return loaded(&why) != nullptr;
}

std::string archive_library() {
    std::string why;
    if (loaded(&why) == nullptr)
        return QEL_LIBARCHIVE_SONAME ", which cannot be loaded: " + why;
    return L->archive_version_string();
}

archive_member read_root_member(file& f, const std::vector<std::string_view>& names,
                                size_t keep_bytes, size_t most_bytes) {
    archive_member m;
    // Set beforehand so that the early returns below need to give only a reason; the other
    // outcomes overwrite it.
    m.what = archive_member::unreadable;
    if (!archive_library_loaded(m.why))
        return m;
    // Declared before the archive handle, so it is destroyed after it: the library holds a pointer
    // to it until the handle is freed.
    source s;
    s.f = &f;
    if (!f.size(s.size)) {
        m.why = "it cannot be read";
        return m;
    }
    std::unique_ptr<struct archive, closer> a(L->archive_read_new());
    if (!a) {
        m.why = "out of memory";
        return m;
    }
    L->archive_read_support_format_zip(a.get());
    L->archive_read_support_format_rar(a.get());
    L->archive_read_support_format_rar5(a.get());
    L->archive_read_support_format_7zip(a.get());
    L->archive_read_support_format_lha(a.get());
    L->archive_read_support_format_cab(a.get());
    L->archive_read_support_format_tar(a.get());
    L->archive_read_support_filter_gzip(a.get());
    L->archive_read_support_filter_bzip2(a.get());
    L->archive_read_support_filter_xz(a.get());
    L->archive_read_support_filter_lzma(a.get());
    L->archive_read_support_filter_lzip(a.get());
    L->archive_read_support_filter_zstd(a.get());
    L->archive_read_support_filter_compress(a.get());
    // The callbacks and their data must be in place before the open, which already reads through
    // them to recognise the format.
    L->archive_read_set_read_callback(a.get(), read_cb);
    L->archive_read_set_skip_callback(a.get(), skip_cb);
    L->archive_read_set_seek_callback(a.get(), seek_cb);
    L->archive_read_set_callback_data(a.get(), &s);
    if (L->archive_read_open1(a.get()) != ARCHIVE_OK) {
        m.why = error_of(a.get(), "not an archive");
        return m;
    }
    // The lowest index found so far, with names.size() standing for none. It only falls, so an
    // earlier name replaces a later one wherever it stands in the archive.
    size_t best = names.size();
    std::string best_bytes;
    for (;;) {
        struct archive_entry* e = nullptr;
        int r = L->archive_read_next_header(a.get(), &e);
        if (r == ARCHIVE_EOF)
            break;
        // A warning on a header is let pass, but anything worse ends the search, even when a
        // member was already found.
        if (r < ARCHIVE_WARN) {
            m.why = error_of(a.get(), "a damaged archive");
            return m;
        }
        if (L->archive_entry_filetype(e) != AE_IFREG)
            continue;
        size_t i = root_index(L->archive_entry_pathname(e), names);
        // Covers both a name not asked for, whose index is names.size(), and one no better than
        // the member already held. Of two members with the same name the first is kept.
        if (i >= best)
            continue;
        // Read on to the end of the member behind what is kept: the library
        // checks its length and checksum only there.
        std::string bytes;
        uint64_t read = 0;
        char buf[16384];
        for (;;) {
            la_ssize_t n = L->archive_read_data(a.get(), buf, sizeof buf);
            if (n == 0)
                break;
            // Warnings are negative too, so a member with one counts as damaged. This ends the
            // search: a good member found earlier under a later name is not returned in its place.
            if (n < 0) {
                if (L->archive_entry_is_encrypted(e)) {
                    m.why = "it is encrypted";
                } else {
                    m.what = archive_member::damaged;
                    m.which = i;
                    m.why = error_of(a.get(), "its data cannot be read");
                }
                return m;
            }
            read += static_cast<uint64_t>(n);
            // Exactly most_bytes is still allowed; one byte more is too long. The count covers all
            // bytes read, not just those kept.
            if (read > most_bytes) {
                m.what = archive_member::too_long;
                m.which = i;
                return m;
            }
            // Keeps the first keep_bytes: with 20000 asked for, a first full buffer adds 16384 and
            // the second 3616. Later rounds read on without storing.
            if (bytes.size() < keep_bytes)
                bytes.append(buf, std::min(static_cast<size_t>(n), keep_bytes - bytes.size()));
        }
        best = i;
        best_bytes = std::move(bytes);
        // No name can beat index 0, so the rest of the archive need not be read.
        if (best == 0)
            break;
    }
    if (best == names.size()) {
        m.what = archive_member::none;
        return m;
    }
    m.what = archive_member::found;
    m.which = best;
    m.bytes = std::move(best_bytes);
    return m;
}

}  // namespace dos
