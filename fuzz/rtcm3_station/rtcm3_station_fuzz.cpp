// The station messages a base station sends (1006, 1021, 1023, 1025, 1033)
// decoded from any payload: the input is wrapped in an RTCM 3 frame as the
// extractor hands it on (header with the payload length, CRC-24Q), and every
// decoder, and the MSM time, reads it. No read may leave the frame, and a
// decoder that fails leaves the record as it was.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_check.h"
#include "iobase/cutil.h"
#include "iobase/rtk_types.h"

namespace {

using fuzz::Require;

constexpr size_t kMaxPayload = 1023;
constexpr int kStationMessages[] = {1006, 1021, 1022, 1023, 1024, 1025, 1026, 1027, 1033};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const size_t payload = size < kMaxPayload ? size : kMaxPayload;
    // Exactly the frame's bytes on the heap, so that a read past it is caught.
    std::vector<unsigned char> frame(3 + payload + 3);
    frame[0] = 0xD3;
    frame[1] = static_cast<unsigned char>(payload >> 8);
    frame[2] = static_cast<unsigned char>(payload);
    if (payload > 0) {
        std::memcpy(frame.data() + 3, data, payload);
    }
    const uint32_t crc = CUtil::Crc24Q(frame.data(), static_cast<int>(3 + payload));
    frame[3 + payload] = static_cast<unsigned char>(crc >> 16);
    frame[4 + payload] = static_cast<unsigned char>(crc >> 8);
    frame[5 + payload] = static_cast<unsigned char>(crc);

    const char* bytes = reinterpret_cast<const char*>(frame.data());
    for (const int msgNo : kStationMessages) {
        Rtcm_tag rtcm{};
        Rtcm_tag before = rtcm;
        if (CUtil::Rtcm3Decode(msgNo, bytes, &rtcm) == 0) {
            Require(std::memcmp(&before, &rtcm, sizeof rtcm) == 0);
        }
    }
    double tow = 0;
    CUtil::GetMsmTime(frame.data(), &tow);
    return 0;
}
