/*
 * Speaks a framed binary protocol over a TCP socket: sends init and other frames, reads frames
 * against a deadline and joins file segments into a whole file. A frame opens with 12 bytes,
 * namely magic, type and payload length as little-endian 32-bit numbers. Reads climb from
 * ReadExact to Next, which takes frames straight off the socket, and on to NextWhere, which stores
 * frames that do not match in kept_ for a later search. The static functions decode payloads of
 * frames already read and need no connection.
 */
#include "testkit/photo_link_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace testkit {

namespace {

// Shifting makes the byte order independent of the host: 0x0102 is appended as 02 01 00 00.
void Put32(std::vector<uint8_t>& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
}

constexpr size_t kLaterTail = 92;  // zero bytes behind every later segment

sockaddr_in Ipv4(const std::string& host, uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    inet_pton(AF_INET, host.c_str(), &address.sin_addr);
    return address;
}

}  // namespace

std::vector<uint8_t> PhotoLinkClient::Frame::Bytes() const {
    std::vector<uint8_t> bytes;
    Put32(bytes, kMagic);
    Put32(bytes, type);
    Put32(bytes, static_cast<uint32_t>(payload.size()));
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

PhotoLinkClient::~PhotoLinkClient() { Close(); }

// Leaves a fresh socket that the following Connect uses as it is. An earlier connection is closed
// first.
bool PhotoLinkClient::Open() {
    Close();
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    unconnected_ = fd_ >= 0;
    return unconnected_;
}

bool PhotoLinkClient::Connect(uint16_t port, const std::string& host, const std::string& source) {
    // A socket serves one attempt: unless Open has just made one, Open is called here, which also
    // drops the old connection.
    if (!unconnected_ && !Open()) {
        return false;
    }
    // Cleared before the attempt, so that a failed bind or connect uses up the socket as well.
    unconnected_ = false;
    if (!source.empty()) {
        // Port 0 lets the kernel choose the source port while the source address is fixed.
        const sockaddr_in local = Ipv4(source, 0);
        if (bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
            return false;
        }
    }
    const sockaddr_in address = Ipv4(host, port);
    return connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

void PhotoLinkClient::Close() {
    unconnected_ = false;
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
}

bool PhotoLinkClient::SendRaw(const std::vector<uint8_t>& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        // Without MSG_NOSIGNAL a peer that has closed would end the test process with SIGPIPE
        // instead of giving false here. The kernel may take just a part of the bytes, hence the
        // loop.
        const ssize_t n = send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        sent += static_cast<size_t>(n);
    }
    return true;
}

bool PhotoLinkClient::Send(uint32_t type, const std::vector<uint8_t>& payload) {
    return SendRaw(Frame{type, payload}.Bytes());
}

bool PhotoLinkClient::SendInit(uint32_t version, uint32_t function) {
    std::vector<uint8_t> payload;
    Put32(payload, version);
    Put32(payload, function);
    return Send(0, payload);
}

bool PhotoLinkClient::SendStakeoutInit(uint32_t version, const std::string& udpAddress, uint32_t frontPort,
                                       uint32_t bottomPort) {
    std::vector<uint8_t> payload;
    Put32(payload, version);
    // Stands where SendInit puts its function argument.
    Put32(payload, 2);
    std::vector<uint8_t> address(16, 0);
    std::memcpy(address.data(), udpAddress.data(), std::min<size_t>(udpAddress.size(), 16));
    payload.insert(payload.end(), address.begin(), address.end());
    Put32(payload, frontPort);
    Put32(payload, bottomPort);
    return Send(0, payload);
}

// The deadline covers the whole length, so a peer that trickles bytes cannot stretch the wait. A
// length of zero succeeds at once, even after the deadline.
bool PhotoLinkClient::ReadExact(uint8_t* into, size_t length, std::chrono::steady_clock::time_point deadline) {
    size_t got = 0;
    while (got < length) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd waiting{fd_, POLLIN, 0};
        // A remainder below one millisecond is rounded down to 0 and counts as expired; a negative
        // one must not reach poll, which would wait without limit.
        if (left.count() <= 0 || poll(&waiting, 1, static_cast<int>(left.count())) <= 0) {
            return false;
        }
        const ssize_t n = recv(fd_, into + got, length - got, 0);
        if (n <= 0) {
            return false;
        }
        got += static_cast<size_t>(n);
    }
    return true;
}

