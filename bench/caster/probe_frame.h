#pragma once

// The probe the caster benchmark sends after each epoch: a proprietary
// RTCM 3 frame (message 4050) carrying a sequence number, the monotonic send
// time and how many frames the feeder sent before it, so a rover can tell
// lost or reordered frames and the latency.

#include <time.h>

#include <cstdint>
#include <optional>
#include <string>

#include "iobase/cutil.h"

namespace caster_bench {

constexpr int kProbeMessage = 4050;
constexpr size_t kProbePayload = 2 + 4 + 8 + 4;

struct Probe {
    uint32_t sequence;
    uint64_t sentNs;
    uint32_t framesBefore;
};

inline uint64_t MonotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000ULL + static_cast<uint64_t>(now.tv_nsec);
}

inline void PutBigEndian(std::string& out, uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) {
        out += static_cast<char>(value >> (8 * i) & 0xFF);
    }
}

inline uint64_t GetBigEndian(const unsigned char* in, int bytes) {
    uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) {
        value = value << 8 | in[i];
    }
    return value;
}

// A whole frame: preamble, length, payload, CRC-24Q.
inline std::string ProbeFrame(const Probe& probe) {
    std::string frame = {static_cast<char>(0xD3), 0, static_cast<char>(kProbePayload)};
    PutBigEndian(frame, static_cast<uint64_t>(kProbeMessage) << 4, 2);
    PutBigEndian(frame, probe.sequence, 4);
    PutBigEndian(frame, probe.sentNs, 8);
    PutBigEndian(frame, probe.framesBefore, 4);
    const uint32_t crc =
        CUtil::Crc24Q(reinterpret_cast<const unsigned char*>(frame.data()), static_cast<int>(frame.size()));
    PutBigEndian(frame, crc, 3);
    return frame;
}

// The message number of a whole frame.
inline int MessageOf(const unsigned char* frame) { return frame[3] << 4 | frame[4] >> 4; }

inline std::optional<Probe> ReadProbe(const unsigned char* frame, size_t size) {
    if (size != 3 + kProbePayload + 3 || MessageOf(frame) != kProbeMessage) {
        return std::nullopt;
    }
    return Probe{static_cast<uint32_t>(GetBigEndian(frame + 5, 4)), GetBigEndian(frame + 9, 8),
                 static_cast<uint32_t>(GetBigEndian(frame + 17, 4))};
}

}  // namespace caster_bench
