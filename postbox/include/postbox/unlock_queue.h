#pragma once

#include <cstdint>
#include <functional>
#include <string>

// Lock-free byte ring for exactly one producer thread and one consumer thread.
//
// The region (heap block or POSIX shared-memory object) is 64 + size bytes:
// the free-running byte counters in (written only by the producer) and out
// (written only by the consumer) at offsets 0 and 4, 56 reserved bytes, then
// the data area. Byte i of the stream lives at data[i mod size]; size is a
// power of two, so used = in - out even after the counters wrap at 2^32.
//
// The producer publishes its bytes with a release store of in, which the
// consumer's acquire load pairs with; the consumer frees room the same way
// through out. Each side keeps its own counter and the last value it saw of
// the other side's on a cache line of its own, and reloads the other's only
// when that value says there is not enough: the shared control words are
// written once per call and read only when the ring looks full or empty.
class UnlockQueue {
public:
    // Where MmapShm places the region; any mode other than these two opens
    // an existing shared-memory object.
    enum Placement { PLACE_HEAP = 0, PLACE_SHM_CREATE = 1, PLACE_SHM_OPEN = 2 };

    // A request of 0 or less gives size 0; any other is rounded up to a
    // power of two. Nothing is reserved until MmapShm.
    explicit UnlockQueue(int requestedSize);
    virtual ~UnlockQueue();
    UnlockQueue(const UnlockQueue&) = delete;
    UnlockQueue& operator=(const UnlockQueue&) = delete;

    // Reserves the region on the heap (mode 0) or maps the shared-memory
    // object `name` (see Placement), then empties the ring. 1 on success,
    // -1 on failure.
    int MmapShm(const char* name, int mode);
    // Opens (or, in PLACE_SHM_CREATE, creates with mode 0600) the object,
    // sizes it and maps it shared. 0 on success; -1 after printing the
    // system error of the failed step on standard error.
    int MmapIpcShm();
    // Points at the region and sets both counters to 0.
    bool Initialize();

    // Producer: writes as many of the n bytes as there is room for.
    unsigned int Put(const unsigned char* src, unsigned int n);
    // Producer: writes all n bytes, or nothing when they do not fit; returns
    // n or 0. A reader of framed messages never sees a part of one.
    unsigned int PutWhole(const unsigned char* src, unsigned int n);
    // Consumer: reads up to n bytes.
    unsigned int Get(unsigned char* dst, unsigned int n);
    // Consumer: copies up to n bytes from the front and leaves them there.
    unsigned int Peek(unsigned char* dst, unsigned int n);

    unsigned int GetSize() const { return size_; }
    void SetCallback(std::function<void(void*)> callback) { callback_ = std::move(callback); }
    const std::function<void(void*)>& GetCallback() const { return callback_; }

private:
    struct ControlWords;

    void Release();
    // Producer's free bytes, reloading out only when the last seen value
    // leaves fewer than `wanted`.
    unsigned int Room(unsigned int wanted);
    // Consumer's readable bytes, reloading in likewise.
    unsigned int Filled(unsigned int wanted);
    void Commit(const unsigned char* src, unsigned int n);

    // What one side of the ring keeps to itself.
    struct alignas(64) SideView {
        uint32_t own = 0;   // this side's counter as it last stored it
        uint32_t seen = 0;  // the other side's counter as last loaded
    };

    unsigned char* region_ = nullptr;
    unsigned char* data_ = nullptr;
    uint32_t regionLen_ = 0;
    uint32_t size_ = 0;
    std::function<void(void*)> callback_;
    std::string name_;
    int mode_ = PLACE_HEAP;
    ControlWords* control_ = nullptr;

    SideView producer_;  // own: in, seen: out
    SideView consumer_;  // own: out, seen: in
};
