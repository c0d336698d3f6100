#pragma once

#include <cstddef>
#include <cstdint>

#include "devutil/phg_lib.h"

// The IMU micro-controller link: what crosses the serial line between the
// receiver and the micro-controller (the MCU). Two layers:
//  - outer (framed mode): the maker's frames AA 44 CC (CKorvanMsgHelper),
//    whose message id tells what the payload is;
//  - inner: a byte stream mixing MCU packets (sync A1 BF), NMEA sentences,
//    the GNSS board's binary logs (AA 44 12) and plain text lines; frame
//    1020 carries it, and in unframed mode it is the whole stream.
// Every multi-byte field is little-endian.

// Framed message ids, both directions.
enum McuMsgIdT : uint16_t {
    MSG_ID_GNSS_CMD = 998,      // to the MCU: a GNSS board command it passes on
    MSG_ID_GNSS_RSP = 999,      // from the MCU: the board's answer, raw bytes
    MSG_ID_MCU_VER_REQ = 1009,  // to the MCU: the one byte 'v'
    MSG_ID_MCU_VER_RSP = 1010,  // from the MCU: u32 firmware version
    MSG_ID_MCU_DATA = 1020,     // both: inner-layer bytes
};

inline constexpr char kMcuVersionRequest = 'v';

// The MCU packet head: sync, kind, and the sum modulo 256 of every byte from
// offset 4 to the end of the packet.
inline constexpr uint8_t kMcuSync1 = 0xA1;
inline constexpr uint8_t kMcuSync2 = 0xBF;

enum McuPacketKindT : uint8_t {
    MCU_PKT_FUSION = 0xC8,          // FusionData_tag, 88 + 32 n bytes
    MCU_PKT_ACC = 0x37,             // MurataAccData_t
    MCU_PKT_RAW = 0x55,             // by sub-kind at offset 6
    MCU_PKT_CAMERA_STAT = 0x58,     // 'X', McuCameraStat_t
    MCU_PKT_CAMERA_TRIGGER = 0x59,  // 'Y', Camera_Stat_t
};

// Sub-kinds of MCU_PKT_RAW.
enum McuRawSubKindT : uint8_t {
    MCU_RAW_MSG = 3,      // MsgData_t
    MCU_RAW_IMU = 0x65,   // 'e', MurataRawData_t
    MCU_RAW_GNSS = 0x66,  // 'f', GnssRawData_t
};

struct McuPacketHead_t {
    uint8_t sync[2];
    uint8_t kind;
    uint8_t checksum;
};
static_assert(sizeof(McuPacketHead_t) == 4 && offsetof(McuPacketHead_t, checksum) == 3);

// The checksum of a whole packet: the byte sum of bytes 4.. modulo 256.
uint8_t McuPacketChecksum(const uint8_t* packet, size_t length);

// The combined GNSS epoch and IMU samples; the host builds the same layout.
inline constexpr size_t kFusionHeadSize = offsetof(FusionData_tag, samples);
inline constexpr size_t kFusionSampleSize = sizeof(FusionImuSample_t);
static_assert(kFusionHeadSize == 88 && kFusionSampleSize == 32);

// One accelerometer sample of the electronic bubble (28 bytes).
struct MurataAccData_t {
    McuPacketHead_t head;
    uint16_t fwVersion;
    uint8_t reserved6[2];
    float x;  // g
    float y;
    float z;
    int16_t aux;  // carried into the bubble sample
    uint8_t reserved22[2];
    uint32_t timeUs;
};
static_assert(sizeof(MurataAccData_t) == 28);
static_assert(offsetof(MurataAccData_t, fwVersion) == 4 && offsetof(MurataAccData_t, x) == 8);
static_assert(offsetof(MurataAccData_t, y) == 12 && offsetof(MurataAccData_t, z) == 16);
static_assert(offsetof(MurataAccData_t, aux) == 20 && offsetof(MurataAccData_t, timeUs) == 24);

// The camera trigger setting (9 bytes, both directions).
struct Camera_Stat_t {
    McuPacketHead_t head;
    uint8_t trigger;  // switch
    uint8_t zero[3];
    uint8_t frequency;
};
static_assert(sizeof(Camera_Stat_t) == 9);
static_assert(offsetof(Camera_Stat_t, trigger) == 4 && offsetof(Camera_Stat_t, frequency) == 8);

// The camera status (20 bytes); byte 4 reaches the controller as 1.
struct McuCameraStat_t {
    McuPacketHead_t head;
    uint8_t status[16];
};
static_assert(sizeof(McuCameraStat_t) == 20 && offsetof(McuCameraStat_t, status) == 4);

// What every MCU_PKT_RAW packet starts with.
struct McuRawHead_t {
    McuPacketHead_t head;
    uint16_t fwVersion;
    uint8_t subKind;
};
static_assert(offsetof(McuRawHead_t, fwVersion) == 4 && offsetof(McuRawHead_t, subKind) == 6);

// The raw IMU packet is handed on whole as the tilt library's record.
using MurataRawData_t = ImuRawData_tag;
static_assert(sizeof(MurataRawData_t) == 52);

// One raw GNSS position (152 bytes): the library's PosRaw_tag at 24.
struct GnssRawData_t {
    McuPacketHead_t head;
    uint16_t fwVersion;
    uint8_t subKind;
    uint8_t reserved[17];
    PosRaw_tag posRaw;
};
static_assert(sizeof(GnssRawData_t) == 152 && offsetof(GnssRawData_t, posRaw) == 24);

// A message of the MCU (32 + length bytes); the i32 at 24 is its IMU reset
// state.
struct MsgData_t {
    McuPacketHead_t head;
    uint16_t fwVersion;
    uint8_t subKind;
    uint8_t reserved1[3];
    uint16_t length;  // L, the bytes after the 32-byte head
    uint8_t reserved2[12];
    int32_t resetState;
    uint8_t reserved3[4];
};
static_assert(sizeof(MsgData_t) == 32);
static_assert(offsetof(MsgData_t, length) == 10 && offsetof(MsgData_t, resetState) == 24);

// The 9-byte camera trigger packet, checksum set.
Camera_Stat_t MakeCameraTrigger(int trigger, int frequency);
