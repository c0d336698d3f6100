// Feeds the IMU micro-controller link parser arbitrary bytes, framed or
// not, in reads of arbitrary sizes. Every message it makes must have the
// length and form of its kind: MCU packets their kind's length and a good
// checksum, NMEA sentences "$ ... CR LF", binary logs header + body + CRC,
// and answers (types 12 and 13) only in framed mode.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "imu/mcu_link.h"
#include "imu/tilt_parser.h"
#include "iobase/data_msg.h"
#include "iobase/logb_msg.h"
#include "iobase/nmea_msg.h"
#include "iobase/rtk_types.h"

namespace {

constexpr unsigned kBufferSize = 8192;

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

uint16_t U16(const char* bytes) {
    uint16_t value = 0;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

void CheckPacket(const CDataMsg& data) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(data.GetBuff());
    const auto size = static_cast<size_t>(data.Size());
    Check(size > sizeof(McuPacketHead_t) && bytes[0] == kMcuSync1 && bytes[1] == kMcuSync2);
    Check(bytes[3] == McuPacketChecksum(bytes, size) || data._dataType == DATA_TYPE_CAMERA_STAT);
    switch (data._dataType) {
        case DATA_TYPE_FUSION:
            Check(size >= kFusionHeadSize && size == kFusionHeadSize + kFusionSampleSize * bytes[5] &&
                  size < kBufferSize);
            break;
        case DATA_TYPE_MCU_ACC:
            Check(size == sizeof(MurataAccData_t));
            break;
        case DATA_TYPE_IMU_RAW:
            Check(size == sizeof(MurataRawData_t) && bytes[6] == MCU_RAW_IMU);
            break;
        case DATA_TYPE_GNSS_RAW:
            Check(size == sizeof(GnssRawData_t) && bytes[6] == MCU_RAW_GNSS);
            break;
        case DATA_TYPE_MCU_MSG:
            Check(size == sizeof(MsgData_t) + U16(data.GetBuff() + offsetof(MsgData_t, length)) && size <= 151);
            break;
        case DATA_TYPE_CAMERA_STAT:
            Check(size == sizeof(McuCameraStat_t) && bytes[4] == 1);
            break;
        default:
            Check(false);
    }
}

void CheckMessage(const CMsg& msg, bool framed) {
    switch (msg.MsgType()) {
        case MSG_TYPE_NMEA: {
            const std::string& sentence = static_cast<const CNmeaMsg&>(msg).GetNmea();
            Check(sentence.size() >= 4 && sentence.front() == '$' && sentence.ends_with("\r\n"));
            break;
        }
        case MSG_TYPE_LOGB: {
            // A header too short to hold the message length has no body.
            const auto& log = static_cast<const CLogbMsg&>(msg);
            const size_t body = log.HdrLen() >= 10 ? log.DataLen() : 0;
            Check(log.Size() < static_cast<int>(kBufferSize));
            Check(static_cast<size_t>(log.Size()) == log.HdrLen() + body + 4);
            break;
        }
        case MSG_TYPE_DATA: {
            const auto& data = static_cast<const CDataMsg&>(msg);
            if (data._dataType == DATA_TYPE_MCU_GNSS_RSP || data._dataType == DATA_TYPE_MCU_VERSION) {
                Check(framed && data.MsgDst() == 0);
            } else {
                Check(data.MsgDst() == DEVT_IMU);
                CheckPacket(data);
            }
            break;
        }
        default:
            Check(false);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    // The first byte: bit 7 the mode, the rest the read size (1-128 bytes).
    const bool framed = (data[0] & 0x80) != 0;
    const size_t readSize = (data[0] & 0x7F) + 1u;
    CTiltParser parser(framed, DEVT_IMU, kBufferSize);
    for (size_t at = 1; at < size; at += readSize) {
        const size_t chunk = size - at < readSize ? size - at : readSize;
        parser.PutData(reinterpret_cast<const char*>(data + at), static_cast<int>(chunk));
        while (const auto msg = parser.GetMsg()) {
            CheckMessage(*msg, framed);
        }
    }
    return 0;
}
