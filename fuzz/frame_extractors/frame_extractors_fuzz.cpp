// Drives one frame extractor, chosen by the first input byte, with the rest
// of the input cut into pieces whose sizes follow from the second byte. The
// same bytes fed in one piece must give the same frames, and every frame
// handed on must pass its own format's checks.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "iobase/binlog_parser.h"
#include "iobase/cmr_parser.h"
#include "iobase/cutil.h"
#include "iobase/nmea_parser.h"
#include "iobase/parser.h"
#include "iobase/rtcm2_parser.h"
#include "iobase/rtcm3_parser.h"

namespace {

using fuzz::Require;

using Frames = std::vector<std::string>;

// Where plain char is signed, a byte such as 0x93 reads as negative and would never equal its
// constant, so tests on bytes of 0x80 and above need this cast.
const unsigned char* U8(const char* p) { return reinterpret_cast<const unsigned char*>(p); }

// Builds a little-endian number from the last byte down: 34 12 gives 0x1234. The result holds at
// most four bytes.
uint32_t Le(const char* p, int bytes) {
    uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) {
        value = value << 8 | U8(p)[i];
    }
    return value;
}

void CheckRtcm3(const char* f, unsigned n) {
    // The size test comes first so that short-circuiting keeps the header reads inside the frame.
    Require(n >= 6 && U8(f)[0] == 0xD3 && (U8(f)[1] & 0xFC) == 0);
    // The 10-bit length at bit 14 counts the payload alone; the 6 covers three header and three
    // CRC bytes.
    Require(n == 6 + CUtil::GetBitu(U8(f), 14, 10));
    Require(CUtil::CheckRtcm3(f, static_cast<int>(n)) == static_cast<int>(n));
}

void CheckRtcm2(const char* f, unsigned n) {
    Require(n >= 9 && n <= 99 && n % 3 == 0 && U8(f)[0] == 0x66);
    // The top five bits of byte 5 count data words of three bytes, with two header words on top: 1
    // gives 9 bytes, 31 gives 99, the limits tested above.
    Require(n == ((U8(f)[5] >> 3) + 2u) * 3);
}

void CheckCmr(const char* f, unsigned n) {
    Require(n >= 4 && f[0] == 0x02 && f[1] == 0x00 && (U8(f)[2] == 0x93 || U8(f)[2] == 0x94));
    Require(n == 4u + U8(f)[3]);
}

// The two binary formats differ in third sync byte, header size and offset of the 16-bit body
// length, so the callers pass these in.
void CheckBinlog(const char* f, unsigned n, uint8_t sync3, unsigned header, int lengthAt) {
    Require(n >= header + 4 && U8(f)[0] == 0xAA && U8(f)[1] == 0x44 && U8(f)[2] == sync3);
    const uint32_t message = Le(f + lengthAt, 2);
    Require(message <= 0x3E00 && n == header + message + 4);
    // The CRC covers header and body and sits little-endian in the last four bytes.
    Require(CUtil::Crc32(U8(f), static_cast<int>(n - 4)) == Le(f + n - 4, 4));
}

void CheckNmea(const char* f, unsigned n) {
    // The frame must stop at the two checksum digits, without a line end; n >= 7 also keeps n - 3
    // from wrapping.
    Require(n >= 7 && n <= 482 && (f[0] == '$' || f[0] == '#' || f[0] == '<') && f[n - 3] == '*');
    int sum = 0;
    for (unsigned i = 1; i < n - 3; ++i) {
        Require(CUtil::IsPrint(f[i]) && f[i] != '$');
        sum ^= U8(f)[i];
    }
    char digits[3] = {f[n - 2], f[n - 1], 0};
    Require(std::strtol(digits, nullptr, 16) == sum);
}

// Stands in as the extractors' owner: each callback checks its frame, then copies it, in order of
// arrival, for the comparison of two runs.
class CheckingOwner : public CParser {
public:
    CheckingOwner() : CParser(1, 0) {}
    int PutData(const char*, int length) override { return length; }

    void OnRtcm3Got(const char* f, unsigned n) override {
        CheckRtcm3(f, n);
        frames.emplace_back(f, n);
    }
    void OnRtcm2Got(const char* f, unsigned n) override {
        CheckRtcm2(f, n);
        frames.emplace_back(f, n);
    }
    void OnCmrGot(const char* f, unsigned n) override {
        CheckCmr(f, n);
        frames.emplace_back(f, n);
    }
    void OnGnssbGot(const char* f, unsigned n) override {
        CheckBinlog(f, n, 0x12, 28, 8);
        frames.emplace_back(f, n);
    }
    void OnUnicGot(const char* f, unsigned n) override {
        CheckBinlog(f, n, 0xB5, 24, 6);
        frames.emplace_back(f, n);
    }
    void OnNmeaGot(const char* f, unsigned n) override {
        CheckNmea(f, n);
        frames.emplace_back(f, n);
    }

    Frames frames;
};

// Feeds the stream in pieces of 1 to 64 bytes drawn from the seed, or whole.
template <class Extractor>
Frames Run(const uint8_t* data, size_t size, uint32_t seed, bool whole) {
    // Declared before the extractor, which holds a pointer to it, and so destroyed after it.
    CheckingOwner owner;
    Extractor extractor(&owner);
    const char* bytes = reinterpret_cast<const char*>(data);
    for (size_t at = 0; at < size;) {
        seed = seed * 1103515245u + 12345u;
        // The draw uses bits 16 and up because the low bits of such a generator repeat quickly.
        // Seed 0 steps to 12345, whose upper half is 0, giving a first piece of 1 byte.
        const size_t piece = whole ? size : std::min<size_t>(size - at, 1 + (seed >> 16) % 64);
        extractor.PutData(bytes + at, static_cast<unsigned>(piece));
        at += piece;
    }
    // Both modes end with this empty call; for an empty stream it is the only one.
    extractor.PutData(bytes, 0);
    return owner.frames;
}

template <class Extractor>
void Compare(const uint8_t* data, size_t size, uint32_t seed) {
    Require(Run<Extractor>(data, size, seed, false) == Run<Extractor>(data, size, seed, true));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) {
        return 0;
    }
    using Driver = void (*)(const uint8_t*, size_t, uint32_t);
    // The order decides which extractor a stored input reaches: first byte 7 gives 7 % 6 = 1,
    // CRtcm2Parser. Adding or moving entries reassigns existing corpus files.
    static constexpr Driver kDrivers[] = {
        Compare<CRtcm3Parser>, Compare<CRtcm2Parser>, Compare<CCmrParser>,
        Compare<CGnssbParser>, Compare<CUnicParser>,  Compare<CNmeaParser>,
    };
    kDrivers[data[0] % std::size(kDrivers)](data + 2, size - 2, data[1]);
    return 0;
}
