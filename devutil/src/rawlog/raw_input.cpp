#include "devutil/raw_input.h"

#include <cstring>

#include "raw_decode.h"

namespace gnss {

namespace {

// Bytes held once the header is complete up to the body length field.
constexpr int kLengthKnown = kLogBodyLengthOffset + 2;
// Bytes read one at a time while looking for the sync in a file.
constexpr int kFileSyncSearchLimit = 4097;

enum class Feed { kMore, kTooLong, kComplete };

// Shifts a byte into the three-byte sync window at the buffer start; true
// once the window holds the sync.
bool ShiftSync(raw_t* raw, unsigned char byte) {
    raw->buff[0] = raw->buff[1];
    raw->buff[1] = raw->buff[2];
    raw->buff[2] = byte;
    return std::memcmp(raw->buff, kLogSync, sizeof kLogSync) == 0;
}

// Takes the expected length from the header held; false (and back to
// searching) when the log would not fit the buffer.
bool TakeLength(raw_t* raw) {
    const uint32_t length =
        static_cast<uint32_t>(raw->buff[kLogBodyLengthOffset] | raw->buff[kLogBodyLengthOffset + 1] << 8) +
        kLogHeaderLength;
    if (length > kMaxLogLength) {
        raw->nbyte = 0;
        return false;
    }
    raw->len = length;
    return true;
}

Feed FeedByte(raw_t* raw, unsigned char byte) {
    if (raw->nbyte == 0) {
        if (ShiftSync(raw, byte)) {
            raw->nbyte = sizeof kLogSync;
        }
        return Feed::kMore;
    }
    raw->buff[raw->nbyte++] = byte;
    if (raw->nbyte == kLengthKnown && !TakeLength(raw)) {
        return Feed::kTooLong;
    }
    if (raw->nbyte < kLengthKnown || raw->nbyte < raw->len + kLogCrcLength) {
        return Feed::kMore;
    }
    raw->nbyte = 0;
    return Feed::kComplete;
}

// Reads into the buffer until `count` bytes are held; false on a short read.
bool ReadUpTo(raw_t* raw, FILE* fp, uint32_t count) {
    const size_t wanted = count - raw->nbyte;
    const size_t got = std::fread(raw->buff + raw->nbyte, 1, wanted, fp);
    raw->nbyte = static_cast<uint16_t>(raw->nbyte + got);
    return got == wanted;
}

// Reads single bytes until the sync is complete: kRawNone when found (or
// not within the search limit, nothing held), kRawEndOfFile at the end.
int FindSyncInFile(raw_t* raw, FILE* fp) {
    for (int i = 0; i < kFileSyncSearchLimit; ++i) {
        const int c = std::fgetc(fp);
        if (c == EOF) {
            return kRawEndOfFile;
        }
        if (ShiftSync(raw, static_cast<unsigned char>(c))) {
            raw->nbyte = sizeof kLogSync;
            return kRawNone;
        }
    }
    return kRawNone;
}

}  // namespace

void ClearEpoch(raw_t* raw) {
    raw->obs.n = 0;
    raw->obs.time = 0.0;
    std::memset(raw->obs.data, 0, sizeof raw->obs.data);
}

void Initial_raw(raw_t* raw, int mode) {
    if (raw == nullptr) {
        return;
    }
    if (mode == 0) {
        std::memset(raw, 0, sizeof *raw);
        std::memcpy(raw->anttype, kDefaultAntennaType, sizeof kDefaultAntennaType);
    } else if (mode == 1) {
        raw->week = 0;
        raw->tow = 0.0;
    }
    ClearEpoch(raw);
    raw->ephsat = 0;
    raw->nbyte = 0;
    raw->len = 0;
    std::memset(raw->buff, 0, sizeof raw->buff);
}

int input_korvan(raw_t* raw, unsigned char byte) {
    switch (FeedByte(raw, byte)) {
        case Feed::kTooLong:
            return kRawError;
        case Feed::kComplete:
            return decode_korvan(raw);
        default:
            return kRawNone;
    }
}

int input_korvanb(raw_t* raw, const unsigned char* data, int* len) {
    if (data == nullptr || len == nullptr) {
        return kRawNone;
    }
    while (*len > 0) {
        --*len;
        switch (FeedByte(raw, *data++)) {
            case Feed::kTooLong:
                return kRawNone;
            case Feed::kComplete:
                return decode_korvan(raw);
            default:
                break;
        }
    }
    return kRawNone;
}

int input_korvanf(raw_t* raw, FILE* fp, int flag) {
    if (fp == nullptr) {
        return kRawNone;
    }
    if (raw->nbyte == 0) {
        const int searched = FindSyncInFile(raw, fp);
        if (raw->nbyte == 0) {
            return searched;
        }
    }
    // A log begun by an earlier feed continues where it stands.
    if (raw->nbyte < kLengthKnown) {
        if (!ReadUpTo(raw, fp, kLengthKnown)) {
            raw->nbyte = 0;
            return kRawEndOfFile;
        }
        if (!TakeLength(raw)) {
            return kRawError;
        }
    }
    const bool whole = ReadUpTo(raw, fp, raw->len + kLogCrcLength);
    raw->nbyte = 0;
    if (!whole) {
        return kRawEndOfFile;
    }
    return flag == kReadOnlyFlag ? kRawNone : decode_korvan(raw);
}

}  // namespace gnss
