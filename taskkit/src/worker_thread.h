#pragma once

#include <string>
#include <thread>

namespace aht {

// Names a thread for ps/top and debuggers. The system refuses names of 16
// characters or more; the thread then keeps the name it inherited.
void NameThread(std::thread& thread, const std::string& name);

// The kernel's id of the calling thread, as the log lines show it.
long KernelThreadId();

}  // namespace aht
