#pragma once
// A property a fuzz target checks: a broken one aborts, which libFuzzer
// reports as a crash and keeps the input.
#include <cstdlib>

namespace fuzz {

inline void Require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

}  // namespace fuzz
