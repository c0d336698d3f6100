// A deliberate sanitizer report: a data race under ThreadSanitizer, a use
// after free under AddressSanitizer. The test runs start by checking that
// it is reported, by the program itself and by a test that starts it as a
// child (child_report_canary), so a sanitizer or a report check that
// sees nothing cannot pass a run quietly.
#include <thread>

#if defined(__SANITIZE_THREAD__)
#define RX_CANARY_RACES 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define RX_CANARY_RACES 1
#endif
#endif

int main() {
#ifdef RX_CANARY_RACES
    int shared = 0;
    std::thread writer([&shared] { shared = 1; });
    shared = 2;
    writer.join();
    return shared == 0 ? 1 : 0;
#else
    int* const freed = new int(1);
    delete freed;
    return *static_cast<volatile int*>(freed);
#endif
}
