/*
 * Builds a throwaway directory tree for the program to run in, and reads back what a run leaves
 * there. Constructing a tree makes the folders; `standard` then writes the configuration, the
 * directory list and empty listings, and `deliver` adds a ticket with its file. `run` calls the
 * driver inside the test process, while `run_binary` starts the built program through a shell;
 * both return the status and the output. The record makers produce fixed-size records that are
 * written to disk byte for byte. The tree is deleted with its object.
 */
#include "fixture.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "config/config.h"
#include "driver/run.h"

namespace fixture {

using bbsfiles::set_field;
using bbsfiles::set_le16;
using bbsfiles::set_le32;
using bbsfiles::uploadsrec;

// A file that cannot be opened reads as an empty string, so use `exists` where missing and empty
// must be told apart.
std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!f)
        throw std::runtime_error("cannot write " + path);
}

bool exists(const std::string& path) {
    struct stat st;
    // lstat does not follow links, so a dangling symbolic link counts as existing.
    return lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> list_dir(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                names.emplace_back(e->d_name);
        closedir(d);
    }
    // readdir promises no order; sorting lets tests compare whole lists. A directory that cannot
    // be opened gives an empty list.
    std::sort(names.begin(), names.end());
    return names;
}

std::string dos_lines(const std::vector<std::string>& lines) {
    std::string s;
    for (const std::string& l : lines) s += l + "\r\n";
    return s;
}

std::string dirs_dat(const std::vector<dir_entry>& dirs) {
    std::string out;
    for (const dir_entry& d : dirs) {
        bbsfiles::directoryrec r;
        // The record is appended as raw bytes, so it is zeroed first to leave no unset field with
        // stray memory.
        memset(&r, 0, sizeof r);
        set_field(r.name, d.name);
        set_field(r.filename, d.filename);
        set_field(r.path, d.path);
        r.dsl = 0x80;
        r.age = 0xFF;
        set_le16(r.dar, 0xFFFF);
        set_le16(r.maxfiles, d.maxfiles);
        out.append(reinterpret_cast<const char*>(&r), sizeof r);
    }
    return out;
}

// A listing's first record. Its `numbytes` holds the number of entries that follow, not a file
// size, so `count` must agree with the entries a test puts behind it.
uploadsrec header_rec(uint32_t count, uint32_t daten) {
    uploadsrec h;
    memset(&h, 0, sizeof h);
    set_field(h.filename, "|MARKER|");
    set_field(h.description, "header bytes the BBS keeps");
    h.filetype = 0xFF;
    set_le16(h.numdloads, 0x8081);
    set_le16(h.mask, 0xFFFF);
    set_le32(h.daten, daten);
    set_le32(h.numbytes, count);
    return h;
}

// Only the four parameters vary; date, uploader, owner and `daten` are fixed, so an entry made
// here can be told from one a run has written.
uploadsrec entry_rec(const std::string& filename, const std::string& desc, uint32_t numbytes,
                     uint16_t numdloads) {
    uploadsrec e;
    memset(&e, 0, sizeof e);
    set_field(e.filename, filename);
    set_field(e.description, desc);
    set_field(e.date, "01/02/03");
    set_field(e.upby, "Someone Else");
    set_le16(e.numdloads, numdloads);
    set_le16(e.ownerusr, 7);
    set_le32(e.daten, 1000000);
    set_le32(e.numbytes, numbytes);
    return e;
}

std::string listing(const std::vector<uploadsrec>& recs) {
    std::string out;
    for (const uploadsrec& r : recs) out.append(reinterpret_cast<const char*>(&r), sizeof r);
    return out;
}

std::vector<uploadsrec> read_listing(const std::string& path) {
    std::string bytes = read_file(path);
    // The division drops a partial record at the end. A missing or empty file gives an empty
    // vector, so check the size before taking the header at index 0.
    std::vector<uploadsrec> recs(bytes.size() / sizeof(uploadsrec));
    memcpy(recs.data(), bytes.data(), recs.size() * sizeof(uploadsrec));
    return recs;
}

