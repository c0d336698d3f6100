// A peer that has logged in sends corrections to rxcore in the sandbox, a
// rover whose simulated board takes them: a flood costs the log no more
// than its channel's budget, and how late the corrections reach the board
// meanwhile is told; honest streams have every frame and every write into
// the board logged. And a base's start has the board's answers logged
// whole.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "churn_peers.h"
#include "controller_test/board_outputs.h"
#include "controller_test/configure.h"
#include "devutil/korvan_msg_helper.h"
#include "fieldbook_sandbox.h"
#include "iobase/rtk_types.h"
#include "rover_sandbox.h"
#include "testkit/gnss_board_sim.h"
#include "testkit/output_capture.h"
#include "testkit/rtcm3_msm_frame.h"
#include "testkit/sandbox_run.h"
#include "testkit/sanitized_build.h"
#include "testkit/slow_http_server.h"
#include "testkit/tcp_peers.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;
using commands_test::BoardIntake;
using commands_test::CasterStream;
using commands_test::ChurnStep;
using commands_test::ConnectFrom;
using commands_test::CorrectionDelays;
using commands_test::DelaysFrom;
using commands_test::FieldBookSandbox;
using commands_test::Ipv4;
using commands_test::MarkedStream;
using commands_test::MarkerArrivals;
using commands_test::NtripRoverSandbox;
using commands_test::OpenConnectionsFor;
using commands_test::RssKb;
using commands_test::RssPeak;
using commands_test::SendAllOf;
using commands_test::SharedWithForks;
using commands_test::SimulatedBoardSandbox;
using commands_test::WritePageAndClose;
using testkit::FieldBookClient;
using testkit::FieldBookItem;

// The messages the workers' emptied queues dropped, as the log tells them:
// every queue's, or those of the queue `what` names.
long long DroppedByWorkers(const std::string& log, const std::string& what = "overflow") {
    const std::regex told(what + ", discard ([0-9]+)");
    long long dropped = 0;
    for (auto line = std::sregex_iterator(log.begin(), log.end(), told); line != std::sregex_iterator(); ++line) {
        dropped += std::stoll((*line)[1]);
    }
    return dropped;
}

// The delays of the markers that reached the board, in milliseconds, sorted.
std::vector<double> MarkerDelays(const BoardIntake& intake, int msgNo, const std::vector<Clock::time_point>& sent) {
    std::vector<double> delays;
    for (const std::optional<double>& delay : MarkerArrivals(intake, msgNo, sent)) {
        if (delay) {
            delays.push_back(*delay);
        }
    }
    std::ranges::sort(delays);
    return delays;
}

// Every byte of a run's main log, its rotated files included.
size_t LogBytes(const testkit::SysRoot& root) {
    size_t total = 0;
    std::error_code missing;
    for (const auto& run : fs::directory_iterator(root.at("/oem/debug"), missing)) {
        for (const auto& file : fs::directory_iterator(run.path() / "LOG", missing)) {
            if (file.path().filename().string().starts_with("rxcore")) {
                total += file.file_size(missing);
            }
        }
    }
    return total;
}

// The lines that tell what a channel's budget left out.
size_t LeftOutLines(const std::string& log) { return testkit::CountOf(log, "lines left out"); }

// What floods the rover: RTCM 3 frames, or the maker's frames carrying PPP
// data, which the rover passes on into its board.
enum class FloodFrames { kRtcm3, kPpp };

// rxcore in the sandbox as a rover.
class RoverSandbox : public SimulatedBoardSandbox {
protected:
    void SetUp() override { SetUpWith({{"WORK_MODE", "2"}}); }

    static constexpr uint16_t kPppData = 11;

    // About 64 KiB of frames of a base's size: MSM frames, or the maker's
    // frames of PPP data.
    static std::string Filler(FloodFrames frames) {
        std::string frame;
        if (frames == FloodFrames::kRtcm3) {
            frame = testkit::Rtcm3MsmFrame(1074, 100.0, 137);
        } else {
            const std::string payload(200, '\x5a');
            CKorvanMsgHelper::Pack(payload.data(), static_cast<unsigned>(payload.size()), kPppData, frame);
        }
        std::string block;
        while (block.size() < (size_t{64} << 10)) {
            block += frame;
        }
        return block;
    }
};

// Who floods: the auxiliary device, logged in with its public code from
// another host while the field book sends honest corrections, or the field
// book itself, whose flood is its corrections.
enum class Flooder { kAuxiliaryDevice, kFieldBook };

struct FloodCase {
    const char* name;
    Flooder flooder;
    FloodFrames frames;
};

void PrintTo(const FloodCase& c, std::ostream* out) { *out << c.name; }

class PeerDataFlood : public RoverSandbox, public testing::WithParamInterface<FloodCase> {
protected:
    // The message numbers of the markers: of the flood, and of the field
    // book's honest stream beside it.
    static constexpr int kFloodMarker = 1124;
    static constexpr int kHonestMarker = 1094;
};

// A logged-in peer, the auxiliary device or a field book with the public
// code, floods the field-book port with RTCM 3 frames, or with the maker's
// frames of PPP data that a rover writes into its board, for ten seconds.
// Every line the flood causes, a frame's own and its write into the board,
// passes the budget of the flooder's channel: with all the receiver logs
// anyway, the log grows by at most 10 KB a second over the flood. The
// corrections a field book sends at a few frames a second meanwhile reach
// the board and are logged whole, and so are the board's lines. How late
// the corrections reach the board is printed: a field book's own flood is
// more than the board's port takes, and its worker's queue is emptied
// again and again.
TEST_P(PeerDataFlood, CostsTheLogNoMoreThanTheBudgetOfItsChannel) {
    const auto book = LoggedIn();
    ASSERT_TRUE(book);
    ASSERT_TRUE(WaitForLog("Device Mode Set to 0x2")) << "a rover";
    std::unique_ptr<FieldBookClient> auxiliary;
    if (GetParam().flooder == Flooder::kAuxiliaryDevice) {
        auxiliary = Connect("127.0.0.1");
        ASSERT_TRUE(auxiliary);
        const std::string code = testkit::LoginCode(testkit::SandboxSsid(testkit::SandboxIdentity{}));
        auxiliary->SendCommand("versionexe " + code);
        ASSERT_TRUE(auxiliary->NextWhere(
            [&](const FieldBookItem& item) { return item.Line() == "<versionexe-" + code + " OK"; }, 30s));
    }
    book->ReadUntilQuiet(500ms);

    const size_t before = LogBytes(root);
    const auto began = Clock::now();
    std::vector<Clock::time_point> sent;
    size_t flooded = 0;
    {
        const bool auxiliaryFloods = GetParam().flooder == Flooder::kAuxiliaryDevice;
        std::optional<MarkedStream> flood;
        flood.emplace(auxiliaryFloods ? auxiliary->fd() : book->fd(), kFloodMarker, Filler(GetParam().frames), 0ms);
        std::optional<MarkedStream> honest;
        if (auxiliaryFloods) {
            honest.emplace(book->fd(), kHonestMarker, std::string(), 200ms);
        }
        std::this_thread::sleep_for(10s);  // the length of the flood, not a wait for a state
        sent = (honest ? *honest : *flood).Stop();
        flooded = flood->Sent();
        flood->Stop();
    }
    // The field book's last line, answered and logged after the flood.
    book->SendCommand("zzz");
    ASSERT_TRUE(
        testkit::WaitUntil([&] { return RxcoreLog().find("[ACK]: <zzz NG Unsupported.") != std::string::npos; }, 300s));

    const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
    const size_t grown = LogBytes(root) - before;

    const std::string logged = RxcoreLog();
    const std::vector<double> delays = MarkerDelays(intake, auxiliary ? kHonestMarker : kFloodMarker, sent);
    std::cout << GetParam().name << ": " << flooded << " bytes flooded, " << grown << " bytes logged in " << seconds
              << " s (" << static_cast<double>(grown) / seconds << " B/s); " << delays.size() << " of " << sent.size()
              << " markers at the board, delay median " << (delays.empty() ? -1.0 : delays[delays.size() / 2])
              << " ms, max " << (delays.empty() ? -1.0 : delays.back()) << " ms; " << DroppedByWorkers(logged)
              << " messages dropped by emptied worker queues; " << testkit::CountOf(logged, " data to gnss")
              << " writes into the board logged, " << LeftOutLines(logged) << " lines that count lines left out\n";
    if (GetParam().flooder == Flooder::kAuxiliaryDevice) {
        EXPECT_EQ(sent.size(), delays.size()) << "the field book's corrections reach the board during the flood";
        EXPECT_EQ(sent.size(), testkit::CountOf(logged, "<dev-12> LENGTH:37, TYPE:1094,"))
            << "the field book's honest rate is logged whole";
    }
    EXPECT_EQ(std::string::npos, logged.find("Lines of what COM2")) << "the board's lines are whole";

    EXPECT_LE(static_cast<double>(grown) / seconds, 10.0 * 1024) << grown << " bytes logged in " << seconds << " s";
}

