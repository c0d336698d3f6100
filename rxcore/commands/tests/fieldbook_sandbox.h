#pragma once

// rxcore in the sandbox with a field book on its Wi-Fi port: starting it,
// connecting and logging in over the sandbox network, reading lines.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "controller_test/configure.h"
#include "controller_test/sandboxed_rxcore.h"
#include "testkit/fieldbook_client.h"
#include "testkit/process_tree.h"
#include "testkit/pty_pair.h"
#include "testkit/temp_dir.h"

namespace commands_test {

using namespace std::chrono_literals;
using testkit::FieldBookClient;
using testkit::FieldBookItem;

inline constexpr int kFieldBookPort = 8777;
// The ports of the caster and the TCP cast where a test opens them
// (FieldBookSandbox::StartWithServers).
inline constexpr int kCasterPort = 2101;
inline constexpr int kTcpCastPort = 9100;

// One try to send the bytes over a connection without blocking, for a
// sender that never reads what comes back: how many went out (0 while the
// connection is full), or -1 once it failed.
inline ssize_t SendSome(int fd, std::string_view bytes) {
    pollfd writable{fd, POLLOUT, 0};
    if (poll(&writable, 1, 100) <= 0) {
        return 0;
    }
    const ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        return 0;
    }
    return n <= 0 ? -1 : n;
}

// Writes every byte within the time-out and never blocks, into a socket or
// a terminal line the receiver may stop reading: false once the time ran
// out or the write failed.
inline bool SendWithin(int fd, std::string_view bytes, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    while (!bytes.empty()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd writable{fd, POLLOUT, 0};
        if (left.count() <= 0 || poll(&writable, 1, static_cast<int>(left.count())) < 0) {
            break;
        }
        ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == ENOTSOCK) {
            n = write(fd, bytes.data(), bytes.size());
        }
        if (n > 0) {
            bytes.remove_prefix(static_cast<size_t>(n));
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            break;
        }
    }
    fcntl(fd, F_SETFL, flags);
    return bytes.empty();
}

// The links a field book may use: the Wi-Fi port, or the cable to the
// serial port in field-book mode.
enum class BookLink { kWifi, kSerial };
inline std::string BookLinkName(const testing::TestParamInfo<BookLink>& info) {
    return info.param == BookLink::kWifi ? "OverWifi" : "OverTheCable";
}

// The line as the field book writes it: CR LF, the line, CR LF.
inline std::string Framed(std::string_view line) { return "\r\n" + std::string(line) + "\r\n"; }

// The answer that refuses a line found within a damaged frame's bytes.
inline bool IsDamagedFrameRefusal(std::string_view ack) { return ack.ends_with(" NG Damaged frame."); }

// A log line's time ("[2026-12-16 21:50:02.751] ..."), in milliseconds of
// its day; none for a line that does not start with one (the rest of a line
// of several).
inline std::optional<long long> LogMillisecondOfDay(std::string_view line) {
    if (line.size() < 25 || line[0] != '[' || line[24] != ']') {
        return std::nullopt;
    }
    const auto number = [&](size_t at, size_t digits) {
        long long value = 0;
        for (const char c : line.substr(at, digits)) {
            value = value * 10 + (c - '0');
        }
        return value;
    };
    return ((number(12, 2) * 60 + number(15, 2)) * 60 + number(18, 2)) * 1000 + number(21, 3);
}

// The time now as rxcore's log tells it (local time), in milliseconds of its
// day: a peer's act, timed on the clock of rxcore's log.
inline long long MillisecondOfDayNow() {
    const auto now = std::chrono::system_clock::now();
    const time_t second = std::chrono::system_clock::to_time_t(now);
    tm local{};
    localtime_r(&second, &local);
    const long long millisecond =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    return ((local.tm_hour * 60LL + local.tm_min) * 60 + local.tm_sec) * 1000 + millisecond;
}

