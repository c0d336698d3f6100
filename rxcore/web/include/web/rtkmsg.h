#pragma once

// Datagram messages between the receiver (server end, bound to
// "/tmp/rtkunsrv") and the web application (client end, "/tmp/rtkuncli"):
// Unix datagram sockets, one message per datagram, a 24-byte header and the
// payload behind it. A request carries no payload and is answered by the
// record message with the next id; a set message carries a record to the
// receiver.
//
// Each end takes datagrams only from the other end's path and from a
// process of the same user; anything else is dropped. An end's init removes
// a stale socket left at its path, never any other kind of file.
//
// The descriptors are process-wide: open and close an end from one thread;
// sends and receives may come from several, since a message is one
// datagram.

#include <cstddef>
#include <cstdint>

#include "web/web_records.h"

constexpr uint32_t WEB_MSG_MAGIC = 0xABCDEFDD;

enum WebMsgIdT : uint32_t {
    WEB_MSG_REQ_SVINFO = 0x1001,
    WEB_MSG_SVINFO = 0x1002,
    WEB_MSG_REQ_BTINFO = 0x1003,
    WEB_MSG_BTINFO = 0x1004,
    WEB_MSG_REQ_WIFIINFO = 0x1005,
    WEB_MSG_WIFIINFO = 0x1006,
    WEB_MSG_REQ_DEVINFO = 0x100B,
    WEB_MSG_DEVINFO = 0x100C,
    WEB_MSG_REQ_DEVCFG = 0x100D,
    WEB_MSG_DEVCFG = 0x100E,
    WEB_MSG_REQ_SRECDCFG = 0x100F,
    WEB_MSG_SRECDCFG = 0x1010,
    WEB_MSG_REQ_NTRIPCASTCFG = 0x1011,
    WEB_MSG_NTRIPCASTCFG = 0x1012,
    WEB_MSG_POWEROFF = 0x10A0,
    WEB_MSG_REBOOT = 0x10A1,
    WEB_MSG_RESET = 0x10A2,
};

struct rtkmsg_hdr_t {
    uint32_t magic;  // WEB_MSG_MAGIC
    uint32_t id;     // WebMsgIdT
    uint32_t value;  // free argument of the put functions, else 0
    uint32_t reserved1;
    uint32_t reserved2;
    uint32_t length;  // payload bytes
};
static_assert(sizeof(rtkmsg_hdr_t) == 24);
static_assert(offsetof(rtkmsg_hdr_t, id) == 4 && offsetof(rtkmsg_hdr_t, value) == 8);
static_assert(offsetof(rtkmsg_hdr_t, length) == 20);

// Results of rtkmsg_parse besides a payload length.
enum RtkMsgParseT { RTKMSG_NOT_MESSAGE = -1, RTKMSG_PAYLOAD_CUT = -2 };

// Checks one received datagram of `len` bytes: a whole header with the
// magic and, unless `expectedId` is 0, that id. Returns the payload length
// the header announces when the datagram holds all of it,
// RTKMSG_PAYLOAD_CUT when the payload is not all there, RTKMSG_NOT_MESSAGE
// otherwise. The header is copied to `hdr` (when given) unless the result
// is RTKMSG_NOT_MESSAGE.
int rtkmsg_parse(const void* data, int len, uint32_t expectedId, rtkmsg_hdr_t* hdr);

// The socket paths of both ends (at most 107 characters each); set before
// the ends are opened. -1 for a null or overlong path.
int rtkmsg_set_paths(const char* serverPath, const char* clientPath);

// Opens an end: binds its path and sets a receive time-out of 1 s. The
// descriptor, or -1 when the socket cannot be made or bound (a file at the
// path that is not a socket stays and makes the bind fail). Opening an open
// end replaces its socket.
int rtkmsg_srv_init();
int rtkmsg_cli_init();
// Closes the end and removes its socket file; 0.
int rtkmsg_srv_close();
int rtkmsg_cli_close();

// One datagram of `len` bytes to the other end: the send's result, 0 for
// null data or a negative length, -1 without a socket.
int rtkmsg_srv_send(const char* data, int len);
int rtkmsg_cli_send(const void* data, int len);
// One datagram of at most `size` bytes (the rest of a longer one is lost):
// the receive's result (-1 on time-out or when only foreign datagrams came),
// 0 for a null buffer or a negative size, -1 without a socket.
int rtkmsg_srv_recv(char* buf, int size);
int rtkmsg_cli_recv(void* buf, int size);

// Sends {magic, id, value, 0, 0, len} and the payload as one datagram when
// the end is open. Returns `len`, also when the send failed; -1 for a
// negative `len`, a null payload with `len` above 0 or no memory.
int rtkmsg_server_put(int id, int value, const void* payload, int len);
int rtkmsg_client_put(int id, int value, const void* payload, int len);
// Receives until a message with id `*id` (0: any) and, when `value` is
// given, value `*value` (0: any) arrives; others are dropped. Then `*id` and
// `*value` take the message's id and value and a payload of at most `size`
// bytes is copied to `dst` (when given), its length to `*got`. Returns the
// last receive's result (0 or below ends the wait on time-out or error); -1
// for a null `id`, without a socket or without memory.
int rtkmsg_server_wait(int* id, int* value, void* dst, int size, int* got);
int rtkmsg_client_wait(int* id, int* value, void* dst, int size, int* got);

// Record messages from the receiver (server end): the send's result, -1
// without a socket, for a null record or without memory.
int rtkmsg_update_devinfo(const void* rec);  // devinfo_tag
int rtkmsg_update_btinfo(const btconfig_tag* rec);
int rtkmsg_update_wifiinfo(const void* rec);  // wificfg_tag
int rtkmsg_update_srecdcfg(const srecdcfg_tag* rec);
int rtkmsg_update_ntripcastcfg(const ntripcastcfg_tag* rec);
int rtkmsg_update_svinfo(const void* rec);  // svinfo_tag
int rtkmsg_update_devcfg(const void* rec);  // devcfg_tag

// Record messages from the web application (client end); as above.
int rtkmsg_set_wifiinfo(const void* rec);  // wificfg_tag
int rtkmsg_set_srecdcfg(const srecdcfg_tag* rec);
int rtkmsg_set_ntripcastcfg(const ntripcastcfg_tag* rec);
int rtkmsg_set_devcfg(const void* rec);  // devcfg_tag

// Requests from the web application: sends the request, takes the next
// datagram as the answer and copies its record to `dst` when it is the
// record asked for, whole. The receive's result (positive also when the
// answer was another message and `dst` kept its content); the send's result
// when it failed; -1 for a null `dst`, without a socket or without memory.
int rtkmsg_request_devinfo(void* dst);  // devinfo_tag
int rtkmsg_request_btinfo(btconfig_tag* dst);
int rtkmsg_request_wifiinfo(void* dst);  // wificfg_tag
int rtkmsg_request_srecdcfg(srecdcfg_tag* dst);
int rtkmsg_request_ntripcastcfg(ntripcastcfg_tag* dst);
int rtkmsg_request_svinfo(void* dst);  // svinfo_tag
int rtkmsg_request_devcfg(void* dst);  // devcfg_tag
