/*
 * Listens for RFCOMM connections on any local adapter and hands the listening socket to CHbServer,
 * which accepts the clients. The address of the named adapter is the base text of their login
 * codes; it is cached under _infoLock and read anew by each Open. A separate HCI device, held from
 * construction to destruction, serves only the signal queries, so listening works without it.
 */
#include "fieldbook/hb_blue_server.h"

#include <bluetooth/bluetooth.h>
#include <bluetooth/hci.h>
#include <bluetooth/hci_lib.h>
#include <bluetooth/rfcomm.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "iobase/cutil.h"
#include "iobase/rtk_types.h"
#include "logging/logger_helper.h"

namespace {

constexpr int kBacklog = 5;
constexpr uint8_t kRfcommChannel = 22;
constexpr int kHciTimeoutMs = 1000;
constexpr const char* kDefaultAdapter = "hci0";

const CHbServer::LogWords& BlueWords() {
    // Static because CHbServer keeps a reference to the words, which must outlive every server.
    static const CHbServer::LogWords words{"HbServer-bt Bluetooth:", "HbServer-bt", "bluetooth"};
    return words;
}

std::string ReadAdapterAddress(const std::string& adapter) { return CUtil::GetBluetoothMAC(adapter.c_str()); }

// The HCI device of the adapter (any adapter when it has none); -1 when the
// kernel has no Bluetooth.
int OpenHciDevice(const std::string& adapter) {
    int id = hci_devid(adapter.c_str());
    if (id < 0) {
        id = hci_get_route(nullptr);
    }
    return id < 0 ? -1 : hci_open_dev(id);
}

}  // namespace

std::shared_ptr<CHbBlueServer> CHbBlueServer::create(const char* adapter, AddressReader reader) {
    std::shared_ptr<CHbBlueServer> server(new CHbBlueServer(adapter, std::move(reader)));
    server->SetName("BlueServer");
    return server;
}

CHbBlueServer::CHbBlueServer(const char* adapter, AddressReader reader)
    : CHbServer(IO_TYPE_BLUETOOTH, CONNID_HB_BT, BlueWords()),
      _adapter(adapter != nullptr && *adapter != '\0' ? adapter : kDefaultAdapter),
      _readAddress(reader ? std::move(reader) : AddressReader(ReadAdapterAddress)) {
    // A failure leaves -1 here, and ReadRSSI then returns -1 on each call.
    _hci = OpenHciDevice(_adapter);
}

CHbBlueServer::~CHbBlueServer() {
    if (_hci >= 0) {
        hci_close_dev(_hci);
    }
}

std::string CHbBlueServer::GetAuthBaseStr() {
    const std::lock_guard lock(_infoLock);
    // An empty reading is not kept as an answer: the next call tries the adapter again. The lock
    // stays held during the read, so concurrent callers wait for one result.
    if (_mac.empty()) {
        _mac = _readAddress(_adapter);
    }
    return _mac;
}

int CHbBlueServer::Open() {
    // Read before the lock is taken, so a slow adapter does not hold up GetAuthBaseStr, and before
    // the IsOpen test, so calling Open on a listening server still refreshes the address.
    const std::string mac = _readAddress(_adapter);
    {
        const std::lock_guard lock(_infoLock);
        _mac = mac;
    }
    RTK_LOGD("HbServer-bt Local Bluetooth Mac Address: %s", mac.c_str());
    if (IsOpen()) {
        return 0;
    }
    // Non-blocking, since accepting runs on the event monitor's thread and must not stall it.
    // Until StartListening takes the descriptor, each failing step has to close it itself.
    const int fd = ::socket(AF_BLUETOOTH, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, BTPROTO_RFCOMM);
    if (fd < 0) {
        RTK_LOGE("HbServer-bt Bluetooth socket open failed.");
        return -1;
    }
    const int on = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
        RTK_LOGE("HbServer-bt Bluetooth socket opt set failed, errno: %d. close fd: %d", errno, fd);
        ::close(fd);
        return -1;
    }
    sockaddr_rc local{};
    local.rc_family = AF_BLUETOOTH;  // any local adapter: the address stays all zero
    local.rc_channel = kRfcommChannel;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        RTK_LOGE("HbServer-bt Bluetooth socket bind failed, errno: %d. close fd: %d", errno, fd);
        ::close(fd);
        return -1;
    }
    RTK_LOGI("HbServer-bt Bluetooth socket bind success.");
    if (::listen(fd, kBacklog) != 0) {
        RTK_LOGE("HbServer-bt Bluetooth socket listen failed, errno: %s. close fd: %d", std::strerror(errno), fd);
        ::close(fd);
        return -1;
    }
    // The base class owns the descriptor from here on, and clients may be accepted before Open
    // returns.
    StartListening(fd);
    return 0;
}

std::string CHbBlueServer::PeerName(const sockaddr_storage& address) const {
    if (address.ss_family != AF_BLUETOOTH) {
        return {};
    }
    // Room for the 17 characters of "XX:XX:XX:XX:XX:XX" and the terminating zero.
    char text[18] = {};
    ba2str(&reinterpret_cast<const sockaddr_rc&>(address).rc_bdaddr, text);
    return text;
}

// Looks up the connection handle by the peer's address, then asks the adapter for both values by
// that handle. The outputs are written only when both requests succeed, so after -1 they are
// unchanged. Each request may wait up to kHciTimeoutMs, so a call can hold its thread for about
// two seconds.
int CHbBlueServer::ReadRSSI(const std::string& peer, char* rssi, char* quality) {
    if (peer.empty() || rssi == nullptr || quality == nullptr) {
        return -1;
    }
    // The request carries room for one answer behind it.
    std::vector<unsigned char> query(sizeof(hci_conn_info_req) + sizeof(hci_conn_info));
    auto* request = reinterpret_cast<hci_conn_info_req*>(query.data());
    str2ba(peer.c_str(), &request->bdaddr);
    // RFCOMM runs over an ACL link, and the kernel finds the connection by address and link type
    // together. The ioctl fails when the peer has no such link.
    request->type = ACL_LINK;
    if (_hci < 0 || ioctl(_hci, HCIGETCONNINFO, request) < 0) {
        RTK_LOGE("HbServer-bt Read rssi get conninfo failed: %s", peer.c_str());
        return -1;
    }
    // The kernel gives the handle in host order, while the HCI requests carry it little-endian.
    const uint16_t handle = htobs(request->conn_info->handle);
    int8_t signal = 0;
    if (hci_read_rssi(_hci, handle, &signal, kHciTimeoutMs) < 0) {
        RTK_LOGE("HbServer-bt Read rssi failed: %s", peer.c_str());
        return -1;
    }
    uint8_t linkQuality = 0;
    if (hci_read_link_quality(_hci, handle, &linkQuality, kHciTimeoutMs) < 0) {
        RTK_LOGE("HbServer-bt Read link quality failed: %s", peer.c_str());
        return -1;
    }
    *rssi = static_cast<char>(signal);
    *quality = static_cast<char>(linkQuality);
    // Both values pass through plain char, whose sign depends on the platform: an RSSI of -60
    // reads as 196 where char is unsigned, and a quality of 200 as -56 where it is signed. Callers
    // should cast to int8_t and uint8_t before using them as numbers.
    return 0;
}
