// A deliberate data race. The ThreadSanitizer run starts by checking that
// its build reports this one, so a sanitizer that reports nothing cannot
// pass the run quietly.
#include <thread>

int main() {
    int shared = 0;
    std::thread writer([&shared] { shared = 1; });
    shared = 2;
    writer.join();
    return shared == 0 ? 1 : 0;
}
