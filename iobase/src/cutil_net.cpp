/*
 * Reads and changes the network settings of a Linux device: interface addresses and MACs, the
 * default route, host lookup, the Bluetooth adapter address, and the Wi-Fi network name and
 * credentials. The interface queries walk the system's address list through ForEachIfaddr, whose
 * callback returns false to stop; settings go through ioctl requests on a short-lived socket; the
 * network name comes from the output of iwgetid or iw. Queries that return text give an empty
 * string on failure. SetIfaceAddress and WifiUpdatePassphrase return 0 or -1, whereas GetNetifInfo
 * and PrintNetInfo return 0 whatever they find.
 */
#include "iobase/cutil_net.h"

#include <arpa/inet.h>
#include <bluetooth/bluetooth.h>
#include <bluetooth/hci.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <net/route.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netpacket/packet.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

#include "iobase/program_run.h"
#include "logging/logger_helper.h"
#include "logging/sys_path.h"
#include "taskkit/comm_func.h"
#include "taskkit/file_writer.h"
#include "taskkit/unique_fd.h"

using aht::UniqueFd;

namespace {

// What one line read from a helper program may hold, as with a 128-byte
// line buffer.
constexpr size_t kMaxLine = 127;
constexpr size_t kMaxSsid = 32;
constexpr size_t kMinPassphrase = 8;
// A WPA passphrase ends at 63 characters; 64 would be a raw key in hex, which is not taken here.
constexpr size_t kMaxPassphrase = 63;

// Calls visit(entry) for every interface address entry until it returns
// false. False when the list cannot be read.
template <class Visit>
bool ForEachIfaddr(Visit&& visit) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        return false;
    }
    // Frees the list however the loop ends, so a visitor must copy what it wants to keep.
    const std::unique_ptr<ifaddrs, void (*)(ifaddrs*)> owner(list, freeifaddrs);
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (!visit(*entry)) {
            break;
        }
    }
    return true;
}

bool HasFamily(const ifaddrs& entry, int family) {
    // An interface entry without an address has a null ifa_addr, so that is tested before the
    // family.
    return entry.ifa_addr != nullptr && entry.ifa_addr->sa_family == family;
}

bool NameIs(const ifaddrs& entry, const char* ifname) { return std::strcmp(entry.ifa_name, ifname) == 0; }

std::string DottedText(in_addr address) {
    char text[INET_ADDRSTRLEN] = {};
    return inet_ntop(AF_INET, &address, text, sizeof text) != nullptr ? std::string(text) : std::string();
}

// The numeric texts of an entry's address, netmask and broadcast address,
// in that order; `filled` tells how many succeeded and the result is the
// getnameinfo code of the first failure (0 when all three worked).
struct EntryTexts {
    enum { kAddress, kNetmask, kBroadcast, kCount };
    char text[kCount][NI_MAXHOST] = {};
    int filled = 0;
};

int NumericText(const sockaddr* address, char* out) {
    if (address == nullptr) {
        return EAI_NONAME;
    }
    const socklen_t length = address->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    // NI_NUMERICHOST prints the address itself and keeps the call from looking up a name.
    return getnameinfo(address, length, out, NI_MAXHOST, nullptr, 0, NI_NUMERICHOST);
}

int FillTexts(const ifaddrs& entry, EntryTexts& texts) {
    const sockaddr* addresses[EntryTexts::kCount] = {entry.ifa_addr, entry.ifa_netmask, entry.ifa_broadaddr};
    for (texts.filled = 0; texts.filled < EntryTexts::kCount; ++texts.filled) {
        // filled is the index being worked on, so at a failure it equals the number of good texts
        // before it: a missing broadcast address leaves 2.
        if (const int code = NumericText(addresses[texts.filled], texts.text[texts.filled]); code != 0) {
            return code;
        }
    }
    return 0;
}

// ---- Interface settings ----

// An interface request naming ifname; false when the name does not fit.
bool NameRequest(const char* ifname, ifreq& request) {
    request = ifreq{};
    // The field holds 16 bytes with the NUL, so names of up to 15 characters fit.
    if (std::strlen(ifname) >= sizeof request.ifr_name) {
        return false;
    }
    std::strcpy(request.ifr_name, ifname);
    return true;
}

