/*
 * Thin wrappers over the Linux calls that name a thread and tell its id.
 */
#include "worker_thread.h"

#include <pthread.h>
#include <unistd.h>

namespace aht {

void NameThread(std::thread& thread, const std::string& name) { pthread_setname_np(thread.native_handle(), name.c_str()); }

long KernelThreadId() { return static_cast<long>(gettid()); }

}  // namespace aht
