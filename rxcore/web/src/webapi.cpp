/*
 * Shares fixed-size records between processes through one shared memory object with a mutex and a
 * condition inside it. webapi_init creates or attaches the object and counts the attachment.
 * webapi_update copies a record in, sets its kind's bit in flags and wakes the waiters;
 * webapi_wait reports the bits, and webapi_read copies a record out and clears its bit.
 * webapi_destroy undoes the attachment, and the one that brings the count to zero removes the
 * object. Between the two, calls find the mapping through g_block, which is null while detached.
 */
#include "web/webapi.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>

#include "web/dbglog.h"
#include "webapi_block.h"

namespace {

constexpr unsigned kInfoLevel = 3;
constexpr unsigned kFailureLevel = 4;
constexpr size_t kNameSize = 64;
constexpr auto kCreatorWait = std::chrono::seconds(1);

// Where each kind's record lives in the block.
struct KindSlot {
    unsigned kind;
    size_t offset;
    size_t size;
};

// The kind doubles as its bit in flags. WEBAPI_EVENT has size 0: it carries no record, so updating
// it sets the bit and copies nothing.
constexpr KindSlot kSlots[] = {
    {WEBAPI_POSINFO, offsetof(rtksys_t, pos), sizeof(posinfo_tag)},
    {WEBAPI_SVINFO, offsetof(rtksys_t, sv), sizeof(svinfo_tag)},
    {WEBAPI_DEVINFO, offsetof(rtksys_t, dev), sizeof(devinfo_tag)},
    {WEBAPI_BTINFO, offsetof(rtksys_t, bt), sizeof(btconfig_tag)},
    {WEBAPI_WIFIINFO, offsetof(rtksys_t, wifi), sizeof(wificfg_tag)},
    {WEBAPI_RADIOCFG, offsetof(rtksys_t, radioCfg), sizeof(rtksys_t::radioCfg)},
    {WEBAPI_EVENT, 0, 0},
};

const KindSlot* FindSlot(unsigned kind) {
    for (const KindSlot& slot : kSlots) {
        if (slot.kind == kind) {
            return &slot;
        }
    }
    return nullptr;
}

char g_name[kNameSize] = "/rtkmem";
int g_fd = -1;
std::atomic<rtksys_t*> g_block{nullptr};

uint8_t* RecordOf(rtksys_t* block, const KindSlot& slot) { return reinterpret_cast<uint8_t*>(block) + slot.offset; }

// A dead previous owner is logged and the mutex made consistent.
bool RecoverIfOwnerDied(rtksys_t* block, int result) {
    if (result != EOWNERDEAD) {
        return false;
    }
    // EOWNERDEAD still grants the lock. Unlocking without this call would leave the mutex unusable
    // for every process from then on.
    pthread_mutex_consistent(&block->mutex);
    dbgPrint(kInfoLevel, nullptr, "recovering webapi...");
    return true;
}

// Holds the block's mutex for a scope.
class BlockLock {
public:
    explicit BlockLock(rtksys_t* block) : block_(block) {
        ownerDied_ = RecoverIfOwnerDied(block_, pthread_mutex_lock(&block_->mutex));
    }
    ~BlockLock() { pthread_mutex_unlock(&block_->mutex); }
    BlockLock(const BlockLock&) = delete;
    BlockLock& operator=(const BlockLock&) = delete;

