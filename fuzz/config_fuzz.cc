// The settings loader over arbitrary QEL-TIC.INI bytes beside a sound
// CONFIG.DAT, arbitrary CONFIG.DAT bytes beside a sound QEL-TIC.INI, or both.
// The first input byte chooses; with both, the next two give CONFIG.DAT's
// length (little-endian) and QEL-TIC.INI takes the rest.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bbsfiles/records.h"
#include "config/config.h"
#include "dos/dos_path.h"
#include "dos/text.h"
#include "scratch.h"

namespace {

const std::string sound_ini =
    "[GENERAL]\r\nTICDIR C:\\FIDO\\IN\r\nALLOWOVERWRITE No\r\n"
    "[DRIVES]\r\nC: /home/bbs/dosc ; drive C:\r\n"
    "[AREAS]\r\nNODELIST NODEDIFF\r\n; old\r\nUTIL UTILS\r\n"
    "[OPTIONS]\r\nCHECKCRC YES\r\nLOGFILE C:\\LOG\\QEL.LOG\r\n"
    "[LINKS]\r\n2:280/464 SECRET\r\n";

std::string sound_config() {
    config::configrec rec;
    auto* raw = reinterpret_cast<unsigned char*>(&rec);
    for (size_t i = 0; i < sizeof rec; ++i) raw[i] = static_cast<unsigned char>(0x80 + i % 0x7F);
    bbsfiles::set_field(rec.datadir, "C:\\BBS\\DATA\\");
    return std::string(reinterpret_cast<const char*>(&rec), sizeof rec);
}

// Everything load_data fills, to compare two loads.
struct loaded {
    int result;
    std::array<uint8_t, config::configrec_size> cfgrec;
    std::string path;
    std::string datadir, ticdir, logfile;
    uint16_t allow_overwrite;
    bool checkcrc;
    std::vector<std::pair<std::string, std::string>> areas, links;
    std::vector<std::pair<char, std::string>> drive_lines;
    bool operator==(const loaded&) const = default;
};

loaded load() {
    loaded l;
    config::load_result r = config::load_data();
    l.result =
        r.what == config::load_result::loaded ? 0
        : r.what == config::load_result::cannot_open || r.what == config::load_result::cannot_read
            ? -1
            : -2;
    l.path = r.path;
    memcpy(l.cfgrec.data(), &config::cfgrec, sizeof config::cfgrec);
    l.datadir = config::datadir;
    l.ticdir = config::ticdir;
    l.logfile = config::logfile;
    l.allow_overwrite = config::allow_overwrite;
    l.checkcrc = config::checkcrc;
    for (const auto& a : config::areas) l.areas.emplace_back(a.wwiv_filename, a.fido_areaname);
    for (const auto& k : config::links) l.links.emplace_back(k.address, k.password);
    l.drive_lines = config::drive_lines;
    return l;
}

bool has_any(std::string_view s, std::string_view chars) {
    return s.find_first_of(chars) != std::string_view::npos;
}

// The characters that separate words, end lines or start comments: a word
// taken out of a settings line never holds one.
constexpr std::string_view not_in_word("\0 \t\v\f\r\n;", 8);

void check(const std::string& cfg, const loaded& l) {
    FUZZ_CHECK(l.result == 0 || l.result == -2);

    // CONFIG.DAT: as many bytes as it has, zero behind them; the data
    // directory is the NUL-ended text at its offset, bounded by its width.
    size_t have = std::min(cfg.size(), config::configrec_size);
    FUZZ_CHECK(memcmp(l.cfgrec.data(), cfg.data(), have) == 0);
    static const std::array<uint8_t, config::configrec_size> zero{};
    FUZZ_CHECK(memcmp(l.cfgrec.data() + have, zero.data(), config::configrec_size - have) == 0);
    constexpr size_t datadir_at = offsetof(config::configrec, datadir);
    std::string dd = cfg.size() > datadir_at ? cfg.substr(datadir_at, sizeof config::cfgrec.datadir)
                                             : std::string();
    FUZZ_CHECK(l.datadir == dd.substr(0, dd.find('\0')));

    FUZZ_CHECK(l.ticdir.empty() || l.ticdir.back() == '\\');
    FUZZ_CHECK(!has_any(l.ticdir, std::string_view("\0\r\n", 3)));
    FUZZ_CHECK(l.allow_overwrite == 0 || l.allow_overwrite == 1);

    FUZZ_CHECK(l.areas.size() * config::arearec_size <= config::max_area_bytes);
    if (l.result == -2)
        FUZZ_CHECK(l.areas.empty());
    for (size_t i = 0; i < l.areas.size(); ++i) {
        const auto& [name, tag] = l.areas[i];
        FUZZ_CHECK(!has_any(name, not_in_word) && !has_any(tag, not_in_word));
        FUZZ_CHECK(!name.empty() || tag.empty());
        // The first entry serving a tag answers for it, in any letter case.
        // A lookup walks the table, so only the ends of a long one are
        // looked up: a full table would make each input quadratic.
        if (i >= 16 && i + 16 < l.areas.size())
            continue;
        config::arearec ar;
        // An empty area is never served, whatever entries are left empty.
        if (tag.empty()) {
            FUZZ_CHECK(config::getarea(tag, ar) == 1);
            continue;
        }
        FUZZ_CHECK(config::getarea(text::to_upper(tag), ar) == 0);
        FUZZ_CHECK(text::equal_nocase(ar.fido_areaname, tag));
        for (const auto& [n2, t2] : l.areas) {
            if (text::equal_nocase(t2, tag)) {
                FUZZ_CHECK(ar.wwiv_filename == n2 && ar.fido_areaname == t2);
                break;
            }
        }
    }

    for (const auto& [address, password] : l.links) {
        FUZZ_CHECK(!address.empty());
        FUZZ_CHECK(!has_any(address, not_in_word) && !has_any(password, not_in_word));
    }
    FUZZ_CHECK(!has_any(l.logfile, std::string_view("\0;\r\n", 4)));
    if (!l.logfile.empty()) {
        FUZZ_CHECK(!has_any(l.logfile.substr(0, 1), " \t\v\f"));
        FUZZ_CHECK(!has_any(l.logfile.substr(l.logfile.size() - 1), " \t\v\f"));
    }

    // The drive map holds exactly the [DRIVES] lines, the last per letter.
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        std::optional<std::string> want;
        for (const auto& [d, host] : l.drive_lines) {
            FUZZ_CHECK(d >= 'A' && d <= 'Z' && !host.empty());
            if (d == letter)
                want = host;
        }
        FUZZ_CHECK(dos::drive_dir(letter) == want);
        FUZZ_CHECK(dos::drive_dir(static_cast<char>(letter - 'A' + 'a')) == want);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static scratch::dir dir;
    static const std::string sound_cfg = sound_config();
    if (size < 1)
        return -1;
    std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::string cfg, ini;
    switch (data[0] % 3) {
        case 0:
            cfg = sound_cfg;
            ini = in;
            break;
        case 1:
            cfg = in;
            ini = sound_ini;
            break;
        default: {
            if (in.size() < 2)
                return -1;
            size_t n = static_cast<uint8_t>(in[0]) | static_cast<uint8_t>(in[1]) << 8;
            in.remove_prefix(2);
            n = std::min(n, in.size());
            cfg = in.substr(0, n);
            ini = in.substr(n);
        }
    }
    scratch::write_file(dir.path() + "CONFIG.DAT", cfg);
    scratch::write_file(dir.path() + "QEL-TIC.INI", ini);
    config::path = dir.path();

    loaded first = load();
    check(cfg, first);
    // Nothing of one load leaks into the next.
    FUZZ_CHECK(load() == first);
    return 0;
}