tree::tree() {
    // mkdtemp writes the unique name into this array, so it cannot be a constant string.
    char tmpl[] = "/tmp/qel-tic-test-XXXXXX";
    if (mkdtemp(tmpl) == nullptr)
        throw std::runtime_error("mkdtemp");
    root = tmpl;
    // Every folder path but `root` ends in a slash, so file names are appended directly.
    prog = root + "/prog/";
    data = root + "/data/";
    in = root + "/in/";
    node = root + "/files/NODE/";
    util = root + "/files/UTIL/";
    // mkdir makes one level at a time, so "/files/" has to come before the two folders inside it.
    for (const std::string& d : {prog, data, in, root + "/files/", node, util})
        mkdir(d.c_str(), 0755);
}

tree::~tree() {
    std::error_code ec;
    // The error_code overload reports failure without throwing, which a destructor must not do.
    std::filesystem::remove_all(root, ec);
}

void tree::config_dat(const std::string& datadir) {
    config::configrec rec;
    // Bytes the program never reads, with the high bit set, so a field read
    // from the wrong place shows.
    auto* raw = reinterpret_cast<unsigned char*>(&rec);
    // The values run from 0x80 to 0xFE and start again at byte 127. The fill must come before
    // `datadir` is set, or it would overwrite it.
    for (size_t i = 0; i < sizeof rec; ++i) raw[i] = static_cast<unsigned char>(0x80 + i % 0x7F);
    bbsfiles::set_field(rec.datadir, datadir);
    write_file(prog + "CONFIG.DAT", std::string(reinterpret_cast<const char*>(&rec), sizeof rec));
}

void tree::ini(const std::vector<std::string>& lines) {
    write_file(prog + "QEL-TIC.INI", dos_lines(lines));
}

// Area NODEDIFF goes to the NODELIST directory and UTILS to UTIL. SYSOP stands in DIRS.DAT, but
// neither its folder nor its listing is created here.
void tree::standard(const std::string& allow_overwrite) {
    config_dat(data);
    ini({"[GENERAL]", "TICDIR " + in, "ALLOWOVERWRITE " + allow_overwrite, "[AREAS]",
         "NODELIST NODEDIFF", "UTIL UTILS"});
    write_file(data + "DIRS.DAT", dirs_dat({{"Sysop uploads", "SYSOP", root + "/files/SYSOP/"},
                                            {"Nodelists", "NODELIST", node},
                                            {"Utilities", "UTIL", util}}));
    write_file(data + "NODELIST.DIR", listing({header_rec(0)}));
    write_file(data + "UTIL.DIR", listing({header_rec(0)}));
}

// The ticket has no Crc or Size line, so read_claim returns no_crc for it. Tests of those lines
// have to write their own ticket.
void tree::deliver(const std::string& ticket, const std::string& area, const std::string& file,
                   const std::string& desc, const std::string& bytes) {
    write_file(in + ticket, dos_lines({"Area " + area, "File " + file, "Desc " + desc}));
    write_file(in + file, bytes);
}

