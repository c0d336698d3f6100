/*
 * Sorts a byte stream into checked frames, printable lines and packets. FrameSplitter takes the
 * frames out and passes the rest to onOther_, in the form that PlainScanner::Feed accepts. Both
 * keep unfinished input in held_ and go on with it at the next Feed. When a candidate fails its
 * check, just its first byte is given up, so a true start inside it is still found.
 */
#include "sim_line_reader.h"

#include <algorithm>

#include "devutil/korvan_msg_helper.h"

namespace testkit::sim {

namespace {

constexpr std::string_view kFrameSync = "\xAA\x44\xCC";
constexpr size_t kHeaderLengthAt = 3;
constexpr size_t kDataLengthAt = 8;

constexpr char kStx = 0x02;
constexpr char kEtx = 0x03;
constexpr unsigned char kPacketType = 0x64;
constexpr size_t kPacketOverhead = 6;  // STX, status, type, length, checksum, ETX
constexpr size_t kLongestLine = 4096;

uint32_t LittleEndian(std::string_view bytes, size_t at, size_t count) {
    uint32_t value = 0;
    for (size_t i = 0; i < count; ++i) {
        value |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    }
    return value;
}

// How many bytes at the end of `bytes` could begin a frame sync.
size_t PartialSyncAtEnd(std::string_view bytes) {
    // Longest first: bytes ending in AA 44 give 2, and both wait for a possible CC. A whole sync
    // is not looked for, as Split has searched for one before.
    for (size_t n = std::min(kFrameSync.size() - 1, bytes.size()); n > 0; --n) {
        if (bytes.substr(bytes.size() - n) == kFrameSync.substr(0, n)) {
            return n;
        }
    }
    return 0;
}

bool Printable(std::string_view line) {
    return std::ranges::all_of(line, [](char c) { return c >= 0x20 && c <= 0x7E; });
}

}  // namespace

void FrameSplitter::Feed(std::string_view bytes, Clock::time_point now) {
    held_.append(bytes);
    lastFeed_ = now;
    Split();
}

void FrameSplitter::FlushIfQuiet(Clock::time_point now) {
    // Feed never looks at the pause before it, so the owner has to call this, at QuietDeadline.
    // Everything held goes out, an incomplete frame included.
    if (!held_.empty() && now - lastFeed_ >= kQuiet) {
        Release(held_.size());
    }
}

FrameSplitter::Clock::time_point FrameSplitter::QuietDeadline() const {
    return held_.empty() ? Clock::time_point::max() : lastFeed_ + kQuiet;
}

void FrameSplitter::Release(size_t count) {
    if (count > 0) {
        // The callback gets a view into held_, valid only until it returns, and must not feed this
        // splitter meanwhile.
        onOther_(std::string_view(held_).substr(0, count));
        held_.erase(0, count);
    }
}

void FrameSplitter::Split() {
    constexpr size_t kHeader = CKorvanMsgHelper::kHeaderSize;
    constexpr size_t kCrc = CKorvanMsgHelper::kCrcSize;
    while (!held_.empty()) {
        const size_t sync = held_.find(kFrameSync);
        if (sync == std::string::npos) {
            Release(held_.size() - PartialSyncAtEnd(held_));
            return;
        }
        Release(sync);
        if (held_.size() < kHeader) {
            return;
        }
        const size_t total = kHeader + LittleEndian(held_, kDataLengthAt, 2) + kCrc;
        if (static_cast<unsigned char>(held_[kHeaderLengthAt]) != kHeader) {
            // Only the AA goes out; the search resumes at the next byte, since a real frame may
            // begin within the supposed one.
            Release(1);
            continue;
        }
        if (held_.size() < total) {
            return;
        }
        const auto* frame = reinterpret_cast<const unsigned char*>(held_.data());
        if (CKorvanMsgHelper::Crc32(frame, static_cast<int>(total - kCrc)) != LittleEndian(held_, total - kCrc, 4)) {
            Release(1);
            continue;
        }
        const auto msgId = static_cast<uint16_t>(LittleEndian(held_, 4, 2));
        onFrame_(msgId, std::string_view(held_).substr(kHeader, total - kHeader - kCrc));
        held_.erase(0, total);
    }
}

void PlainScanner::Feed(std::string_view bytes) {
    held_.append(bytes);
    while (!held_.empty() && (held_[0] == kStx ? TakePacket() : TakeLine())) {
    }
}

// True means that held_ became shorter and Feed can go on, which keeps its loop from running
// forever.
bool PlainScanner::TakePacket() {
    if (held_.size() < 4) {
        return false;
    }
    if (held_[1] != 0 || static_cast<unsigned char>(held_[2]) != kPacketType) {
        held_.erase(0, 1);
        return true;
    }
    // A length byte of 2 gives 8 bytes in all: the sum covers bytes 1 to 5, the checksum is byte 6
    // and ETX byte 7.
    const size_t total = static_cast<unsigned char>(held_[3]) + kPacketOverhead;
    if (held_.size() < total) {
        return false;
    }
    unsigned char sum = 0;
    for (size_t i = 1; i < total - 2; ++i) {
        sum = static_cast<unsigned char>(sum + static_cast<unsigned char>(held_[i]));
    }
    if (held_[total - 1] == kEtx && static_cast<unsigned char>(held_[total - 2]) == sum) {
        onPacket_(std::string_view(held_).substr(0, total));
        held_.erase(0, total);
    } else {
        held_.erase(0, 1);
    }
    return true;
}

bool PlainScanner::TakeLine() {
    const size_t end = held_.find('\n');
    const size_t stx = held_.find(kStx);
    // Without a line end, `end` is npos and larger than any position, so the unfinished text
    // before an STX is dropped then too.
    if (stx != std::string::npos && stx < end) {
        held_.erase(0, stx);  // no line before the packet start
        return true;
    }
    if (end == std::string::npos) {
        // Keeps held_ from growing without limit on input that has neither a line end nor an STX.
        if (held_.size() > kLongestLine) {
            held_.clear();
        }
        return false;
    }
    std::string_view line = std::string_view(held_).substr(0, end);
    while (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    while (!line.empty() && line.front() == '\r') {
        line.remove_prefix(1);
    }
    if (!line.empty() && Printable(line)) {
        onText_(line);
    }
    held_.erase(0, end + 1);
    return true;
}

}  // namespace testkit::sim