INSTANTIATE_TEST_SUITE_P(Sandbox, PeerDataFlood,
                         testing::Values(FloodCase{"AuxiliaryDevice", Flooder::kAuxiliaryDevice, FloodFrames::kRtcm3},
                                         FloodCase{"FieldBook", Flooder::kFieldBook, FloodFrames::kRtcm3},
                                         FloodCase{"PppFrames", Flooder::kFieldBook, FloodFrames::kPpp}),
                         [](const testing::TestParamInfo<FloodCase>& info) { return std::string(info.param.name); });

// An honest stream of corrections from a logged-in field book: epochs of
// MSM frames at a steady rate, with a block of ephemeris frames now and
// then.
struct HonestCase {
    const char* name;
    int framesPerEpoch;
    std::chrono::milliseconds epochPeriod;
    int blockFrames;  // ephemeris frames sent with every blockEvery-th epoch
    int blockEvery;
    int epochs;
};

void PrintTo(const HonestCase& c, std::ostream* out) { *out << c.name; }

class HonestCorrections : public RoverSandbox, public testing::WithParamInterface<HonestCase> {
protected:
    static std::string Epoch(const HonestCase& c, int epoch) {
        static constexpr int kMsm[] = {1074, 1084, 1094, 1124, 1077, 1087, 1097, 1127};
        const double tow = 1000.0 + epoch;
        std::string bytes;
        for (int i = 0; i < c.framesPerEpoch; ++i) {
            bytes += testkit::Rtcm3MsmFrame(kMsm[static_cast<size_t>(i) % std::size(kMsm)], tow, 137);
        }
        if (c.blockFrames > 0 && epoch % c.blockEvery == 0) {
            for (int i = 0; i < c.blockFrames; ++i) {
                bytes += testkit::Rtcm3MsmFrame(1019, tow, 67);
            }
        }
        return bytes;
    }

    // Sends the stream on time; the frames and bytes sent.
    static std::pair<size_t, size_t> Send(int fd, const HonestCase& c) {
        size_t frames = 0;
        size_t bytes = 0;
        auto due = Clock::now();
        for (int epoch = 0; epoch < c.epochs; ++epoch, due += c.epochPeriod) {
            std::this_thread::sleep_until(due);
            const std::string block = Epoch(c, epoch);
            for (size_t at = 0; at < block.size();) {
                const ssize_t n = commands_test::SendSome(fd, std::string_view(block).substr(at));
                if (n < 0) {
                    return {frames, bytes};
                }
                at += static_cast<size_t>(n);
            }
            frames += static_cast<size_t>(c.framesPerEpoch) +
                      (c.blockFrames > 0 && epoch % c.blockEvery == 0 ? static_cast<size_t>(c.blockFrames) : 0);
            bytes += block.size();
        }
        return {frames, bytes};
    }
};

// The heaviest honest corrections a field book forwards to a rover are
// logged whole: every frame's line and every write into the board, and no
// line tells of anything left out.
TEST_P(HonestCorrections, HaveEveryFrameAndEveryWriteLogged) {
    const auto book = LoggedIn();
    ASSERT_TRUE(book);
    ASSERT_TRUE(WaitForLog("Device Mode Set to 0x2")) << "a rover";
    book->ReadUntilQuiet(500ms);
    const size_t framesBefore = testkit::CountOf(RxcoreLog(), "[RTCM3]<dev-12>");
    const size_t writesBefore = testkit::CountOf(RxcoreLog(), " data to gnss");

    const auto sent = Send(book->fd(), GetParam());
    const size_t frames = sent.first;
    const size_t bytes = sent.second;
    ASSERT_TRUE(testkit::WaitUntil([&] { return intake.Size() >= bytes; }, 60s))
        << intake.Size() << " of " << bytes << " bytes at the board";
    std::string logged;
    const auto counted = [&] {
        logged = RxcoreLog();
        return testkit::CountOf(logged, " data to gnss") - writesBefore >= frames;
    };
    testkit::WaitUntil(counted, 30s);

    const size_t frameLines = testkit::CountOf(logged, "[RTCM3]<dev-12>") - framesBefore;
    const size_t writeLines = testkit::CountOf(logged, " data to gnss") - writesBefore;
    std::cout << GetParam().name << ": " << frameLines << " of " << frames << " frame lines, " << writeLines << " of "
              << frames << " writes, " << LeftOutLines(logged) << " lines that tell of lines left out\n";
    EXPECT_EQ(frames, frameLines) << "every frame's line";
    EXPECT_EQ(frames, writeLines) << "every write into the board";
    EXPECT_EQ(0U, LeftOutLines(logged));
}

INSTANTIATE_TEST_SUITE_P(Sandbox, HonestCorrections,
                         testing::Values(HonestCase{"EightFramesAt1HzWithEphemerisBlocks", 8, 1000ms, 60, 10, 25},
                                         HonestCase{"FourFramesAt5Hz", 4, 200ms, 0, 1, 100}),
                         [](const testing::TestParamInfo<HonestCase>& info) { return std::string(info.param.name); });

// A base's start: the board answers the start's commands on its data port,
// some hundred of the maker's frames in half a second, and every answer is
// logged whole.
class BaseStart : public SimulatedBoardSandbox {
protected:
    void SetUp() override {
        // A base that records and puts out NMEA: the start's commands
        // switch each on, some hundred in all.
        SetUpWith({{"WORK_MODE", "1"},
                   {"STATIC_MODE", "1"},
                   {"SERIALOUT_ON", "1"},
                   {"NMEAOUT_GGA", "1"},
                   {"NMEAOUT_GSA", "1"},
                   {"NMEAOUT_GSV", "1"},
                   {"NMEAOUT_GST", "1"},
                   {"NMEAOUT_GLL", "1"},
                   {"NMEAOUT_RMC", "1"},
                   {"NMEAOUT_VTG", "1"},
                   {"NMEAOUT_ZDA", "1"}});
    }

