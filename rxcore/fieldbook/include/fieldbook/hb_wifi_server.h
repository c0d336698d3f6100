#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "fieldbook/hb_server.h"

// The field-book server on the Wi-Fi interface: TCP on the interface's IPv4
// address (io type 2, base connection id 0x5000). Its clients' login codes
// are computed from the network name (SSID).
class CHbWifiServer : public CHbServer {
public:
    static std::shared_ptr<CHbWifiServer> create(const char* iface, unsigned short port);

    // Listens on the address the interface has now: 0 when listening, -1
    // when the interface has no IPv4 address or a socket step fails.
    int Open() override;
    // The SSID: the one set, else the interface's, read once.
    std::string GetAuthBaseStr() override;

    // Cached values, each read from the interface while its cache is empty.
    std::string MacAddr();
    std::string IPAddr();
    std::string GetSSID();
    unsigned short SrvPort() const { return _port; }

private:
    CHbWifiServer(const char* iface, unsigned short port);
    std::string PeerName(const sockaddr_storage& address) const override;
    // The interface name; "uap0" is stored when none was given.
    std::string Iface();

    std::mutex _infoLock;
    std::string _iface;
    std::string _mac;
    std::string _ip;
    const uint16_t _port;
};
