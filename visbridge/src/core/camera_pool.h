#pragma once

namespace vc {

// The process-wide buffer pool of camera messages: five size classes of
// fixed-size chunks (128 B, 1 KiB, 2 KiB, 300 KiB, 7 MiB), each growing by one
// block of a fixed number of chunks, so that a steady stream of frames takes
// no large buffer from the system allocator once warm. A request goes to the
// smallest class that fits, to the next larger ones when that class cannot
// grow, and to the system allocator last. Thread-safe: one mutex per class,
// never two held at once.
class CCameraPool {
public:
    static constexpr int kClassCount = 5;

    CCameraPool() = delete;

    // Never null unless the system allocator fails.
    static void* allocBuf(int size);
    // Gives the buffer back to the class that owns it (or to the system
    // allocator) and nulls the caller's pointer; nothing for null.
    static void freeBuf(void** buffer);
    // Releases memory of the two large classes: with purge, every block of a
    // class none of whose chunks is taken (once until the class is used
    // again), otherwise only the wholly free blocks. Resets their maxima.
    static void Uninit(bool purge);

    // Chunks of a class taken now, and the most taken since the last Uninit.
    static int InUse(int sizeClass);
    static int MaxInUse(int sizeClass);
};

}  // namespace vc