class FieldBookSandbox : public controller_test::SandboxedRxcore {
protected:
    // How long rxcore may take to come up: a sanitized rxcore takes a few
    // seconds alone and many times that while every core is busy. A start
    // that fails ends the launcher, which ends the wait at once.
    static constexpr std::chrono::seconds kStartDeadline{180};

    // Starts rxcore and waits until its field-book links are up and its
    // start-up mode switch is done; false when it did not come up.
    bool Start() {
        launcher = StartRxcore("rxcore");
        return WhileStarting([&] {
                   pid = static_cast<pid_t>(Pid());
                   return pid > 0 && testkit::ParentOf(pid) == launcher->pid();
               }) &&
               WhileStarting([&] { return RxcoreLog().find("initHbAdapter finish") != std::string::npos; }) &&
               WhileStarting([&] { return ModeSwitchLogged(); });
    }

    // Starts rxcore with its caster and TCP cast open too.
    bool StartWithServers() {
        controller_test::Configure({{"NTRIPCAST_ON", "1"},
                                    {"NTRIPCAST_PORT", std::to_string(kCasterPort)},
                                    {"NTRIPCAST_MNTPNT", "BASE"},
                                    {"NTRIPCAST_UNAME", "u"},
                                    {"NTRIPCAST_PASSWD", "pw1"},
                                    {"TCPCAST_ON", "1"},
                                    {"TCPCAST_PORT", std::to_string(kTcpCastPort)}});
        return Start() && WaitForLog("Ntrip Cast initialized.") && WaitForLog("Netserver initialized.");
    }

    // The settings rtk.conf holds ("key=value comment" lines).
    std::map<std::string, std::string> Settings() const {
        std::map<std::string, std::string> settings;
        for (const std::string& line : testkit::SplitLines(testkit::ReadFile(root.at("/data/misc/korvan/rtk.conf")))) {
            const size_t equals = line.find('=');
            if (equals != std::string::npos) {
                settings[line.substr(0, equals)] = line.substr(equals + 1, line.find(' ', equals) - equals - 1);
            }
        }
        return settings;
    }

    // Waits until the condition holds while rxcore comes up: false once its
    // launcher has ended or the start's deadline has passed.
    bool WhileStarting(const std::function<bool()>& done) {
        return testkit::WaitUntil([&] { return done() || !launcher->Running(); }, kStartDeadline) && done();
    }

    // A field book on the receiver's Wi-Fi port, from an address of the
    // sandbox network: the peer's unless another is given.
    std::unique_ptr<FieldBookClient> Connect(const std::string& source = testkit::kSandboxPeerAddress) const {
        return ConnectTo(kFieldBookPort, source);
    }

    // A field book that writes the bytes as it connects, as an app writes
    // its login: no moment passes between its connect and its write.
    std::unique_ptr<FieldBookClient> ConnectWriting(std::string_view bytes,
                                                    const std::string& source = testkit::kSandboxPeerAddress) const {
        return ConnectTo(kFieldBookPort, source, bytes);
    }

    // A connection to another port of the receiver's Wi-Fi address, which
    // writes `firstBytes` as it connects.
    std::unique_ptr<FieldBookClient> ConnectTo(int port, const std::string& source = testkit::kSandboxPeerAddress,
                                               std::string_view firstBytes = {}) const {
        int fd = -1;
        testkit::WaitUntil(
            [&] {
                try {
                    fd = testkit::ConnectInNamespaceOf(pid, testkit::kSandboxWlanAddress, port, source, firstBytes);
                    return true;
                } catch (const std::system_error&) {
                    return false;
                }
            },
            20s);
        return fd < 0 ? nullptr : std::make_unique<FieldBookClient>(fd);
    }

    // rxcore started with its serial port in field-book mode on the
    // pseudo-terminal's slave, and the field book at its master, not logged
    // in; null when rxcore or the port did not come up.
    std::unique_ptr<FieldBookClient> StartWithSerialFieldBook(const testkit::PtyPair& line) {
        std::filesystem::create_directories(root.at("/dev"));
        std::filesystem::create_symlink(line.slavePath(), root.at("/dev/ttyMSM0"));
        controller_test::Configure({{"TEST_MODE", "3"}});
        if (!Start() || !WaitForLog("initHbAdapter finish, open serial: 1")) {
            ADD_FAILURE() << testkit::ReadFile(output / "rxcore.txt");
            return nullptr;
        }
        return std::make_unique<FieldBookClient>(dup(line.master()));
    }

