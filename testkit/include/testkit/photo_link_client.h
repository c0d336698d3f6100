#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace testkit {

// The field-book app on the vision link, written from the wire format alone
// (its own framing and CRC-32, none of the receiver's code): sends INIT and
// command frames, reads the device's frames, skips the 92 zero bytes behind
// every later file segment and reassembles segmented files.
class PhotoLinkClient {
public:
    static constexpr uint32_t kMagic = 0xABCDEFCC;

    struct Frame {
        uint32_t type = 0;
        std::vector<uint8_t> payload;  // the bytes after the 12-byte head
        // The whole frame as it came, head included.
        std::vector<uint8_t> Bytes() const;
    };
    // Type 3.
    struct Response {
        uint32_t command = 0;
        uint32_t sub = 0;
        uint32_t code = 0;
        std::vector<uint8_t> data;
    };
    // Type 4.
    struct Status {
        uint32_t kind = 0;
        uint32_t code = 0;
        std::vector<uint8_t> rest;  // what follows the code
    };
    // A segmented file put back together.
    struct File {
        std::string name;
        uint32_t keyFrame = 0;
        uint32_t segments = 0;   // as the first head announced
        uint32_t laterType = 0;  // frame type of the later segments (0 with one segment)
        std::vector<uint8_t> data;
    };

    PhotoLinkClient() = default;
    ~PhotoLinkClient();
    PhotoLinkClient(const PhotoLinkClient&) = delete;
    PhotoLinkClient& operator=(const PhotoLinkClient&) = delete;

    // Makes the socket now, unconnected, so that the descriptor number it
    // takes is not free when the next Connect (which uses it) is made.
    bool Open();
    // From `source` when one is given (an address of this host), else from
    // the address the kernel picks.
    bool Connect(uint16_t port, const std::string& host = "127.0.0.1", const std::string& source = {});
    void Close();
    int Fd() const { return fd_; }

    bool SendRaw(const std::vector<uint8_t>& bytes);
    bool Send(uint32_t type, const std::vector<uint8_t>& payload);
    // INIT (type 0): version, function and, for stakeout, the UDP target.
    bool SendInit(uint32_t version, uint32_t function);
    bool SendStakeoutInit(uint32_t version, const std::string& udpAddress, uint32_t frontPort, uint32_t bottomPort);

    // The next frame; none on time-out, a closed link or a broken head.
    std::optional<Frame> Next(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // The next frame of that type; others are kept for later calls.
    std::optional<Frame> NextOfType(uint32_t type, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // The next whole file: a first segment and its later segments, kept ones
    // first; frames of other types between them are kept for NextOfType.
    std::optional<File> NextFile(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // True when the device closed the connection within the time-out.
    bool WaitClosed(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Frames read but not yet returned by NextOfType.
    std::vector<Frame> TakeKept();

    static std::optional<Response> AsResponse(const Frame& frame);
    static std::optional<Status> AsStatus(const Frame& frame);
    // The head CRC-32 of a parameter file (types 6, 8) or image group (7)
    // frame against the bytes behind the head.
    static bool HeadCrcMatches(const Frame& frame);
    // Reflected 0xEDB88320, initial 0, no final complement.
    static uint32_t Crc32(const uint8_t* data, size_t length);

    // Little-endian readers for checks.
    static uint32_t U32(const std::vector<uint8_t>& bytes, size_t at);
    static uint64_t U64(const std::vector<uint8_t>& bytes, size_t at);
    static double F64(const std::vector<uint8_t>& bytes, size_t at);
    static std::string Text(const std::vector<uint8_t>& bytes, size_t at, size_t size);

private:
    std::optional<Frame> NextWhere(const std::function<bool(const Frame&)>& matches, std::chrono::milliseconds timeout);
    bool ReadExact(uint8_t* into, size_t length, std::chrono::steady_clock::time_point deadline);

    int fd_ = -1;
    bool unconnected_ = false;  // Open made fd_, no Connect used it yet
    std::vector<Frame> kept_;
};

}  // namespace testkit
