#include "postbox/postbox.h"

#include <array>
#include <atomic>
#include <bit>
#include <cstring>
#include <memory>
#include <mutex>

#include "logging/logger_helper.h"
#include "postbox/unlock_queue.h"

static_assert(std::endian::native == std::endian::little, "the message header is little-endian");

namespace {

constexpr int kRingRequestSize = 0xA00000;

bool ValidId(int id) { return id >= 0 && id < POSTBOX_ID_COUNT; }

// The rings by [sender][receiver]. A ring is published once and lives until
// the process ends, so senders and receivers read the matrix without a lock;
// the lock only keeps two creators of one pair apart.
class RingMatrix {
public:
    UnlockQueue* Find(int sender, int receiver) const {
        if (!ValidId(sender) || !ValidId(receiver)) {
            return nullptr;
        }
        return rings_[sender][receiver].load(std::memory_order_acquire);
    }

    int Create(int sender, int receiver, std::function<void(void*)> callback) {
        if (!ValidId(sender) || !ValidId(receiver)) {
            return -1;
        }
        std::lock_guard lock(createMutex_);
        auto& slot = rings_[sender][receiver];
        if (slot.load(std::memory_order_relaxed) != nullptr) {
            return 0;
        }
        auto ring = std::make_unique<UnlockQueue>(kRingRequestSize);
        if (ring->MmapShm("mem1", UnlockQueue::PLACE_HEAP) != 1) {
            RTK_LOGE("postbox ring %d->%d: no memory for %u bytes", sender, receiver, ring->GetSize());
            return -1;
        }
        ring->SetCallback(std::move(callback));
        slot.store(ring.release(), std::memory_order_release);
        return 0;
    }

private:
    std::mutex createMutex_;
    std::array<std::array<std::atomic<UnlockQueue*>, POSTBOX_ID_COUNT>, POSTBOX_ID_COUNT> rings_{};
};

// Constant-initialised: usable from other libraries' start-up code.
constinit RingMatrix gPidSpscQueueArr;

// Hands every waiting message of one ring to its callback, taking each
// message in one read. Messages go in whole, so a header that arrived always
// has its payload behind it.
void DrainRing(UnlockQueue& ring, unsigned char* buffer) {
    tagPostboxMsgHeader header;
    while (ring.Peek(buffer, POSTBOX_HEADER_LEN) == POSTBOX_HEADER_LEN) {
        std::memcpy(&header, buffer, sizeof header);
        const unsigned int totalLen = POSTBOX_HEADER_LEN + header.usPayloadLen;
        if (ring.Get(buffer, totalLen) != totalLen) {
            return;
        }
        ring.GetCallback()(buffer);
    }
}

}  // namespace

int createSpscQueue(int sender, int receiver, std::function<void(void*)> callback) {
    return gPidSpscQueueArr.Create(sender, receiver, std::move(callback));
}

int sendMessage(const int& sender, const int& receiver, const int& type, const int& totalLen, unsigned char* msg) {
    UnlockQueue* ring = gPidSpscQueueArr.Find(sender, receiver);
    if (ring == nullptr) {
        return 0;
    }
    if (msg == nullptr || totalLen < POSTBOX_HEADER_LEN || totalLen > POSTBOX_MAX_MSG_LEN) {
        RTK_LOGE("postbox message %d->%d of type %d refused: length %d", sender, receiver, type, totalLen);
        return 0;
    }
    const tagPostboxMsgHeader header{POSTBOX_MSG_MAGIC, static_cast<uint16_t>(sender), static_cast<uint16_t>(receiver),
                                     static_cast<uint16_t>(type), static_cast<uint16_t>(totalLen - POSTBOX_HEADER_LEN)};
    std::memcpy(msg, &header, sizeof header);
    return static_cast<int>(ring->PutWhole(msg, static_cast<unsigned int>(totalLen)));
}

int sendMessage(const int& sender, const int& receiver, const int& type, const int& totalLen,
                tagPostboxMsgHeader* msg) {
    return sendMessage(sender, receiver, type, totalLen, reinterpret_cast<unsigned char*>(msg));
}

void dispatchMsg(const int& receiver) {
    if (!ValidId(receiver)) {
        return;
    }
    alignas(tagPostboxMsgHeader) unsigned char buffer[POSTBOX_MAX_MSG_LEN];
    for (int sender = 0; sender < POSTBOX_ID_COUNT; ++sender) {
        UnlockQueue* ring = gPidSpscQueueArr.Find(sender, receiver);
        if (ring != nullptr && ring->GetCallback()) {
            DrainRing(*ring, buffer);
        }
    }
}
