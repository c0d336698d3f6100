// Feeds the tilt calculation's host packing path arbitrary binary log
// frames (AA 44 12 and whatever follows) between runs of arbitrary IMU
// samples, so that the BESTXYZ reader, the PPS sync, the caches, the scan
// and the packing all see what the bytes make of them. Whatever a frame's
// header claims, nothing may be read past its body (AddressSanitizer), and
// every packet sent must be a whole fusion packet: 88 + 32 n bytes, n at
// most 20, its checksum right.
//
// Input: records of [kind][length, u16 little-endian][bytes]. An even kind
// is a log: the first 8 bytes are its host time in ms, the rest follows the
// sync bytes AA 44 12. An odd kind is IMU samples: the bytes in whole
// 64-byte samples.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "imu/tilt_calc.h"
#include "iobase/rtk_types.h"
#include "logging/logger_helper.h"

namespace {

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

class PacketCheck : public CRouter {
public:
    int SendData(std::shared_ptr<CDataMsg> data) override {
        Check(data && data->_dataType == DATA_TYPE_FUSION && data->MsgDst() == DEVT_IMU);
        const auto* bytes = reinterpret_cast<const uint8_t*>(data->GetBuff());
        Check(data->Size() >= 88 && bytes[0] == 0xA1 && bytes[1] == 0xBF && bytes[2] == 0xC8 && bytes[4] == 6);
        const int count = bytes[5];
        Check(count <= 20 && data->Size() == 88 + 32 * count);
        unsigned sum = 0;
        for (int i = 4; i < data->Size(); ++i) {
            sum += bytes[i];
        }
        Check(static_cast<uint8_t>(sum) == bytes[3]);
        return 0;
    }
};

bool QuietLogs() {
    static logger_helper log(RTK_LOG_NAME);
    return log.Init(nullptr, 0, 0, 0, logger_helper::OUT_CONSOLE, logger_helper::OUT_OFF) == 1;
}

// One calculation for the whole run (its destructor talks to the library
// adapter); each input starts from a reset.
CTiltCalc& Calculation() {
    static PacketCheck router;
    static CTiltCalc calc = [] {
        CTiltCalc::SetMsgRouter(&router);
        return CTiltCalc("", PHG_METHOD_FUSION);
    }();
    return calc;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = QuietLogs();
    (void)quiet;
    CTiltCalc& calc = Calculation();
    calc.Reset();
    for (size_t at = 0; at + 3 <= size;) {
        const uint8_t kind = data[at];
        const size_t length = std::min<size_t>(data[at + 1] | data[at + 2] << 8, size - at - 3);
        const auto* bytes = reinterpret_cast<const char*>(data + at + 3);
        at += 3 + length;
        if (kind % 2 == 0) {
            uint64_t hostMs = 0;
            std::memcpy(&hostMs, bytes, std::min(length, sizeof hostMs));
            const size_t skip = std::min(length, sizeof hostMs);
            const std::string frame = std::string("\xAA\x44\x12", 3) + std::string(bytes + skip, length - skip);
            const int result = calc.UpdateGnss(
                std::make_shared<CLogbMsg>(frame.data(), static_cast<int>(frame.size()), DEVT_GNSS), hostMs);
            Check(result == 0 || result == -1);
        } else if (length >= sizeof(ImuRaw_t3)) {
            Check(calc.SendData(bytes, static_cast<int>(length / sizeof(ImuRaw_t3))) == 0);
        }
    }
    return 0;
}
