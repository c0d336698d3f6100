#pragma once

// What the process holds on its heap now, in bytes: the sanitizer
// allocator's own count where AddressSanitizer or ThreadSanitizer runs (its
// blocks' red zones and quarantine aside), else malloc's.

#include <malloc.h>

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define RX_TESTKIT_SANITIZER_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define RX_TESTKIT_SANITIZER_HEAP 1
#endif
#endif

#ifdef RX_TESTKIT_SANITIZER_HEAP
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace testkit {

inline size_t HeapInUse() {
#ifdef RX_TESTKIT_SANITIZER_HEAP
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

}  // namespace testkit
