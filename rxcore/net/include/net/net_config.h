#pragma once

#include <mutex>
#include <string>
#include <vector>

// One network link profile.
struct NetCfg_t {
    int mode = 0;  // 1 base, 2 rover
    int prot = 0;  // 1 the maker's caster service, 2 NTRIP, 3 TCP, 4 UDP
    int port = 0;  // 1..65535
    std::string addr;
    std::string passwd;
    std::string username;
    std::string peer;  // mount point or other peer name

    bool operator==(const NetCfg_t&) const = default;
};

// The network link profiles of the text file network.conf, in file order.
// One line per profile, seven fields: mode word, protocol word, port,
// address, password, user name, peer. A line with exactly six ';' is split
// at ';' only (so ':' and '|' in a password survive); any other line at each
// of ';', ':' and '|'. A line that does not make a valid profile is skipped
// on its own. Thread-safe.
class CNetConfig {
public:
    // Loads the file (a missing file gives no profiles).
    explicit CNetConfig(std::string path = DefaultPath());

    // "/data/misc/korvan/network.conf" in the sandbox root.
    static std::string DefaultPath();

    // The index-th (from 0) profile with that mode and protocol.
    bool GetConfigByIndex(NetCfg_t& cfg, int mode, int prot, int index);
    // The first profile with that mode, protocol and exactly that address.
    bool GetConfigByAddr(NetCfg_t& cfg, int mode, int prot, const std::string& addr);
    // Replaces the profile with the same mode, protocol and address, or
    // appends it. False when nothing changed, and for a profile that cannot
    // be stored (a field outside its values, an empty address, a text with
    // ';', CR or LF).
    bool UpdateConfig(const NetCfg_t& cfg);
    // Removes the profiles with the same mode, protocol and address; false
    // when there was none.
    bool DeleteConfig(const NetCfg_t& cfg);
    // Writes the comment line and every valid profile (lines ended by CR LF)
    // so that a power cut leaves the old file or the new one, mode 0600.
    bool Flush();

private:
    void Load();

    const std::string _path;
    std::mutex _mutex;
    std::vector<NetCfg_t> _profiles;
};
