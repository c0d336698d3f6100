/*
 * Reads and patches the body of a binary message held as one frame of header, body and four CRC
 * bytes, and turns system and signal numbers into names. A patch stays clear of the CRC bytes and
 * can recompute them. Lookups of unknown numbers give an empty string, not null.
 */
#include "iobase/logb_msg.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "iobase/cutil_checksum.h"

namespace {

constexpr int kBodyOffset = 28;
constexpr int kCrcBytes = 4;

// The index is the system number, so the order is fixed: 3 gives "GAL".
constexpr const char* kSystemNames[] = {"GPS", "GLO", "SABS", "GAL", "BDS", "QZSS"};

struct SignalName {
    unsigned int system;
    unsigned int signal;
    const char* name;
};

// Signal types of the channel tracking status word, by system.
// clang-format off
constexpr SignalName kSignalNames[] = {
    {0, 0, "L1C/A"}, {0, 5, "L2P"},   {0, 6, "L5I"},   {0, 9, "L2P"},   {0, 14, "L5Q"},  {0, 17, "L2C"},
    {1, 0, "L1C/A"}, {1, 1, "L2C/A"}, {1, 5, "L2P"},
    {3, 1, "E1B"},   {3, 2, "E1C"},   {3, 6, "E5aI"},  {3, 12, "E5aQ"}, {3, 16, "E5bI"}, {3, 17, "E5bQ"},
    {4, 0, "B1I"},   {4, 1, "B2I"},   {4, 4, "B1Q"},   {4, 5, "B2Q"},   {4, 6, "B3Q"},   {4, 8, "B1C"},
    {4, 12, "B2a"},  {4, 17, "B2I"},  {4, 21, "B3I"},
};
// clang-format on

}  // namespace

// A message of 32 bytes or fewer gives null; from 33 on, the body starts at byte 28.
const char* CLogbMsg::GetData() const { return Size() > kBodyOffset + kCrcBytes ? GetBuff() + kBodyOffset : nullptr; }

int CLogbMsg::ModifData(const char* data, int offset, int length, bool recrc) {
    if (Size() == 0 || data == nullptr || length < 1 || offset < 0) {
        return 0;
    }
    const long at = static_cast<long>(HdrLen()) + offset;
    const long end = static_cast<long>(Size()) - kCrcBytes;
    if (at >= end) {
        return 0;
    }
    // With a 28-byte header and 100 bytes in all, offset 60 gives at = 88 and end = 96, so a
    // length of 20 is cut to 8.
    const int written = static_cast<int>(std::min<long>(length, end - at));
    char* frame = MutableFrame();
    std::memcpy(frame + at, data, static_cast<size_t>(written));
    if (recrc) {
        // The CRC covers the frame from its first byte up to the CRC itself, and is stored low
        // byte first.
        const uint32_t crc = CUtilChecksum::Crc32(reinterpret_cast<const unsigned char*>(frame), static_cast<int>(end));
        for (int i = 0; i < kCrcBytes; ++i) {
            frame[end + i] = static_cast<char>(crc >> (8 * i));
        }
    }
    return written;
}

const char* CLogbMsg::GetSvStr(unsigned int system) {
    return system < std::size(kSystemNames) ? kSystemNames[system] : "";
}

const char* CLogbMsg::GetSigStr(unsigned int system, unsigned int signal) {
    const auto found = std::find_if(std::begin(kSignalNames), std::end(kSignalNames), [&](const SignalName& entry) {
        return entry.system == system && entry.signal == signal;
    });
    return found != std::end(kSignalNames) ? found->name : "";
}
