// Feeds the raw log decoder arbitrary stream bytes through its three feeds
// (bytes, buffers of arbitrary sizes, a file) under every option setting.
// Whatever the bytes, the decoder must stay inside its tables: the frame
// assembly within its buffer, the epoch within 80 records of satellites
// 1-170, results among the documented codes.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "devutil/raw_input.h"

namespace {

using namespace gnss;

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

bool KnownResult(int result) {
    switch (result) {
        case kRawEndOfFile:
        case kRawError:
        case kRawNone:
        case kRawObservation:
        case kRawEphemeris:
        case kRawEvent:
        case kRawPosition:
        case kRawIonUtc:
        case kRawStopAndGo:
            return true;
        default:
            return false;
    }
}

void CheckState(const raw_t& raw, int result) {
    Check(KnownResult(result));
    Check(raw.nbyte < kLogBufferLength && raw.len <= kMaxLogLength);
    Check(raw.obs.n <= kMaxEpochObs);
    for (int i = 0; i < raw.obs.n; ++i) {
        Check(raw.obs.data[i].sat >= 1 && raw.obs.data[i].sat <= kMaxSat);
    }
    Check(raw.ephsat <= kMaxSat);
    Check(raw.anttype[sizeof raw.anttype - 1] == '\0');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) {
        return 0;
    }
    // Byte 0: options and feed; byte 1: buffer size (1-256).
    const uint8_t control = data[0];
    const int chunk = data[1] + 1;
    data += 2;
    size -= 2;

    auto raw = std::make_unique<raw_t>();
    Initial_raw(raw.get(), 0);
    raw->slotopt = control & 1;
    raw->numopt = (control >> 1) & 1;
    switch ((control >> 2) % 3) {
        case 0:
            for (size_t i = 0; i < size; ++i) {
                CheckState(*raw, input_korvan(raw.get(), data[i]));
            }
            break;
        case 1:
            for (size_t at = 0; at < size;) {
                const int offered = static_cast<int>(std::min<size_t>(chunk, size - at));
                int left = offered;
                CheckState(*raw, input_korvanb(raw.get(), data + at, &left));
                Check(left >= 0 && left < offered);
                at += static_cast<size_t>(offered - left);
            }
            break;
        default: {
            FILE* fp = fmemopen(const_cast<uint8_t*>(data), size, "rb");
            if (fp == nullptr) {
                return 0;
            }
            int result = kRawNone;
            for (int reads = 0; reads <= static_cast<int>(size) && result != kRawEndOfFile; ++reads) {
                result = input_korvanf(raw.get(), fp, control & 0x80 ? kReadOnlyFlag : 0);
                CheckState(*raw, result);
            }
            std::fclose(fp);
            break;
        }
    }
    return 0;
}