    // rxcore started with a field book logged in on the link: over Wi-Fi
    // with the unit's code, over the cable (the pseudo-terminal's master)
    // with any; null when either did not come.
    std::unique_ptr<FieldBookClient> LoggedInOver(BookLink link) {
        if (link == BookLink::kWifi) {
            return LoggedIn();
        }
        auto book = StartWithSerialFieldBook(cable.emplace());
        if (book &&
            (!book->SendCommand("version 1") || NextAcks(*book, 1) != std::vector<std::string>{"<version-1 OK"})) {
            ADD_FAILURE() << "the cable did not log in";
            return nullptr;
        }
        return book;
    }

    // rxcore's log lines about the field book's connections, their logins
    // and the Wi-Fi's restart, for a failure's message.
    std::string ConnectionLines() const {
        static constexpr std::string_view kAbout[] = {"HbClient", "close time", "reup wifi", "close client",
                                                      "TextCmd]-"};
        std::string lines;
        for (const std::string& line : testkit::SplitLines(RxcoreLog())) {
            const bool about = std::ranges::any_of(kAbout, [&](std::string_view text) {
                return line.find(text) != std::string::npos;
            });
            if (about && line.find("debugcmd") == std::string::npos) {
                lines += line + "\n";
            }
        }
        return lines;
    }

    // The next line past the NMEA and logs of the board; every item must carry its checksum.
    static std::string NextLine(FieldBookClient& client) {
        const auto item = client.NextWhere(std::not_fn(testkit::IsBoardData), 10s);
        if (!item) {
            return "(nothing)";
        }
        EXPECT_TRUE(item->checked) << item->bytes;
        return item->Line();
    }

    // A field book on the Wi-Fi port of a started rxcore, logged in, its
    // login answers read; null when rxcore, the connection or the answers
    // did not come. The login waits behind the start's own commands, which
    // take a while in a sanitized rxcore on a loaded machine.
    std::unique_ptr<FieldBookClient> LoggedIn() {
        if (!Start()) {
            ADD_FAILURE() << testkit::ReadFile(output / "rxcore.txt");
            return nullptr;
        }
        auto client = Connect();
        if (client) {
            const testkit::SandboxIdentity unit;
            client->Login(testkit::SandboxSsid(unit), unit.loginPrefix);
            if (!client->NextWhere([](const FieldBookItem& item) { return item.Line().rfind("#devcap", 0) == 0; },
                                   kStartDeadline)) {
                ADD_FAILURE() << "the login was not answered";
                return nullptr;
            }
        }
        return client;
    }

    // Lines up to and including the first that begins with prefix, none
    // dropped; the last is "(nothing)" when it did not come.
    static std::vector<std::string> LinesThrough(FieldBookClient& client, const std::string& prefix) {
        std::vector<std::string> lines;
        do {
            lines.push_back(NextLine(client));
        } while (lines.back().rfind(prefix, 0) != 0 && lines.back() != "(nothing)");
        return lines;
    }

    // The next `count` acknowledgements, each within the time-out; fewer
    // when one did not come.
    static std::vector<std::string> NextAcks(FieldBookClient& client, size_t count,
                                             std::chrono::milliseconds each = 30s) {
        std::vector<std::string> acks;
        while (acks.size() < count) {
            const auto ack = client.NextWhere(
                [](const FieldBookItem& item) { return item.kind == FieldBookItem::Kind::kAck; }, each);
            if (!ack) {
                break;
            }
            acks.push_back(ack->Line());
        }
        return acks;
    }

    std::unique_ptr<testkit::PeerProgram> launcher;
    pid_t pid = 0;
    std::optional<testkit::PtyPair> cable;  // the field book's, once it uses one
};

}  // namespace commands_test