    // Each answer in two of the maker's frames, as the board may cut it.
    static testkit::GnssBoardSim::Script InTwoFrames() {
        testkit::GnssBoardSim::Script script;
        script.pieces = 2;
        script.pieceGap = 0ms;
        return script;
    }
};

TEST_F(BaseStart, LogsEveryAnswerOfTheBoard) {
    board.SetDefaultScript(InTwoFrames());
    ASSERT_TRUE(Start()) << testkit::ReadFile(output / "rxcore.txt");
    ASSERT_TRUE(WaitForLog("Set Base Mode")) << RxcoreLog();
    // The frames of the answers to the commands the board received, once
    // the start has sent its last.
    const auto answers = [&] {
        size_t count = 0;
        for (const auto& entry : board.Journal()) {
            count += entry.kind == testkit::GnssBoardSim::Entry::Kind::kFrame ? 2 : 0;
        }
        return count;
    };
    size_t answered = answers();
    ASSERT_TRUE(testkit::WaitUntil(
        [&] {
            std::this_thread::sleep_for(2s);  // a pause in the start's commands, not a wait for a state
            const size_t before = std::exchange(answered, answers());
            return before == answered;
        },
        60s));
    std::string logged;
    testkit::WaitUntil(
        [&] {
            logged = RxcoreLog();
            return testkit::CountOf(logged, "[KVSMSG]<dev-1>") >= answered;
        },
        30s);
    std::cout << answered << " answer frames, " << testkit::CountOf(logged, "[KVSMSG]<dev-1>") << " frame lines, "
              << testkit::CountOf(logged, "GET BTMSG LEN") << " length lines\n";
    EXPECT_EQ(answered, testkit::CountOf(logged, "[KVSMSG]<dev-1>"));
    EXPECT_EQ(std::string::npos, logged.find("Lines of what COM2")) << "nothing of the board's left out";
}

// The cable has a field book of its own while the logged-in field book on
// the Wi-Fi floods frames without pause (4 MiB of them under way, more than
// the sockets between can hold, before the cable writes): the cable's lines
// are all answered, in order (the cable has not logged in, as one login is
// held at a time). Whether the field-book worker's queue overflowed is
// printed: a machine at rest passes such a flood on whole.
TEST_F(RoverSandbox, TheCablesLinesAreAnsweredWhileAWifiFieldBookFloodsFrames) {
    testkit::PtyPair cable;
    const auto serial = StartWithSerialFieldBook(cable);
    ASSERT_TRUE(serial);
    const auto book = Connect();
    ASSERT_TRUE(book);
    const testkit::SandboxIdentity unit;
    book->Login(testkit::SandboxSsid(unit), unit.loginPrefix);
    ASSERT_TRUE(book->NextWhere([](const FieldBookItem& item) { return item.Line().rfind("#devcap", 0) == 0; }, 30s));
    MarkedStream flood(book->fd(), 1124, Filler(FloodFrames::kRtcm3), 0ms);
    ASSERT_TRUE(testkit::WaitUntil([&] { return flood.Sent() >= (size_t{4} << 20); }, 60s)) << "the flood under way";
    // Four writes of ten lines, a quarter of a second apart.
    std::vector<std::string> expected;
    const std::jthread writer([&] {
        for (int write = 0; write < 4; ++write) {
            std::string lines;
            for (int i = 1; i <= 10; ++i) {
                lines += commands_test::Framed("zzz " + std::to_string(write * 10 + i));
            }
            commands_test::SendWithin(serial->fd(), lines, 10s);
            std::this_thread::sleep_for(250ms);
        }
    });
    for (int i = 1; i <= 40; ++i) {
        expected.push_back("<zzz-" + std::to_string(i) + " NG Unauthenticated.");
    }
    EXPECT_EQ(expected, NextAcks(*serial, expected.size(), 10s));
    flood.Stop();
    std::cout << DroppedByWorkers(RxcoreLog()) << " messages discarded by emptied worker queues\n";
}

// What the field book writes at once beside its corrections: a settings
// page (a mode switch and 39 queries), or a thousand queries, the heaviest
// among them.
struct BurstCase {
    const char* name;
    bool modeSwitch;
    size_t lines;
    std::vector<std::string> queries;  // taken in turn
    // Whether the frame the field book sends once the first answer has come
    // is checked against the lines: behind the first line, update checks
    // hold the command thread a while (half a second each), so that the
    // frame goes out while nearly all lines still wait however fast the
    // machine answers. A connection not read while its lines beyond its
    // share (32) wait would hold the frame until only the share is left.
    // Not for a page of a few lines beyond the share: they are answered
    // before a frame could tell.
    bool frameChecked;
};

void PrintTo(const BurstCase& c, std::ostream* out) { *out << c.name; }

class CorrectionsBesideLines : public RoverSandbox, public testing::WithParamInterface<BurstCase> {
protected:
    static constexpr int kMarker = 1094;
    static constexpr size_t kHoldingChecks = 4;

    // Where rxcore's log tells it read the marker frame of `index`: the
    // start of that line; npos when it does not.
    static size_t MarkerLine(const std::string& log, size_t index) {
        const std::string tow = "tow:" + std::to_string(1000 + index) + ".";
        const std::string type = "TYPE:" + std::to_string(kMarker) + ",";
        for (size_t at = log.find(tow); at != std::string::npos; at = log.find(tow, at + 1)) {
            const size_t begin = log.rfind('\n', at) + 1;  // 0 on the first line
            if (std::string_view(log).substr(begin, at - begin).find(type) != std::string_view::npos) {
                return begin;
            }
        }
        return std::string::npos;
    }
};