tree::result tree::run(const std::vector<std::string>& args) {
    std::vector<std::string> argv_s = {prog + "qel-tic"};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers lead into the strings of `argv_s`, which must not change from here until the
    // run is over. The closing null follows the convention for main and is not counted in argc.
    for (std::string& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::ostringstream out, err;
    int status = driver::run(static_cast<int>(argv_s.size()), argv.data(), out, err);
    // The combined text is all of standard output followed by all of standard error, not the order
    // in which they were written.
    return {status, out.str() + err.str(), err.str()};
}

tree::result tree::run_binary(const std::vector<std::string>& args, const std::string& prefix) {
    // The program is copied into `prog`, beside its CONFIG.DAT and QEL-TIC.INI; later runs in the
    // same tree reuse the copy.
    std::string bin = prog + "qel-tic";
    if (!exists(bin))
        std::filesystem::copy_file(QEL_BINARY, bin);
    // Standard error goes outside the tree, which some tests compare whole.
    char err_path[] = "/tmp/qel-tic-stderr-XXXXXX";
    int err_fd = mkstemp(err_path);
    if (err_fd < 0)
        throw std::runtime_error("mkstemp");
    // Only the name is needed: the shell opens the file again for its redirection.
    close(err_fd);
    // LeakSanitizer cannot work under ptrace, and would fail a sanitizer
    // build's run under strace at its exit.
    std::string env =
        prefix.find("strace") != std::string::npos ? "ASAN_OPTIONS=detect_leaks=0 " : "";
    // `prefix` is left unquoted so that it can be a command with its own options. The arguments
    // are put in single quotes, so none of them may contain one.
    std::string cmd = env + prefix + " '" + bin + "'";
    for (const std::string& a : args) cmd += " '" + a + "'";
    cmd += std::string(" 2>'") + err_path + "'";
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // Output is read to its end before this wait; otherwise a program with much to say could block
    // on a full pipe.
    int st = pclose(p);
    std::string err = read_file(err_path);
    unlink(err_path);
    // Death by a signal is reported as shells do it: signal 9 gives 137.
    return {WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st), out + err, err};
}

// Equal seeds give equal bytes, so a test can rebuild the expected contents. Bits 16 to 23 are
// taken because the low bits of such a generator repeat after a short period.
std::string pattern_bytes(size_t n, unsigned seed) {
    std::string s(n, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        s[i] = static_cast<char>(x >> 16);
    }
    return s;
}

void open_to_all(const tree& t) {
    // mkdtemp makes the root for its owner alone, so another user could not enter it. The capital
    // X adds execute permission to directories and to files that already have it, leaving plain
    // data files without.
    std::string cmd = "chmod -R a+rwX '" + t.root + "'";
    if (system(cmd.c_str()) != 0)
        abort();
}

// Fits `run_binary` as its prefix. Changing the user needs root, and the tree has to go through
// open_to_all first.
const std::string as_nobody = "setpriv --reuid=nobody --regid=nogroup --clear-groups";

ticket::Ticket ticket_of(const std::string& area, const std::string& filename,
                         const std::string& description) {
    ticket::Ticket t;
    t.area = area;
    t.filename = filename;
    t.description = description;
    return t;
}

// Uses the local time zone, so the result near midnight depends on it. 2 January 2003 gives
// "01/02/03".
std::string mmddyy(time_t when) {
    struct tm local = {};
    localtime_r(&when, &local);
    char buf[16];
    strftime(buf, sizeof buf, "%m/%d/%y", &local);
    return buf;
}

// For example, "F", 12 and ".ZIP" give "F12.ZIP".
std::string numbered(std::string_view prefix, long n, std::string_view suffix) {
    std::string out(prefix);
    out += std::to_string(n);
    out += suffix;
    return out;
}

// The text length stands in bytes 13 and 14, low byte first: 300 is stored as 0x2C, 0x01. The name
// therefore has 13 bytes at most, and the text 65535.
std::string ext_record(const std::string& name, const std::string& text) {
    std::string r(15, '\0');
    r.replace(0, name.size(), name);
    r[13] = static_cast<char>(text.size() & 0xFF);
    r[14] = static_cast<char>(text.size() >> 8);
    return r + text;
}

// Looks one level below /usr/lib, where the folder name depends on the architecture. An empty
// result means the library was not found.
std::string faketime_library() {
    std::error_code ec;
    for (const auto& arch : std::filesystem::directory_iterator("/usr/lib", ec)) {
        std::string lib = arch.path().string() + "/faketime/libfaketime.so.1";
        if (exists(lib))
            return lib;
    }
    return {};
}

}  // namespace fixture