bool ToSockaddr(const char* text, sockaddr& out) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    if (inet_pton(AF_INET, text, &address.sin_addr) != 1) {
        return false;
    }
    // A sockaddr_in is as large as a sockaddr, so the copy fits. On bad text out is left as it
    // was.
    std::memcpy(&out, &address, sizeof address);
    return true;
}

bool SetInterfaceAddress(int sock, const char* ifname, unsigned long request, const char* what, const char* text) {
    ifreq ifr{};
    // ifr_addr and ifr_netmask share storage in the request, so filling the first serves the
    // address and the netmask request alike.
    if (!NameRequest(ifname, ifr) || !ToSockaddr(text, ifr.ifr_addr)) {
        RTK_LOGE("SetIfaceAddress %s: bad interface name or %s %s", ifname, what, text);
        return false;
    }
    if (ioctl(sock, request, &ifr) != 0) {
        RTK_LOGE("SetIfaceAddress %s: %s %s refused, errno=%d", ifname, what, text, errno);
        return false;
    }
    return true;
}

bool BringUp(int sock, const char* ifname) {
    ifreq ifr{};
    // SIOCSIFFLAGS replaces the whole flag word, so the current flags are read first and only
    // added to.
    if (!NameRequest(ifname, ifr) || ioctl(sock, SIOCGIFFLAGS, &ifr) != 0) {
        RTK_LOGE("SetIfaceAddress %s: no flags, errno=%d", ifname, errno);
        return false;
    }
    ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP | IFF_RUNNING);
    if (ioctl(sock, SIOCSIFFLAGS, &ifr) != 0) {
        RTK_LOGE("SetIfaceAddress %s: cannot bring it up, errno=%d", ifname, errno);
        return false;
    }
    return true;
}

// A default route through the gateway; one that exists already is fine.
bool AddDefaultRoute(int sock, const char* gateway) {
    rtentry route{};
    ToSockaddr("0.0.0.0", route.rt_dst);
    ToSockaddr("0.0.0.0", route.rt_genmask);
    route.rt_flags = RTF_UP | RTF_GATEWAY;
    if (!ToSockaddr(gateway, route.rt_gateway) || (ioctl(sock, SIOCADDRT, &route) != 0 && errno != EEXIST)) {
        RTK_LOGE("SetIfaceAddress: default route via %s refused, errno=%d", gateway, errno);
        return false;
    }
    return true;
}

// ---- Wi-Fi ----

bool IsPlainIfaceName(const char* ifname) {
    // Accepts wlan0 or eth0.1, but not an empty name, one with a space, or one of 16 characters or
    // more.
    if (ifname == nullptr) {
        return false;
    }
    const std::string_view name = ifname;
    // A leading '-' would reach the query programs as an option.
    return !name.empty() && name.front() != '-' && name.size() < IFNAMSIZ &&
           std::all_of(name.begin(), name.end(), [](char c) {
               return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                      c == '.' || c == '-';
           });
}

// The first line of a program's output that contains `needle` (any line
// when it is empty), LF included, cut to what a line buffer holds.
std::string FirstLine(const std::string& output, std::string_view needle = {}) {
    for (size_t begin = 0; begin < output.size();) {
        const size_t lf = output.find('\n', begin);
        const size_t end = lf == std::string::npos ? output.size() : lf + 1;
        const std::string_view line(output.data() + begin, end - begin);
        if (line.find(needle) != std::string_view::npos) {
            // Cutting at 127 also removes the LF of a longer line, and GetWifiSSID then returns
            // that line as it stands.
            return std::string(line.substr(0, kMaxLine));
        }
        begin = end;
    }
    return {};
}

std::string ProgramOutput(const std::vector<std::string>& argv) {
    std::string output;
    // The result of the run is dropped; callers judge by the text alone.
    rx::RunProgram(argv, &output);
    return output;
}

// What may stand between the quotes of the supplicant's network block.
bool IsQuotable(unsigned char c) { return c >= 0x20 && c != 0x7F && c != '"' && c != '\\'; }

bool IsValidSsid(std::string_view ssid) {
    // The limit counts bytes, so a name with multi-byte UTF-8 characters reaches it with fewer
    // than 32 of them.
    return !ssid.empty() && ssid.size() <= kMaxSsid && std::all_of(ssid.begin(), ssid.end(), IsQuotable);
}