// The logged-in field book, a rover that forwards an RTCM 3 frame every
// 100 ms to the board, writes its lines in one write behind a frame, and
// its next frame as soon as the first answer comes. Every line is answered,
// in order, and every frame reaches the board, in order, without waiting
// for the lines beyond the field book's share: rxcore reads the frame sent
// once the first answer came before it has answered half of the lines that
// still waited when the frame went out. Its log tells, in its own order,
// how many lines it had answered when it read the frame; the answers the
// field book had received once the frame had gone out are at least those
// rxcore had given by then, however late the field book ran. The frames'
// delays are printed.
TEST_P(CorrectionsBesideLines, KeepTheirDelay) {
    const BurstCase& burstCase = GetParam();
    const auto book = LoggedIn();
    ASSERT_TRUE(book);
    ASSERT_TRUE(WaitForLog("Device Mode Set to 0x2")) << "a rover";
    book->ReadUntilQuiet(500ms);
    constexpr size_t kFrames = 80;
    constexpr size_t kBurstAfter = 10;
    constexpr size_t kFrameAfterTheFirstAnswer = kBurstAfter + 1;
    std::vector<std::string> lines;
    for (size_t i = 0; i < burstCase.lines; ++i) {
        lines.push_back(burstCase.queries[i % burstCase.queries.size()]);
        if (burstCase.frameChecked && i == 0) {
            lines.insert(lines.end(), kHoldingChecks, "upgrade check");
        }
    }
    std::string burst;
    std::vector<std::string> expected;
    if (burstCase.modeSwitch) {
        burst += commands_test::Framed("mode rover pda 10.77.0.2 9000 M");
        expected.emplace_back("<mode-rover OK");
    }
    for (const std::string& line : lines) {
        burst += commands_test::Framed(line);
        std::string word = line;
        std::ranges::replace(word, ' ', '-');
        expected.push_back("<" + word + " OK");
    }

    // The field book on one thread: frames 100 ms apart, the answers read
    // all along.
    std::vector<std::string> acks;
    const auto keep = [&](const std::optional<FieldBookItem>& item) {
        if (item && item->kind == FieldBookItem::Kind::kAck) {
            acks.push_back(item->Line());
        }
        return item.has_value();
    };
    const auto readUntil = [&](Clock::time_point until, const std::function<bool()>& done) {
        while (!done() && Clock::now() < until) {
            keep(
                book->Next(std::max(std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()), 0ms)));
        }
        return done();
    };
    const auto never = [] { return false; };
    std::vector<Clock::time_point> sent;
    size_t answeredWhenSent = 0;
    for (size_t i = 0; i < kFrames; ++i) {
        if (i == kFrameAfterTheFirstAnswer) {
            ASSERT_TRUE(readUntil(Clock::now() + 60s, [&] { return !acks.empty(); })) << "the first answer";
        } else if (i > 0) {
            readUntil(sent.back() + 100ms, never);
        }
        const auto at = Clock::now();
        const std::string frame = MarkedStream::Marker(kMarker, i);
        ASSERT_TRUE(commands_test::SendWithin(book->fd(), i == kBurstAfter ? frame + burst : frame, 5s))
            << "frame " << i;
        sent.push_back(at);
        if (i == kFrameAfterTheFirstAnswer) {
            // Everything received so far: every answer rxcore had sent when
            // the frame reached its socket is among it.
            while (keep(book->Next(0ms))) {
            }
            answeredWhenSent = acks.size();
        }
    }
    // The mode switch reports the new mode unasked, its device information
    // acknowledged among the answers.
    const size_t answers = expected.size() + (burstCase.modeSwitch ? 1 : 0);
    readUntil(Clock::now() + 60s, [&] { return acks.size() >= answers; });
    std::vector<std::string> lineAcks = acks;
    if (burstCase.modeSwitch) {
        std::erase(lineAcks, "<devinfo OK");
    }
    EXPECT_EQ(expected, lineAcks);
    const std::string last = MarkedStream::Marker(kMarker, kFrames - 1);
    EXPECT_TRUE(testkit::WaitUntil([&] { return intake.Arrival(last, 0).has_value(); }, 30s));
    const std::vector<double> delays = MarkerDelays(intake, kMarker, sent);
    ASSERT_EQ(sent.size(), delays.size()) << "every frame reached the board, in order";

    // The lines rxcore had answered when it read the frame: the answers its
    // log holds between the frame the burst came behind and that frame.
    std::string log;
    ASSERT_TRUE(testkit::WaitUntil(
        [&] {
            log = RxcoreLog();
            return MarkerLine(log, kFrameAfterTheFirstAnswer) != std::string::npos;
        },
        30s))
        << "the frame's line in the log";
    const size_t burstAt = MarkerLine(log, kBurstAfter);
    const size_t frameAt = MarkerLine(log, kFrameAfterTheFirstAnswer);
    ASSERT_LT(burstAt, frameAt) << "the frame the burst came behind, logged before";
    const size_t answeredBefore = testkit::CountOf(log.substr(burstAt, frameAt - burstAt), "[ACK]: <");
    std::cout << burstCase.name << ": " << acks.size() << " answers; " << answeredWhenSent
              << " had come when the frame sent once the first came went out, " << answeredBefore
              << " were given when rxcore read it; corrections' delay median " << delays[delays.size() / 2]
              << " ms, p95 " << delays[delays.size() * 95 / 100] << " ms, max " << delays.back() << " ms\n";
    if (burstCase.frameChecked) {
        EXPECT_LT(answeredBefore, answeredWhenSent + (answers - answeredWhenSent) / 2)
            << "the frame waited for the lines";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sandbox, CorrectionsBesideLines,
    testing::Values(BurstCase{"ASettingsPage",
                              true,
                              39,
                              {"modemstat", "staticcfg", "radiocfg", "wificfg", "mask", "disk show", "datacast"},
                              false},
                    BurstCase{"AThousandQueries", false, 1000, {"devinfo", "staticcfg", "devinfo", "mask"}, true}),
    [](const testing::TestParamInfo<BurstCase>& info) { return std::string(info.param.name); });

// ---- Corrections over NTRIP beside slow network work ----

// The rover takes corrections over NTRIP while a package download is held
// by a slow link (a byte every 2 s) and then while an update check waits
// 8 s for its answer: neither holds the corrections, none is lost and they
// keep their usual delay, as rxcore's log times it from each frame read to
// its write into the board.
TEST_F(NtripRoverSandbox, CorrectionsKeepTheirDelayWhileADownloadIsHeldAndACheckAnsweredLate) {
    ASSERT_TRUE(StartStreaming()) << RxcoreLog();
    Offer(0ms);
    const size_t first = stream->Sent();
    ASSERT_TRUE(book->SendCommand("upgrade start"));
    EXPECT_TRUE(update->WaitForServed("/fw/zz9.tar", 1, 60s)) << "the download held to its end";
    update->Serve("/fw/version.txt", {std::string(kOffered) + "\n", 8s});
    ASSERT_TRUE(book->SendCommand("upgrade check"));
    EXPECT_TRUE(update->WaitForServed("/fw/version.txt", 2, 60s)) << "the late answer";
    const CorrectionDelays corrections = StopStream(first);
    std::cout << "held download and late check: " << corrections << "\n";
    EXPECT_EQ(0U, corrections.lost);
    EXPECT_LE(corrections.Median(), 50.0);
    EXPECT_LE(corrections.P95(), 200.0);
}

// rxcore in the sandbox as a rover on a caster's VRS mount point: its link
// (ROVER_LINK 3) asks for the stream once the board's GGA has a fix, and
// uploads every GGA after. The board puts out its epochs at its most, 20 Hz:
// some 160 messages a second.
class VrsRoverSandbox : public NtripRoverSandbox {
protected:
    void SetUp() override {
        SetUpWith({{"WORK_MODE", "2"},
                   {"ROVER_LINK", "3"},
                   {"CORS_RADDR", "127.0.0.1"},
                   {"CORS_RPORT", std::to_string(kCasterPort)},
                   {"CORS_RMOUNT", "VRS"}});
        board.StartTicking(50ms);
    }

