#pragma once

#include <cstddef>
#include <cstdint>

// The MCU packet kinds as data: how long each is, whether its checksum is
// checked, what it becomes and what a bad checksum logs.
struct McuPacketRule {
    enum Outcome {
        kDeliver,         // a data message of dataType
        kMarkCameraStat,  // the same, byte 4 set to 1 first
        kLogTrigger,      // a debug line with the trigger values; no message
    };
    enum LengthRule {
        kFixed,    // `length` bytes
        kFusion,   // 88 + 32 n, n at offset 5
        kMsgData,  // 32 + L, L the u16 at offset 10
    };

    uint8_t kind;
    int subKind;  // MCU_PKT_RAW only, else -1
    LengthRule lengthRule;
    uint32_t length;  // kFixed: the whole packet; otherwise its head
    Outcome outcome;
    int dataType;
    const char* crcError;  // logged at error level; null: dropped silently
};

extern const McuPacketRule kFusionRule;

// The rule of an acc or camera packet kind; null for other kinds.
const McuPacketRule* FixedPacketRule(uint8_t kind);
// The rule of a raw packet's sub-kind; null for sub-kinds the link does not
// have.
const McuPacketRule* RawPacketRule(uint8_t subKind);
// A raw packet's whole length; 0 when no length fits within
// kRawPacketMaxPending (the GNSS raw packet aside).
uint32_t RawPacketLength(const McuPacketRule& rule, uint32_t msgDataLength);

// A raw packet still incomplete at more stored bytes than this is dropped.
inline constexpr size_t kRawPacketMaxPending = 151;
