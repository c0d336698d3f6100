/*
 * Exchanges messages between a server and a client endpoint, each message being a fixed header
 * followed by a payload in one datagram. Outgoing records and puts are assembled in a zeroed
 * buffer and sent whole; incoming datagrams pass through rtkmsg_parse, which checks the magic, the
 * id and the stated length before a payload is copied out. The public functions mostly choose an
 * endpoint, a message id and a record size for the shared helpers. Paths are set and an endpoint
 * opened before messages can flow.
 */
#include "web/rtkmsg.h"

#include <cstring>
#include <memory>
#include <new>

#include "rtkmsg_endpoint.h"

using rtkmsg_detail::ClientEnd;
using rtkmsg_detail::Endpoint;
using rtkmsg_detail::ServerEnd;

namespace {

constexpr size_t kHeaderSize = sizeof(rtkmsg_hdr_t);

// Gives null instead of throwing when memory runs out; callers turn that into -1.
std::unique_ptr<char[]> ZeroedBuffer(size_t size) { return std::unique_ptr<char[]>(new (std::nothrow) char[size]()); }

void WriteHeader(char* to, uint32_t id, uint32_t value, uint32_t length) {
    const rtkmsg_hdr_t header{WEB_MSG_MAGIC, id, value, 0, 0, length};
    // Copied bytewise because a char buffer need not be aligned for the header type.
    std::memcpy(to, &header, kHeaderSize);
}

int Receive(Endpoint& end, void* buf, int size) {
    // A negative size would become a huge size_t, so it ends here with 0.
    if (!buf || size < 0) {
        return 0;
    }
    return end.Receive(buf, static_cast<size_t>(size));
}

int Send(Endpoint& end, const void* data, int len) {
    if (!data || len < 0) {
        return 0;
    }
    return end.Send(data, static_cast<size_t>(len));
}

int Put(Endpoint& end, int id, int value, const void* payload, int len) {
    // A null payload is fine with length 0: the message is then a bare header.
    if (len < 0 || (len > 0 && !payload)) {
        return -1;
    }
    const size_t length = static_cast<size_t>(len);
    const auto buffer = ZeroedBuffer(kHeaderSize + length);
    if (!buffer) {
        return -1;
    }
    WriteHeader(buffer.get(), static_cast<uint32_t>(id), static_cast<uint32_t>(value), static_cast<uint32_t>(len));
    if (length > 0) {
        std::memcpy(buffer.get() + kHeaderSize, payload, length);
    }
    if (end.IsOpen()) {
        end.Send(buffer.get(), kHeaderSize + length);
    }
    // The result is the payload length even when the endpoint is closed or the send fails, so it
    // does not prove delivery. SendRecord, in contrast, returns the send's own result.
    return len;
}

// A null pointer or a 0 accepts every value; 5 accepts only messages carrying 5.
bool Matches(const rtkmsg_hdr_t& header, const int* value) {
    return !value || *value == 0 || header.value == static_cast<uint32_t>(*value);
}

// Header and payload come in one receive, as every sender puts them in one
// datagram.
int Wait(Endpoint& end, int* id, int* value, void* dst, int size, int* got) {
    if (!id || !end.IsOpen()) {
        return -1;
    }
    // A negative size counts as 0, which still leaves room to receive the header.
    const size_t room = kHeaderSize + static_cast<size_t>(size > 0 ? size : 0);
    const auto buffer = ZeroedBuffer(room);
    if (!buffer) {
        return -1;
    }
    for (;;) {
        const int received = end.Receive(buffer.get(), room);
        if (received <= 0) {
            return received;
        }
        rtkmsg_hdr_t header{};
        const int payload = rtkmsg_parse(buffer.get(), received, static_cast<uint32_t>(*id), &header);
        if (payload == RTKMSG_NOT_MESSAGE || !Matches(header, value)) {
            // Datagrams that do not match are consumed and dropped, not kept for another waiter.
            // The wait goes on until a match or a receive result of 0 or below.
            continue;
        }
        *id = static_cast<int>(header.id);
        // id and value are filters on entry and results on return. A caller looping for any
        // message must reset both to 0, or the next wait accepts only the same kind again.
        if (value) {
            *value = static_cast<int>(header.value);
        }
        // A cut or oversized payload is not copied and leaves *got untouched, though the wait
        // still ends with id and value filled. Presetting *got to 0 lets the caller tell.
        if (payload > 0 && payload <= size && dst) {
            std::memcpy(dst, buffer.get() + kHeaderSize, static_cast<size_t>(payload));
            if (got) {
                *got = payload;
            }
        }
        // Counts the header too: a 40-byte payload gives kHeaderSize + 40.
        return received;
    }
}

int SendRecord(Endpoint& end, uint32_t id, const void* record, size_t size) {
    if (!record || !end.IsOpen()) {
        return -1;
    }
    const auto buffer = ZeroedBuffer(kHeaderSize + size);
    if (!buffer) {
        return -1;
    }
    WriteHeader(buffer.get(), id, 0, static_cast<uint32_t>(size));
    // The struct's bytes travel as they are, so both processes must be built with the same record
    // layout.
    std::memcpy(buffer.get() + kHeaderSize, record, size);
    return end.Send(buffer.get(), kHeaderSize + size);
}

// The answer is the first datagram after the request; it fills `dst` only
// when it is the record asked for, whole.
int Request(uint32_t requestId, uint32_t answerId, void* dst, size_t size) {
    Endpoint& end = ClientEnd();
    if (!dst || !end.IsOpen()) {
        return -1;
    }
    // Allocated before sending, so running out of memory does not leave an answer waiting that
    // nobody reads.
    const auto answer = ZeroedBuffer(kHeaderSize + size);
    if (!answer) {
        return -1;
    }
    char request[kHeaderSize];
    WriteHeader(request, requestId, 0, 0);
    const int sent = end.Send(request, sizeof request);
    if (sent <= 0) {
        return sent;
    }
    const int received = end.Receive(answer.get(), kHeaderSize + size);
    // The payload must be exactly `size` bytes. Otherwise `dst` keeps its old content while the
    // received count is still returned, so a positive result alone does not show that `dst` was
    // filled.
    if (received > 0 && rtkmsg_parse(answer.get(), received, answerId, nullptr) == static_cast<int>(size)) {
        std::memcpy(dst, answer.get() + kHeaderSize, size);
    }
    return received;
}

}  // namespace

