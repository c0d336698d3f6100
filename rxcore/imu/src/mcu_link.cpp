/*
 * Maps packet kinds to the rules that give their length, checksum handling and outcome, and
 * computes packet checksums. Fixed kinds and raw sub-kinds are looked up in the same constant
 * table, so the returned pointers stay valid for the life of the program. MakeCameraTrigger goes
 * the other way and builds a packet, using the same checksum function.
 */
#include "imu/mcu_link.h"

#include <algorithm>
#include <iterator>

#include "iobase/cutil.h"
#include "iobase/rtk_types.h"
#include "mcu_packet_rules.h"

namespace {

constexpr McuPacketRule kRules[] = {
    {MCU_PKT_ACC, -1, McuPacketRule::kFixed, sizeof(MurataAccData_t), McuPacketRule::kDeliver, DATA_TYPE_MCU_ACC,
     "Tilt Data CRC error."},
    {MCU_PKT_CAMERA_TRIGGER, -1, McuPacketRule::kFixed, sizeof(Camera_Stat_t), McuPacketRule::kLogTrigger, -1, nullptr},
    {MCU_PKT_CAMERA_STAT, -1, McuPacketRule::kFixed, sizeof(McuCameraStat_t), McuPacketRule::kMarkCameraStat,
     DATA_TYPE_CAMERA_STAT, nullptr},
    {MCU_PKT_RAW, MCU_RAW_IMU, McuPacketRule::kFixed, sizeof(MurataRawData_t), McuPacketRule::kDeliver,
     DATA_TYPE_IMU_RAW, "MurataRawData_t Data CRC error."},
    {MCU_PKT_RAW, MCU_RAW_GNSS, McuPacketRule::kFixed, sizeof(GnssRawData_t), McuPacketRule::kDeliver,
     DATA_TYPE_GNSS_RAW, "GnssRawData_t Data CRC error.GnssRawData_t size:%d posraw size:%d"},
    {MCU_PKT_RAW, MCU_RAW_MSG, McuPacketRule::kMsgData, sizeof(MsgData_t), McuPacketRule::kDeliver, DATA_TYPE_MCU_MSG,
     "MsgData_t Data CRC error."},
};

const McuPacketRule* FindRule(uint8_t kind, int subKind) {
    const auto rule = std::find_if(std::begin(kRules), std::end(kRules),
                                   [&](const McuPacketRule& r) { return r.kind == kind && r.subKind == subKind; });
    return rule == std::end(kRules) ? nullptr : rule;
}

}  // namespace

const McuPacketRule kFusionRule = {
    MCU_PKT_FUSION, -1, McuPacketRule::kFusion, kFusionHeadSize, McuPacketRule::kDeliver, DATA_TYPE_FUSION, nullptr};

// Fusion packets get null here as well, because kFusionRule stands outside kRules.
const McuPacketRule* FixedPacketRule(uint8_t kind) { return kind == MCU_PKT_RAW ? nullptr : FindRule(kind, -1); }

const McuPacketRule* RawPacketRule(uint8_t subKind) { return FindRule(MCU_PKT_RAW, subKind); }

uint32_t RawPacketLength(const McuPacketRule& rule, uint32_t msgDataLength) {
    if (rule.lengthRule != McuPacketRule::kMsgData) {
        return rule.length;
    }
    // With the 32-byte head, 119 data bytes give 151 and pass, while 120 give 152 and yield 0.
    // Fixed lengths return above without meeting this limit.
    const uint32_t length = rule.length + msgDataLength;
    return length <= kRawPacketMaxPending ? length : 0;
}

uint8_t McuPacketChecksum(const uint8_t* packet, size_t length) {
    constexpr size_t kSummed = sizeof(McuPacketHead_t);
    // The head holds the checksum itself, so the sum starts behind it. Returning here also keeps
    // length - kSummed from wrapping below zero.
    if (length <= kSummed) {
        return 0;
    }
    return static_cast<uint8_t>(
        CUtil::ChecksumCMR(reinterpret_cast<const char*>(packet + kSummed), static_cast<int>(length - kSummed)));
}

Camera_Stat_t MakeCameraTrigger(int trigger, int frequency) {
    Camera_Stat_t packet{};
    packet.head = {{kMcuSync1, kMcuSync2}, MCU_PKT_CAMERA_TRIGGER, 0};
    packet.trigger = static_cast<uint8_t>(trigger);
    packet.frequency = static_cast<uint8_t>(frequency);
    // Must come after trigger and frequency are set, since the sum covers them.
    packet.head.checksum = McuPacketChecksum(reinterpret_cast<const uint8_t*>(&packet), sizeof packet);
    return packet;
}
