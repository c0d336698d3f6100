/*
 * Sends data to a receiver in numbered blocks with a CRC, at the pace the receiver sets with
 * single control bytes. xmodem_send checks the record's callbacks and runs a Sender, whose loop
 * reads one byte at a time and lets OnByte choose the reaction. Load fetches the next block
 * through next_data, and Send frames the current one through sendframe, so a block can be repeated
 * without reading the source again. When an ACK finds no more data, Finish closes the transfer
 * with EOT.
 */
#include "gnss/xmodem.h"

#include <array>
#include <cstring>

#include "iobase/cutil_checksum.h"
#include "upgrade_log.h"

namespace gnssfw {

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kStx = 0x02;
constexpr char kEot = 0x04;
constexpr char kAck = 0x06;
constexpr char kNak = 0x15;
constexpr char kCrcStart = 'C';

// Outcome of one control byte: keep going, the file is done, or a failure
// code (negative).
constexpr int kGoOn = 1;
constexpr int kFileDone = 0;

// One transfer: the block in hand and the counters that end it.
class Sender {
public:
    explicit Sender(_xmodem_data& record) : record_(record), tunables_(record.tunables) {}

    int Run() {
        // The first block is loaded before any byte is read, so each repeated 'C' resends it from
        // memory. Block number 0 means that nothing was sent yet; OnNak and OnAck depend on that.
        loaded_ = Load();
        record_.block = 0;
        auto lastByte = Clock::now();
        for (;;) {
            char byte = 0;
            // A zero byte counts as no byte, so a line that delivers zeros does not restart the
            // silence clock.
            if (record_.read(&record_, &byte, 1, tunables_.readTimeoutMs) <= 0 || byte == 0) {
                if (Clock::now() - lastByte > tunables_.silenceLimit) {
                    UPG_LOGE("xmodem: no byte from the receiver for %lld ms",
                             static_cast<long long>(tunables_.silenceLimit.count()));
                    return XMODEM_SILENT;
                }
                continue;
            }
            lastByte = Clock::now();
            const int step = OnByte(byte);
            if (step == kFileDone) {
                return Finish();
            }
            if (step < 0) {
                return step;
            }
        }
    }

private:
    int OnByte(char byte) {
        switch (byte) {
            case kCrcStart:
                return OnStart();
            case kNak:
                return OnNak();
            case kAck:
                return OnAck();
            default:
                return OnStray();
        }
    }

    // The receiver asks for the first block; once it acknowledged one, a
    // late 'C' must not send later data as block 1.
    int OnStart() {
        if (acknowledged_) {
            return OnStray();
        }
        record_.block = 1;
        Send();
        return kGoOn;
    }

    int OnNak() {
        if (record_.block == 0) {
            return kGoOn;
        }
        // The count rises before the comparison: with a limit of 10, the tenth NAK still gets a
        // resend and the eleventh ends the transfer. OnAck clears the count when it moves to a new
        // block.
        if (++naks_ > tunables_.maxNaks) {
            UPG_LOGE("xmodem: block %d refused more than %d times", record_.block, tunables_.maxNaks);
            return XMODEM_TOO_MANY_NAKS;
        }
        Send();
        return kGoOn;
    }

    // An ACK before any block was sent acknowledges nothing: taking it would
    // skip the first block of the file.
    int OnAck() {
        if (record_.block == 0) {
            return OnStray();
        }
        acknowledged_ = true;
        // A short block was the last one. If the data fills its last block exactly, no block is
        // short, and the Load below ends the file by returning nothing.
        if (loaded_ < kXmodemBlockBytes) {
            return kFileDone;
        }
        loaded_ = Load();
        if (loaded_ <= 0) {
            return kFileDone;
        }
        ++record_.block;
        naks_ = 0;
        strays_ = 0;
        Send();
        return kGoOn;
    }

    int OnStray() {
        if (++strays_ > tunables_.maxStrayBytes) {
            UPG_LOGE("xmodem: more than %d unexpected bytes since the last acknowledged block",
                     tunables_.maxStrayBytes);
            return XMODEM_STRAY_BYTES;
        }
        return kGoOn;
    }

    // EOT until the receiver acknowledges it; a NAK asks for it again.
    int Finish() {
        // The deadline is fixed at the first EOT; a NAK repeats the EOT but gains no extra time,
        // and other bytes are ignored.
        const auto deadline = Clock::now() + tunables_.eotLimit;
        record_.write(&record_, &kEot, 1);
        while (Clock::now() < deadline) {
            char byte = 0;
            if (record_.read(&record_, &byte, 1, tunables_.eotReadTimeoutMs) <= 0) {
                continue;
            }
            if (byte == kAck) {
                return XMODEM_OK;
            }
            if (byte == kNak) {
                record_.write(&record_, &kEot, 1);
            }
        }
        UPG_LOGE("xmodem: end of transfer not acknowledged within %lld ms",
                 static_cast<long long>(tunables_.eotLimit.count()));
        return XMODEM_SILENT;
    }

    int Load() { return record_.next_data(&record_, block_.data(), kXmodemBlockBytes); }

    // Write results are not looked at: a lost frame shows up as the
    // receiver's NAK or silence.
    void Send() { sendframe(&record_, block_.data(), loaded_, record_.block); }

    _xmodem_data& record_;
    const XmodemTunables& tunables_;
    std::array<char, kXmodemBlockBytes> block_{};
    int loaded_ = 0;
    int naks_ = 0;
    int strays_ = 0;
    bool acknowledged_ = false;
};

}  // namespace

int xmodem_send(_xmodem_data* record, int /*size*/) {
    if (record == nullptr || record->read == nullptr || record->write == nullptr || record->next_data == nullptr) {
        return -1;
    }
    return Sender(*record).Run();
}

int sendframe(_xmodem_data* record, const char* data, int count, int block) {
    std::array<char, kXmodemFrameBytes> frame{};
    // The number wraps at one byte: block 256 goes out as 0x00 with the complement 0xFF, block 257
    // as 0x01 with 0xFE.
    const auto number = static_cast<unsigned char>(block);
    frame[0] = kStx;
    frame[1] = static_cast<char>(number);
    frame[2] = static_cast<char>(0xFF - number);
    char* body = frame.data() + 3;
    // The count is clamped, so the copy cannot overrun the frame, and data is not read when the
    // count is zero or negative.
    const int valid = count < 0 ? 0 : (count > kXmodemBlockBytes ? kXmodemBlockBytes : count);
    if (valid > 0) {
        std::memcpy(body, data, static_cast<size_t>(valid));
    }
    std::memset(body + valid, kXmodemPad, static_cast<size_t>(kXmodemBlockBytes - valid));
    // The CRC covers the whole body with its padding but not the three header bytes, and goes out
    // high byte first.
    const uint16_t crc = crc16_ccitt(body, kXmodemBlockBytes);
    frame[3 + kXmodemBlockBytes] = static_cast<char>(crc >> 8);
    frame[4 + kXmodemBlockBytes] = static_cast<char>(crc & 0xFF);
    return record->write(record, frame.data(), kXmodemFrameBytes);
}

uint16_t crc16_ccitt(const char* data, int length) {
    return static_cast<uint16_t>(CUtilChecksum::Crc16(reinterpret_cast<const unsigned char*>(data), length));
}

}  // namespace gnssfw
