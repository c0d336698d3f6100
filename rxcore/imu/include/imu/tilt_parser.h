#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "devutil/korvan_msg_helper.h"
#include "iobase/parser.h"

class CMsg;
struct McuPacketRule;

// The stream parser of the IMU micro-controller link (see imu/mcu_link.h).
//
// Framed mode: PutData reassembles the maker's frames; frame 1020 resets the
// inner machine and runs it over the payload (so an inner packet must lie
// whole inside one 1020 frame), 999 becomes a DATA_TYPE_MCU_GNSS_RSP and
// 1010 a DATA_TYPE_MCU_VERSION data message, any other id is logged and
// dropped. Unframed mode: the whole stream is the inner layer, and packets
// may span reads.
//
// The inner machine cuts MCU packets into data messages (destination
// DEVT_IMU, source 0, the whole packet as payload), NMEA sentences into
// CNmeaMsg and binary logs into CLogbMsg (both stamped with the parser's
// device type), and drops text lines. Bad checksums drop the packet, most
// with an error line.
//
// Delivery: with a router, data messages of types 12 and 13 go to its
// SendData, the other data messages and the binary logs to its SendMsg;
// NMEA sentences, and everything when there is no router, wait in the
// output queue (GetMsg).
//
// Used by the one thread that reads the channel; the queue alone is shared.
class CTiltParser : public CParser {
public:
    CTiltParser(bool framed, int devt, unsigned bufferSize);
    ~CTiltParser() override;

    // Framed: the bytes go to the frame reassembly and every complete frame
    // is handled; returns 0. Unframed: ParseData's result.
    int PutData(const char* data, int length) override;
    // Runs the inner machine over the bytes: -1 for null data or a length
    // below 1, else 0.
    int ParseData(const char* data, int length);
    // Idle state, empty zeroed buffer, packet fields cleared.
    void resetState();

private:
    enum class State {
        kIdle,
        kNmeaStart,  // the byte after '$'
        kNmeaBody,
        kNmeaCr,
        kTextStart,  // the byte after the first
        kTextBody,
        kTextCr,
        kLogSync1,  // after AA
        kLogSync2,  // after AA 44
        kLogHeaderLength,
        kLogHeader,
        kLogBody,
        kMcuSync,  // after A1
        kMcuKind,
        kFusionHead,
        kFusionBody,
        kFixedPacket,  // acc and the two camera packets
        kRaw,
    };

    // One step of the machine at the front of the input: the bytes it
    // consumed (0 only when it completed a packet without needing any).
    size_t Step(const uint8_t* data, size_t left, int inputLength);
    size_t IdleStep(uint8_t c);
    size_t NmeaStartStep(uint8_t c);
    size_t NmeaBodyStep(uint8_t c);
    size_t NmeaCrStep(uint8_t c);
    size_t TextStartStep(uint8_t c);
    size_t TextBodyStep(uint8_t c);
    size_t TextCrStep(uint8_t c);
    size_t LogSyncStep(uint8_t c, uint8_t expected, State next);
    size_t LogHeaderLengthStep(uint8_t c);
    size_t LogHeaderStep(uint8_t c);
    size_t LogBodyStep(const uint8_t* data, size_t left, int inputLength);
    size_t McuSyncStep(uint8_t c);
    size_t McuKindStep(uint8_t c);
    size_t FusionHeadStep(uint8_t c);
    size_t FusionBodyStep(const uint8_t* data, size_t left, int inputLength);
    size_t FixedPacketStep(uint8_t c);
    size_t RawStep(uint8_t c);

    // Appends one byte and moves to the state.
    size_t Take(uint8_t c, State next);
    // Resets, the byte consumed.
    size_t Drop();
    // Copies what the input holds of the missing bytes up to `total`; false
    // (after the overflow line and a reset) when they would fill the buffer.
    bool CopyBody(const uint8_t* data, size_t left, size_t total, size_t& copied);

    void FinishLog();
    void LogFusion();
    void FinishPacket(const McuPacketRule& rule);
    void OnFrame(uint16_t msgId, const char* payload, unsigned length);
    void Deliver(std::shared_ptr<CMsg> msg);
    void DeliverData(const char* bytes, size_t length, int dataType, int dst);

    uint8_t* Buffer() { return reinterpret_cast<uint8_t*>(_workBuf.data()); }
    uint16_t U16At(size_t offset) const;
    uint32_t U32At(size_t offset) const;

    const bool _framed;
    CKorvanMsgHelper _frames;
    State _state = State::kIdle;
    size_t _length = 0;  // bytes stored in the work buffer
    // The packet fields resetState clears.
    uint8_t _rawSubKind = 0;
    uint32_t _expected = 0;  // total length of the current packet
    uint32_t _logMsgLength = 0;
    uint32_t _logHeaderLength = 0;
    uint32_t _msgDataLength = 0;
};