// Does not look into kept_. A timeout, a closed connection, a wrong magic and a tail with nonzero
// bytes all give nullopt, and bytes already read are not put back, so after a failure inside a
// frame the next read does not start at a frame head.
std::optional<PhotoLinkClient::Frame> PhotoLinkClient::Next(std::chrono::milliseconds timeout) {
    if (fd_ < 0) {
        return std::nullopt;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    uint8_t head[12];
    if (!ReadExact(head, sizeof head, deadline)) {
        return std::nullopt;
    }
    const std::vector<uint8_t> headBytes(head, head + 12);
    if (U32(headBytes, 0) != kMagic) {
        return std::nullopt;
    }
    Frame frame;
    frame.type = U32(headBytes, 4);
    frame.payload.resize(U32(headBytes, 8));
    if (!ReadExact(frame.payload.data(), frame.payload.size(), deadline)) {
        return std::nullopt;
    }
    // The payload length does not count this tail. It has to be read here, or the next head would
    // be taken from its zeros.
    if (frame.type == 1 || frame.type == 2) {
        uint8_t tail[kLaterTail];
        if (!ReadExact(tail, sizeof tail, deadline) ||
            std::any_of(tail, tail + sizeof tail, [](uint8_t b) { return b != 0; })) {
            return std::nullopt;
        }
    }
    return frame;
}

std::optional<PhotoLinkClient::Frame> PhotoLinkClient::NextOfType(uint32_t type, std::chrono::milliseconds timeout) {
    return NextWhere([type](const Frame& frame) { return frame.type == type; }, timeout);
}

// Hands over the frames passed over by earlier searches, in order of arrival, and leaves the store
// empty.
std::vector<PhotoLinkClient::Frame> PhotoLinkClient::TakeKept() { return std::exchange(kept_, {}); }

// The first kept frame that matches, else the next matching one read;
// frames that do not match are kept meanwhile.
std::optional<PhotoLinkClient::Frame> PhotoLinkClient::NextWhere(const std::function<bool(const Frame&)>& matches,
                                                                 std::chrono::milliseconds timeout) {
    // Kept frames arrived before anything still on the socket, so they go first. They are found
    // even when no time is left.
    if (const auto kept = std::find_if(kept_.begin(), kept_.end(), matches); kept != kept_.end()) {
        Frame frame = std::move(*kept);
        kept_.erase(kept);
        return frame;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        std::optional<Frame> frame =
            Next(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
        // An empty result ends the search too: Next has then run out of time or met a broken
        // stream.
        if (!frame || matches(*frame)) {
            return frame;
        }
        kept_.push_back(std::move(*frame));
    }
    return std::nullopt;
}

// The first segment is a type 0 frame with a 100-byte head: total size at 0, segment count at 4,
// key frame at 8, name at 12, marker at 92, data length at 96. Later segments have an 8-byte head
// of marker and length. One deadline spans the whole file.
std::optional<PhotoLinkClient::File> PhotoLinkClient::NextFile(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const auto left = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    };
    std::optional<Frame> first = NextOfType(0, left());
    // The marker carries 0xCDCD in its low half and the segment index in its high half, so the
    // first segment must have 0x0000CDCD. The size is tested first because U32 throws past the
    // end.
    if (!first || first->payload.size() < 100 || U32(first->payload, 92) >> 16 != 0 ||
        (U32(first->payload, 92) & 0xFFFF) != 0xCDCD) {
        return std::nullopt;
    }
    File file;
    const uint32_t total = U32(first->payload, 0);
    file.segments = U32(first->payload, 4);
    file.keyFrame = U32(first->payload, 8);
    file.name = Text(first->payload, 12, 80);
    const uint32_t firstLength = U32(first->payload, 96);
    // Widened to size_t before adding, so a huge length cannot wrap around and match.
    if (first->payload.size() != 100 + size_t{firstLength}) {
        return std::nullopt;
    }
    file.data.assign(first->payload.begin() + 100, first->payload.end());
    // Segments have to arrive in index order; a gap or a repeat gives up the file. A count of 0 or
    // 1 reads no further frame.
    for (uint32_t index = 1; index < file.segments; ++index) {
        std::optional<Frame> later =
            NextWhere([](const Frame& frame) { return frame.type == 1 || frame.type == 2; }, left());
        if (!later || later->payload.size() < 8 || (U32(later->payload, 0) & 0xFFFF) != 0xCDCD ||
            U32(later->payload, 0) >> 16 != index || later->payload.size() != 8 + size_t{U32(later->payload, 4)}) {
            return std::nullopt;
        }
        // With mixed types, the last segment's type remains.
        file.laterType = later->type;
        file.data.insert(file.data.end(), later->payload.begin() + 8, later->payload.end());
    }
    // The total counts the data alone, without the segment heads.
    if (file.data.size() != total) {
        return std::nullopt;
    }
    return file;
}

// Reads and drops whatever still arrives, because the end of the stream shows up behind it. An
// orderly close and a reset both count.
bool PhotoLinkClient::WaitClosed(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    uint8_t sink[4096];
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd waiting{fd_, POLLIN, 0};
        // Waits in slices of 50 ms, so the call can outlast the timeout by about that much.
        if (poll(&waiting, 1, 50) > 0) {
            const ssize_t n = recv(fd_, sink, sizeof sink, 0);
            if (n == 0 || (n < 0 && errno == ECONNRESET)) {
                return true;
            }
        }
    }
    return false;
}