// Empty (an open network), or a WPA passphrase of printable ASCII.
bool IsValidPassphrase(std::string_view psk) {
    return psk.empty() ||
           (psk.size() >= kMinPassphrase && psk.size() <= kMaxPassphrase &&
            std::all_of(psk.begin(), psk.end(), [](unsigned char c) { return c < 0x80 && IsQuotable(c); }));
}

}  // namespace

std::string CUtilNet::GetIfaceAddress(const char* ifname) {
    std::string address;
    if (ifname != nullptr) {
        ForEachIfaddr([&](const ifaddrs& entry) {
            // Returning true moves on to the next entry; false ends the walk at the first IPv4
            // address.
            if (!NameIs(entry, ifname) || !HasFamily(entry, AF_INET)) {
                return true;
            }
            address = DottedText(reinterpret_cast<const sockaddr_in*>(entry.ifa_addr)->sin_addr);
            return false;
        });
    }
    return address;
}

std::string CUtilNet::GetIfaceMAC(const char* ifname, char* raw) {
    std::string mac;
    if (ifname != nullptr) {
        ForEachIfaddr([&](const ifaddrs& entry) {
            if (!NameIs(entry, ifname) || !HasFamily(entry, AF_PACKET)) {
                return true;
            }
            const auto* link = reinterpret_cast<const sockaddr_ll*>(entry.ifa_addr);
            // The length is capped at the 8 bytes of sll_addr. raw receives that many bytes
            // without a terminator, 6 for Ethernet, and stays untouched when no entry matches.
            const size_t length = std::min<size_t>(link->sll_halen, sizeof link->sll_addr);
            for (size_t i = 0; i < length; ++i) {
                char pair[4];
                std::snprintf(pair, sizeof pair, "%02X:", link->sll_addr[i]);
                mac += pair;
            }
            if (!mac.empty()) {
                mac.pop_back();
            }
            if (raw != nullptr) {
                std::memcpy(raw, link->sll_addr, length);
            }
            return false;
        });
    }
    return mac;
}

// A null addr, mask or gateway leaves that setting alone, but at least one must be given. A failed
// step does not stop the later ones and nothing is rolled back; one failure makes the result -1.
int CUtilNet::SetIfaceAddress(const char* ifname, const char* addr, const char* mask, const char* gateway) {
    if (ifname == nullptr || (addr == nullptr && mask == nullptr && gateway == nullptr)) {
        return -1;
    }
    const UniqueFd sock(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!sock) {
        return -1;
    }
    bool ok = true;
    if (addr != nullptr) {
        ok = SetInterfaceAddress(sock.get(), ifname, SIOCSIFADDR, "address", addr) && ok;
    }
    // The mask follows the address because Linux sets a class-based mask with a new address, which
    // would overwrite it. The call stands left of "&& ok" so that it runs even when the address
    // failed.
    if (mask != nullptr) {
        ok = SetInterfaceAddress(sock.get(), ifname, SIOCSIFNETMASK, "netmask", mask) && ok;
    }
    // Up before the route: the kernel takes a gateway only on a network
    // that is up.
    ok = BringUp(sock.get(), ifname) && ok;
    if (gateway != nullptr) {
        ok = AddDefaultRoute(sock.get(), gateway) && ok;
    }
    return ok ? 0 : -1;
}

// A family of -1 means IPv4. Each buffer that is not null must hold NI_MAXHOST bytes, since the
// full array is copied.
int CUtilNet::GetNetifInfo(const char* ifname, char* host, char* netmask, char* broadcast, int family) {
    const int wanted = family == -1 ? AF_INET : family;
    char* outputs[EntryTexts::kCount] = {host, netmask, broadcast};
    ForEachIfaddr([&](const ifaddrs& entry) {
        if ((ifname == nullptr || NameIs(entry, ifname)) && HasFamily(entry, wanted)) {
            EntryTexts texts;
            FillTexts(entry, texts);
            // Copies only the texts that worked. The walk goes on, so a later matching entry
            // overwrites an earlier one.
            for (int i = 0; i < EntryTexts::kCount && i < texts.filled; ++i) {
                if (outputs[i] != nullptr) {
                    std::memcpy(outputs[i], texts.text[i], NI_MAXHOST);
                }
            }
        }
        return true;
    });
    return 0;
}

