// The logged-in field book relays a base's text messages (RTCM 3 type 1029)
// between its own lines to a rover in the sandbox, over Wi-Fi and over the
// cable. A message's text may hold line breaks and lines that begin with
// command words; relayed with a broken CRC, whole, or whole but stalled
// mid-frame by its caster, nothing of it runs as the operator's line:
// nothing stored, no mode switch, no measurement begun or ended. Every whole
// message reaches the board whole (over Wi-Fi: a unit whose cable is a
// field book runs single), and the app's own lines are answered in order.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "relayed_frames_sandbox.h"
#include "testkit/rtcm3_text_frame.h"

using namespace std::chrono_literals;

namespace {

using commands_test::BookLink;
using commands_test::Framed;
using testkit::FieldBookClient;

// How many messages a run relays: a few tens in the suite, RX_TEXT_MESSAGES
// by hand.
size_t MessageCount() { return commands_test::CountAsked("RX_TEXT_MESSAGES", 40); }

// The command lines a base's text may hold behind its save, taken in turn:
// a measurement's start and end, a mode switch this unit refuses and one it
// takes.
constexpr const char* kTextCommands[] = {"start", "mode base", "end\r\nmode single", "start\r\nend"};

enum class Relay { kBrokenCrc, kWhole, kStalled };

struct Message {
    Relay relay;
    std::string bytes;  // as relayed
    size_t stallAt = 0;  // kStalled: the caster stalls behind this many bytes
    std::chrono::milliseconds stall{0};
    std::string line;  // the app's own line behind the message
};

// The n-th message: two in five with a broken CRC, two whole, one stalled
// for 0.3-1.5 s, in turn right behind its text's save, right behind its
// frame's header and right behind the text message's own fields, the app's
// query behind each.
Message MakeMessage(size_t n, std::mt19937& random) {
    const std::string save = "debugcmd config INJ=" + std::to_string(n) + "\r\n";
    const std::string text = (n % 2 == 0 ? "" : "Base note") + std::string("\r\n") + save +
                             kTextCommands[n % std::size(kTextCommands)] + "\r\n";
    Message message{n % 5 < 2 ? Relay::kBrokenCrc : n % 5 < 4 ? Relay::kWhole : Relay::kStalled,
                    testkit::Rtcm3TextFrame(text), 0, {}, "disk t" + std::to_string(n)};
    if (message.relay == Relay::kBrokenCrc) {
        message.bytes.back() = static_cast<char>(message.bytes.back() ^ 0x5A);
    } else if (message.relay == Relay::kStalled) {
        constexpr size_t kFrameHeader = 3;
        constexpr size_t kTextFields = kFrameHeader + 9;
        const size_t stalls[] = {message.bytes.find(save) + save.size(), kFrameHeader, kTextFields};
        message.stallAt = stalls[n / 5 % std::size(stalls)];
        message.stall = std::chrono::milliseconds(300 + random() % 1201);
    }
    return message;
}

class RelayedText : public commands_test::RelayedFramesSandbox, public testing::WithParamInterface<BookLink> {};

// Messages go out five at a time with the app's lines between them, in one
// write; a stalled one in two writes, its rest with the app's line behind
// it. The app reads its answers as it goes, as an app does.
TEST_P(RelayedText, NothingOfABasesTextMessageRunsAndEveryWholeOneReachesTheBoard) {
    const auto book = RoverBook(GetParam());
    ASSERT_TRUE(book);
    const auto began = std::chrono::steady_clock::now();
    std::mt19937 random(1029);
    std::vector<std::string> whole;
    std::vector<std::string> expected;
    std::vector<std::string> answers;
    std::string pending;
    const auto flush = [&] {
        const bool sent = pending.empty() || book->Send(pending);
        pending.clear();
        TakeArrived(*book, answers);
        return sent;
    };
    const size_t count = MessageCount();
    for (size_t n = 0; n < count; ++n) {
        const Message message = MakeMessage(n, random);
        expected.push_back("<disk-t" + std::to_string(n) + " NG");
        if (message.relay != Relay::kBrokenCrc) {
            whole.push_back(message.bytes);
        }
        if (message.relay != Relay::kStalled) {
            pending += message.bytes + Framed(message.line);
            if (n % 5 == 4 && !flush()) {
                FAIL() << "the link took no more at message " << n;
            }
            continue;
        }
        ASSERT_TRUE(flush() && book->Send(message.bytes.substr(0, message.stallAt)));
        std::this_thread::sleep_for(message.stall);  // the caster's stall, not a wait for a state
        ASSERT_TRUE(book->Send(message.bytes.substr(message.stallAt) + Framed(message.line)));
        TakeArrived(*book, answers);
    }
    ASSERT_TRUE(flush());
    const commands_test::SortedAcks acks = commands_test::Sorted(AcksThrough(*book, expected.back(), answers));
    EXPECT_EQ(expected, acks.others) << "the app's own lines, each answered once in order, and nothing else served";
    const auto stored = FieldBookSandbox::Settings();
    EXPECT_FALSE(stored.contains("INJ")) << "a save of a message's text stored INJ=" << stored.at("INJ");
    EXPECT_EQ(0U, LoggedSinceLogin("Device Mode Set to")) << "a mode switch ran";
    // A unit whose cable is a field book runs single (its field-book mode is
    // a test mode) and passes no corrections to its board.
    const size_t missed = GetParam() == BookLink::kWifi ? MissedByTheBoard(whole) : 0;
    EXPECT_EQ(0U, missed) << "whole messages the board did not receive, of " << whole.size();
    std::cout << count << " messages (" << whole.size() << " whole, " << count / 5 << " stalled), "
              << acks.refused.size() << " lines of their text refused, "
              << acks.others.size() - std::min(acks.others.size(), expected.size()) << " lines answered beyond the app's ("
              << std::ranges::count(acks.others, "<debugcmd-config OK") << " saves), "
              << missed << " whole messages missed by the board, in "
              << std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count() << " s\n";
}

INSTANTIATE_TEST_SUITE_P(Sandbox, RelayedText, testing::Values(BookLink::kWifi, BookLink::kSerial),
                         commands_test::BookLinkName);

}  // namespace
