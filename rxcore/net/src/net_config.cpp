/*
 * Keeps the list of network profiles in memory, guarded by _mutex. The constructor loads it from a
 * text file, one profile a line; later changes reach the file only through Flush. Lookups hand out
 * copies, so a caller's changes count only after UpdateConfig. The list keeps its order, on which
 * lookup by index depends.
 */
#include "net/net_config.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <sstream>

#include "config/durable_file.h"
#include "logging/logger_helper.h"
#include "logging/sys_path.h"
#include "net_profile_line.h"
#include "taskkit/regular_file.h"

namespace {

constexpr const char* kProfilesFile = "/data/misc/korvan/network.conf";
constexpr const char* kCommentLine =
    "#mode(base,rover);prot(kcs,ntrip,tcp,udp);port(0-65535);addr;passwd;username;peer(mount point.etc.)\r\n";
// A thousand profiles of the longest line: a larger file is no list of
// profiles.
constexpr size_t kProfilesFileMax = 1024 * (rx::net::kMaxProfileLine + 1);
// The file holds caster passwords.
constexpr mode_t kProfilesMode = 0600;

// Mode, protocol and address together identify a profile. A difference in anything else is a
// change to the same profile, not a new one.
bool SameLink(const NetCfg_t& a, const NetCfg_t& b) { return a.mode == b.mode && a.prot == b.prot && a.addr == b.addr; }

}  // namespace

CNetConfig::CNetConfig(std::string path) : _path(std::move(path)) { Load(); }

std::string CNetConfig::DefaultPath() { return rx::SysPath(kProfilesFile); }

void CNetConfig::Load() {
    const std::lock_guard lock(_mutex);
    _profiles.clear();
    const std::optional<std::string> text = aht::ReadRegularFile(_path, kProfilesFileMax);
    // A missing file is a normal empty list and is not logged; other read failures are, and they
    // leave the list empty too.
    if (!text && errno != ENOENT) {
        RTK_LOGE("network.conf unreadable: %s", std::strerror(errno));
    }
    std::istringstream in(text.value_or(std::string()));
    // getline splits at LF only, so the CR of a CR LF ending stays in the line and counts towards
    // its length.
    for (std::string line; std::getline(in, line);) {
        if (line.size() > rx::net::kMaxProfileLine) {
            RTK_LOGW("network.conf: a line of %zu bytes skipped", line.size());
            continue;
        }
        if (std::optional<NetCfg_t> cfg = rx::net::ParseProfileLine(line)) {
            _profiles.push_back(std::move(*cfg));
        }
    }
}

bool CNetConfig::GetConfigByIndex(NetCfg_t& cfg, int mode, int prot, int index) {
    const std::lock_guard lock(_mutex);
    int seen = 0;
    for (const NetCfg_t& profile : _profiles) {
        // `seen++` comes last, so only matching profiles are counted: index 1 gives the second
        // match. A negative or too large index returns false and leaves cfg untouched.
        if (profile.mode == mode && profile.prot == prot && seen++ == index) {
            cfg = profile;
            return true;
        }
    }
    return false;
}

bool CNetConfig::GetConfigByAddr(NetCfg_t& cfg, int mode, int prot, const std::string& addr) {
    const std::lock_guard lock(_mutex);
    const auto found = std::find_if(_profiles.begin(), _profiles.end(), [&](const NetCfg_t& profile) {
        return profile.mode == mode && profile.prot == prot && profile.addr == addr;
    });
    if (found == _profiles.end()) {
        return false;
    }
    cfg = *found;
    return true;
}

// True means that the list changed and a Flush has something new to write; a profile that can't be
// stored or equals the present one gives false.
bool CNetConfig::UpdateConfig(const NetCfg_t& cfg) {
    if (!rx::net::IsStorableProfile(cfg)) {
        return false;
    }
    const std::lock_guard lock(_mutex);
    const auto found = std::find_if(_profiles.begin(), _profiles.end(),
                                    [&](const NetCfg_t& profile) { return SameLink(profile, cfg); });
    if (found == _profiles.end()) {
        _profiles.push_back(cfg);
        return true;
    }
    if (*found == cfg) {
        return false;
    }
    *found = cfg;
    return true;
}

bool CNetConfig::DeleteConfig(const NetCfg_t& cfg) {
    const std::lock_guard lock(_mutex);
    return std::erase_if(_profiles, [&](const NetCfg_t& profile) { return SameLink(profile, cfg); }) > 0;
}

// Builds the whole content before the file is touched, under the lock, so that it shows one state
// of the list.
bool CNetConfig::Flush() {
    const std::lock_guard lock(_mutex);
    std::string content = kCommentLine;
    for (const NetCfg_t& profile : _profiles) {
        if (rx::net::IsStorableProfile(profile)) {
            content += rx::net::FormatProfileLine(profile) + "\r\n";
        }
    }
    return rx::config::ReplaceFileDurably(_path, content, kProfilesMode);
}