int rtkmsg_parse(const void* data, int len, uint32_t expectedId, rtkmsg_hdr_t* hdr) {
    // The cast keeps the comparison signed; a negative len would otherwise pass as a large
    // unsigned number.
    if (!data || len < static_cast<int>(kHeaderSize)) {
        return RTKMSG_NOT_MESSAGE;
    }
    rtkmsg_hdr_t header;
    std::memcpy(&header, data, kHeaderSize);
    if (header.magic != WEB_MSG_MAGIC || (expectedId != 0 && header.id != expectedId)) {
        return RTKMSG_NOT_MESSAGE;
    }
    // Filled before the length check, so a caller also gets the header of a message whose payload
    // was cut.
    if (hdr) {
        *hdr = header;
    }
    const size_t held = static_cast<size_t>(len) - kHeaderSize;
    // Bytes beyond the stated length are ignored. A header stating 40 with only 16 bytes behind it
    // gives RTKMSG_PAYLOAD_CUT; one stating 16 with 40 behind it gives 16.
    return header.length <= held ? static_cast<int>(header.length) : RTKMSG_PAYLOAD_CUT;
}

int rtkmsg_set_paths(const char* serverPath, const char* clientPath) {
    // The client end takes the same two paths in swapped order. If the server end refuses them,
    // the client end is left unchanged.
    const bool set = ServerEnd().SetPaths(serverPath, clientPath) && ClientEnd().SetPaths(clientPath, serverPath);
    return set ? 0 : -1;
}

int rtkmsg_srv_init() { return ServerEnd().Open(); }
int rtkmsg_cli_init() { return ClientEnd().Open(); }
int rtkmsg_srv_close() { return ServerEnd().Close(); }
int rtkmsg_cli_close() { return ClientEnd().Close(); }

// These four move raw bytes: no header is added, checked or removed.
int rtkmsg_srv_send(const char* data, int len) { return Send(ServerEnd(), data, len); }
int rtkmsg_cli_send(const void* data, int len) { return Send(ClientEnd(), data, len); }
int rtkmsg_srv_recv(char* buf, int size) { return Receive(ServerEnd(), buf, size); }
int rtkmsg_cli_recv(void* buf, int size) { return Receive(ClientEnd(), buf, size); }

