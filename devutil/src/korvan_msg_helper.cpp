/*
 * Builds and recognises binary frames made of a 16-byte header, a payload and a CRC over both.
 * Pack writes one whole frame into a string. Parse collects input in held_, however it is split,
 * and delivers at most one frame per call. The payload it returns points into held_ and is valid
 * only until the next Parse. Since several frames may be waiting, call it again without data until
 * it returns 0.
 */
#include "devutil/korvan_msg_helper.h"

#include <bit>
#include <cstring>

#include "devutil/bits_crc.h"

static_assert(std::endian::native == std::endian::little, "frames are laid out in host byte order");

namespace {

constexpr unsigned char kSync[] = {0xAA, 0x44, 0xCC};
constexpr size_t kInitialCapacity = 4096;

}  // namespace

CKorvanMsgHelper::CKorvanMsgHelper() { held_.reserve(kInitialCapacity); }

uint32_t CKorvanMsgHelper::Crc32(const unsigned char* data, int length) { return gnss::crc32(data, length); }

bool CKorvanMsgHelper::Pack(const char* payload, unsigned length, unsigned short msgId, unsigned short logType,
                            std::string& out) {
    // Zero fill means that a null payload with a non-zero length gives a frame of zeros. payload
    // must not point into out, which is overwritten here.
    out.assign(length + kHeaderSize + kCrcSize, '\0');
    KorvanHdr_t header{};
    std::memcpy(header.sync, kSync, sizeof kSync);
    header.HdrLen = kHeaderSize;
    header.MsgId = msgId;
    header.LogType = logType;
    // The field has 16 bits, so length must not exceed 65535.
    header.DataLen = static_cast<uint16_t>(length);
    std::memcpy(out.data(), &header, sizeof header);
    if (payload != nullptr && length != 0) {
        std::memcpy(out.data() + kHeaderSize, payload, length);
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(out.data());
    const uint32_t crc = Crc32(bytes, static_cast<int>(kHeaderSize + length));
    std::memcpy(out.data() + kHeaderSize + length, &crc, sizeof crc);
    return true;
}

bool CKorvanMsgHelper::Pack(const char* payload, unsigned length, unsigned short msgId, std::string& out) {
    return Pack(payload, length, msgId, 0, out);
}

int CKorvanMsgHelper::Parse(const char* data, unsigned length, unsigned short& msgId, const char** payload,
                            unsigned& payloadLength) {
    // Drops the frame delivered last time, which ends the life of its payload pointer.
    DropFront(consumed_);
    consumed_ = 0;
    if (data != nullptr && length != 0) {
        held_.insert(held_.end(), data, data + length);
    }

    const ScanResult scan = Scan();
    if (!scan.found) {
        // No frame can start before scan.at, so those bytes go; the rest waits for more input.
        DropFront(scan.at);
        return 0;
    }
    const uint16_t dataLength = U16At(scan.at + offsetof(KorvanHdr_t, DataLen));
    msgId = U16At(scan.at + offsetof(KorvanHdr_t, MsgId));
    *payload = dataLength != 0 ? reinterpret_cast<const char*>(held_.data() + scan.at + kHeaderSize) : nullptr;
    payloadLength = dataLength;
    // Only noted here, because erasing now would invalidate the payload just returned.
    consumed_ = scan.at + kHeaderSize + dataLength + kCrcSize;
    return 1;
}

CKorvanMsgHelper::ScanResult CKorvanMsgHelper::Scan() const {
    // A start is tried only with a whole header and at least one byte behind
    // it; a header length other than 16 is no frame of ours.
    if (held_.size() <= kHeaderSize) {
        return {false, 0};
    }
    // With 20 bytes held, starts 0 to 3 are tried; if none fits, the last 16 bytes are kept.
    const size_t scanEnd = held_.size() - kHeaderSize;
    for (size_t at = 0; at < scanEnd; ++at) {
        if (!IsSyncAt(at) || held_[at + offsetof(KorvanHdr_t, HdrLen)] != kHeaderSize) {
            continue;
        }
        const size_t crcAt = at + kHeaderSize + U16At(at + offsetof(KorvanHdr_t, DataLen));
        // The frame is still incomplete, so the search stops here and resumes from this start when
        // more bytes arrive.
        if (crcAt + kCrcSize > held_.size()) {
            return {false, at};
        }
        uint32_t crc = 0;
        std::memcpy(&crc, held_.data() + crcAt, sizeof crc);
        // On a mismatch the search moves on by one byte, not by the frame length, so a real frame
        // inside a false one is still found.
        if (crc == Crc32(held_.data() + at, static_cast<int>(crcAt - at))) {
            return {true, at};
        }
    }
    return {false, scanEnd};
}

bool CKorvanMsgHelper::IsSyncAt(size_t at) const { return std::memcmp(held_.data() + at, kSync, sizeof kSync) == 0; }

uint16_t CKorvanMsgHelper::U16At(size_t at) const {
    uint16_t value = 0;
    std::memcpy(&value, held_.data() + at, sizeof value);
    return value;
}

void CKorvanMsgHelper::DropFront(size_t count) {
    held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(std::min(count, held_.size())));
}
