// Outsiders on the Wi-Fi network that never log in churn connections to
// every server that reads them before a login, beside the operator's app
// logging in again and again, in the sandbox: writers from 56 addresses
// that open a new connection for each 256 KiB burst of plain lines, and ten
// fast senders at each of the field-book port, the caster and the TCP cast,
// each connection opened again as soon as it ends. Every login of the app
// that came, with the 40 settings written behind it, is answered; the app's
// fresh connections that gave way to a newcomer before their login came
// (the slots' rule) are counted. What the churn costs the thread that reads
// every channel is printed, not judged (a speed figure measured on a shared
// machine is no verdict; bench_outsider_churn measures the thread alone):
// its share of a core, the whole and each second's, and its time a
// connection, which the README's figures quote. What connections that have
// not logged in send costs the thread no more than one pool allows
// together, however many connections and addresses they use, but for each
// connection's first read: a connection costs it about what its accept
// costs, some milliseconds in a sanitized build, where a fresh burst of
// 256 KiB for each cost it a tenth of a second. Also printed: how long the
// app's logins took from the connect to the answer (a connect the kernel's
// full accept queue dropped waits out the client's retry, a second and
// more).
//
// CI runs each churn for 4 s; RX_OUTSIDER_CHURN_SECONDS asks for longer
// runs by hand.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "churn_peers.h"
#include "fieldbook_sandbox.h"
#include "testkit/sandbox_run.h"
#include "testkit/thread_cpu.h"

using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;
using commands_test::Framed;
using commands_test::Ipv4;
using commands_test::kCasterPort;
using commands_test::kFieldBookPort;
using commands_test::kTcpCastPort;
using testkit::ThreadCpuSeconds;
using testkit::FieldBookItem;

int ChurnSeconds() {
    const char* asked = std::getenv("RX_OUTSIDER_CHURN_SECONDS");
    const int seconds = asked != nullptr ? std::atoi(asked) : 0;
    return seconds > 0 ? seconds : 4;
}

constexpr const char* kMonitor = "BaseIoMonitor";

// About 256 KiB of plain text lines, as an outsider's burst.
std::string PlainLines() {
    std::string block;
    for (size_t i = 0; block.size() < (size_t{256} << 10); ++i) {
        block += "line " + std::to_string(i) + " of plain text\n";
    }
    return block;
}

// The app's page: its login and 40 settings behind it, in one write.
std::string LoginPage(const std::string& login) {
    std::string page = Framed(login);
    for (int i = 0; i < 40; ++i) {
        page += Framed("logcast off bt");
    }
    return page;
}

// The outsiders of a churn, each a process forked into rxcore's namespace.
struct Churn {
    const char* name;
    std::function<std::vector<std::unique_ptr<testkit::ForkedInNamespace>>(pid_t, std::atomic<long>*)> start;
};

double Median(std::vector<double> values) {
    std::ranges::sort(values);
    return values.empty() ? 0 : values[values.size() / 2];
}

double Max(const std::vector<double>& values) { return values.empty() ? 0 : std::ranges::max(values); }

// The connections the outsiders' processes made.
struct Opened {
    std::atomic<long> connections{0};
};

// The monitor's share of a core over a churn: the whole, and each second's;
// and the outsiders' connections meanwhile.
struct Shares {
    double whole = 0;
    std::vector<double> seconds;
    double cpuSeconds = 0;
    long connections = 0;

    double MsPerConnection() const { return cpuSeconds * 1000 / static_cast<double>(std::max(connections, 1L)); }
};

class OutsiderChurn : public commands_test::FieldBookSandbox {
protected:
    // What became of the app's logins.
    struct Logins {
        int began = 0;
        int answered = 0;  // the login and its 40 lines
        // Closed before anything was answered: a fresh connection that gave
        // way to a newcomer before its login came (the slots' rule).
        int closedUnanswered = 0;
        // From the start of each connect to the login's answer, in seconds.
        std::vector<double> loginSeconds;
    };

    // The app logs in with its page and reads every answer, then closes,
    // again and again until stopped.
    class App {
    public:
        explicit App(OutsiderChurn& sandbox)
            : sandbox_(sandbox), thread_([this](const std::stop_token& stop) { Run(stop); }) {}
        Logins Stop() {
            thread_.request_stop();
            thread_.join();
            return logins_;
        }