    // Reads what the field book gets, keeping each GGA and when it came,
    // until the condition holds or the time passes: whether it held. All
    // that has come is read before the condition is asked again: asked once
    // an item, a condition that looks through the board's output held the
    // reader seconds behind the stream on a loaded machine.
    bool ReadBookUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
        for (const auto end = Clock::now() + timeout; Clock::now() < end;) {
            if (done()) {
                return true;
            }
            for (auto item = book->Next(20ms); item && Clock::now() < end; item = book->Next(0ms)) {
                if (item->kind == FieldBookItem::Kind::kNmea && item->Body().find("GGA") == 2) {
                    ggaAtBook.push_back({Clock::now(), item->Line()});
                }
            }
        }
        return done();
    }
    void ReadBookFor(std::chrono::milliseconds time) {
        ReadBookUntil([] { return false; }, time);
    }

    // The board's messages the worker's emptied queue dropped, as the log
    // tells them.
    static long long BoardMessagesDropped(const std::string& log) {
        return DroppedByWorkers(log, "Message " + std::to_string(DEVT_GNSS) + " overflow");
    }

    // Where the board's data output stands now: what it writes from here on
    // is newer than anything before.
    size_t BoardWritten() const { return board.Written(testkit::GnssBoardSim::Line::kData).size(); }

    // How many of the GGA the field book received since its `firstGga`-th
    // the board wrote from `boardFrom` on: each epoch's GGA is told apart by
    // its time.
    size_t GgaWrittenSince(size_t boardFrom, size_t firstGga) const {
        const std::string written = board.Written(testkit::GnssBoardSim::Line::kData);
        return static_cast<size_t>(std::count_if(
            ggaAtBook.begin() + static_cast<std::ptrdiff_t>(firstGga), ggaAtBook.end(),
            [&](const GgaAtBook& gga) { return written.find(gga.line, boardFrom) != std::string::npos; }));
    }

    // The longest time between two GGA at the field book from `from` on, in
    // milliseconds.
    double LongestGgaGapFrom(Clock::time_point from) const {
        double longest = 0;
        for (size_t i = 1; i < ggaAtBook.size(); ++i) {
            if (ggaAtBook[i].at >= from) {
                longest = std::max(
                    longest, std::chrono::duration<double, std::milli>(ggaAtBook[i].at - ggaAtBook[i - 1].at).count());
            }
        }
        return longest;
    }

    struct GgaAtBook {
        Clock::time_point at;
        std::string line;
    };
    std::vector<GgaAtBook> ggaAtBook;
};

// The caster holds its answer to the rover's stream request until the
// board's stream has gone on: a GGA the board wrote after the request
// reaches the field book while the start waits for the answer, as the
// thread that carries the stream never waits for the caster. A thread that
// did would pass nothing on until the start gave up (it waits 2 s), whatever
// the machine's speed. The answer, once given, is taken: the stream starts
// on that request and the corrections come. None of the board's messages is
// discarded on the way, from rxcore's start on: the worker's queue tells
// every message it empties. How long the GGA took is printed.
TEST_F(VrsRoverSandbox, TheBoardsStreamGoesOnWhileTheCasterAnswersLate) {
    // One is enough, and leaves the start the most of its wait for a loaded
    // machine's worker to pass it on.
    constexpr size_t kGgaBeforeTheAnswer = 1;
    book = LoggedIn();
    ASSERT_TRUE(book);
    caster.emplace(testkit::CasterScript{},  // answers when told
                   testkit::LoopbackListener::Listening{testkit::ListenInNamespaceOf(pid, "127.0.0.1", kCasterPort)});
    ASSERT_TRUE(
        ReadBookUntil([&] { return caster->Received().find("GET /VRS HTTP/1.0\r\n") != std::string::npos; }, 60s))
        << "the rover did not ask the caster";
    ASSERT_TRUE(ReadBookUntil([&] { return caster->Received().ends_with("\r\n\r\n"); }, 5s)) << "the whole request";
    const auto asked = Clock::now();
    const size_t boardAtRequest = BoardWritten();
    const size_t ggaBefore = ggaAtBook.size();
    // Bounded only in case nothing comes at all: a thread that waits for the
    // caster passes the GGA on once the start has given up.
    const bool streamWentOn =
        ReadBookUntil([&] { return GgaWrittenSince(boardAtRequest, ggaBefore) >= kGgaBeforeTheAnswer; }, 30s);
    const std::string logWhenAnswered = RxcoreLog();
    ASSERT_TRUE(caster->Send("ICY 200 OK\r\n"));
    const auto answered = Clock::now();
    stream.emplace(*caster);
    const std::string first = MarkedStream::Marker(CasterStream::kMarker, 0);
    EXPECT_TRUE(ReadBookUntil([&] { return intake.Arrival(first, 0).has_value(); }, 30s)) << "the corrections";
    const auto corrected = Clock::now();
    ReadBookFor(500ms);
    stream->Stop();

    const std::string log = RxcoreLog();
    std::cout << "a GGA written after the request at the field book "
              << std::chrono::duration<double, std::milli>(answered - asked).count() << " ms after it; "
              << ggaAtBook.size() << " GGA at the field book, longest gap since the request "
              << LongestGgaGapFrom(asked) << " ms; " << BoardMessagesDropped(log)
              << " board messages discarded by the worker's emptied queue; first correction "
              << std::chrono::duration<double, std::milli>(corrected - answered).count() << " ms after the answer\n";
    EXPECT_TRUE(streamWentOn) << "the board's GGA did not reach the field book while the caster held its answer";
    EXPECT_EQ(std::string::npos, logWhenAnswered.find("Ntrip start stream failed"))
        << "the start gave up before the board's stream went on: the stream waited for the caster";
    EXPECT_EQ(1U, testkit::CountOf(caster->Received(), "GET /VRS ")) << "the stream started on the first request";
    EXPECT_EQ(0, BoardMessagesDropped(log)) << "board messages discarded";
}

// The sandbox's name server, on a UDP socket at port 53 in rxcore's
// namespace: a name of `refused` has no address, told at once (NXDOMAIN);
// any other is never answered, so that its look-up ends at the resolver's
// own time-out. Keeps the names asked for.
class SandboxNameServer {
public:
    SandboxNameServer(int fd, std::set<std::string> refused)
        : fd_(fd), refused_(std::move(refused)), thread_([this](std::stop_token stop) { Run(stop); }) {}
    ~SandboxNameServer() {
        thread_.request_stop();
        thread_.join();
        close(fd_);
    }
    SandboxNameServer(const SandboxNameServer&) = delete;
    SandboxNameServer& operator=(const SandboxNameServer&) = delete;

    bool WaitForAsked(const std::string& name) const {
        return testkit::WaitUntil(
            [&] {
                const std::lock_guard lock(mutex_);
                return asked_.contains(name);
            },
            30s);
    }

private:
    static constexpr size_t kHeader = 12;

    // The question's name, dotted, and where the question ends; nothing
    // for a query it cannot read.
    static std::optional<std::pair<std::string, size_t>> Question(std::string_view query) {
        std::string name;
        for (size_t at = kHeader; at < query.size();) {
            const auto length = static_cast<unsigned char>(query[at]);
            if (length == 0) {
                const size_t end = at + 1 + 4;  // type and class
                return end <= query.size() ? std::optional(std::pair{name, end}) : std::nullopt;
            }
            if (length > 63 || at + 1 + length > query.size()) {
                return std::nullopt;
            }
            if (!name.empty()) {
                name += '.';
            }
            name.append(query.substr(at + 1, length));
            at += 1 + length;
        }
        return std::nullopt;
    }

    void Run(const std::stop_token& stop) {
        while (!stop.stop_requested()) {
            pollfd ready{fd_, POLLIN, 0};
            if (poll(&ready, 1, 100) < 1) {
                continue;
            }
            char query[512];
            sockaddr_in from{};
            socklen_t fromSize = sizeof from;
            const ssize_t n = recvfrom(fd_, query, sizeof query, 0, reinterpret_cast<sockaddr*>(&from), &fromSize);
            const auto question = n > 0 ? Question({query, static_cast<size_t>(n)}) : std::nullopt;
            if (!question) {
                continue;
            }
            {
                const std::lock_guard lock(mutex_);
                asked_.insert(question->first);
            }
            if (!refused_.contains(question->first)) {
                continue;
            }
            std::string answer(query, question->second);               // header and question
            answer[2] = static_cast<char>(0x80 | (answer[2] & 0x79));  // an answer to the query, RD kept
            answer[3] = static_cast<char>(0x83);                       // RA, NXDOMAIN
            std::fill(answer.begin() + 6, answer.begin() + kHeader, '\0');
            sendto(fd_, answer.data(), answer.size(), 0, reinterpret_cast<const sockaddr*>(&from), fromSize);
        }
    }

