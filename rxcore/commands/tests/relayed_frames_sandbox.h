#pragma once

// rxcore in the sandbox as a rover whose logged-in field book relays
// correction frames between its command lines, as an app relaying a caster
// from a phone does: what the simulated board received, the answers the
// field book got and what rxcore stored and logged tell what it did.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fieldbook_sandbox.h"
#include "rover_sandbox.h"
#include "testkit/output_capture.h"
#include "testkit/wait_until.h"

namespace commands_test {

// A count a test runs by default, or the one the environment variable asks
// for by hand (a longer run).
inline size_t CountAsked(const char* variable, size_t byDefault) {
    const char* asked = std::getenv(variable);
    const long count = asked != nullptr ? std::atol(asked) : 0;
    return count > 0 ? static_cast<size_t>(count) : byDefault;
}

// The acknowledgements the app got, those refusing a damaged frame's lines
// apart from the others.
struct SortedAcks {
    std::vector<std::string> refused;
    std::vector<std::string> others;
};

inline SortedAcks Sorted(const std::vector<std::string>& acks) {
    SortedAcks sorted;
    for (const std::string& ack : acks) {
        (IsDamagedFrameRefusal(ack) ? sorted.refused : sorted.others).push_back(ack);
    }
    return sorted;
}

class RelayedFramesSandbox : public SimulatedBoardSandbox {
protected:
    void SetUp() override { SetUpWith({{"WORK_MODE", "2"}}); }

    // The logged-in field book on the link of a rover, over the cable of a
    // unit in single mode (its field-book mode is a test mode, which starts
    // single); null when either did not come. rxcore's log from here on
    // tells what the relayed bytes did.
    std::unique_ptr<FieldBookClient> RoverBook(BookLink link = BookLink::kWifi) {
        auto book = LoggedInOver(link);
        if (!book || !WaitForLog(link == BookLink::kWifi ? "Device Mode Set to 0x2" : "Device Mode Set to 0x3")) {
            ADD_FAILURE() << (book ? "no rover: " + ModeLines() : "no field book");
            return nullptr;
        }
        book->ReadUntilQuiet(std::chrono::milliseconds(500));
        logFrom = RxcoreLog().size();
        return book;
    }

    // rxcore's log lines about its work mode, for a failure's message.
    std::string ModeLines() const {
        std::string lines;
        for (const std::string& line : testkit::SplitLines(RxcoreLog())) {
            if (line.find("Mode") != std::string::npos || line.find("mode") != std::string::npos) {
                lines += line + "\n";
            }
        }
        return lines;
    }

    // The acknowledgements the field book gets until `count` came or a
    // while passed.
    static std::vector<std::string> Acks(FieldBookClient& book, size_t count) {
        return NextAcks(book, count, std::chrono::seconds(20));
    }

    // Adds the acknowledgements that have come so far, without waiting: an
    // app reads its answers as it writes (a terminal line holds a few KiB).
    static void TakeArrived(FieldBookClient& book, std::vector<std::string>& acks) {
        while (const auto item = book.Next(std::chrono::milliseconds(0))) {
            if (item->kind == FieldBookItem::Kind::kAck) {
                acks.push_back(item->Line());
            }
        }
    }

    // The acknowledgements the field book gets up to and including `last`,
    // behind those it already has, each within 20 s of the one before;
    // "(nothing)" last when it did not come.
    static std::vector<std::string> AcksThrough(FieldBookClient& book, const std::string& last,
                                                std::vector<std::string> acks = {}) {
        while (acks.empty() || acks.back() != last) {
            const auto ack = NextAcks(book, 1, std::chrono::seconds(20));
            if (ack.empty()) {
                acks.emplace_back("(nothing)");
                break;
            }
            acks.push_back(ack.front());
        }
        return acks;
    }

    // Whether the board received each frame, in order.
    bool ReachedTheBoard(const std::vector<std::string>& frames) const {
        return testkit::WaitUntil(
            [&] {
                size_t from = 0;
                for (const std::string& frame : frames) {
                    const auto arrival = intake.Arrival(frame, from);
                    if (!arrival) {
                        return false;
                    }
                    from = arrival->second;
                }
                return true;
            },
            std::chrono::seconds(20));
    }

    // How many of the frames never reached the board, in order.
    size_t MissedByTheBoard(const std::vector<std::string>& frames) const {
        if (ReachedTheBoard(frames)) {
            return 0;
        }
        size_t missed = 0;
        size_t from = 0;
        for (const std::string& frame : frames) {
            const auto arrival = intake.Arrival(frame, from);
            missed += arrival ? 0 : 1;
            from = arrival ? arrival->second : from;
        }
        return missed;
    }

    // How many times the text stands in rxcore's log since the field book
    // logged in.
    size_t LoggedSinceLogin(const std::string& text) const {
        return testkit::CountOf(RxcoreLog().substr(logFrom), text);
    }

    size_t logFrom = 0;
};

}  // namespace commands_test
