/*
 * Opens a TCP listener for field books on one network interface. Open looks up the interface's
 * address, binds and listens there, then hands the socket to StartListening, after which the base
 * class accepts connections and closes the listener; Accept comes back here through PeerName. The
 * interface name, MAC and IP are looked up on first need and kept under _infoLock, while the SSID
 * is kept by the base under its own lock.
 */
#include "fieldbook/hb_wifi_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>

#include "iobase/cutil.h"
#include "iobase/rtk_types.h"
#include "logging/logger_helper.h"

namespace {

constexpr int kBacklog = 5;
constexpr const char* kDefaultIface = "uap0";

const CHbServer::LogWords& WifiWords() {
    static const CHbServer::LogWords words{"HbServer-wifi", "HbServer-wifi", "network"};
    return words;
}

}  // namespace

std::shared_ptr<CHbWifiServer> CHbWifiServer::create(const char* iface, unsigned short port) {
    std::shared_ptr<CHbWifiServer> server(new CHbWifiServer(iface, port));
    server->SetName("HbWifiServer");
    RTK_LOGD("HbServer-wifi. init iface: %s, port: %d", iface != nullptr ? iface : "", port);
    return server;
}

CHbWifiServer::CHbWifiServer(const char* iface, unsigned short port)
    : CHbServer(IO_TYPE_TCP, CONNID_HB_WIFI, WifiWords()), _iface(iface != nullptr ? iface : ""), _port(port) {}

// Takes _infoLock itself, so MacAddr and IPAddr call it before they lock; with a plain mutex the
// other order would deadlock.
std::string CHbWifiServer::Iface() {
    const std::lock_guard lock(_infoLock);
    if (_iface.empty()) {
        _iface = kDefaultIface;
    }
    return _iface;
}

std::string CHbWifiServer::MacAddr() {
    const std::string iface = Iface();
    const std::lock_guard lock(_infoLock);
    if (_mac.empty()) {
        _mac = CUtil::GetIfaceMAC(iface.c_str(), nullptr);
    }
    return _mac;
}

std::string CHbWifiServer::IPAddr() {
    const std::string iface = Iface();
    const std::lock_guard lock(_infoLock);
    // An empty result counts as not known yet, so a lookup made while the interface had no address
    // is repeated on the next call.
    if (_ip.empty()) {
        _ip = CUtil::GetIfaceAddress(iface.c_str());
    }
    return _ip;
}

// An SSID given through SetSsid comes before the one the interface reports. It is the base text
// login codes are computed from, through GetAuthBaseStr.
std::string CHbWifiServer::GetSSID() {
    std::string ssid = Ssid();
    if (ssid.empty()) {
        ssid = CUtil::GetWifiSSID(Iface().c_str());
        SetSsid(ssid);
    }
    return ssid;
}

std::string CHbWifiServer::GetAuthBaseStr() { return GetSSID(); }

int CHbWifiServer::Open() {
    if (IsOpen()) {
        return 0;
    }
    const std::string iface = Iface();
    const std::string mac = MacAddr();
    // Looked up afresh, not through IPAddr, whose kept value may be from before an address change.
    // An empty answer is stored too, which makes IPAddr look again.
    std::string ip = CUtil::GetIfaceAddress(iface.c_str());
    {
        const std::lock_guard lock(_infoLock);
        _ip = ip;
    }
    RTK_LOGD("HbServer-wifi[%s] Mac Address: %s, IP Address: %s", iface.c_str(), mac.c_str(), ip.c_str());
    sockaddr_in address{};
    if (ip.empty() || inet_pton(AF_INET, ip.c_str(), &address.sin_addr) != 1) {
        return -1;
    }
    address.sin_family = AF_INET;
    address.sin_port = htons(_port);

    // Non-blocking because the base calls accept4 with _listenLock held: if the waiting connection
    // has gone, a blocking accept would hold up Close.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        RTK_LOGE("HbServer-wifi network socket open failed.");
        return -1;
    }
    const int on = 1;
    // Takes effect for this bind only if set before it.
    setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
    const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    if (bound != 0) {
        RTK_LOGE("HbServer-wifi network socket bind failed, errno: %d. close fd: %d", errno, fd);
        ::close(fd);
        return -1;
    }
    RTK_LOGI("HbServer-wifi Bind to %s:%d %d, fd=%d", ip.c_str(), _port, bound, fd);
    if (::listen(fd, kBacklog) != 0) {
        RTK_LOGE("HbServer-wifi network socket listen failed, errno: %d. close fd: %d", errno, fd);
        ::close(fd);
        return -1;
    }
    // From here the base owns the descriptor; the error paths above close it themselves.
    StartListening(fd);
    return 0;
}

std::string CHbWifiServer::PeerName(const sockaddr_storage& address) const {
    if (address.ss_family != AF_INET) {
        return {};
    }
    char text[INET_ADDRSTRLEN] = {};
    const auto& peer = reinterpret_cast<const sockaddr_in&>(address);
    return inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text) != nullptr ? std::string(text) : std::string();
}