    bool OwnerDied() const { return ownerDied_; }

private:
    rtksys_t* block_;
    bool ownerDied_ = false;
};

// Another user's object, or one others may read, would let them see or
// forge what the receiver publishes.
bool OwnedByUsAlone(int fd) {
    struct stat st {};
    return fstat(fd, &st) == 0 && st.st_uid == geteuid() && (st.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

// Opens the object; sets `creator` when this call created it. -1 on failure.
int OpenObject(bool& creator) {
    // O_EXCL lets exactly one process succeed in creating the object, so two starting together
    // cannot both initialise it.
    int fd = shm_open(g_name, O_CREAT | O_EXCL | O_RDWR, 0600);
    creator = fd >= 0;
    if (fd < 0 && errno == EEXIST) {
        fd = shm_open(g_name, O_RDWR, 0);
        if (fd >= 0 && !OwnedByUsAlone(fd)) {
            dbgPrint(kFailureLevel, nullptr, "webapi: %s is not this user's alone, not attached.", g_name);
            close(fd);
            return -1;
        }
    }
    if (fd < 0) {
        std::perror("shm_open");
    }
    return fd;
}

void InitialiseBlock(rtksys_t* block) {
    // This also clears `initialised`, which must stay different from kWebApiReady until the mutex
    // and condition exist.
    std::memset(block, 0, sizeof *block);
    pthread_mutexattr_t mutexAttr;
    pthread_mutexattr_init(&mutexAttr);
    pthread_mutexattr_setpshared(&mutexAttr, PTHREAD_PROCESS_SHARED);
    // Robust means that a process dying with the lock held gives the next locker EOWNERDEAD
    // instead of a wait without end.
    pthread_mutexattr_setrobust(&mutexAttr, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(&block->mutex, &mutexAttr);
    pthread_mutexattr_destroy(&mutexAttr);
    pthread_condattr_t condAttr;
    pthread_condattr_init(&condAttr);
    pthread_condattr_setpshared(&condAttr, PTHREAD_PROCESS_SHARED);
    // The clock has to match the one read in OneSecondFromNow, since pthread_cond_timedwait
    // compares an absolute time. Monotonic time is also unaffected by changes to the wall clock.
    pthread_condattr_setclock(&condAttr, CLOCK_MONOTONIC);
    pthread_cond_init(&block->cond, &condAttr);
    pthread_condattr_destroy(&condAttr);
    // The release store pairs with the acquire load in WaitForCreator: a process that sees the
    // ready value also sees the finished mutex and condition.
    std::atomic_ref(block->initialised).store(kWebApiReady, std::memory_order_release);
}

// An attacher that came in while the creator was still setting up waits
// for it, then goes on regardless.
void WaitForCreator(rtksys_t* block) {
    const auto deadline = std::chrono::steady_clock::now() + kCreatorWait;
    while (std::atomic_ref(block->initialised).load(std::memory_order_acquire) != kWebApiReady &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

timespec OneSecondFromNow() {
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += 1;
    return deadline;
}

}  // namespace

// At most 63 characters fit beside the terminating zero. webapi_destroy unlinks by the current
// name, so the name should not change while a block is attached.
int webapi_set_name(const char* name) {
    if (!name || std::strlen(name) >= kNameSize) {
        return -1;
    }
    std::snprintf(g_name, sizeof g_name, "%s", name);
    return 0;
}

int webapi_init() {
    // A repeated call in the same process adds no second attachment, so a single webapi_destroy
    // balances any number of calls.
    if (g_block) {
        return 0;
    }
    bool creator = false;
    const int fd = OpenObject(creator);
    if (fd < 0) {
        return -1;
    }
    // A new object has length 0 and must be sized before its pages can be touched. For an object
    // that already has this size the call changes nothing.
    if (ftruncate(fd, sizeof(rtksys_t)) != 0) {
        std::perror("ftruncate");
        close(fd);
        return -1;
    }
    void* mapped = mmap(nullptr, sizeof(rtksys_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mapped == MAP_FAILED) {
        std::perror("mmap");
        close(fd);
        shm_unlink(g_name);
        return -1;
    }
    auto* block = static_cast<rtksys_t*>(mapped);
    if (creator) {
        InitialiseBlock(block);
    } else {
        WaitForCreator(block);
    }
    int count = 0;
    {
        const BlockLock lock(block);
        // A process that died attached leaves its count; this one takes its place.
        if (!lock.OwnerDied()) {
            // The dead owner is noticed when it died holding the mutex. With a count of 2 and one
            // such process gone, this attachment leaves the count at 2.
            ++block->attachCount;
        }
        count = block->attachCount;
    }
    dbgPrint(kInfoLevel, nullptr, "webapi init: %d.", count);
    g_fd = fd;
    g_block = block;
    return 0;
}

int webapi_update(unsigned kind, const void* rec, int len) {
    rtksys_t* block = g_block;
    if (!block || !rec || len < 1) {
        return 0;
    }
    const KindSlot* slot = FindSlot(kind);
    // A longer record is accepted, but just the slot's size is copied. An unknown kind has no
    // slot: it stores nothing and sets no bit, yet still wakes the waiters below.
    if (slot && static_cast<size_t>(len) < slot->size) {
        return -1;
    }
    const BlockLock lock(block);
    if (slot) {
        std::memcpy(RecordOf(block, *slot), rec, slot->size);
        block->flags |= kind;
    }
    pthread_cond_broadcast(&block->cond);
    return 0;
}

int webapi_read(unsigned kind, void* out, int len) {
    rtksys_t* block = g_block;
    if (!block) {
        return -1;
    }
    const KindSlot* slot = FindSlot(kind);
    // Without an output buffer the call acts as an acknowledgement: the kind's bit is cleared and
    // nothing is copied.
    const bool copy = out && len > 0;
    if (!slot) {
        return 0;
    }
    if (copy && static_cast<size_t>(len) < slot->size) {
        return -1;
    }
    const BlockLock lock(block);
    if (copy) {
        std::memcpy(out, RecordOf(block, *slot), slot->size);
    }
    // An event has no data to ask for, so a null `out` leaves its bit set and a non-null one
    // clears it.
    if (kind != WEBAPI_EVENT || out) {
        block->flags &= ~static_cast<uint64_t>(kind);
    }
    return 0;
}

uint64_t webapi_wait() {
    rtksys_t* block = g_block;
    if (!block) {
        return 0;
    }
    const timespec deadline = OneSecondFromNow();
    const BlockLock lock(block);
    // There is no loop around the wait, so a spurious wake-up returns the flags as they stand,
    // possibly 0. Bits are not cleared here; that is left to webapi_read. A time-out gives 0 even
    // when bits are set.
    const int result = pthread_cond_timedwait(&block->cond, &block->mutex, &deadline);
    // The wait locks the mutex again before returning, so it too can report a dead owner.
    RecoverIfOwnerDied(block, result);
    return result == ETIMEDOUT ? 0 : block->flags;
}

int webapi_destroy() {
    // Taking the pointer out atomically makes a second call find null and return without lowering
    // the count twice.
    rtksys_t* block = g_block.exchange(nullptr);
    if (!block) {
        return 0;
    }
    int count = 0;
    {
        const BlockLock lock(block);
        count = --block->attachCount;
    }
    // The lock's scope has ended by now, as a mutex must not be destroyed while held. Both objects
    // live inside the mapping, so munmap has to come after.
    if (count <= 0) {
        pthread_mutex_destroy(&block->mutex);
        pthread_cond_destroy(&block->cond);
        shm_unlink(g_name);
    }
    munmap(block, sizeof(rtksys_t));
    close(g_fd);
    g_fd = -1;
    return 0;
}
