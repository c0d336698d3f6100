/*
 * Cuts checksummed sentences out of a character stream and hands each one that passes to the
 * owner's OnNmeaGot(). Every character drives a state machine through lead, address, body and
 * checksum digits. The state lives on between PutData() calls, so a sentence may arrive in pieces.
 * A character that doesn't fit sends the machine back to hunting.
 */
#include "iobase/nmea_parser.h"

#include <array>
#include <cctype>
#include <charconv>
#include <cstdint>

#include "iobase/cutil_text.h"
#include "iobase/parser.h"

namespace {

constexpr char kDollar = '$';
constexpr size_t kMinAddress = 2;
constexpr size_t kMaxAddress = 8;
constexpr size_t kMaxBeforeStar = 480;  // a sentence this long without "*" is dropped
constexpr size_t kChecksumDigits = 2;

bool IsLead(char c) { return c == '$' || c == '#' || c == '<'; }

}  // namespace

class CNmeaParser::Framer {
public:
    explicit Framer(CParser* owner) : _owner(owner) {}

    void Put(const char* data, unsigned int length) {
        for (unsigned int i = 0; data != nullptr && i < length; ++i) {
            Take(data[i]);
        }
    }

private:
    enum class Step { kHunt, kAddress, kBody, kChecksum };

    void Take(char c) {
        // A "$" in mid-sentence drops what was gathered and starts anew, so a truncated sentence
        // doesn't swallow the next one.
        if (_step != Step::kHunt && c == kDollar) {
            Begin(c);
            return;
        }
        switch (_step) {
            case Step::kHunt:
                if (IsLead(c)) {
                    Begin(c);
                }
                break;
            case Step::kAddress:
                Address(c);
                break;
            case Step::kBody:
                Body(c);
                break;
            case Step::kChecksum:
                Checksum(c);
                break;
        }
    }

    void Begin(char lead) {
        _count = 0;
        _sum = 0;
        // The lead is stored but stays out of the checksum, hence Store() and not Add().
        Store(lead);
        _step = Step::kAddress;
    }

    void Address(char c) {
        // _count includes the lead: at the comma of "$GPGGA," it is 6 and letters is 5, within the
        // allowed 2 to 8.
        const size_t letters = _count - 1;
        if (c >= 'A' && c <= 'Z' && letters < kMaxAddress) {
            Add(c);
        } else if (c == ',' && letters >= kMinAddress) {
            Add(c);
            _step = Step::kBody;
        } else {
            _step = Step::kHunt;
        }
    }

    void Body(char c) {
        // The "*" is tested before the length, and at most 479 characters precede it: with the
        // star and two digits that makes 482, the size of _sentence.
        if (c == '*') {
            Store(c);
            _digits = 0;
            _step = Step::kChecksum;
        } else if (CUtilText::IsPrint(c) && _count + 1 < kMaxBeforeStar) {
            Add(c);
        } else {
            _step = Step::kHunt;
        }
    }

    void Checksum(char c) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) {
            _step = Step::kHunt;
            return;
        }
        Store(c);
        if (++_digits < kChecksumDigits) {
            return;
        }
        const char* digits = _sentence.data() + _count - kChecksumDigits;
        unsigned received = 0;
        std::from_chars(digits, digits + kChecksumDigits, received, 16);
        // The owner gets everything from the lead to the second digit, without CR LF and with no
        // NUL added, in a buffer that the next sentence overwrites.
        if (received == _sum && _owner != nullptr) {
            _owner->OnNmeaGot(_sentence.data(), static_cast<unsigned int>(_count));
        }
        _step = Step::kHunt;
    }

    // A character between the lead character and "*", part of the checksum.
    void Add(char c) {
        _sum ^= static_cast<uint8_t>(c);
        Store(c);
    }

    void Store(char c) { _sentence[_count++] = c; }

    CParser* _owner;
    Step _step = Step::kHunt;
    size_t _count = 0;
    uint8_t _sum = 0;
    size_t _digits = 0;
    std::array<char, kMaxBeforeStar + kChecksumDigits> _sentence{};
};

CNmeaParser::CNmeaParser(CParser* owner) : _framer(std::make_unique<Framer>(owner)) {}

CNmeaParser::~CNmeaParser() = default;

void CNmeaParser::PutData(const char* data, unsigned int length) { _framer->Put(data, length); }