int CUtilNet::PrintNetInfo(const char* ifname) {
    ForEachIfaddr([&](const ifaddrs& entry) {
        RTK_LOGI("%s==>", entry.ifa_name);
        // The name is logged for each entry before this filter; loopback, other interfaces and
        // non-IPv4 entries go no further.
        if (NameIs(entry, "lo") || (ifname != nullptr && !NameIs(entry, ifname)) || !HasFamily(entry, AF_INET)) {
            return true;
        }
        EntryTexts texts;
        if (const int code = FillTexts(entry, texts); code != 0) {
            RTK_LOGE("getnameinfo() failed: %s\n", gai_strerror(code));
            return true;
        }
        RTK_LOGI("%s==>address: <%s>\tnetmask: <%s>\tbroadcast: <%s>\n", entry.ifa_name,
                 texts.text[EntryTexts::kAddress], texts.text[EntryTexts::kNetmask],
                 texts.text[EntryTexts::kBroadcast]);
        return true;
    });
    return 0;
}

std::string CUtilNet::GetServerAddress(const char* host) {
    if (host == nullptr) {
        return {};
    }
    addrinfo hints{};
    // Asking for IPv4 only makes the cast to sockaddr_in below valid. The lookup may block while a
    // name server is asked.
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &found) != 0 || found == nullptr) {
        return {};
    }
    const std::unique_ptr<addrinfo, void (*)(addrinfo*)> owner(found, freeaddrinfo);
    return DottedText(reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr);
}

std::string CUtilNet::GetBluetoothMAC(const char* dev) {
    int adapter = 0;
    if (dev != nullptr) {
        std::sscanf(dev, "hci%d", &adapter);  // adapter 0 unless the name says otherwise
    }
    const UniqueFd sock(socket(AF_BLUETOOTH, SOCK_RAW | SOCK_CLOEXEC, BTPROTO_HCI));
    hci_dev_info info{};
    // The adapter number goes in through the same structure the kernel fills: "hci1" asks for
    // adapter 1.
    info.dev_id = static_cast<uint16_t>(adapter);
    if (!sock || ioctl(sock.get(), HCIGETDEVINFO, &info) != 0) {
        return {};
    }
    char text[18] = {};
    ba2str(&info.bdaddr, text);
    return text;
}

std::string CUtilNet::GetWifiSSID(const char* ifname) {
    if (!IsPlainIfaceName(ifname)) {
        RTK_LOGE("GetWifiSSID: not an interface name");
        return {};
    }
    std::string line = FirstLine(ProgramOutput({"iwgetid", "-r", ifname}));
    // Without an LF the output ended early or the line was cut; either way there is nothing to
    // strip.
    if (!line.empty() && line.back() != '\n') {
        return line;
    }
    // "home" and an LF return "home"; a lone LF or no output at all falls through to iw.
    if (line.size() > 1) {
        line.pop_back();
        return line;
    }
    line = FirstLine(ProgramOutput({"iw", "dev"}), "ssid");
    if (const size_t at = line.find("ssid"); at != std::string::npos) {
        // Keeps what follows the word: "ssid home" leaves " home", which the trim reduces to
        // "home".
        line.erase(0, at + 4);
    }
    CCommFunc::trim(line, {' ', '\n', '\r'});
    return line;
}

int CUtilNet::WifiUpdatePassphrase(const char* path, const char* ssid, const char* psk) {
    if (path == nullptr || ssid == nullptr || psk == nullptr) {
        return -1;
    }
    // Both strings are pasted between quotes below, so a quote, backslash or line break in them
    // would alter the block.
    if (!IsValidSsid(ssid) || !IsValidPassphrase(psk)) {
        RTK_LOGE("WifiUpdatePassphrase: SSID or passphrase refused");
        return -1;
    }
    const std::string file = rx::SysPath(path);
    const std::string block =
        std::string("network={\n") + "    ssid=\"" + ssid + "\"\n" + "    psk=\"" + psk + "\"\n" + "}\n";
    // The file's whole content becomes this one block. Mode 0600 keeps it to the owner, as the
    // passphrase stands in it as plain text.
    if (!aht::ReplaceFile(file, block, 0600)) {
        RTK_LOGE("WifiUpdatePassphrase: cannot write %s, errno=%d", file.c_str(), errno);
        return -1;
    }
    return 0;
}
