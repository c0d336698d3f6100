/*
 * Serves buffers from an array of size classes, each with its own pool, mutex and counters. A
 * request walks the classes from small to large until one yields a chunk. A returned buffer
 * carries no record of its class, so freeing asks each pool in turn whether the address is its
 * own. Buffers that no pool claims belong to the system allocator.
 */
#include "core/camera_pool.h"

#include <atomic>
#include <boost/pool/pool.hpp>
#include <cstdlib>
#include <mutex>

#include "common/vc_log.h"

namespace vc {

namespace {

// One size class. boost::pool's free-block release needs an ordered free
// list, so chunks are only ever taken and given back in order.
struct SizeClass {
    // Growth is passed as both the first and the largest block size, which stops the pool from
    // doubling each new block. The last class therefore grows by 28 chunks of 7 MiB, 196 MiB at a
    // time.
    SizeClass(int chunk, int growth)
        : chunkSize(chunk),
          pool(static_cast<size_t>(chunk), static_cast<size_t>(growth), static_cast<size_t>(growth)) {}

    const int chunkSize;
    std::mutex mutex;
    boost::pool<> pool;
    // The counters change only under the mutex; they are atomic because InUse and MaxInUse read
    // them without it.
    std::atomic<int> inUse{0};
    std::atomic<int> maxInUse{0};
    std::atomic<bool> purged{false};
};

// Built when the library is loaded, before any message can exist, and freed
// at process exit after every task object.
SizeClass gClasses[CCameraPool::kClassCount] = {
    {128, 5}, {1024, 5}, {2048, 5}, {307200, 2}, {7340032, 28},
};

// Only the two large classes give memory back.
constexpr int kFirstReleasedClass = 3;

void* TakeChunk(int index, int size) {
    SizeClass& sizeClass = gClasses[index];
    std::lock_guard lock(sizeClass.mutex);
    if (size > sizeClass.chunkSize) {
        return nullptr;
    }
    void* chunk = sizeClass.pool.ordered_malloc();
    if (chunk == nullptr) {
        return nullptr;
    }
    const int inUse = ++sizeClass.inUse;
    // The class may own blocks again, so the next purge must not be skipped.
    sizeClass.purged = false;
    if (inUse > sizeClass.maxInUse) {
        sizeClass.maxInUse = inUse;
        VC_LOGT("pool<%d> max counter=%d", index, inUse);
    }
    return chunk;
}

bool GiveChunkBack(int index, void* chunk) {
    SizeClass& sizeClass = gClasses[index];
    std::lock_guard lock(sizeClass.mutex);
    if (!sizeClass.pool.is_from(chunk)) {
        return false;
    }
    --sizeClass.inUse;
    sizeClass.pool.ordered_free(chunk);
    return true;
}

void ReleaseClass(int index, bool purge) {
    SizeClass& sizeClass = gClasses[index];
    std::lock_guard lock(sizeClass.mutex);
    // purge_memory frees every block, even those with chunks still taken, so it runs only at a
    // count of 0; a purge request on a busy class falls back to freeing the unused blocks.
    if (purge && sizeClass.inUse == 0) {
        if (!sizeClass.purged) {
            const bool freed = sizeClass.pool.purge_memory();
            sizeClass.purged = true;
            VC_LOGD("release pool<%d> purge: ret=%d", index, freed ? 1 : 0);
        }
    } else {
        const bool freed = sizeClass.pool.release_memory();
        VC_LOGD("release pool<%d>: ret=%d, counter=%d", index, freed ? 1 : 0, sizeClass.inUse.load());
    }
    // The next take starts the maximum afresh from the current count: with 3 chunks still held, it
    // becomes 4.
    sizeClass.maxInUse = 0;
}

}  // namespace

void* CCameraPool::allocBuf(int size) {
    for (int index = 0; index < kClassCount; ++index) {
        if (void* chunk = TakeChunk(index, size)) {
            return chunk;
        }
    }
    VC_LOGE("malloc from pool fail, malloc from system. size=%d", size);
    return std::malloc(static_cast<size_t>(size));
}

void CCameraPool::freeBuf(void** buffer) {
    if (buffer == nullptr || *buffer == nullptr) {
        return;
    }
    for (int index = 0; index < kClassCount; ++index) {
        if (GiveChunkBack(index, *buffer)) {
            *buffer = nullptr;
            return;
        }
    }
    VC_LOGE("malloc free %p", *buffer);
    std::free(*buffer);
    *buffer = nullptr;
}

void CCameraPool::Uninit(bool purge) {
    for (int index = kFirstReleasedClass; index < kClassCount; ++index) {
        ReleaseClass(index, purge);
    }
}

int CCameraPool::InUse(int sizeClass) { return gClasses[sizeClass].inUse; }

int CCameraPool::MaxInUse(int sizeClass) { return gClasses[sizeClass].maxInUse; }

}  // namespace vc
