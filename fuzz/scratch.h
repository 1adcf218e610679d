// What every fuzz target shares: a scratch directory made once per process
// (the targets run millions of inputs, so nothing is set up per input that
// can be set up once), plain file writes, and the check that turns a broken
// property into a crash libFuzzer records.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace scratch {

// Memory-backed by default: the listing target flushes two records per
// input, which costs a hundred times more on a disk.
inline std::string base_dir() {
    if (const char* env = getenv("QEL_FUZZ_TMP"); env != nullptr && *env != '\0')
        return env;
    if (access("/dev/shm", W_OK | X_OK) == 0)
        return "/dev/shm";
    return "/tmp";
}

// A directory removed again when the process ends normally.
class dir {
  public:
    dir() {
        std::string tmpl = base_dir() + "/qel-fuzz-XXXXXX";
        if (mkdtemp(tmpl.data()) == nullptr) {
            perror("mkdtemp");
            abort();
        }
        path_ = tmpl;
    }
    ~dir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    dir(const dir&) = delete;
    dir& operator=(const dir&) = delete;

    // The directory with a trailing "/".
    std::string path() const { return path_ + "/"; }
    std::string sub(const std::string& name) const {
        std::string p = path() + name;
        mkdir(p.c_str(), 0755);
        return p + "/";
    }

  private:
    std::string path_;
};

inline void write_file(const std::string& path, std::string_view bytes) {
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr || fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() ||
        fclose(f) != 0) {
        perror(path.c_str());
        abort();
    }
}

inline std::string read_file(const std::string& path) {
    std::string out;
    FILE* f = fopen(path.c_str(), "rb");
    if (f == nullptr)
        return out;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    fclose(f);
    return out;
}

[[noreturn]] inline void broken(const char* property, const char* file, int line) {
    fprintf(stderr, "%s:%d: property broken: %s\n", file, line, property);
    abort();
}

}  // namespace scratch

#define FUZZ_CHECK(cond) ((cond) ? (void)0 : scratch::broken(#cond, __FILE__, __LINE__))