    const int fd_;
    const std::set<std::string> refused_;
    mutable std::mutex mutex_;
    std::set<std::string> asked_;
    std::jthread thread_;  // last: it starts once the rest stands
};

// The rover on a caster named "fast.q10", which the root's hosts file
// gives; any other name goes to the test's name server, whose silence the
// resolver waits for 20 s.
class NamedCasterRoverSandbox : public NtripRoverSandbox {
protected:
    void SetUp() override {
        SetUpWith({{"WORK_MODE", "2"},
                   {"ROVER_LINK", "2"},
                   {"KVNNET_RADDR", "fast.q10"},
                   {"KVNNET_RPORT", std::to_string(kCasterPort)},
                   {"KVNNET_BASEID", "00001234"}});
        if (SetUpStopped()) {
            return;
        }
        std::ofstream(root.at("/etc/hosts")) << "127.0.0.1 localhost\n127.0.0.1 fast.q10\n";
        std::ofstream(root.at("/etc/resolv.conf")) << "nameserver 127.0.0.1\noptions timeout:20 attempts:1\n";
    }
    std::vector<std::string> Command(const std::vector<std::string>& program, bool withNetwork) const override {
        std::vector<std::string> command = NtripRoverSandbox::Command(program, withNetwork);
        command.insert(std::ranges::find(command, "run") + 2, "--names");
        return command;
    }

    // Ends the rover's connection at its caster: the seconds until the
    // rover has connected again, nothing when it did not within a minute.
    std::optional<double> Reconnect() {
        const int accepted = caster->Accepted();
        const auto dropped = Clock::now();
        caster->Hangup();
        if (!caster->WaitForAccepted(accepted + 1, 60s)) {
            return std::nullopt;
        }
        return std::chrono::duration<double>(Clock::now() - dropped).count();
    }
    size_t FailedLookUps() const { return testkit::CountOf(RxcoreLog(), "DNS resolve failed."); }

    std::optional<SandboxNameServer> names;
};

// Beside a rover streaming from its caster on "fast.q10", a TCP push on a
// name that has no address costs the rover no reconnect and no frame. Then
// the rover's connection is dropped, with no second link's look-up under
// way, then while the push's look-up of a name never answered waits for the
// resolver's time-out: the rover connects again before that look-up ends,
// as soon as with none.
TEST_F(NamedCasterRoverSandbox, ASecondLinkOnANameThatFailsOrAnswersLateCostsTheRoverNothing) {
    ASSERT_TRUE(StartStreaming()) << RxcoreLog();
    names.emplace(testkit::DatagramInNamespaceOf(pid, "127.0.0.1", 53), std::set<std::string>{"bad.q10"});
    const size_t first = stream->Sent();
    ASSERT_TRUE(book->SendCommand("datacast tcppush on bad.q10 9000"));
    ASSERT_TRUE(names->WaitForAsked("bad.q10"));
    ASSERT_TRUE(WaitForLog("DNS resolve failed.")) << "the push's look-up";
    const CorrectionDelays corrections = StopStream(first, 3s);
    std::cout << "beside a push whose name failed: " << corrections << "; " << caster->Accepted()
              << " connections of the rover\n";
    EXPECT_EQ(0U, corrections.lost);
    EXPECT_EQ(1, caster->Accepted()) << "the rover connected again";
    EXPECT_EQ(0, caster->Ended()) << "the rover's connection ended";

    // Each drop follows the rover's last connect at once, so that both
    // wait for the supervision's next check alike.
    ASSERT_TRUE(Reconnect()) << "the rover did not connect again";
    const std::optional<double> alone = Reconnect();
    ASSERT_TRUE(alone) << "the rover did not connect again";
    ASSERT_TRUE(book->SendCommand("datacast tcppush on slow.q10 9000"));
    ASSERT_TRUE(names->WaitForAsked("slow.q10"));
    const size_t failed = FailedLookUps();
    const std::optional<double> beside = Reconnect();
    ASSERT_TRUE(beside) << "the rover did not connect again";
    std::cout << "the rover connected again " << *alone << " s after a drop with no other look-up, " << *beside
              << " s after one while the push's look-up waited\n";
    EXPECT_EQ(failed, FailedLookUps()) << "the rover's reconnect waited for the push's look-up to fail";
}

// The caster's queue holds five: a connect that finds it full gives up
// soon, and the next waits a millisecond, so none come in bursts.
constexpr ChurnStep kOpenOnly{{}, {0, 1'000'000}};

