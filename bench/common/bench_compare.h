#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <limits>
#include <string>

namespace bench {

// Best wall time per operation over several rounds of `run`, which performs
// `ops` operations per call. The best round is the least disturbed by the
// other work of a shared machine.
template <class Run>
double BestNsPerOp(Run&& run, size_t ops, int rounds = 5) {
    double best = std::numeric_limits<double>::max();
    for (int round = 0; round < rounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        run();
        const std::chrono::duration<double, std::nano> elapsed = std::chrono::steady_clock::now() - start;
        best = std::min(best, elapsed.count() / static_cast<double>(ops));
    }
    return best;
}

// One result line: our time, the reference's, and ours as a multiple of it,
// judged against the target ratio when there is one (target > 0).
inline void PrintComparison(const std::string& what, double oursNs, const std::string& referenceName,
                            double referenceNs, double target = 0) {
    const double ratio = oursNs / referenceNs;
    std::printf("%-40s ours %10.1f ns/op   %-16s %10.1f ns/op   ratio %5.2f", what.c_str(), oursNs,
                referenceName.c_str(), referenceNs, ratio);
    if (target > 0) {
        std::printf(" (target <= %.2f) %s", target, ratio <= target ? "ok" : "OVER");
    }
    std::printf("\n");
}

// Runs a benchmark's body; an exception (a missing recording, for one) ends
// the program with its message and exit status 1.
template <class Body>
int Main(const char* program, Body&& body) {
    try {
        body();
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", program, e.what());
        return 1;
    }
}

}  // namespace bench
