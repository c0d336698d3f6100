/*
 * Finds RTCM 3 frames in a byte stream and hands each one whose CRC matches to the owner's
 * OnRtcm3Got(). PutData() feeds the bytes through the scan window to Take(), which steps from the
 * preamble over the two length bytes to the rest of the frame. The bytes stay in the window until
 * the CRC is checked, because a preamble value may also occur by chance inside other data and the
 * search must then go over them again.
 */
#include "iobase/rtcm3_parser.h"

#include "iobase/cutil_checksum.h"
#include "iobase/parser.h"
#include "iobase/scan_window.h"

namespace {

constexpr uint8_t kPreamble = 0xD3;
constexpr uint8_t kReservedBits = 0xFC;
constexpr size_t kHeaderBytes = 3;
constexpr size_t kCrcBytes = 3;
constexpr size_t kMaxFrame = kHeaderBytes + 1023 + kCrcBytes;
constexpr size_t kWindow = 4096;
// The CRC check and the callback read a frame as one piece, so the window must hold the longest
// one: 3 + 1023 + 3 = 1029 bytes.
static_assert(kWindow > kMaxFrame);

}  // namespace

class CRtcm3Parser::Framer {
public:
    explicit Framer(CParser* owner) : _owner(owner) {}

    void Put(const char* data, unsigned int length) {
        // _step and _window outlive the call, so a frame may be spread over several inputs.
        ScanInput(_window, data, length, [this](uint8_t byte) { Take(byte); });
    }

private:
    enum class Step { kHunt, kFirstLength, kSecondLength, kRest };

    void Take(uint8_t byte) {
        switch (_step) {
            case Step::kHunt:
                Hunt(byte);
                break;
            case Step::kFirstLength:
                FirstLength(byte);
                break;
            case Step::kSecondLength:
                SecondLength(byte);
                break;
            case Step::kRest:
                Rest();
                break;
        }
    }

    void Hunt(uint8_t byte) {
        if (byte == kPreamble) {
            _window.StartFrame();
            _step = Step::kFirstLength;
        } else {
            _window.Forget();
        }
    }

    // The six reserved bits must be 0; a refused byte that is itself 0xD3
    // starts a new frame.
    void FirstLength(uint8_t byte) {
        if ((byte & kReservedBits) == 0) {
            _step = Step::kSecondLength;
        } else if (byte == kPreamble) {
            _window.StartFrame();
        } else {
            _window.Forget();
            _step = Step::kHunt;
        }
    }

    void SecondLength(uint8_t byte) {
        const auto* header = reinterpret_cast<const uint8_t*>(_window.Frame());
        // The low two bits of the second header byte are the top of the 10-bit payload length:
        // 0x01 and 0x2C give 300, so the whole frame has 306 bytes.
        _frameLength = kHeaderBytes + ((header[1] & 0x03U) << 8 | byte) + kCrcBytes;
        _step = Step::kRest;
    }

    // Payload and CRC; a frame failing its CRC is searched again.
    void Rest() {
        // Rest() runs for each byte after the header and waits here until the last CRC byte is in;
        // even an empty payload makes a frame of 6 bytes.
        if (_window.FrameSize() < _frameLength) {
            return;
        }
        _step = Step::kHunt;
        const auto* frame = reinterpret_cast<const uint8_t*>(_window.Frame());
        const size_t checked = _frameLength - kCrcBytes;
        // The CRC is sent high byte first and covers the header and the payload.
        const uint32_t received = frame[checked] << 16 | frame[checked + 1] << 8 | frame[checked + 2];
        if (CUtilChecksum::Crc24Q(frame, static_cast<int>(checked)) != received) {
            _window.Rescan();
            return;
        }
        if (_owner != nullptr) {
            _owner->OnRtcm3Got(_window.Frame(), static_cast<unsigned int>(_frameLength));
        }
        // This comes after the callback, because the frame passed to the owner lies in the window.
        _window.Forget();
    }

    CParser* _owner;
    Step _step = Step::kHunt;
    size_t _frameLength = 0;  // whole frame, CRC included
    ScanWindow<kWindow> _window;
};

CRtcm3Parser::CRtcm3Parser(CParser* owner) : _framer(std::make_unique<Framer>(owner)) {}

CRtcm3Parser::~CRtcm3Parser() = default;

void CRtcm3Parser::PutData(const char* data, unsigned int length) { _framer->Put(data, length); }
