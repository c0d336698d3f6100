/*
 * Cuts a byte stream into NMEA sentences, binary logs and MCU packets and hands each finished one
 * on as a message. In framed mode an outer frame parser runs first, and only MCU data frames go
 * through the byte parser. That parser is a state machine: ParseData calls the step of the current
 * state, which stores bytes in the work buffer and returns how many it used. The state, the buffer
 * and the expected lengths survive between calls, so a message may arrive in pieces. Each finished
 * or broken message ends in resetState, which must come after delivery because messages are built
 * from the buffer.
 */
#include "imu/tilt_parser.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>

#include "imu/mcu_link.h"
#include "iobase/cutil.h"
#include "iobase/data_msg.h"
#include "iobase/logb_msg.h"
#include "iobase/nmea_msg.h"
#include "iobase/router.h"
#include "iobase/rtk_types.h"
#include "logging/logger_helper.h"
#include "mcu_packet_rules.h"

namespace {

constexpr uint8_t kCr = '\r';
constexpr uint8_t kLf = '\n';
constexpr uint8_t kLogSync1 = 0xAA;
constexpr uint8_t kLogSync2 = 0x44;
constexpr uint8_t kLogSync3 = 0x12;
constexpr size_t kLogLengthEnd = 10;  // the message length is at offsets 8 and 9
constexpr size_t kCrcSize = 4;

// Completed fusion packets in this process, for the every-tenth log line.
std::atomic<unsigned long> gFusionCount{0};

bool IsPrint(uint8_t c) { return CUtil::IsPrint(static_cast<char>(c)); }

}  // namespace

CTiltParser::CTiltParser(bool framed, int devt, unsigned bufferSize) : CParser(devt, bufferSize), _framed(framed) {}

CTiltParser::~CTiltParser() = default;

int CTiltParser::PutData(const char* data, int length) {
    if (!_framed) {
        return ParseData(data, length);
    }
    const char* next = data;
    unsigned nextLength = length > 0 ? static_cast<unsigned>(length) : 0;
    unsigned short msgId = 0;
    const char* payload = nullptr;
    unsigned payloadLength = 0;
    // The first round hands in the new bytes; later rounds pass null and 0 to fetch further frames
    // from the same input, until Parse stops returning 1.
    while (_frames.Parse(next, nextLength, msgId, &payload, payloadLength) == 1) {
        next = nullptr;
        nextLength = 0;
        OnFrame(msgId, payload, payloadLength);
    }
    return 0;
}

void CTiltParser::OnFrame(uint16_t msgId, const char* payload, unsigned length) {
    switch (msgId) {
        case MSG_ID_MCU_DATA:
            // Each data frame starts afresh: a packet left incomplete by the previous frame is
            // discarded, not joined to this one.
            resetState();
            ParseData(payload, static_cast<int>(length));
            break;
        case MSG_ID_GNSS_RSP:
            DeliverData(payload, length, DATA_TYPE_MCU_GNSS_RSP, 0);
            break;
        case MSG_ID_MCU_VER_RSP:
            if (LinePasses()) {
                RTK_LOGD("get imu version rsp");
            }
            DeliverData(payload, length, DATA_TYPE_MCU_VERSION, 0);
            break;
        default:
            if (LinePasses()) {
                RTK_LOGE("Data from MCU msgId error: %d", msgId);
            }
            break;
    }
}