int rtkmsg_server_put(int id, int value, const void* payload, int len) {
    return Put(ServerEnd(), id, value, payload, len);
}
int rtkmsg_client_put(int id, int value, const void* payload, int len) {
    return Put(ClientEnd(), id, value, payload, len);
}
int rtkmsg_server_wait(int* id, int* value, void* dst, int size, int* got) {
    return Wait(ServerEnd(), id, value, dst, size, got);
}
int rtkmsg_client_wait(int* id, int* value, void* dst, int size, int* got) {
    return Wait(ClientEnd(), id, value, dst, size, got);
}

// With a void pointer the compiler cannot check the type; `rec` must point to a whole devinfo_tag,
// as sizeof that many bytes are read.
int rtkmsg_update_devinfo(const void* rec) {
    return SendRecord(ServerEnd(), WEB_MSG_DEVINFO, rec, sizeof(devinfo_tag));
}
int rtkmsg_update_btinfo(const btconfig_tag* rec) {
    return SendRecord(ServerEnd(), WEB_MSG_BTINFO, rec, sizeof(btconfig_tag));
}
int rtkmsg_update_wifiinfo(const void* rec) {
    return SendRecord(ServerEnd(), WEB_MSG_WIFIINFO, rec, sizeof(wificfg_tag));
}
int rtkmsg_update_srecdcfg(const srecdcfg_tag* rec) {
    return SendRecord(ServerEnd(), WEB_MSG_SRECDCFG, rec, sizeof(srecdcfg_tag));
}
int rtkmsg_update_ntripcastcfg(const ntripcastcfg_tag* rec) {
    return SendRecord(ServerEnd(), WEB_MSG_NTRIPCASTCFG, rec, sizeof(ntripcastcfg_tag));
}
int rtkmsg_update_svinfo(const void* rec) { return SendRecord(ServerEnd(), WEB_MSG_SVINFO, rec, sizeof(svinfo_tag)); }
int rtkmsg_update_devcfg(const void* rec) { return SendRecord(ServerEnd(), WEB_MSG_DEVCFG, rec, sizeof(devcfg_tag)); }

// The setters send from the client end under the same ids the server uses for its updates, so the
// direction alone tells a change from a report.
int rtkmsg_set_wifiinfo(const void* rec) { return SendRecord(ClientEnd(), WEB_MSG_WIFIINFO, rec, sizeof(wificfg_tag)); }
int rtkmsg_set_srecdcfg(const srecdcfg_tag* rec) {
    return SendRecord(ClientEnd(), WEB_MSG_SRECDCFG, rec, sizeof(srecdcfg_tag));
}
int rtkmsg_set_ntripcastcfg(const ntripcastcfg_tag* rec) {
    return SendRecord(ClientEnd(), WEB_MSG_NTRIPCASTCFG, rec, sizeof(ntripcastcfg_tag));
}
int rtkmsg_set_devcfg(const void* rec) { return SendRecord(ClientEnd(), WEB_MSG_DEVCFG, rec, sizeof(devcfg_tag)); }

// Requests go out under a REQ id and are answered under the plain record id. They receive on the
// same endpoint as rtkmsg_client_wait, so whichever receives first takes the datagram.
int rtkmsg_request_devinfo(void* dst) {
    return Request(WEB_MSG_REQ_DEVINFO, WEB_MSG_DEVINFO, dst, sizeof(devinfo_tag));
}
int rtkmsg_request_btinfo(btconfig_tag* dst) {
    return Request(WEB_MSG_REQ_BTINFO, WEB_MSG_BTINFO, dst, sizeof(btconfig_tag));
}
int rtkmsg_request_wifiinfo(void* dst) {
    return Request(WEB_MSG_REQ_WIFIINFO, WEB_MSG_WIFIINFO, dst, sizeof(wificfg_tag));
}
int rtkmsg_request_srecdcfg(srecdcfg_tag* dst) {
    return Request(WEB_MSG_REQ_SRECDCFG, WEB_MSG_SRECDCFG, dst, sizeof(srecdcfg_tag));
}
int rtkmsg_request_ntripcastcfg(ntripcastcfg_tag* dst) {
    return Request(WEB_MSG_REQ_NTRIPCASTCFG, WEB_MSG_NTRIPCASTCFG, dst, sizeof(ntripcastcfg_tag));
}
int rtkmsg_request_svinfo(void* dst) { return Request(WEB_MSG_REQ_SVINFO, WEB_MSG_SVINFO, dst, sizeof(svinfo_tag)); }
int rtkmsg_request_devcfg(void* dst) { return Request(WEB_MSG_REQ_DEVCFG, WEB_MSG_DEVCFG, dst, sizeof(devcfg_tag)); }
