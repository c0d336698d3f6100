// A field book logged in over the Wi-Fi relays the header of a correction
// frame whose length was damaged on its way (it claims far more bytes than
// come), then asks a query every half second (`disk` with an action it does
// not know, answered NG and changing nothing), to rxcore in the sandbox: an
// app writes a frame at once, so once the link has been quiet the header
// holds no line, and the first query is answered within 2 s of the header,
// by rxcore's own log.

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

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
constexpr long long kFirstAnswerBound = 2000;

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

class DamagedHeader : public FieldBookSandbox {};

// Each header comes behind a whole frame in one write: rxcore logs the
// frame as it reads them both, which tells when the header came by its own
// clock; its answer to the first query tells when the header stopped holding
// the lines behind it.
TEST_F(DamagedHeader, HoldsTheLinesBehindItNoMoreThanAMoment) {
    const auto book = LoggedIn();
    ASSERT_TRUE(book);
    for (size_t h = 0; h < std::size(kHeaders); ++h) {
        const Header& header = kHeaders[h];
        const size_t logFrom = RxcoreLog().size();
        const std::string tow = "tow:" + std::to_string(500 + h) + ".";
        ASSERT_TRUE(book->Send(testkit::Rtcm3MsmFrame(1074, 500.0 + static_cast<double>(h), 60) + header.bytes));
        const std::string query = "disk-" + std::to_string(h) + "q";
        const auto isAnswer = [](const FieldBookItem& item) { return item.kind == FieldBookItem::Kind::kAck; };
        std::optional<FieldBookItem> answer;
        for (int q = 0; q < kQueries && !answer; ++q) {
            std::this_thread::sleep_for(kQueryPause);
            ASSERT_TRUE(book->Send(Framed("disk " + std::to_string(h) + "q" + std::to_string(q))));
            answer = book->NextWhere(isAnswer, 10ms);
        }
        if (!answer) {
            answer = book->NextWhere(isAnswer, 1s);
        }
        ASSERT_TRUE(answer) << header.name << ": no query answered in " << kQueries * kQueryPause.count() << " ms";
        std::optional<long long> read;
        std::optional<long long> answered;
        ASSERT_TRUE(testkit::WaitUntil(
            [&] {
                const std::string log = RxcoreLog();
                read = LoggedAt(log, logFrom, "[RTCM3]<dev-12>", tow);
                answered = LoggedAt(log, logFrom, "[ACK]: <" + query);
                return read && answered;
            },
            20s))
            << header.name;
        const long long delay = (*answered - *read + 86'400'000) % 86'400'000;
        EXPECT_LT(delay, kFirstAnswerBound) << header.name << ": the first answer " << answer->Line();
        std::cout << header.name << ": the first answer (" << answer->Line() << ") " << delay
                  << " ms after the header, by rxcore's log\n";
        // Every query the book asked is answered before the next header.
        book->ReadUntilQuiet(1s);
    }
}

}  // namespace
