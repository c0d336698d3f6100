#include "iobase/binlog_parser.h"

#include "iobase/cutil_checksum.h"
#include "iobase/parser.h"
#include "iobase/scan_window.h"

namespace {

constexpr uint8_t kSync1 = 0xAA;
constexpr unsigned kMaxMessage = 0x3E00;
constexpr size_t kCrcBytes = 4;
constexpr size_t kWindow = 32768;
constexpr size_t kMaxSync = 4;

using Handler = void (CParser::*)(const char*, unsigned int);

// What tells one binary log kind from the other.
struct BinlogKind {
    uint8_t sync[kMaxSync];
    size_t syncLength;
    size_t headerLength;
    size_t lengthOffset;  // u16 little-endian message length
    Handler handler;
};

// AA 44 12: the fourth byte is the header length, 28.
constexpr BinlogKind kGnssb = {{0xAA, 0x44, 0x12, 28}, 4, 28, 8, &CParser::OnGnssbGot};
// AA 44 B5: fixed 24-byte header, the fourth byte is the CPU idle time.
constexpr BinlogKind kUnic = {{0xAA, 0x44, 0xB5}, 3, 24, 6, &CParser::OnUnicGot};

static_assert(kWindow > kGnssb.headerLength + kMaxMessage + kCrcBytes);

uint32_t LittleEndian(const uint8_t* bytes, size_t count) {
    uint32_t value = 0;
    for (size_t i = count; i-- > 0;) {
        value = value << 8 | bytes[i];
    }
    return value;
}

}  // namespace

class BinlogFramer {
public:
    BinlogFramer(CParser* owner, const BinlogKind& kind) : _owner(owner), _kind(kind) {}

    void Put(const char* data, unsigned int length) {
        ScanInput(_window, data, length, [this](uint8_t byte) { Take(byte); });
    }

private:
    void Take(uint8_t byte) {
        if (_matched < _kind.syncLength) {
            Sync(byte);
        } else if (_frameLength == 0) {
            Header();
        } else {
            Rest();
        }
    }

    // The sync bytes in turn; a mismatch that is itself 0xAA starts the
    // match again.
    void Sync(uint8_t byte) {
        if (byte == _kind.sync[_matched]) {
            if (_matched++ == 0) {
                _window.StartFrame();
            }
        } else if (byte == kSync1) {
            _window.StartFrame();
            _matched = 1;
        } else {
            _window.Forget();
            _matched = 0;
        }
    }

    void Header() {
        if (_window.FrameSize() < _kind.lengthOffset + 2) {
            return;
        }
        const unsigned message = LittleEndian(Frame() + _kind.lengthOffset, 2);
        if (message > kMaxMessage) {
            Restart(true);
            return;
        }
        _frameLength = _kind.headerLength + message + kCrcBytes;
    }

    void Rest() {
        if (_window.FrameSize() < _frameLength) {
            return;
        }
        const size_t checked = _frameLength - kCrcBytes;
        const bool valid =
            CUtilChecksum::Crc32(Frame(), static_cast<int>(checked)) == LittleEndian(Frame() + checked, kCrcBytes);
        if (valid && _owner != nullptr) {
            (_owner->*_kind.handler)(_window.Frame(), static_cast<unsigned int>(_frameLength));
        }
        Restart(!valid);
    }

    // Back to the sync search: after a failed frame from its second byte on,
    // after a good one from the next byte.
    void Restart(bool rescan) {
        if (rescan) {
            _window.Rescan();
        } else {
            _window.Forget();
        }
        _matched = 0;
        _frameLength = 0;
    }

    const uint8_t* Frame() const { return reinterpret_cast<const uint8_t*>(_window.Frame()); }

    CParser* _owner;
    const BinlogKind& _kind;
    size_t _matched = 0;      // sync bytes matched
    size_t _frameLength = 0;  // whole frame with CRC; 0 while the header is read
    ScanWindow<kWindow> _window;
};

CGnssbParser::CGnssbParser(CParser* owner) : _framer(std::make_unique<BinlogFramer>(owner, kGnssb)) {}
CGnssbParser::~CGnssbParser() = default;
void CGnssbParser::PutData(const char* data, unsigned int length) { _framer->Put(data, length); }

CUnicParser::CUnicParser(CParser* owner) : _framer(std::make_unique<BinlogFramer>(owner, kUnic)) {}
CUnicParser::~CUnicParser() = default;
void CUnicParser::PutData(const char* data, unsigned int length) { _framer->Put(data, length); }