// While a package download is held (a byte every 2 s), an outsider opens
// connections to the rover's own caster for 10 s, some 8000 of them:
// rxcore's memory stays within a small bound, and no correction is lost,
// during the download or once it ends.
TEST_F(NtripRoverSandbox, ACasterChurnBesideAHeldDownloadCostsNoMemoryAndNoCorrection) {
    // A sanitizer's allocator keeps what is freed for a while, which would
    // hide what rxcore holds: this rxcore gives it back at once.
    if (testkit::kSanitizedBuild) {
        const char* options = std::getenv("ASAN_OPTIONS");
        setenv("ASAN_OPTIONS", (std::string(options != nullptr ? options : "") + ":quarantine_size_mb=0").c_str(), 1);
    }
    ASSERT_TRUE(StartStreaming()) << RxcoreLog();
    ASSERT_TRUE(WaitForLog("Ntrip Cast Open succeed."));
    Offer(0ms, "package");
    const size_t first = stream->Sent();
    ASSERT_TRUE(book->SendCommand("upgrade start"));
    ASSERT_TRUE(testkit::WaitUntil([&] { return std::ranges::count(update->Requested(), "/fw/zz9.tar") > 0; }, 30s));

    auto* const opened = static_cast<std::atomic<long>*>(
        mmap(nullptr, sizeof(std::atomic<long>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(MAP_FAILED, static_cast<void*>(opened));
    new (opened) std::atomic<long>(0);
    sockaddr_in caster{};
    caster.sin_family = AF_INET;
    caster.sin_port = htons(kOwnCasterPort);
    inet_pton(AF_INET, testkit::kSandboxWlanAddress, &caster.sin_addr);
    constexpr int kChurnSeconds = 10;
    const long rssBefore = RssKb(pid);
    long rssPeak = rssBefore;
    {
        testkit::ForkedInNamespace outsider(
            pid, [opened, caster] { OpenConnectionsFor(opened, caster, kChurnSeconds, kOpenOnly); });
        for (const auto end = Clock::now() + std::chrono::seconds(kChurnSeconds); Clock::now() < end;) {
            rssPeak = std::max(rssPeak, RssKb(pid));
            std::this_thread::sleep_for(200ms);
        }
        outsider.Wait();
    }
    rssPeak = std::max(rssPeak, RssKb(pid));
    const long connections = opened->load();
    munmap(opened, sizeof(std::atomic<long>));
    EXPECT_TRUE(update->WaitForServed("/fw/zz9.tar", 1, 30s)) << "the download held to its end";
    const CorrectionDelays corrections = StopStream(first);
    std::cout << connections << " connections to the caster; RSS " << rssBefore << " KiB, peak +" << rssPeak - rssBefore
              << " KiB; " << corrections << "\n";
    EXPECT_EQ(0U, corrections.lost);
    EXPECT_LE(corrections.P95(), 200.0) << "the worker moves on at once";
    // What the churn itself costs a sanitized rxcore's allocator (its
    // clients' buffers), some 2 MiB: the events of 8000 closed connections
    // would come on top, and grow with them.
    EXPECT_LE(rssPeak - rssBefore, 4 * 1024) << "KiB";
}

// ---- An outsider's churn beside a held command thread ----

// The board's GGA a peer received, and when each came. An epoch's time of
// day tells which it is: the board's epochs are a second apart.
class GgaArrivals {
public:
    // What came from a time on.
    struct Stream {
        size_t received = 0;
        long span = 0;     // epochs from the first to the last of them
        long missing = 0;  // epochs within the span that never came
        double longestGapMs = 0;
    };

    // Takes one sentence; all but GGA are left.
    void Add(std::string_view sentence) {
        const size_t at = sentence.find("GGA,");
        if (at == std::string_view::npos || sentence.size() < at + 10) {
            return;
        }
        const std::string_view clock = sentence.substr(at + 4, 6);
        if (!std::ranges::all_of(clock, [](char c) { return c >= '0' && c <= '9'; })) {
            return;
        }
        const auto field = [&](size_t i) { return (clock[i] - '0') * 10L + (clock[i + 1] - '0'); };
        long second = field(0) * 3600 + field(2) * 60 + field(4);
        const std::lock_guard lock(mutex_);
        while (!epochs_.empty() && second + 43200 < epochs_.back().second) {
            second += 86400;  // past midnight
        }
        epochs_.push_back({second, Clock::now()});
    }

    Stream From(Clock::time_point from) const {
        const std::lock_guard lock(mutex_);
        Stream stream;
        std::vector<long> seconds;
        std::optional<Clock::time_point> previous;
        for (const Epoch& epoch : epochs_) {
            if (epoch.at < from) {
                continue;
            }
            seconds.push_back(epoch.second);
            if (previous) {
                stream.longestGapMs = std::max(stream.longestGapMs,
                                               std::chrono::duration<double, std::milli>(epoch.at - *previous).count());
            }
            previous = epoch.at;
        }
        std::ranges::sort(seconds);
        stream.received = seconds.size();
        if (!seconds.empty()) {
            stream.span = seconds.back() - seconds.front() + 1;
            stream.missing = stream.span - (std::unique(seconds.begin(), seconds.end()) - seconds.begin());
        }
        return stream;
    }

private:
    struct Epoch {
        long second;
        Clock::time_point at;
    };
    mutable std::mutex mutex_;
    std::vector<Epoch> epochs_;
};

std::ostream& operator<<(std::ostream& out, const GgaArrivals::Stream& s) {
    return out << s.received << " GGA over " << s.span << " epochs, " << s.missing << " missing, longest gap "
               << s.longestGapMs << " ms";
}

// Reads a peer's connection on a thread of its own: the board's GGA it
// receives, and when each acknowledgement came.
class PeerWatch {
public:
    explicit PeerWatch(FieldBookClient& peer) : peer_(peer), thread_([this](std::stop_token stop) { Run(stop); }) {}
    PeerWatch(const PeerWatch&) = delete;
    PeerWatch& operator=(const PeerWatch&) = delete;

    const GgaArrivals& Gga() const { return gga_; }

    // When the n-th (from 1) acknowledgement that reads `ack` came, waiting
    // up to the time-out for it; nothing when it did not come.
    std::optional<Clock::time_point> Acked(const std::string& ack, size_t nth, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        std::optional<Clock::time_point> at;
        changed_.wait_for(lock, timeout, [&] {
            size_t seen = 0;
            for (const auto& [line, when] : acks_) {
                if (line == ack && ++seen == nth) {
                    at = when;
                    return true;
                }
            }
            return false;
        });
        return at;
    }

private:
    void Run(const std::stop_token& stop) {
        while (!stop.stop_requested()) {
            const auto item = peer_.Next(50ms);
            if (!item) {
                if (peer_.Closed()) {
                    std::this_thread::sleep_for(50ms);
                }
                continue;
            }
            if (item->kind == FieldBookItem::Kind::kNmea) {
                gga_.Add(item->bytes);
            } else if (item->kind == FieldBookItem::Kind::kAck) {
                const std::lock_guard lock(mutex_);
                acks_.emplace_back(item->Line(), Clock::now());
                changed_.notify_all();
            }
        }
    }

    FieldBookClient& peer_;
    GgaArrivals gga_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::pair<std::string, Clock::time_point>> acks_;
    std::jthread thread_;  // last: it starts once the rest stands
};

// A newcomer writes a line and waits for its answer, 30 s at most: `served`
// tells that it came.
void AskOnce(std::atomic<bool>* served, const sockaddr_in& from, const sockaddr_in& server, std::string_view line,
             std::string_view answer) {
    const int fd = ConnectFrom(from, server, {10, 0});
    if (fd < 0) {
        return;
    }
    const timeval wait{30, 0};
    char got[4096];
    size_t have = 0;
    if (SendAllOf(fd, line) && setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait) == 0) {
        for (ssize_t n = 0; have < sizeof got && (n = recv(fd, got + have, sizeof got - have, 0)) > 0;) {
            have += static_cast<size_t>(n);
            if (memmem(got, have, answer.data(), answer.size()) != nullptr) {
                served->store(true);
                break;
            }
        }
    }
    close(fd);
}

// What the test's forked peers tell.
struct ForkedPeers {
    std::atomic<long> outsiders{0};  // connections of the churn that wrote their login
    std::atomic<bool> appWrote{false};
    std::atomic<bool> newcomerServed{false};
};

// The operator's burst of update checks holds the command thread some 12 s
// (each waits half a second for the modem). Meanwhile an outsider churns
// connections to the field-book port from 58 addresses at full speed, each
// writing a login line and closing at once, far more than the ids a server
// draws from; in the middle of the churn the operator's app logs in from
// the field book's address, writes 10 saves and closes at once. Nothing a
// closed connection leaves keeps an id it does not need, so the thread that
// reads every channel goes on: the board's stream reaches the field book and
// a TCP cast client with no epoch lost, the rover's corrections lose none,
// the operator's next line is answered once the checks are done, a newcomer
// after the churn is served, the app's 10 saves are stored, rxcore's memory
// grows less than 16 MiB and SIGTERM ends it within 10 s.
TEST_F(NtripRoverSandbox, AChurnOfLoginsBesideAHeldCommandThreadStopsNothing) {
    // A sanitizer's allocator keeps what is freed for a while, which would
    // hide what rxcore holds: this rxcore gives it back at once.
    if (testkit::kSanitizedBuild) {
        const char* options = std::getenv("ASAN_OPTIONS");
        setenv("ASAN_OPTIONS", (std::string(options != nullptr ? options : "") + ":quarantine_size_mb=0").c_str(), 1);
    }
    constexpr int kCastPort = 9100;
    constexpr size_t kChecks = 24;
    constexpr int kChurnSeconds = 8;
    constexpr int kSaves = 10;
    const std::string checkAck = "<upgrade-check OK";
    ASSERT_TRUE(StartStreaming()) << RxcoreLog();
    update->Serve("/fw/version.txt", {std::string(kOffered) + "\n", 1s});
    ASSERT_EQ("<datacast-tcpcast OK", controller_test::Acknowledgement(*book, "datacast tcpcast on 9100"));
    ASSERT_EQ("<datacast-gga OK", controller_test::Acknowledgement(*book, "datacast gga on 1"));
    const auto castClient = ConnectTo(kCastPort);
    ASSERT_TRUE(castClient);
    PeerWatch cast(*castClient);
    PeerWatch operatorBook(*book);
    const auto watched = Clock::now();
    ASSERT_TRUE(testkit::WaitUntil(
        [&] { return cast.Gga().From(watched).received > 0 && operatorBook.Gga().From(watched).received > 0; }, 30s))
        << "the board's GGA at the TCP cast and the field book";

    const testkit::SandboxIdentity unit;
    const std::string login =
        commands_test::Framed("version " + testkit::LoginCode(testkit::SandboxSsid(unit), unit.loginPrefix));
    std::string page = login;
    std::vector<std::string> settings;
    for (int i = 0; i < kSaves; ++i) {
        settings.push_back("FB_CHURN_" + std::to_string(i) + "=s" + std::to_string(i));
        page += commands_test::Framed("debugcmd config " + settings.back());
    }
    std::string checks;
    for (size_t i = 0; i < kChecks; ++i) {
        checks += commands_test::Framed("upgrade check");
    }
    const sockaddr_in server = Ipv4(testkit::kSandboxWlanAddress, commands_test::kFieldBookPort);
    const sockaddr_in fieldBook = Ipv4(testkit::kSandboxPeerAddress, 0);
    const sockaddr_in stranger = Ipv4("127.0.0.1", 0);
    const SharedWithForks<ForkedPeers> peers;

    const long rssBefore = RssKb(pid);
    RssPeak rss(pid);
    const auto held = Clock::now();
    const double epochAtHold = board.SecondsOfWeek();
    const size_t first = stream->Sent();
    ASSERT_TRUE(book->Send(checks));
    ASSERT_TRUE(operatorBook.Acked(checkAck, 1, 30s)) << "the hold began";
    std::optional<testkit::ForkedInNamespace> app;
    {
        testkit::ForkedInNamespace outsider(pid, [&] {
            OpenConnectionsFor(&peers->outsiders, server, kChurnSeconds, {login, {0, 0}});
        });
        std::this_thread::sleep_for(std::chrono::seconds(kChurnSeconds / 2));  // into the middle of the churn
        app.emplace(pid, [&] { WritePageAndClose(&peers->appWrote, fieldBook, server, page); });
        outsider.Wait();
    }
    const testkit::ForkedInNamespace newcomer(
        pid, [&] { AskOnce(&peers->newcomerServed, stranger, server, "\r\nzzz\r\n", "<zzz NG Unauthenticated."); });

    // The hold's end: every check answered, each within 10 s of the one
    // before (they come half a second apart).
    size_t checksAnswered = 1;
    while (checksAnswered < kChecks && operatorBook.Acked(checkAck, checksAnswered + 1, 10s)) {
        ++checksAnswered;
    }
    const auto firstCheck = operatorBook.Acked(checkAck, 1, 0s);
    const auto holdEnd = operatorBook.Acked(checkAck, checksAnswered, 0s);
    const auto pace = (*holdEnd - *firstCheck) / std::max<size_t>(checksAnswered - 1, 1);
    ASSERT_TRUE(book->SendCommand("zzz"));
    const auto nextAnswered = operatorBook.Acked("<zzz NG Unsupported.", 1, 10s);
    const double nextAfterMs =
        nextAnswered ? std::chrono::duration<double, std::milli>(*nextAnswered - *holdEnd).count() : -1.0;
    const auto stored = [&] {
        const std::string text = testkit::ReadFile(root.at("/data/misc/korvan/rtk.conf"));
        return std::ranges::count_if(
            settings, [&](const std::string& setting) { return text.find("\n" + setting) != std::string::npos; });
    };
    testkit::WaitUntil([&] { return stored() == kSaves; }, 10s);
    testkit::WaitUntil([&] { return peers->newcomerServed.load(); }, 10s);

    const CorrectionDelays corrections = StopStream(first);
    const double epochsMade = board.SecondsOfWeek() - epochAtHold;
    const GgaArrivals::Stream atBook = operatorBook.Gga().From(held);
    const GgaArrivals::Stream atCast = cast.Gga().From(held);
    const long rssGrowth = rss.Stop() - rssBefore;

    const auto signalled = Clock::now();
    kill(pid, SIGTERM);
    // A sanitized rxcore's end (its leak check over the whole heap among it)
    // hangs on the machine's load: the 10 s hold only where nothing is
    // sanitized.
    const auto stopBound = testkit::kSanitizedBuild ? 60s : 10s;
    const bool ended = testkit::WaitUntil([&] { return !launcher->Running(); }, stopBound);
    const double stopMs = std::chrono::duration<double, std::milli>(Clock::now() - signalled).count();
    if (!ended) {
        kill(pid, SIGKILL);  // so that nothing of the run is left
        testkit::WaitUntil([&] { return !launcher->Running(); }, 10s);
    }

    std::cout << peers->outsiders.load() << " outsiders' logins in " << kChurnSeconds << " s; " << checksAnswered
              << " of " << kChecks << " checks answered, " << std::chrono::duration<double, std::milli>(pace).count()
              << " ms apart; the operator's next line "
              << (nextAnswered ? "answered " + std::to_string(nextAfterMs) + " ms after the hold" : "not answered")
              << "; app's page " << (peers->appWrote ? "written" : "not written") << ", " << stored() << " of "
              << kSaves << " saves stored; newcomer " << (peers->newcomerServed ? "served" : "not served") << "; "
              << corrections << "; " << epochsMade << " epochs made, at the field book " << atBook
              << ", at the TCP cast " << atCast << "; RSS " << rssBefore << " KiB, peak +" << rssGrowth
              << " KiB; SIGTERM "
              << (ended ? "ended it in " + std::to_string(stopMs) + " ms" : "did not end it in time") << "\n";
    EXPECT_EQ(kChecks, checksAnswered) << "the command thread went on";
    EXPECT_TRUE(nextAnswered) << "the operator's next line";
    if (nextAnswered) {
        // Within a few of the hold's own steps, and 2 s at least.
        EXPECT_LT(nextAfterMs, std::max(2000.0, 4 * std::chrono::duration<double, std::milli>(pace).count()));
    }
    EXPECT_TRUE(peers->appWrote) << "the app's page went out in the middle of the churn";
    EXPECT_EQ(kSaves, stored()) << "the app's saves";
    EXPECT_TRUE(peers->newcomerServed) << "a newcomer after the churn";
    EXPECT_EQ(0U, corrections.lost);
    for (const GgaArrivals::Stream& at : {atBook, atCast}) {
        EXPECT_EQ(0, at.missing) << at;
        // The epochs in flight at either end aside.
        EXPECT_GE(static_cast<double>(at.span), epochsMade - 2) << at;
    }
    EXPECT_LT(rssGrowth, 16 * 1024) << "KiB";
    EXPECT_TRUE(ended) << "SIGTERM ends rxcore within " << stopBound.count() << " s";
}

}  // namespace
