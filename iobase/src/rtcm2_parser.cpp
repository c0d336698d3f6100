#include "iobase/rtcm2_parser.h"

#include <array>
#include <cstdint>

#include "iobase/parser.h"
#include "rtcm2_word.h"

namespace {

constexpr uint8_t kSixOfEightMask = 0xC0;
constexpr uint8_t kSixOfEight = 0x40;
// First byte of a word holding the preamble, sent as is or complemented.
constexpr uint8_t kPreambleByte = 0x66;
constexpr uint8_t kInvertedPreambleByte = 0x59;
constexpr uint32_t kInvertedPreamble = 0x99;
constexpr int kBytesPerWord = 5;
constexpr int kDataBytesPerWord = 3;
constexpr int kMaxWords = 31 + 2;
constexpr uint32_t kLastParityBits = 0xC0000000;

}  // namespace

class CRtcm2Parser::Framer {
public:
    explicit Framer(CParser* owner) : _owner(owner) {}

    void Put(const char* data, unsigned int length) {
        for (unsigned int i = 0; data != nullptr && i < length; ++i) {
            Take(static_cast<uint8_t>(data[i]));
        }
    }

private:
    void Take(uint8_t byte) {
        if ((byte & kSixOfEightMask) != kSixOfEight) {
            _inMessage = false;
            return;
        }
        _register = rtcm2::ShiftIn(_register, byte);
        if (!_inMessage) {
            if (byte == kPreambleByte || byte == kInvertedPreambleByte) {
                _inMessage = true;
                _words = 0;
                _wordBytes = 1;
            }
            return;
        }
        if (++_wordBytes == kBytesPerWord) {
            _wordBytes = 0;
            _inMessage = _words == 0 ? FirstWord() : NextWord();
        }
    }

    // The preamble word. Its parity may also hold with D29* and D30* taken as
    // 0 (nothing known before it); its polarity is told by the preamble.
    bool FirstWord() {
        const bool parity = rtcm2::ParityOk(_register) || rtcm2::ParityOk(_register & ~kLastParityBits);
        const uint32_t raw = rtcm2::RawData(_register);
        const uint32_t preamble = raw >> 16;
        if (!parity || (preamble != rtcm2::kPreamble && preamble != kInvertedPreamble)) {
            return false;
        }
        Store(preamble == rtcm2::kPreamble ? raw : raw ^ 0xFFFFFF);
        return true;
    }

    // Returns whether the message goes on.
    bool NextWord() {
        if (!rtcm2::ParityOk(_register)) {
            return false;
        }
        Store(rtcm2::Data(_register));
        if (_words == 2) {
            _messageWords = rtcm2::WordCount(_message.data());
            if (_messageWords == 2) {
                return false;  // a header-only message is never handed on
            }
        }
        if (_words < 2 || _words < _messageWords) {
            return true;
        }
        if (_owner != nullptr) {
            _owner->OnRtcm2Got(reinterpret_cast<const char*>(_message.data()),
                               static_cast<unsigned int>(_words * kDataBytesPerWord));
        }
        return false;
    }

    void Store(uint32_t data) { rtcm2::StoreData(data, _message.data() + kDataBytesPerWord * _words++); }

    CParser* _owner;
    bool _inMessage = false;
    int _wordBytes = 0;      // bytes of the current word taken
    int _words = 0;          // words stored
    int _messageWords = 0;   // N + 2, known after word 2
    uint32_t _register = 0;  // D29*, D30* of the word before, then the current word
    std::array<uint8_t, kDataBytesPerWord * kMaxWords> _message{};
};

CRtcm2Parser::CRtcm2Parser(CParser* owner) : _framer(std::make_unique<Framer>(owner)) {}

CRtcm2Parser::~CRtcm2Parser() = default;

void CRtcm2Parser::PutData(const char* data, unsigned int length) { _framer->Put(data, length); }