int CTiltParser::ParseData(const char* data, int length) {
    if (data == nullptr || length < 1) {
        return -1;
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(data);
    const auto total = static_cast<size_t>(length);
    // A body step may use 0 bytes, but only when it also resets the state, so the loop still moves
    // on: the same byte is then taken by the idle state.
    for (size_t at = 0; at < total;) {
        at += Step(bytes + at, total - at, length);
        // Take writes without a bounds check and relies on this test, which leaves at least one
        // free byte before every step.
        if (_length >= _workBuf.size()) {
            resetState();
        }
    }
    return 0;
}

void CTiltParser::resetState() {
    _state = State::kIdle;
    _length = 0;
    // RawStep consults the sub kind and data length before their bytes have arrived, so values
    // from an earlier packet must not remain.
    _rawSubKind = 0;
    _expected = 0;
    _logMsgLength = 0;
    _logHeaderLength = 0;
    _msgDataLength = 0;
    reset();
}

size_t CTiltParser::Step(const uint8_t* data, size_t left, int inputLength) {
    const uint8_t c = data[0];
    switch (_state) {
        case State::kIdle:
            return IdleStep(c);
        case State::kNmeaStart:
            return NmeaStartStep(c);
        case State::kNmeaBody:
            return NmeaBodyStep(c);
        case State::kNmeaCr:
            return NmeaCrStep(c);
        case State::kTextStart:
            return TextStartStep(c);
        case State::kTextBody:
            return TextBodyStep(c);
        case State::kTextCr:
            return TextCrStep(c);
        case State::kLogSync1:
            return LogSyncStep(c, kLogSync2, State::kLogSync2);
        case State::kLogSync2:
            return LogSyncStep(c, kLogSync3, State::kLogHeaderLength);
        case State::kLogHeaderLength:
            return LogHeaderLengthStep(c);
        case State::kLogHeader:
            return LogHeaderStep(c);
        case State::kLogBody:
            return LogBodyStep(data, left, inputLength);
        case State::kMcuSync:
            return McuSyncStep(c);
        case State::kMcuKind:
            return McuKindStep(c);
        case State::kFusionHead:
            return FusionHeadStep(c);
        case State::kFusionBody:
            return FusionBodyStep(data, left, inputLength);
        case State::kFixedPacket:
            return FixedPacketStep(c);
        case State::kRaw:
            return RawStep(c);
    }
    // Reached only if the state holds a value outside the cases above; the parser then returns to
    // idle.
    return Drop();
}

size_t CTiltParser::Take(uint8_t c, State next) {
    Buffer()[_length++] = c;
    _state = next;
    return 1;
}

// The offending byte is used up along with the stored ones; it is not tried again as the start of
// a new message.
size_t CTiltParser::Drop() {
    resetState();
    return 1;
}

// ---- NMEA sentences and text lines

size_t CTiltParser::IdleStep(uint8_t c) {
    // The start markers are tested before IsPrint, because a printable one such as '$' would
    // otherwise open a text line.
    if (c == '$') {
        return Take(c, State::kNmeaStart);
    }
    if (c == kMcuSync1) {
        return Take(c, State::kMcuSync);
    }
    if (c == kLogSync1) {
        return Take(c, State::kLogSync1);
    }
    return IsPrint(c) ? Take(c, State::kTextStart) : Drop();
}

size_t CTiltParser::NmeaStartStep(uint8_t c) { return IsPrint(c) ? Take(c, State::kNmeaBody) : Drop(); }

size_t CTiltParser::NmeaBodyStep(uint8_t c) {
    if (c == kCr) {
        return Take(c, State::kNmeaCr);
    }
    return IsPrint(c) ? Take(c, State::kNmeaBody) : Drop();
}

size_t CTiltParser::NmeaCrStep(uint8_t c) {
    if (c == kLf) {
        // Stores the LF so that the message carries the full CR LF ending. The state passed here
        // does not matter, since Drop resets it right after delivery.
        Take(c, State::kNmeaCr);
        Deliver(std::make_shared<CNmeaMsg>(_workBuf.data(), static_cast<int>(_length), Devt()));
    }
    return Drop();
}

size_t CTiltParser::TextStartStep(uint8_t c) { return IsPrint(c) ? Take(c, State::kTextBody) : Drop(); }

size_t CTiltParser::TextBodyStep(uint8_t c) {
    if (c == kCr) {
        return Take(c, State::kTextCr);
    }
    if (c == kLf) {
        return Drop();  // the line ends; text lines make no message
    }
    return IsPrint(c) ? Take(c, State::kTextBody) : Drop();
}

// Whatever follows a CR ends the line: an LF as part of it, any other byte
// dropped with it.
size_t CTiltParser::TextCrStep(uint8_t /*c*/) { return Drop(); }

// ---- Binary logs AA 44 12

size_t CTiltParser::LogSyncStep(uint8_t c, uint8_t expected, State next) {
    return c == expected ? Take(c, next) : Drop();
}

// The length counts from the first sync byte, as it is compared with _length. A value of 4 or less
// is already reached here and goes straight to the body.
size_t CTiltParser::LogHeaderLengthStep(uint8_t c) {
    _logHeaderLength = c;
    Take(c, State::kLogHeader);
    if (_length >= _logHeaderLength) {
        _state = State::kLogBody;
    }
    return 1;
}

size_t CTiltParser::LogHeaderStep(uint8_t c) {
    Take(c, State::kLogHeader);
    // Both length bytes are in the buffer only now. A header that ends before byte 10 leaves the
    // message length at 0.
    if (_length == kLogLengthEnd) {
        _logMsgLength = U16At(8);
    }
    if (_length >= _logHeaderLength) {
        _state = State::kLogBody;
    }
    return 1;
}

size_t CTiltParser::LogBodyStep(const uint8_t* data, size_t left, int inputLength) {
    // With a header of 28 bytes and a message of 112, the log is complete at 28 + 112 + 4 = 144
    // bytes.
    const size_t total = size_t{_logHeaderLength} + _logMsgLength + kCrcSize;
    size_t copied = 0;
    if (!CopyBody(data, left, total, copied)) {
        if (LinePasses()) {
            RTK_LOGE("Buffer Overflow, logb msglen=%lu, hdrlen=%lu, datalen=%lu, input len: %d",
                     static_cast<unsigned long>(_logMsgLength), static_cast<unsigned long>(_logHeaderLength),
                     static_cast<unsigned long>(_length), inputLength);
        }
        resetState();
        // CopyBody sets copied even when it refuses, so the bytes that did not fit are skipped
        // rather than parsed as a new message.
        return copied;
    }
    if (_length == total) {
        FinishLog();
    }
    return copied;
}

// The checksum covers header and message and is compared with the 4 bytes right behind them. The
// delivered message includes those 4 bytes.
void CTiltParser::FinishLog() {
    const size_t checked = _logHeaderLength + _logMsgLength;
    if (U32At(checked) == CUtil::Crc32(Buffer(), static_cast<int>(checked))) {
        Deliver(std::make_shared<CLogbMsg>(_workBuf.data(), static_cast<int>(_length), Devt()));
    } else if (LinePasses()) {
        RTK_LOGE("LogB CRC error.");
    }
    resetState();
}

// Copies no more than the message still needs and no more than the input holds, leaving the rest
// for the next step or the next call.
bool CTiltParser::CopyBody(const uint8_t* data, size_t left, size_t total, size_t& copied) {
    copied = std::min(total > _length ? total - _length : 0, left);
    // Refuses an exactly full buffer as well, which keeps the free byte that Take depends on. An
    // oversized message is noticed when its bytes run out of room, not when its length is read.
    if (_length + copied >= _workBuf.size()) {
        return false;
    }
    std::memcpy(Buffer() + _length, data, copied);
    _length += copied;
    return true;
}

// ---- MCU packets

size_t CTiltParser::McuSyncStep(uint8_t c) { return c == kMcuSync2 ? Take(c, State::kMcuKind) : Drop(); }

size_t CTiltParser::McuKindStep(uint8_t c) {
    switch (c) {
        case MCU_PKT_FUSION:
            return Take(c, State::kFusionHead);
        case MCU_PKT_RAW:
            return Take(c, State::kRaw);
        default:
            // Kinds without a rule are dropped here, so FixedPacketStep can count on finding one.
            return FixedPacketRule(c) != nullptr ? Take(c, State::kFixedPacket) : Drop();
    }
}

size_t CTiltParser::FusionHeadStep(uint8_t c) {
    Take(c, State::kFusionHead);
    if (_length == kFusionHeadSize) {
        // Byte 5 holds the number of samples, so a packet has at most 255 of them behind its head.
        _expected = static_cast<uint32_t>(kFusionHeadSize + kFusionSampleSize * Buffer()[5]);
        _state = State::kFusionBody;
    }
    return 1;
}

// Runs in the step after the head is complete, so a packet without samples
// completes when the next byte arrives (which it leaves to the idle state).
size_t CTiltParser::FusionBodyStep(const uint8_t* data, size_t left, int inputLength) {
    size_t copied = 0;
    if (!CopyBody(data, left, _expected, copied)) {
        if (LinePasses()) {
            RTK_LOGE("Buffer Overflow, tilt msglen=%lu, datalen=%lu, input len: %d",
                     static_cast<unsigned long>(_expected), static_cast<unsigned long>(_length), inputLength);
        }
        resetState();
        return copied;
    }
    if (_length == _expected) {
        // Must precede FinishPacket, which resets the buffer. The checksum is not tested yet, so
        // packets that fail it are counted too.
        LogFusion();
        FinishPacket(kFusionRule);
    }
    return copied;
}

void CTiltParser::LogFusion() {
    // The counter is the first operand, so it advances even when LinePasses() would suppress the
    // line. The first packet is logged, then the 11th, the 21st and so on.
    if (gFusionCount.fetch_add(1, std::memory_order_relaxed) % 10 == 0 && LinePasses()) {
        FusionData_tag head{};
        std::memcpy(&head, _workBuf.data(), kFusionHeadSize);
        RTK_LOGD("Tilt>> Tow:%lu, ImuCnt:%lu, PosType:%u, McuFwVer: %d, POS:[%lf, %lf, %lf], GNSS STD:%f:%f:%f",
                 static_cast<unsigned long>(head.tow_ms), static_cast<unsigned long>(head.count),
                 static_cast<unsigned>(head.pos_type), static_cast<int>(head.fw_ver), head.pos[0], head.pos[1],
                 head.pos[2], static_cast<double>(head.std_dev[0]), static_cast<double>(head.std_dev[1]),
                 static_cast<double>(head.std_dev[2]));
    }
}

size_t CTiltParser::FixedPacketStep(uint8_t c) {
    Take(c, State::kFixedPacket);
    // Looked up again from the kind byte at offset 2, so no pointer to the rule needs to be kept
    // between steps.
    const McuPacketRule* rule = FixedPacketRule(Buffer()[2]);
    if (_length == rule->length) {
        FinishPacket(*rule);
    }
    return 1;
}

size_t CTiltParser::RawStep(uint8_t c) {
    Take(c, State::kRaw);
    if (_length == offsetof(McuRawHead_t, subKind) + 1) {
        _rawSubKind = c;
    }
    if (_length == offsetof(MsgData_t, length) + 2) {
        _msgDataLength = U16At(offsetof(MsgData_t, length));
    }
    const McuPacketRule* rule = RawPacketRule(_rawSubKind);
    // Worked out again at every byte, because the rule depends on the sub kind and the length may
    // depend on a field that arrives later. Without a rule the result is 0, which _length cannot
    // equal here, so rule is not null in the branch below.
    _expected = rule != nullptr ? RawPacketLength(*rule, _msgDataLength) : 0;
    if (_length == _expected) {
        // Sub kinds without a rule never complete; they are collected until they pass this limit
        // and are then discarded.
        FinishPacket(*rule);
    } else if (_length > kRawPacketMaxPending) {
        resetState();
    }
    return 1;
}

void CTiltParser::FinishPacket(const McuPacketRule& rule) {
    const uint8_t* packet = Buffer();
    // These packets are only logged: their checksum is not tested and nothing is delivered.
    if (rule.outcome == McuPacketRule::kLogTrigger) {
        if (LinePasses()) {
            RTK_LOGD("Receive Camera_Stat_t stat: trigger=%d, frequency=%d", packet[offsetof(Camera_Stat_t, trigger)],
                     packet[offsetof(Camera_Stat_t, frequency)]);
        }
    } else if (packet[offsetof(McuPacketHead_t, checksum)] != McuPacketChecksum(packet, _length)) {
        // A packet with a wrong checksum is discarded in any case; rules without an error text do
        // so silently.
        if (rule.crcError != nullptr && LinePasses()) {
            // Only the raw GNSS line has fields: the packet and record sizes.
            RTK_LOGE(rule.crcError, static_cast<int>(sizeof(GnssRawData_t)), static_cast<int>(sizeof(PosRaw_tag)));
        }
    } else {
        if (rule.outcome == McuPacketRule::kMarkCameraStat) {
            // Written after the checksum test, so that the test sees the bytes as received. The
            // delivered copy therefore carries the checksum of the unmarked packet.
            Buffer()[offsetof(McuCameraStat_t, status)] = 1;
        }
        DeliverData(_workBuf.data(), _length, rule.dataType, DEVT_IMU);
    }
    resetState();
}

// ---- Delivery

void CTiltParser::DeliverData(const char* bytes, size_t length, int dataType, int dst) {
    Deliver(std::make_shared<CDataMsg>(bytes, static_cast<int>(length), dataType, dst, 0));
}

// NMEA messages, and every message while no router is set, go to the parser's own queue without
// being stamped here. The rest are stamped and routed: GNSS and version replies through SendData,
// others through SendMsg.
void CTiltParser::Deliver(std::shared_ptr<CMsg> msg) {
    CRouter* router = MsgRouter();
    if (router == nullptr || msg->MsgType() == MSG_TYPE_NMEA) {
        PushMsg(std::move(msg));
        return;
    }
    Stamp(*msg);
    if (msg->MsgType() == MSG_TYPE_DATA) {
        auto data = std::static_pointer_cast<CDataMsg>(msg);
        if (data->_dataType == DATA_TYPE_MCU_GNSS_RSP || data->_dataType == DATA_TYPE_MCU_VERSION) {
            router->SendData(std::move(data));
            return;
        }
    }
    router->SendMsg(std::move(msg));
}

// Copies instead of casting because the offset may be unaligned. The value is read in the host's
// byte order: on a little-endian machine the bytes 2C 01 give 300. The caller must have received
// both bytes already.
uint16_t CTiltParser::U16At(size_t offset) const {
    uint16_t value = 0;
    std::memcpy(&value, _workBuf.data() + offset, sizeof value);
    return value;
}

uint32_t CTiltParser::U32At(size_t offset) const {
    uint32_t value = 0;
    std::memcpy(&value, _workBuf.data() + offset, sizeof value);
    return value;
}
