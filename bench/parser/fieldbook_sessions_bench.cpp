// An app's sessions on a field book's link, made at random with the kind of
// every byte known, fed to the stream parser as the channel feeds it and
// judged byte by byte: the randomized test of the parser's suite
// (iobase/tests/kvns_parser_sessions_test.cpp) for long runs. Prints every
// count, by kind of session, what falls short of the goal, and the sessions
// judged per second.
//
//   bench_fieldbook_sessions [sessions [seed [shown]]]
//
// sessions: in all, half on Wi-Fi and half on Bluetooth (100000); seed: of
// the campaign, decimal or 0x hexadecimal; shown: how many sessions that
// fall short to list in full (0).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "bench_compare.h"
#include "fieldbook_oracle.h"
#include "fieldbook_sessions.h"
#include "iobase/rtk_types.h"
#include "logging/logger_helper.h"

namespace {

constexpr unsigned long long kSessions = 100000;
constexpr unsigned long long kSeed = 0x5EED0F1E1DB00C;

unsigned long long Argument(int argc, char** argv, int index, unsigned long long fallback) {
    if (argc <= index) {
        return fallback;
    }
    char* end = nullptr;
    const unsigned long long value = std::strtoull(argv[index], &end, 0);
    if (end == argv[index] || *end != '\0') {
        throw std::invalid_argument(std::string("not a number: ") + argv[index] +
                                    " (usage: bench_fieldbook_sessions [sessions [seed [shown]]])");
    }
    return value;
}

}  // namespace

int main(int argc, char** argv) {
    return bench::Main("bench_fieldbook_sessions", [&] {
        logger_helper log(RTK_LOG_NAME);
        log.Init(nullptr, 0, 0, 0, logger_helper::OUT_CONSOLE, logger_helper::OUT_OFF);
        const unsigned long long sessions = Argument(argc, argv, 1, kSessions);
        const unsigned long long seed = Argument(argc, argv, 2, kSeed);
        const size_t shown = Argument(argc, argv, 3, 0);
        const fieldbook::SessionMaker maker;
        const auto start = std::chrono::steady_clock::now();
        const fieldbook::Campaign campaign =
            fieldbook::RunSessions(maker, {DEVT_WIFI, DEVT_BLUE}, (sessions + 1) / 2, seed, shown);
        const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
        const size_t made = campaign.tally.Total()[fieldbook::kSessions];
        std::printf("%zu field-book sessions of seed 0x%llx (Wi-Fi and Bluetooth), %.1f MB: %.0f sessions/s\n", made,
                    seed, static_cast<double>(campaign.bytes) / 1e6, static_cast<double>(made) / seconds.count());
        std::printf("%s", campaign.Summary().c_str());
        std::printf("%s\n", campaign.tally.GoalMisses().empty() ? "goal met" : "goal MISSED");
        for (const std::string& session : campaign.shown) {
            std::printf("\n%s", session.c_str());
        }
        std::fflush(stdout);  // before the logger's closing lines
    });
}
