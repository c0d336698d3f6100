// A deliberate sanitizer report: a data race under ThreadSanitizer, a use
// after free under AddressSanitizer. The test runs start by checking that
// a test fails when a process it started through the sandbox launcher makes
// it, and that a report made after its test ended is caught all the same
// (testkit/tests/sanitizer_canary_test.cpp), so a sanitizer or a report
// check that sees nothing cannot pass a run quietly.
//
// sanitizer_canary [--after <pid>]: with --after, the report waits until
// that process (the test) has ended, and two seconds more, so that only a
// sweep that waits for every process the tests started can see it.
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <string_view>
#include <thread>

#if defined(__SANITIZE_THREAD__)
#define RX_CANARY_RACES 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define RX_CANARY_RACES 1
#endif
#endif

namespace {

// A test always ends: at the latest ctest's timeout ends it.
void WaitUntilEnded(pid_t pid) {
    while (kill(pid, 0) == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

int Report() {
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

}  // namespace

int main(int argc, char* argv[]) {
    if (argc == 3 && std::string_view(argv[1]) == "--after") {
        WaitUntilEnded(static_cast<pid_t>(std::atol(argv[2])));
        std::this_thread::sleep_for(std::chrono::seconds(2));
    }
    return Report();
}
