#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// How the simulated board reads what arrives on one of its lines: the
// maker's frames (AA 44 CC, checked by their CRC) out of the byte stream,
// and out of everything else text lines and Trimble packets.
namespace testkit::sim {

// Cuts frames out of a byte stream and hands every other byte on, in order.
// A possible frame start is held until it completes or fails, or until the
// line has been quiet for a while (then its bytes were no frame).
class FrameSplitter {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kQuiet{100};

    FrameSplitter(std::function<void(uint16_t msgId, std::string_view payload)> onFrame,
                  std::function<void(std::string_view bytes)> onOther)
        : onFrame_(std::move(onFrame)), onOther_(std::move(onOther)) {}

    void Feed(std::string_view bytes, Clock::time_point now);
    // Releases a held frame start once the line has been quiet for kQuiet.
    void FlushIfQuiet(Clock::time_point now);
    // When FlushIfQuiet should be called next; max() when nothing is held.
    Clock::time_point QuietDeadline() const;

private:
    void Split();
    void Release(size_t count);

    std::function<void(uint16_t, std::string_view)> onFrame_;
    std::function<void(std::string_view)> onOther_;
    std::string held_;
    Clock::time_point lastFeed_{};
};

// Text lines (ending in LF; CR dropped; only printable ones count) and
// Trimble packets (STX 00 64, length, data, byte-sum checksum, ETX) out of
// the bytes that were not frames.
class PlainScanner {
public:
    PlainScanner(std::function<void(std::string_view line)> onText,
                 std::function<void(std::string_view packet)> onPacket)
        : onText_(std::move(onText)), onPacket_(std::move(onPacket)) {}

    void Feed(std::string_view bytes);

private:
    // false: wait for more bytes.
    bool TakePacket();
    bool TakeLine();

    std::function<void(std::string_view)> onText_;
    std::function<void(std::string_view)> onPacket_;
    std::string held_;
};

}  // namespace testkit::sim
