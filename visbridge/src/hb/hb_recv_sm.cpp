/*
 * Turns arbitrary chunks of a byte stream into whole frames. Parse appends the new bytes, scans
 * the buffer from its start, copies out the complete frames and lets Consume move the unparsed
 * tail to the front for the next call.
 */
#include "hb/hb_recv_sm.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "hb/hb_frame_view.h"

namespace vc {

namespace {

constexpr std::array<unsigned char, 4> kMagicBytes{0xCC, 0xEF, 0xCD, 0xAB};
constexpr size_t kHead = VC_HB_FRAME_HEAD_LEN;

}  // namespace

CHbRecvSm::CHbRecvSm() : created_(std::chrono::steady_clock::now()) {}

void CHbRecvSm::Append(const unsigned char* bytes, size_t length) {
    if (used_ + length > buffer_.size()) {
        buffer_.resize(used_ + length);
    }
    std::memcpy(buffer_.data() + used_, bytes, length);
    used_ += length;
}

void CHbRecvSm::Consume(size_t count) {
    std::memmove(buffer_.data(), buffer_.data() + count, used_ - count);
    used_ -= count;
}

CHbRecvSm::ParseResult CHbRecvSm::Parse(const unsigned char* bytes, size_t length, std::vector<std::string>& frames) {
    if (bytes != nullptr && length > 0) {
        Append(bytes, length);
    }
    // Taken after Append, whose resize may move the storage.
    const unsigned char* data = buffer_.data();
    size_t pos = 0;
    while (used_ - pos >= kHead) {
        const size_t at =
            static_cast<size_t>(std::search(data + pos, data + used_, kMagicBytes.begin(), kMagicBytes.end()) - data);
        if (at == used_) {
            // Of 20 bytes without a magic, the last 11 stay.
            pos = used_ - (kHead - 1);  // the tail may hold the start of a magic
            break;
        }
        if (used_ - at < kHead) {
            pos = at;
            break;
        }
        const uint32_t rest = ReadLe32(data + at + 8);
        // Checked before waiting for the body, so an announced length cannot make the buffer grow
        // past the limit; frames already cut in this call stay in `frames`.
        if (rest > kMaxFrameRest) {
            refusedLength_ = rest;
            used_ = 0;
            return ParseResult::FrameTooLong;
        }
        if (used_ - at - kHead < rest) {
            pos = at;
            break;
        }
        frames.emplace_back(reinterpret_cast<const char*>(data + at), kHead + rest);
        pos = at + kHead + rest;
    }
    Consume(pos);
    return ParseResult::Ok;
}

}  // namespace vc
