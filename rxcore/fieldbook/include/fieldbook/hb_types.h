#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "iobase/peer_timeout.h"

// Records and codes shared by the field-book links and the controller.
namespace khb {

// The server a client came through; also the kind field of the events.
enum HB_SERVER_ID {
    HB_SERVER_BT = 0,
    HB_SERVER_WIFI = 1,
    HB_SERVER_SERIAL = 2,
};

// Why a client channel closed, as its close callback reports it.
enum eCloseRet {
    HB_CLOSE_LOCAL = 0,       // Close() called here
    HB_CLOSE_BY_PEER = 1,     // a read returned 0
    HB_CLOSE_WRITE_FAIL = 2,  // an untimed write failed
    HB_CLOSE_READ_FAIL = 3,   // a read failed
    HB_CLOSE_BAD_EVENT = 4,   // the event monitor saw a closed or exception event
    HB_CLOSE_NO_LOGIN = 5,    // closed not logged in as the field book (to make room, or whatever closed it)
    HB_CLOSE_REPLACED = 6,    // its field book logged in again on a new connection
};

// The field book a connection logs in as, told by the code it logs in with:
// the connections that log in with one code are one field book, whose lines
// act in the order it sent them. The plain code follows from the base text
// the receiver broadcasts (its SSID, its Bluetooth address), so anyone in
// range may log in with it; the prefixed one needs the prefix only the
// system's own application knows. The cable, physical access, is a field
// book of its own.
enum class FieldBook : uint8_t {
    kNone,
    kPlainCode,
    kPrefixedCode,
    kCable,
};

// The TCP port the field books reach the receiver's Wi-Fi server on.
inline constexpr uint16_t kWifiServerPort = 8777;

// Results of a client's timed write.
enum eWriteRet {
    HB_WRITE_INVALID = -1,  // no data, length below 1, or no descriptor
    HB_WRITE_OK = 0,
    HB_WRITE_NO_CHANNEL = 1,  // the adapter holds no channel
    HB_WRITE_WAIT_FAIL = 2,   // waiting for writability failed
    HB_WRITE_FAIL = 3,        // a write failed with an error other than EAGAIN
    HB_WRITE_TIMEOUT = 4,
};

// A write that failed for good: the connection failed, not the peer's pace.
inline bool IsHardWriteFailure(int result) { return result == HB_WRITE_WAIT_FAIL || result == HB_WRITE_FAIL; }

// What a server hands over for each accepted connection.
struct HbClientInitData {
    int fd = -1;       // accepted socket, non-blocking
    int connId = 0;    // the server's base connection id
    int ioType = 0;    // 2 Wi-Fi TCP, 8 Bluetooth RFCOMM
    std::string peer;  // dotted IPv4 address or Bluetooth address of the peer
};

}  // namespace khb

// The controller's start-up record of the field-book links.
struct HbInitData {
    std::string wifiIface;  // "wlan0"
    std::string btAdapter;  // "hci0"
    uint16_t wifiPort = 0;  // khb::kWifiServerPort
    std::string ssid;       // empty: the Wi-Fi server reads it from its interface
    // The login prefix shared with the field-book application (rtk.conf
    // HB_LOGIN_PWD). Empty: only the plain code of the base text logs in.
    std::string loginPrefix;
    // A Wi-Fi field book silent for that long (gone from the network without
    // closing) is given up: SetPeerTimeout.
    std::chrono::seconds peerTimeout = kDefaultPeerTimeout;
};

// Payload of BT_CMD_CONNECTED and BT_CMD_DISCONNECTED for network clients.
struct HbConnEvent_t {
    int32_t kind;    // khb::HB_SERVER_ID, -1 for an id of no network server
    int32_t connId;  // the client's connection id
    int32_t reason;  // khb::eCloseRet; 0 on connect
};
static_assert(sizeof(HbConnEvent_t) == 12);
static_assert(offsetof(HbConnEvent_t, connId) == 4 && offsetof(HbConnEvent_t, reason) == 8);
