/*
 * Turns one line of seven delimited fields into a NetCfg_t and back. Parsing trims the line,
 * splits it, maps the mode and protocol words to numbers through two small tables and gives
 * nothing unless mode, protocol, port and address are all valid. Formatting uses the same tables
 * the other way, and the storability check accepts only profiles whose texts cannot break the
 * semicolon layout that parsing relies on.
 */
#include "net_profile_line.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <vector>

namespace rx::net {
namespace {

struct Word {
    int value;
    std::string_view lower;
    std::string_view upper;
};

constexpr std::array kModes{Word{1, "base", "BASE"}, Word{2, "rover", "ROVER"}};
constexpr std::array kProtocols{Word{1, "kcs", "KCS"}, Word{2, "ntrip", "NTRIP"}, Word{3, "tcp", "TCP"},
                                Word{4, "udp", "UDP"}};
constexpr size_t kFields = 7;
constexpr int kMaxPort = 65535;

// Only an all-lower or all-upper spelling matches: tcp and TCP give 3, Tcp gives 0, which no table
// entry uses.
template <size_t N>
int ValueOf(const std::array<Word, N>& words, std::string_view text) {
    const auto found =
        std::find_if(words.begin(), words.end(), [text](const Word& w) { return text == w.lower || text == w.upper; });
    return found == words.end() ? 0 : found->value;
}

template <size_t N>
std::string_view WordOf(const std::array<Word, N>& words, int value) {
    const auto found = std::find_if(words.begin(), words.end(), [value](const Word& w) { return w.value == value; });
    return found == words.end() ? std::string_view() : found->lower;
}

// The whole field must be a number from 1 to 65535: 5000 passes, while 0, 70000, 80x and an empty
// field all give 0.
int PortOf(std::string_view text) {
    int port = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    const bool whole = error == std::errc() && end == text.data() + text.size() && !text.empty();
    return whole && port >= 1 && port <= kMaxPort ? port : 0;
}

std::vector<std::string_view> Split(std::string_view line) {
    // Exactly six semicolons mean seven fields, so a colon or bar inside an address or password
    // stays text. With another count, colons and bars split too: rover:tcp:5000:host gives four
    // fields.
    const bool semicolonsOnly = std::count(line.begin(), line.end(), ';') == static_cast<long>(kFields - 1);
    const std::string_view delimiters = semicolonsOnly ? ";" : ";:|";
    std::vector<std::string_view> fields;
    for (size_t start = 0;;) {
        const size_t end = line.find_first_of(delimiters, start);
        fields.push_back(line.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) {
            return fields;
        }
        start = end + 1;
    }
}

bool HoldsLineBreakOrSemicolon(const std::string& text) { return text.find_first_of(";\r\n") != std::string::npos; }

}  // namespace

std::optional<NetCfg_t> ParseProfileLine(std::string_view line) {
    line.remove_prefix(std::min(line.find_first_not_of(' '), line.size()));
    // For a line of nothing but line-end characters the search gives npos, and npos + 1 wraps to
    // 0, leaving the line empty.
    line = line.substr(0, line.find_last_not_of("\r\n") + 1);
    if (line.empty() || line.front() == '#') {
        return std::nullopt;
    }
    std::vector<std::string_view> fields = Split(line);
    // Missing trailing fields become empty views, so the indexing below stays in range; fields
    // beyond the seventh are ignored.
    fields.resize(std::max(fields.size(), kFields));
    NetCfg_t cfg;
    cfg.mode = ValueOf(kModes, fields[0]);
    cfg.prot = ValueOf(kProtocols, fields[1]);
    cfg.port = PortOf(fields[2]);
    cfg.addr = fields[3];
    cfg.passwd = fields[4];
    cfg.username = fields[5];
    cfg.peer = fields[6];
    if (cfg.mode == 0 || cfg.prot == 0 || cfg.port == 0 || cfg.addr.empty()) {
        return std::nullopt;
    }
    return cfg;
}

std::string FormatProfileLine(const NetCfg_t& cfg) {
    std::string line;
    line.append(WordOf(kModes, cfg.mode)).append(";");
    line.append(WordOf(kProtocols, cfg.prot)).append(";");
    line.append(std::to_string(cfg.port)).append(";");
    return line.append(cfg.addr + ";" + cfg.passwd + ";" + cfg.username + ";" + cfg.peer);
}

bool IsStorableProfile(const NetCfg_t& cfg) {
    const bool textsFit = !HoldsLineBreakOrSemicolon(cfg.addr) && !HoldsLineBreakOrSemicolon(cfg.passwd) &&
                          !HoldsLineBreakOrSemicolon(cfg.username) && !HoldsLineBreakOrSemicolon(cfg.peer);
    return !WordOf(kModes, cfg.mode).empty() && !WordOf(kProtocols, cfg.prot).empty() && cfg.port >= 1 &&
           cfg.port <= kMaxPort && !cfg.addr.empty() && textsFit;
}

}  // namespace rx::net
