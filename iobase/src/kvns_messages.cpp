// The messages of completed frames, from the byte-wise machine and from the
// owner callbacks of the frame extractors.
#include <memory>

#include "iobase/cutil_rtcm3.h"
#include "iobase/data_msg.h"
#include "iobase/frame_msg.h"
#include "iobase/kvns_parser.h"
#include "iobase/logb_msg.h"
#include "iobase/rtk_types.h"
#include "kvns_frame_fields.h"
#include "logging/logger_helper.h"
#include "rtcm3_bits.h"

using namespace kvns;

namespace {

constexpr int kRtcm3Header = 3;
constexpr int kRtcm3Framing = 6;
// STX, status, type and length; the checksum and ETX behind the data are not counted in the logged
// length.
constexpr int kCmrHeader = 4;
constexpr unsigned kUnicoreObservationId = 241;  // handed on as an AA 44 12 log

const uint8_t* U8(const char* p) { return reinterpret_cast<const uint8_t*>(p); }

// What the log line of an RTCM 3 frame tells; zeros for a frame shorter
// than its header says.
struct Rtcm3Summary {
    int length = 0;  // payload and header
    int msgNo = 0;
    double tow = 0.0;
};

// The length is filled in as soon as the header is there; msgNo and tow stay 0 unless the whole
// frame is held.
Rtcm3Summary Summarise(const uint8_t* frame, unsigned size) {
    Rtcm3Summary summary;
    if (size < kRtcm3Header) {
        return summary;
    }
    summary.length = rtcm3::PayloadLength(frame) + kRtcm3Header;
    // GetMsmTime is given no size, so the frame must be whole before it reads. A payload of 19
    // gives a length of 22 and needs 22 - 3 + 6 = 25 bytes.
    if (size >= static_cast<unsigned>(summary.length - kRtcm3Header + kRtcm3Framing)) {
        summary.msgNo = CUtilRtcm3::GetMsmTime(frame, &summary.tow);
    }
    return summary;
}

}  // namespace

// Sorts a whole frame by its lead byte, then the binary kinds by their third sync byte; what
// matches none of these goes on as the maker's frame, so the caller must have settled the kind
// before. FrameLinePasses governs the log line alone: the message is pushed whatever it says.
void CKvnsParser::CompleteFrame(const uint8_t* f, int size) {
    const auto* bytes = reinterpret_cast<const char*>(f);
    const int devt = _devt;
    if (f[0] == kRtcm3Preamble) {
        if (FrameLinePasses()) {
            const Rtcm3Summary s = Summarise(f, static_cast<unsigned>(size));
            RTK_LOGD("[RTCM3]<dev-%d> LENGTH:%d, TYPE:%d, TOTAL:%d , tow:%f", devt, s.length, s.msgNo, size, s.tow);
        }
        PushMsg(std::make_shared<CDataMsg>(bytes, size, DATA_TYPE_RTCM3, devt, 0));
    } else if (f[0] == kCmrStx) {
        if (FrameLinePasses()) {
            RTK_LOGD("[CMR]<dev-%d> LENGTH:%d, TYPE:%d", devt, f[3] + kCmrHeader,
                     CmrTypeLabel(f, static_cast<unsigned>(size)));
        }
        PushMsg(std::make_shared<CDataMsg>(bytes, size, DATA_TYPE_CMR, devt, 0));
    } else if (f[2] == kGnssbSync3) {
        if (FrameLinePasses()) {
            // The length comes from the body field and the fixed header size, not from header byte
            // 3, and leaves out the CRC. The cast reads the id as signed: 0x8001 is logged as
            // -32767.
            RTK_LOGD("[BINARY]<dev-%d> LENGTH:%d, TYPE:%d", devt, static_cast<int>(BinaryBody(f)) + kGnssbLogHeader,
                     static_cast<int16_t>(BinaryMsgId(f)));
        }
        // Binary logs become messages on the board's port alone; from another device they are
        // logged and go no further. RTCM, CMR and the maker's frames pass from whichever device
        // sent them.
        if (devt == DEVT_GNSS) {
            PushMsg(std::make_shared<CLogbMsg>(bytes, size, devt));
        }
    } else if (f[2] == kUncbSync3) {
        if (FrameLinePasses()) {
            RTK_LOGD("[UNCB]<dev-%d> LENGTH:%d, TYPE:%d", devt, static_cast<int>(BinaryBody(f)) + kUncbHeader,
                     BinaryMsgId(f));
        }
        if (devt == DEVT_GNSS) {
            PushMsg(std::make_shared<CUncbMsg>(bytes, size, devt));
        }
    } else {
        if (FrameLinePasses()) {
            RTK_LOGD("[KVSMSG]<dev-%d>  LENGTH:%d, TYPE:%d", devt, static_cast<int>(BinaryBody(f)) + kKorvanHeader,
                     BinaryMsgId(f));
        }
        PushMsg(std::make_shared<CKorvanMsg>(bytes, size, devt));
    }
    ResetAfterMessage();
}

