// Feeds the maker's frame parser arbitrary stream bytes in reads of
// arbitrary sizes. Every returned frame must lie inside the bytes held, must
// pack back to a frame that parses to the same message, and the helper must
// never hold more than one frame's worth between reads.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "devutil/korvan_msg_helper.h"

namespace {

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

void CheckRoundTrip(unsigned short msgId, const char* payload, unsigned length) {
    std::string frame;
    CKorvanMsgHelper::Pack(payload, length, msgId, frame);
    CKorvanMsgHelper again;
    unsigned short id = 0;
    const char* data = nullptr;
    unsigned size = 0;
    Check(again.Parse(frame.data(), static_cast<unsigned>(frame.size()), id, &data, size) == 1);
    Check(id == msgId && size == length && (length == 0 || std::memcmp(data, payload, length) == 0));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    // The first byte sets the read size (1-256 bytes).
    const size_t readSize = static_cast<size_t>(data[0]) + 1;
    const char* stream = reinterpret_cast<const char*>(data + 1);
    size_t left = size - 1;

    CKorvanMsgHelper helper;
    while (left > 0) {
        const auto chunk = static_cast<unsigned>(left < readSize ? left : readSize);
        const char* next = stream;
        unsigned nextLength = chunk;
        unsigned short msgId = 0;
        const char* payload = nullptr;
        unsigned length = 0;
        while (helper.Parse(next, nextLength, msgId, &payload, length) == 1) {
            Check(length <= CKorvanMsgHelper::kMaxPayload && (length == 0) == (payload == nullptr));
            Check(length + CKorvanMsgHelper::kHeaderSize + CKorvanMsgHelper::kCrcSize <= helper.Buffered());
            CheckRoundTrip(msgId, payload, length);
            next = nullptr;
            nextLength = 0;
        }
        Check(helper.Buffered() <= CKorvanMsgHelper::kMaxFrameSize);
        stream += chunk;
        left -= chunk;
    }
    return 0;
}
