/*
 * Cuts CMR packets out of a byte stream and hands the valid ones to the owning parser. PutData
 * feeds the framer byte by byte, and the current step and the partly filled packet persist between
 * calls, so a packet may be split across any number of them. A packet is reported only after its
 * end byte and checksum have both been verified.
 */
#include "iobase/cmr_parser.h"

#include <array>
#include <cstdint>

#include "iobase/cutil_checksum.h"
#include "iobase/parser.h"

namespace {

constexpr uint8_t kStx = 0x02;
constexpr uint8_t kEtx = 0x03;
constexpr uint8_t kStatus = 0x00;
constexpr uint8_t kTypes[] = {0x93, 0x94};
constexpr size_t kHeaderBytes = 4;  // STX, status, type, length
// The longest packet kept: 4 header bytes, 255 data bytes and the checksum, 260 in all. The end
// byte is tested but not stored, so Body cannot run past the array.
constexpr size_t kMaxPacket = kHeaderBytes + 255 + 1;

bool IsCmrType(uint8_t byte) { return byte == kTypes[0] || byte == kTypes[1]; }

}  // namespace

class CCmrParser::Framer {
public:
    explicit Framer(CParser* owner) : _owner(owner) {}

    void Put(const char* data, unsigned int length) {
        for (unsigned int i = 0; data != nullptr && i < length; ++i) {
            Take(static_cast<uint8_t>(data[i]));
        }
    }

private:
    enum class Step { kHunt, kStatus, kType, kBody, kTrailer };

    void Take(uint8_t byte) {
        switch (_step) {
            case Step::kHunt:
                if (byte == kStx) {
                    Store(byte, Step::kStatus);
                }
                break;
            case Step::kStatus:
                Status(byte);
                break;
            case Step::kType:
                Type(byte);
                break;
            case Step::kBody:
                Body(byte);
                break;
            case Step::kTrailer:
                Trailer(byte);
                break;
        }
    }

    // A further STX is taken as a new packet start.
    void Status(uint8_t byte) {
        if (byte == kStatus) {
            Store(byte, Step::kType);
        } else if (byte != kStx) {
            Hunt();
        }
    }

    // An STX here is skipped and the next byte tested as the type again.
    void Type(uint8_t byte) {
        if (IsCmrType(byte)) {
            Store(byte, Step::kBody);
        } else if (byte != kStx) {
            Hunt();
        }
    }

    // The length, the data and the checksum byte.
    void Body(uint8_t byte) {
        // The first byte to arrive here is the length. It lands at index 3, so the test below
        // already reads it from the packet. A length of 10 ends the body at 4 + 10 + 1 = 15 bytes.
        _packet[_count++] = byte;
        if (_count == kHeaderBytes + _packet[kHeaderBytes - 1] + 1) {
            _step = Step::kTrailer;
        }
    }

    void Trailer(uint8_t byte) {
        // Index of the checksum byte. With a length of 10 it is 14: the sum covers the 13 bytes
        // from status to the last data byte, and the owner gets 14 bytes, from STX on, without
        // checksum and end byte.
        const size_t checked = _count - 1;
        const auto* bytes = reinterpret_cast<const char*>(_packet.data());
        if (byte == kEtx && _owner != nullptr &&
            CUtilChecksum::ChecksumCMR(bytes + 1, static_cast<int>(checked - 1)) == _packet[checked]) {
            _owner->OnCmrGot(bytes, static_cast<unsigned int>(checked));
        }
        // Good or bad, the packet is dropped and its bytes are not searched again for another
        // start.
        Hunt();
    }

    void Store(uint8_t byte, Step next) {
        _packet[_count++] = byte;
        _step = next;
    }

    void Hunt() {
        _count = 0;
        _step = Step::kHunt;
    }

    CParser* _owner;
    Step _step = Step::kHunt;
    size_t _count = 0;
    std::array<uint8_t, kMaxPacket> _packet{};
};

CCmrParser::CCmrParser(CParser* owner) : _framer(std::make_unique<Framer>(owner)) {}

CCmrParser::~CCmrParser() = default;

void CCmrParser::PutData(const char* data, unsigned int length) { _framer->Put(data, length); }