std::optional<PhotoLinkClient::Response> PhotoLinkClient::AsResponse(const Frame& frame) {
    // The length at offset 12 must account for exactly the bytes behind the 16-byte head.
    if (frame.type != 3 || frame.payload.size() < 16 || frame.payload.size() != 16 + size_t{U32(frame.payload, 12)}) {
        return std::nullopt;
    }
    return Response{U32(frame.payload, 0), U32(frame.payload, 4), U32(frame.payload, 8),
                    std::vector<uint8_t>(frame.payload.begin() + 16, frame.payload.end())};
}

// This head has no length field, so whatever follows its 8 bytes is taken as data.
std::optional<PhotoLinkClient::Status> PhotoLinkClient::AsStatus(const Frame& frame) {
    if (frame.type != 4 || frame.payload.size() < 8) {
        return std::nullopt;
    }
    return Status{U32(frame.payload, 0), U32(frame.payload, 4),
                  std::vector<uint8_t>(frame.payload.begin() + 8, frame.payload.end())};
}

bool PhotoLinkClient::HeadCrcMatches(const Frame& frame) {
    // Bytes of the head behind the 12-byte frame head, before the data.
    const size_t head = frame.type == 7 ? 84 : 8;
    if ((frame.type != 6 && frame.type != 7 && frame.type != 8) || frame.payload.size() < head) {
        return false;
    }
    // The sum covers just the data; the head fields behind the sum are not protected by it. Empty
    // data matches a stored 0.
    return U32(frame.payload, 0) == Crc32(frame.payload.data() + head, frame.payload.size() - head);
}

// The reflected CRC-32 polynomial, but starting at 0 and without the final inversion, so results
// differ from zlib's crc32. The single byte 0x80 gives 0xEDB88320, and leading zero bytes do not
// change the sum.
uint32_t PhotoLinkClient::Crc32(const uint8_t* data, size_t length) {
    uint32_t crc = 0;
    for (size_t i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc >> 1) ^ ((crc & 1u) != 0 ? 0xEDB88320u : 0u);
        }
    }
    return crc;
}

// Goes from the highest byte down, so 02 01 00 00 gives 0x0102. Throws std::out_of_range when
// fewer than four bytes remain at the offset.
uint32_t PhotoLinkClient::U32(const std::vector<uint8_t>& bytes, size_t at) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) {
        value = (value << 8) | bytes.at(at + static_cast<size_t>(i));
    }
    return value;
}

uint64_t PhotoLinkClient::U64(const std::vector<uint8_t>& bytes, size_t at) {
    return U32(bytes, at) | (uint64_t{U32(bytes, at + 4)} << 32);
}

double PhotoLinkClient::F64(const std::vector<uint8_t>& bytes, size_t at) {
    const uint64_t raw = U64(bytes, at);
    double value = 0;
    // Copies the bit pattern; a cast would convert the integer's value instead.
    std::memcpy(&value, &raw, sizeof value);
    return value;
}

// A field filled to its end without a zero byte is returned whole. The caller must make sure that
// the field lies inside the bytes, as NextFile does with its size test.
std::string PhotoLinkClient::Text(const std::vector<uint8_t>& bytes, size_t at, size_t size) {
    std::string text(reinterpret_cast<const char*>(bytes.data() + at), size);
    return text.substr(0, text.find('\0'));
}

}  // namespace testkit