    private:
        void Run(const std::stop_token& stop) {
            const std::string page = LoginPage(sandbox_.appLogin);
            while (!stop.stop_requested()) {
                const auto connecting = Clock::now();
                const auto app = sandbox_.Connect();
                if (!app) {
                    continue;
                }
                ++logins_.began;
                app->Send(page);
                const bool loggedIn =
                    app->NextWhere([](const FieldBookItem& item) { return item.Line().rfind("#devcap", 0) == 0; },
                                   60s)
                        .has_value();
                if (loggedIn) {
                    logins_.loginSeconds.push_back(std::chrono::duration<double>(Clock::now() - connecting).count());
                }
                if (loggedIn && NextAcks(*app, 40, 60s).size() == 40) {
                    ++logins_.answered;
                } else if (!loggedIn && app->Closed()) {
                    ++logins_.closedUnanswered;
                }
            }
        }

        OutsiderChurn& sandbox_;
        Logins logins_;
        std::jthread thread_;  // last: it starts once the rest stands
    };

    // The churn for its seconds beside the app: the monitor's share of a
    // core, sampled each second.
    Shares Run(const Churn& churn) {
        const commands_test::SharedWithForks<Opened> opened;
        Shares shares;
        std::optional<double> first = ThreadCpuSeconds(pid, kMonitor);
        const auto began = Clock::now();
        App app(*this);
        {
            const auto outsiders = churn.start(pid, &opened->connections);
            std::optional<double> last = first;
            for (int second = 0; second < ChurnSeconds(); ++second) {
                std::this_thread::sleep_for(1s);  // a sample's span, not a wait for a state
                const std::optional<double> now = ThreadCpuSeconds(pid, kMonitor);
                if (now && last) {
                    shares.seconds.push_back(*now - *last);
                }
                last = now;
            }
            const std::optional<double> end = ThreadCpuSeconds(pid, kMonitor);
            EXPECT_TRUE(first && end) << "no thread named " << kMonitor;
            shares.cpuSeconds = first && end ? *end - *first : 1e9;
            shares.whole = shares.cpuSeconds / std::chrono::duration<double>(Clock::now() - began).count();
        }
        shares.connections = opened->connections.load();
        const Logins logins = app.Stop();
        std::cout << churn.name << ": " << shares.connections << " outsiders' connections; " << kMonitor << " "
                  << shares.whole * 100 << " % of a core (each second's median " << Median(shares.seconds) * 100
                  << " %, max " << Max(shares.seconds) * 100 << " %), " << shares.MsPerConnection()
                  << " ms a connection; the app's logins answered " << logins.answered << " of " << logins.began
                  << ", " << logins.closedUnanswered << " closed for a newcomer before they came; login answered in "
                  << Median(logins.loginSeconds) << " s (median), " << Max(logins.loginSeconds) << " s (max)\n";
        EXPECT_GT(logins.answered, 0) << churn.name;
        EXPECT_EQ(logins.began, logins.answered + logins.closedUnanswered)
            << churn.name << ": every login that came answered, with its lines";
        return shares;
    }

    const testkit::SandboxIdentity unit{};
    const std::string appLogin =
        "version " + testkit::LoginCode(testkit::SandboxSsid(unit), unit.loginPrefix);
};

// Writers from 56 addresses, each opening a new connection for each burst of
// plain lines that the receiver does not take at once; ten fast senders at
// each server that reads outsiders, each opened again as soon as it ends.
TEST_F(OutsiderChurn, LeavesEveryLoginOfTheAppThatCameAnsweredItsCostToTheReadingThreadPrinted) {
    ASSERT_TRUE(StartWithServers()) << RxcoreLog();
    const std::string plain = PlainLines();
    const int seconds = ChurnSeconds();
    const Churn churns[] = {
        {"writers of 256 KiB bursts of plain lines from 56 addresses",
         [&](pid_t member, std::atomic<long>* opened) {
             std::vector<std::unique_ptr<testkit::ForkedInNamespace>> writers;
             for (int i = 0; i < 2; ++i) {
                 writers.push_back(std::make_unique<testkit::ForkedInNamespace>(member, [&, opened] {
                     commands_test::OpenConnectionsFor(opened, Ipv4(testkit::kSandboxWlanAddress, kFieldBookPort),
                                                       seconds, {plain, {0, 0}}, 56);
                 }));
             }
             return writers;
         }},
        {"ten fast senders at each of the field-book port, the caster and the TCP cast",
         [&](pid_t member, std::atomic<long>* opened) {
             std::vector<std::unique_ptr<testkit::ForkedInNamespace>> senders;
             for (const int port : {kFieldBookPort, kCasterPort, kTcpCastPort}) {
                 senders.push_back(std::make_unique<testkit::ForkedInNamespace>(member, [&, opened, port] {
                     commands_test::StreamAtFullSpeedFor(opened, Ipv4(testkit::kSandboxWlanAddress, port), plain, 10,
                                                         seconds);
                 }));
             }
             return senders;
         }},
    };
    for (const Churn& churn : churns) {
        EXPECT_GT(Run(churn).connections, 0) << churn.name;
    }
}

}  // namespace
