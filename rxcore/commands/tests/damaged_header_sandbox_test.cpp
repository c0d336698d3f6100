// A field book logged in over the Wi-Fi relays the header of a correction
// frame whose length was damaged on its way (it claims far more bytes than
// come), then asks a query every half second (`disk` with an action it does
// not know, answered NG and changing nothing), to rxcore in the sandbox. The
// queries fall within the bytes the header claims. Those that may be the
// frame's rest never run: they wait while the rest may still come (2 s from
// the link going quiet), then are refused "NG Damaged frame." under their
// own name; the frame given up, the queries behind are served. So the
// header holds the lines behind it no more than about 2.4 s, by rxcore's own
// log.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "fieldbook_sandbox.h"
#include "testkit/rtcm3_msm_frame.h"
#include "testkit/wait_until.h"

using namespace std::chrono_literals;

namespace {

using commands_test::FieldBookSandbox;
using commands_test::Framed;
using commands_test::LogMillisecondOfDay;
using testkit::FieldBookClient;
using testkit::FieldBookItem;

struct Header {
    const char* name;
    std::string bytes;
};

// A binary log's header: sync, header length 28, message 42, length 8000.
std::string BinaryLogHeader() {
    std::string header("\xAA\x44\x12\x1C\x2A\x00\x00\x20\x40\x1F", 10);
    header.resize(28, '\0');
    return header;
}

const Header kHeaders[] = {
    {"RTCM 3 frame of length 1023", std::string("\xD3\x03\xFF", 3)},
    {"CMR packet of length 255", std::string("\x02\x00\x93\xFF", 4)},
    {"binary log of length 8000", BinaryLogHeader()},
};

// How long the field book asks before it gives up.
constexpr int kQueries = 12;
constexpr auto kQueryPause = 500ms;
// The link goes quiet 0.4 s after the header, and the frame is given up 2 s
// later; a moment more for a sanitized rxcore on busy cores.
constexpr long long kFirstServedBound = 3500;

// The time of the first line of the log from `from` on that holds all the
// texts.
std::optional<long long> LoggedAt(const std::string& log, size_t from, std::string_view text,
                                  std::string_view also = {}) {
    for (size_t at = log.find(text, from); at != std::string::npos; at = log.find(text, at + 1)) {
        const size_t begin = log.rfind('\n', at) + 1;
        const std::string_view line(log.data() + begin, log.find('\n', at) - begin);
        if (line.find(also) != std::string_view::npos) {
            return LogMillisecondOfDay(line);
        }
    }
    return std::nullopt;
}

class DamagedHeader : public FieldBookSandbox {
protected:
    static bool IsAck(const FieldBookItem& item) { return item.kind == FieldBookItem::Kind::kAck; }
};

// Each header comes behind a whole frame in one write: rxcore logs the
// frame as it reads them both, which tells when the header came by its own
// clock. The queries are each answered once, in order: refused while the
// frame may still come, then served; rxcore's answer to the first served
// query tells when the header stopped holding the lines behind it.
TEST_F(DamagedHeader, HoldsTheLinesBehindItNoMoreThanAMoment) {
    const auto book = LoggedIn();
    ASSERT_TRUE(book);
    for (size_t h = 0; h < std::size(kHeaders); ++h) {
        const Header& header = kHeaders[h];
        const size_t logFrom = RxcoreLog().size();
        const std::string tow = "tow:" + std::to_string(500 + h) + ".";
        ASSERT_TRUE(book->Send(testkit::Rtcm3MsmFrame(1074, 500.0 + static_cast<double>(h), 60) + header.bytes));
        std::vector<std::string> asked;
        std::vector<std::string> answers;
        const auto served = [&] { return !std::ranges::all_of(answers, commands_test::IsDamagedFrameRefusal); };
        while (asked.size() < kQueries && !served()) {
            std::this_thread::sleep_for(kQueryPause);
            asked.push_back(std::to_string(h) + "q" + std::to_string(asked.size()));
            ASSERT_TRUE(book->Send(Framed("disk " + asked.back())));
            while (const auto answer = book->NextWhere(IsAck, 10ms)) {
                answers.push_back(answer->Line());
            }
        }
        const std::vector<std::string> rest = NextAcks(*book, asked.size() - answers.size(), 10s);
        answers.insert(answers.end(), rest.begin(), rest.end());
        ASSERT_TRUE(served()) << header.name << ": no query served in " << kQueries * kQueryPause.count()
                              << " ms: " << testing::PrintToString(answers);
        ASSERT_EQ(asked.size(), answers.size()) << header.name;
        size_t refused = 0;
        for (size_t q = 0; q < asked.size(); ++q) {
            const std::string answer = "<disk-" + asked[q] + " NG";
            const bool refusedHere = q == refused && answers[q] == answer + " Damaged frame.";
            refused += refusedHere ? 1 : 0;
            EXPECT_TRUE(refusedHere || answers[q] == answer) << header.name << ": " << answers[q];
        }
        const std::string firstServed = answers[refused];
        std::optional<long long> read;
        std::optional<long long> answered;
        ASSERT_TRUE(testkit::WaitUntil(
            [&] {
                const std::string log = RxcoreLog();
                read = LoggedAt(log, logFrom, "[RTCM3]<dev-12>", tow);
                answered = LoggedAt(log, logFrom, "[ACK]: " + firstServed);
                return read && answered;
            },
            20s))
            << header.name;
        const long long delay = (*answered - *read + 86'400'000) % 86'400'000;
        EXPECT_LT(delay, kFirstServedBound) << header.name << ": the first served " << firstServed;
        std::cout << header.name << ": " << refused << " queries refused, the first served (" << firstServed << ") "
                  << delay << " ms after the header, by rxcore's log\n";
        // Every query the book asked is answered before the next header.
        book->ReadUntilQuiet(1s);
    }
}

}  // namespace