// Takes the message from the parser's own frame bytes rather than from arguments, so it must run
// while FrameBytes and FrameSize still describe it: both resets come after the push.
void CKvnsParser::CompleteRtcm2() {
    const int devt = _devt;
    if (FrameLinePasses()) {
        RTK_LOGD("[RTCM2]<dev-%d> LENGTH:%d", devt, FrameSize());
    }
    PushMsg(std::make_shared<CDataMsg>(FrameBytes(), FrameSize(), DATA_TYPE_RTCM2, devt, 0));
    ResetRtcm2Message();
    ResetAfterMessage();
}

// NewFrame runs even for a null frame. A frame under 3 bytes is logged with zeros and still handed
// on, since the summary serves the log line only.
void CKvnsParser::OnRtcm3Got(const char* frame, unsigned int length) {
    NewFrame();
    if (frame == nullptr) {
        return;
    }
    if (FrameLinePasses()) {
        const Rtcm3Summary s = Summarise(U8(frame), length);
        RTK_LOGD("[RTCM3] LENGTH:%d, TYPE:%d, TOTAL:%d , tow:%f", s.length, s.msgNo, static_cast<int>(length), s.tow);
    }
    PushMsg(std::make_shared<CDataMsg>(frame, static_cast<int>(length), DATA_TYPE_RTCM3, _devt, 0));
}

void CKvnsParser::OnRtcm2Got(const char* frame, unsigned int length) {
    NewFrame();
    if (FrameLinePasses()) {
        RTK_LOGD("[RTCM2] LENGTH:%d", static_cast<int>(length));
    }
    PushMsg(std::make_shared<CDataMsg>(frame, static_cast<int>(length), DATA_TYPE_RTCM2, _devt, 0));
}

void CKvnsParser::OnCmrGot(const char* frame, unsigned int length) {
    NewFrame();
    if (frame == nullptr) {
        return;
    }
    // Data bytes plus the four in front of them: 10 data bytes log 14 where the whole packet is
    // 16. A packet too short to hold its length byte logs 0, and is passed on all the same.
    const int header = length > 3 ? U8(frame)[3] + kCmrHeader : 0;
    if (FrameLinePasses()) {
        RTK_LOGD("[CMR] LENGTH:%d, TYPE:%d", header, CmrTypeLabel(U8(frame), length));
    }
    PushMsg(std::make_shared<CDataMsg>(frame, static_cast<int>(length), DATA_TYPE_CMR, _devt, 0));
}

void CKvnsParser::OnGnssbGot(const char* frame, unsigned int length) {
    NewFrame();
    // The id, the body length and bytes 4 and 5 are read below without further checks, so a frame
    // shorter than the binary head is dropped here, before its log line.
    if (frame == nullptr || length < kBinaryHead) {
        return;
    }
    const uint8_t* f = U8(frame);
    if (FrameLinePasses()) {
        RTK_LOGD("[BINARY] LENGTH:%d, TYPE:%d %d %d", static_cast<int>(BinaryBody(f)) + kGnssbLogHeader, BinaryMsgId(f),
                 f[4], f[5]);
    }
    if (_devt == DEVT_GNSS) {
        PushMsg(std::make_shared<CLogbMsg>(frame, static_cast<int>(length), _devt));
    }
}

void CKvnsParser::OnUnicbGot(const char* frame, unsigned int length) {
    NewFrame();
    if (frame == nullptr || length < kBinaryHead) {
        return;
    }
    const uint8_t* f = U8(frame);
    const unsigned msgId = BinaryMsgId(f);
    if (FrameLinePasses()) {
        // The body length is taken from bytes 6 and 7 whatever the third sync byte is, where
        // BinaryBody would choose the place by that byte. A body of 72 logs 96.
        RTK_LOGD("[UNICORE] LENGTH:%d, TYPE:%d %d %d", static_cast<int>(Le16(f + 6)) + kUncbHeader, msgId, f[4], f[5]);
    }
    if (_devt != DEVT_GNSS) {
        return;
    }
    // The id alone picks the message class here. CompleteFrame makes no such exception: a frame
    // with third sync byte 0xB5 becomes a CUncbMsg there, whatever its id.
    if (msgId == kUnicoreObservationId) {
        PushMsg(std::make_shared<CLogbMsg>(frame, static_cast<int>(length), _devt));
    } else {
        PushMsg(std::make_shared<CUncbMsg>(frame, static_cast<int>(length), _devt));
    }
}
