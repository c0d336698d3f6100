#pragma once

// The body of a binary log or frame read field by field, never past what was
// received: every read names its offset and width within the body, and an
// entry count from the wire is compared in 64 bits with what the body holds.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

#include "iobase/frame_msg.h"
#include "iobase/logb_msg.h"

class LogBody {
public:
    LogBody() = default;
    LogBody(const char* data, int64_t length)
        : data_(data), size_(data == nullptr || length < 1 ? 0 : static_cast<uint64_t>(length)) {}

    // The body of a binary log: from byte 28 up to its CRC.
    static LogBody Of(const CLogbMsg& log) { return Between(log, kLogbHeader, kCrc); }
    // The body of an AA 44 B5 log: from byte 24 up to its CRC.
    static LogBody Of(const CUncbMsg& log) { return Between(log, kUncbHeader, kCrc); }
    // The payload of a maker's frame, as long as its length field says and the
    // frame holds before its CRC.
    static LogBody Of(const CKorvanMsg& frame) {
        const LogBody held = Between(frame, kKorvanHeader, kCrc);
        return LogBody(held.data_, std::min<uint64_t>(held.size_, frame.DataLen()));
    }

    const char* data() const { return size_ == 0 ? nullptr : data_; }
    uint64_t size() const { return size_; }
    int length() const { return static_cast<int>(std::min<uint64_t>(size_, INT32_MAX)); }
    explicit operator bool() const { return size_ != 0; }

    // Whether width bytes from offset lie wholly inside the body.
    bool Holds(uint64_t offset, uint64_t width) const { return offset <= size_ && width <= size_ - offset; }

    // The field at offset; 0 when it does not lie inside the body.
    template <class T>
    T Get(uint64_t offset) const {
        static_assert(std::is_trivially_copyable_v<T>);
        T value{};
        if (Holds(offset, sizeof(T))) {
            std::memcpy(&value, data_ + offset, sizeof(T));
        }
        return value;
    }

    // A text field of width bytes at offset, cut at its first NUL and at the
    // body's end.
    std::string Text(uint64_t offset, uint64_t width) const {
        if (offset >= size_) {
            return {};
        }
        const uint64_t room = std::min(width, size_ - offset);
        const char* start = data_ + offset;
        return std::string(start, strnlen(start, room));
    }

    // How many of `count` entries of `width` bytes from `start` lie wholly
    // inside the body (0 for a negative count).
    uint64_t EntriesHeld(uint64_t start, uint64_t width, int64_t count) const {
        if (count <= 0 || width == 0 || start > size_) {
            return 0;
        }
        return std::min<uint64_t>(static_cast<uint64_t>(count), (size_ - start) / width);
    }

private:
    static constexpr int kLogbHeader = 28;
    static constexpr int kUncbHeader = 24;
    static constexpr int kKorvanHeader = 16;
    static constexpr int kCrc = 4;

    static LogBody Between(const CFrameMsg& frame, int header, int trailer) {
        if (frame.GetBuff() == nullptr || frame.Size() <= header + trailer) {
            return {};
        }
        return LogBody(frame.GetBuff() + header, frame.Size() - header - trailer);
    }

    const char* data_ = nullptr;
    uint64_t size_ = 0;
};
