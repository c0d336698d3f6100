// An app's login and its page in one write, beside outsiders on the Wi-Fi
// network that churn connections and never log in, in rxcore in the
// sandbox. Once rxcore has read the app's login line with its right code,
// the connection keeps its slot, though its login has yet to run and it
// sent more than its first read: beside writers from 56 addresses that open
// a new connection for each 256 KiB burst of plain lines, every page is
// stored whole, as rtk.conf tells. The app writes its page as it connects.
//
// Beside ten fast senders at each of the field-book port, the caster and
// the TCP cast, reconnecting as fast as they are closed, every page is
// stored whole too, though the app writes it 20 ms after its connect, as
// an app on a busy device may: a connection that has sent nothing keeps
// its slot for the grace its login may take to come, and one whose first
// read holds a login with a right code keeps it; every close and refusal
// for room is named in rxcore's log.
//
// CI writes 15 pages beside each churn; RX_CHURN_PAGES=N writes N by hand.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "churn_peers.h"
#include "fieldbook_sandbox.h"
#include "taskkit/gcc12_string_warnings.h"
#include "testkit/output_capture.h"
#include "testkit/sandbox_run.h"

using namespace std::chrono_literals;

namespace {

using commands_test::Framed;
using commands_test::Ipv4;
using commands_test::kCasterPort;
using commands_test::kFieldBookPort;
using commands_test::kTcpCastPort;

constexpr int kSaves = 40;

int Pages() {
    const char* asked = std::getenv("RX_CHURN_PAGES");
    const int pages = asked != nullptr ? std::atoi(asked) : 0;
    return pages > 0 ? pages : 15;
}

// About 256 KiB of plain text lines, as an outsider's burst.
std::string PlainLines() {
    std::string block;
    for (size_t i = 0; block.size() < (size_t{256} << 10); ++i) {
        block += "line " + std::to_string(i) + " of plain text\n";
    }
    return block;
}

RX_GCC12_STRING_WARNINGS_OFF
std::string Key(int page, int save) { return "FB_CHURN" + std::to_string(page) + "_" + std::to_string(save); }

// The save's line in rtk.conf, up to its value.
std::string SavedLine(int page, int save) { return "\n" + Key(page, save) + "=v"; }
RX_GCC12_STRING_WARNINGS_ON

// The outsiders of a churn, each a process forked into rxcore's namespace,
// churning until `ends` is set (or they are ended).
using Churn = std::function<std::vector<std::unique_ptr<testkit::ForkedInNamespace>>(pid_t, const std::atomic<bool>*)>;

// Set, in memory shared with the outsiders, when the churn is to end.
struct Ends {
    std::atomic<bool> set{false};
};

class LoginPageBesideAChurn : public commands_test::FieldBookSandbox {
protected:
    // How many of the page's saves rtk.conf holds.
    int Stored(int page) const {
        const std::string conf = testkit::ReadFile(root.at("/data/misc/korvan/rtk.conf"));
        int stored = 0;
        for (int i = 0; i < kSaves; ++i) {
            stored += conf.find(SavedLine(page, i)) != std::string::npos ? 1 : 0;
        }
        return stored;
    }

    // The app's pages beside the churn, a second into it, each its login
    // and its saves written as it connects (or `writeAfter` after), read
    // until every line is answered or the connection ends: what became of
    // the pages not stored whole.
    std::vector<std::string> PagesBeside(const Churn& churn, int first, int pages,
                                         std::chrono::milliseconds writeAfter = {}) {
        const commands_test::SharedWithForks<Ends> ends;
        std::vector<std::string> lost;
        {
            const auto outsiders = churn(pid, &ends->set);
            std::this_thread::sleep_for(1s);  // into the churn
            for (int page = first; page < first + pages; ++page) {
                std::string text = Framed(appLogin);
                for (int i = 0; i < kSaves; ++i) {
                    text += Framed("debugcmd config " + Key(page, i) + "=v");
                }
                auto app = writeAfter.count() == 0 ? ConnectWriting(text) : Connect();
                if (app && writeAfter.count() > 0) {
                    std::this_thread::sleep_for(writeAfter);
                    app->Send(text);
                }
                const size_t answered = app ? NextAcks(*app, kSaves + 1, 60s).size() : 0;
                if (const int stored = Stored(page); stored != kSaves) {
                    lost.push_back("page " + std::to_string(page) + ": " + std::to_string(answered) +
                                   " answers, " + std::to_string(stored) + " saves stored" +
                                   (app && app->Closed() ? ", closed by rxcore" : ""));
                }
            }
            ends->set = true;
        }
        return lost;
    }

    const testkit::SandboxIdentity unit{};
    const std::string appLogin = "version " + testkit::LoginCode(testkit::SandboxSsid(unit), unit.loginPrefix);
};

TEST_F(LoginPageBesideAChurn, IsStoredWholeEveryTime) {
    ASSERT_TRUE(StartWithServers()) << RxcoreLog();
    const std::string plain = PlainLines();
    const int pages = Pages();
    const auto writers = PagesBeside(
        [&](pid_t member, const std::atomic<bool>* ends) {
            std::vector<std::unique_ptr<testkit::ForkedInNamespace>> forked;
            for (int i = 0; i < 6; ++i) {
                forked.push_back(std::make_unique<testkit::ForkedInNamespace>(member, [&, ends] {
                    std::atomic<long> opened{0};
                    commands_test::OpenConnectionsFor(&opened, Ipv4(testkit::kSandboxWlanAddress, kFieldBookPort),
                                                      3600, {plain, {0, 0}}, 56, ends);
                }));
            }
            return forked;
        },
        0, pages);
    std::cout << "six writers of 256 KiB bursts from 56 addresses: " << pages - static_cast<int>(writers.size())
              << " of " << pages << " pages whole " << testing::PrintToString(writers) << "\n";
    EXPECT_TRUE(writers.empty()) << testing::PrintToString(writers) << "\n" << ConnectionLines();

    const auto senders = PagesBeside(
        [&](pid_t member, const std::atomic<bool>* ends) {
            std::vector<std::unique_ptr<testkit::ForkedInNamespace>> forked;
            for (const int port : {kFieldBookPort, kCasterPort, kTcpCastPort}) {
                forked.push_back(std::make_unique<testkit::ForkedInNamespace>(member, [&, ends, port] {
                    std::atomic<long> opened{0};
                    while (!ends->load()) {
                        commands_test::StreamAtFullSpeedFor(&opened, Ipv4(testkit::kSandboxWlanAddress, port), plain,
                                                            10, 1);
                    }
                }));
            }
            return forked;
        },
        pages, pages, 20ms);
    const std::string log = RxcoreLog();
    std::cout << "ten fast senders at each of the field-book port, the caster and the TCP cast, the page 20 ms "
                 "after the app's connect: "
              << pages - static_cast<int>(senders.size()) << " of " << pages << " pages whole "
              << testing::PrintToString(senders) << "; " << testkit::CountOf(log, " closed for room") << " closes and "
              << testkit::CountOf(log, " refused: ") << " refusals for room named\n";
    EXPECT_TRUE(senders.empty()) << testing::PrintToString(senders) << "\n" << ConnectionLines();
    EXPECT_GT(testkit::CountOf(log, " closed for room") + testkit::CountOf(log, " refused: "), 0U)
        << "the closes for room named";
}

}  // namespace
