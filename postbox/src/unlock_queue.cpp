/*
 * Implements a single-producer, single-consumer byte ring over a heap block or a shared mapping.
 * MmapShm must succeed before a transfer call, since it reserves the region and has Initialize set
 * the pointers and counters. Writers go through Room and then Commit, readers through Filled
 * inside Peek, and Get adds the release of what Peek copied. The two counters in the region are
 * the only control state both sides touch.
 */
#include "postbox/unlock_queue.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdio>
#include <cstring>
#include <new>

struct UnlockQueue::ControlWords {
    std::atomic<uint32_t> in{0};
    std::atomic<uint32_t> out{0};
    unsigned char reserved[56];
};
// Counters shared with another process must be plain lock-free words.
static_assert(std::atomic<uint32_t>::is_always_lock_free);

namespace {

constexpr std::align_val_t kRegionAlign{64};

uint32_t RoundedSize(int requestedSize) {
    return requestedSize <= 0 ? 0 : std::bit_ceil(static_cast<uint32_t>(requestedSize));
}

}  // namespace

UnlockQueue::UnlockQueue(int requestedSize) : size_(RoundedSize(requestedSize)) {}

UnlockQueue::~UnlockQueue() { Release(); }

void UnlockQueue::Release() {
    if (region_ == nullptr) {
        return;
    }
    if (mode_ == PLACE_HEAP) {
        ::operator delete[](region_, kRegionAlign);
    } else {
        ::munmap(region_, regionLen_);
    }
    region_ = data_ = nullptr;
    control_ = nullptr;
}

int UnlockQueue::MmapShm(const char* name, int mode) {
    // Runs before regionLen_ and mode_ change, because Release needs the old values to free the
    // old region the right way.
    Release();
    regionLen_ = size_ + sizeof(ControlWords);
    name_ = name != nullptr ? name : "";
    mode_ = mode;
    if (mode_ == PLACE_HEAP) {
        region_ = static_cast<unsigned char*>(::operator new[](regionLen_, kRegionAlign, std::nothrow));
        if (region_ == nullptr) {
            return -1;
        }
    } else if (MmapIpcShm() != 0) {
        return -1;
    }
    Initialize();
    return 1;
}

int UnlockQueue::MmapIpcShm() {
    const int flags = mode_ == PLACE_SHM_CREATE ? O_CREAT | O_RDWR : O_RDWR;
    const int fd = ::shm_open(name_.c_str(), flags, 0600);
    if (fd < 0) {
        std::perror("shm_open");
        return -1;
    }
    if (::ftruncate(fd, regionLen_) != 0) {
        // Printed before close, which may itself change errno.
        std::perror("ftruncate");
        ::close(fd);
        return -1;
    }
    void* mapped = ::mmap(nullptr, regionLen_, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mapped == MAP_FAILED) {
        std::perror("mmap");
        ::close(fd);
        return -1;
    }
    // The mapping stays valid once the descriptor is closed, so only region_ has to be kept.
    if (::close(fd) != 0) {
        std::perror("close");
        ::munmap(mapped, regionLen_);
        return -1;
    }
    region_ = static_cast<unsigned char*>(mapped);
    return 0;
}

bool UnlockQueue::Initialize() {
    static_assert(sizeof(ControlWords) == 64);
    control_ = new (region_) ControlWords;
    data_ = region_ + sizeof(ControlWords);
    producer_ = {};
    consumer_ = {};
    return true;
}

unsigned int UnlockQueue::Room(unsigned int wanted) {
    // Unsigned subtraction survives the wrap: own 2 and seen 0xFFFFFFFE give 4 bytes in use. A
    // stale seen can only understate the free room, so acting on it never overwrites unread bytes.
    if (size_ - (producer_.own - producer_.seen) < wanted) {
        // Acquire: the consumer has finished reading the bytes it released.
        producer_.seen = control_->out.load(std::memory_order_acquire);
    }
    return size_ - (producer_.own - producer_.seen);
}

unsigned int UnlockQueue::Filled(unsigned int wanted) {
    if (consumer_.seen - consumer_.own < wanted) {
        // Acquire: the producer's bytes are visible before its new in.
        consumer_.seen = control_->in.load(std::memory_order_acquire);
    }
    return consumer_.seen - consumer_.own;
}

// The caller must have checked that n bytes are free. With size 8, own 13 and n 5, the offset is
// 5: three bytes go to 5..7 and two to 0..1.
void UnlockQueue::Commit(const unsigned char* src, unsigned int n) {
    const uint32_t offset = producer_.own & (size_ - 1);
    const uint32_t first = std::min(n, size_ - offset);
    std::memcpy(data_ + offset, src, first);
    if (n > first) {
        std::memcpy(data_, src + first, n - first);
    }
    producer_.own += n;
    control_->in.store(producer_.own, std::memory_order_release);
}

unsigned int UnlockQueue::Put(const unsigned char* src, unsigned int n) {
    n = std::min(n, Room(n));
    Commit(src, n);
    return n;
}

unsigned int UnlockQueue::PutWhole(const unsigned char* src, unsigned int n) {
    if (Room(n) < n) {
        return 0;
    }
    Commit(src, n);
    return n;
}

// Leaves out untouched, so the producer cannot reuse these bytes until Get releases them.
unsigned int UnlockQueue::Peek(unsigned char* dst, unsigned int n) {
    n = std::min(n, Filled(n));
    const uint32_t offset = consumer_.own & (size_ - 1);
    const uint32_t first = std::min(n, size_ - offset);
    std::memcpy(dst, data_ + offset, first);
    if (n > first) {
        std::memcpy(dst + first, data_, n - first);
    }
    return n;
}

unsigned int UnlockQueue::Get(unsigned char* dst, unsigned int n) {
    n = Peek(dst, n);
    consumer_.own += n;
    // Stored after the copy, since the producer may overwrite the bytes as soon as it sees the new
    // out.
    control_->out.store(consumer_.own, std::memory_order_release);
    return n;
}
