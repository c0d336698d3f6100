#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "fieldbook/hb_server.h"

// The field-book server on Bluetooth: RFCOMM channel 22 on any local adapter
// (io type 8, base connection id 0x1000). Its clients' login codes are
// computed from the local adapter's address as BlueZ writes it. An HCI
// device opened at construction serves the signal readings of the peers.
// Where the kernel has no Bluetooth, Open fails and holds nothing.
class CHbBlueServer : public CHbServer {
public:
    // Reads the address of the named adapter; empty when there is none.
    using AddressReader = std::function<std::string(const std::string& adapter)>;

    // An empty adapter name means "hci0"; an empty reader asks the adapter.
    static std::shared_ptr<CHbBlueServer> create(const char* adapter, AddressReader reader = {});
    ~CHbBlueServer() override;

    // Refreshes the local address, then listens: 0, or -1 on failure.
    int Open() override;
    // The local address, read while none is held.
    std::string GetAuthBaseStr() override;
    std::string MacAddr() { return GetAuthBaseStr(); }

    // Signal strength and link quality of the connection to the peer
    // address: 0 and both bytes set, or -1.
    int ReadRSSI(const std::string& peer, char* rssi, char* quality);

private:
    CHbBlueServer(const char* adapter, AddressReader reader);
    std::string PeerName(const sockaddr_storage& address) const override;

    int _hci = -1;
    const std::string _adapter;
    const AddressReader _readAddress;
    std::mutex _infoLock;
    std::string _mac;
};
