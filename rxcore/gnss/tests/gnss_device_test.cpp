// The board device: what it forwards to its command set, with which lock
// and port; its data port, dumps and GPIO sequences; and the whole path
// through the command sets to the simulated boards.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "device_rig.h"
#include "gnss/kvs_cmder.h"
#include "gnss/novatel_cmder.h"
#include "gnss/trmb_cmder.h"
#include "gnss/unicore_cmder.h"
#include "iobase/frame_msg.h"
#include "journal_case.h"
#include "testkit/gpio_watch.h"
#include "testkit/output_capture.h"
#include "testkit/wait_until.h"

namespace gnss_test {
namespace {

using testkit::OutputCapture;
using testkit::WaitUntil;
using Clock = std::chrono::steady_clock;

// ---- Forwarding, against a command set that records what it is asked.

class RecordingCmder : public CGnssCmder {
public:
    // One recorded call. The channel is kept as a pointer so that a test can tell which port was
    // chosen; a and b hold the arguments that matter for that operation and stay 0 where nothing
    // is passed.
    struct Call {
        std::string what;
        CBaseIo* io;
        int a = 0;
        int b = 0;
    };

    // Without sender and packer the base class can send nothing, so operations that are not
    // overridden here cannot reach a port either.
    RecordingCmder() : CGnssCmder(nullptr, nullptr) {}

    // Answers 7, and Unlogall answers 8, where the others answer 0. The odd values let a test see
    // that the device hands on the command set's result and not one of its own.
    int ComInit(CBaseIo* io, int port, int baud, int) override { return Record("ComInit", io, port, baud, 7); }
    int SetBaseMode(CBaseIo* io, const GnssBaseModeParam& param) override {
        return Record("SetBaseMode", io, param.format, param.level);
    }
    int UpdateFixPos(CBaseIo* io, double, double, double) override { return Record("UpdateFixPos", io); }
    int SetRoverMode(CBaseIo* io) override { return Record("SetRoverMode", io); }
    int SetIdleMode(CBaseIo* io) override { return Record("SetIdleMode", io); }
    int SetSingleMode(CBaseIo* io) override { return Record("SetSingleMode", io); }
    int SetStaticRecd(CBaseIo* io, double, int mask) override { return Record("SetStaticRecd", io, mask); }
    int SetMaskGnss(CBaseIo* io, unsigned mask) override { return Record("SetMaskGnss", io, static_cast<int>(mask)); }
    int SetBcastLevel(CBaseIo* io, int format, int level) override {
        return Record("SetBcastLevel", io, format, level);
    }
    int Unlogall(CBaseIo* io, int port) override { return Record("Unlogall", io, port, 0, 8); }
    int RequestPPPTrackStat(CBaseIo* io) override { return Record("RequestPPPTrackStat", io); }
    // The call count is part of the text, so two requests never give the same version and an
    // answer remembered by the device can be told from a fresh one.
    std::string GetFwVer(CBaseIo* io) override {
        Record("GetFwVer", io);
        return "fw v1." + std::to_string(calls.size());
    }

    std::vector<Call> calls;

private:
    int Record(const char* what, CBaseIo* io, int a = 0, int b = 0, int result = 0) {
        calls.push_back({what, io, a, b});
        return result;
    }
};

// A device with ports that are never opened: the recording set writes
// nothing.
struct ForwardRig {
    // Both members are set before this body runs: data by the initialiser list, cmder by its
    // default initialiser. The rig itself deletes neither after handing them to the device.
    ForwardRig() : data(new CUart("/nonexistent/ttyGNSS")) {
        device.SetDataIo(data);
        device.SetGnssCmder(cmder);
    }
    std::vector<std::string> Calls() const {
        std::vector<std::string> names;
        for (const auto& call : cmder->calls) {
            names.push_back(call.what);
        }
        return names;
    }

    CGnssImp device{"/nonexistent"};
    CUart* data;
    RecordingCmder* cmder = new RecordingCmder;
};

TEST(GnssDevice, CreatesTheCommandSetOfTheBoardNumbersFamily) {
    CGnssImp device("/nonexistent");
    // The pointer argument serves as a type tag only: it is null, and its declared type becomes
    // the target of the dynamic_cast. The created set is deleted when the lambda returns.
    const auto is = [&](int board, auto* expected) {
        const std::unique_ptr<CGnssCmder> cmder(device.CreateCmder(board, 0));
        return dynamic_cast<decltype(expected)>(cmder.get()) != nullptr;
    };
    // A number with no family of its own, such as 99, also ends up with the CKvsCmder set.
    for (const int board : {0, 2, 5, 6, 10, 11, 12, 13, 99}) {
        EXPECT_TRUE(is(board, static_cast<CKvsCmder*>(nullptr))) << board;
    }
    for (const int board : {1, 8, 9}) {
        EXPECT_TRUE(is(board, static_cast<CUnicoreCmder*>(nullptr))) << board;
    }
    EXPECT_TRUE(is(3, static_cast<CNovatelCmder*>(nullptr)));
    EXPECT_TRUE(is(4, static_cast<CTrmbCmder*>(nullptr)));
    EXPECT_TRUE(is(7, static_cast<CTrmbCmder*>(nullptr)));
    // Having a command set does not imply having an updater: board 3 gets the first and a null
    // pointer for the second.
    EXPECT_EQ(nullptr, std::unique_ptr<CGnssUpdateAdapter>(device.CreateUpdater(3)));
}

// Rover, single and idle are noted by the device even when there is nobody to tell. Base is
// different: the call returns 0, but the mode stays idle and the base is not fixed.
TEST(GnssDevice, ModesChangeWithoutCommandSetExceptBase) {
    CGnssImp device("/nonexistent");
    EXPECT_EQ(CGnssBase::kBase, device.GnssMode()) << "a new device is a base";
    EXPECT_FALSE(device.BaseFixed());
    EXPECT_EQ(-1, device.ComInit(2, 115200, 1));
    EXPECT_EQ(-1, device.Unlogall(2));
    device.SetRoverMode();
    EXPECT_EQ(CGnssBase::kRover, device.GnssMode());
    device.SetSingleMode();
    EXPECT_EQ(CGnssBase::kSingle, device.GnssMode());
    device.SetIdleMode();
    EXPECT_EQ(CGnssBase::kIdle, device.GnssMode());
    EXPECT_EQ(0, device.SetBaseMode(BaseAt(1, 4, 1)));
    EXPECT_EQ(CGnssBase::kIdle, device.GnssMode());
    EXPECT_FALSE(device.BaseFixed());
    EXPECT_EQ(-1, device.BcastLevelAdjust(1));
    EXPECT_EQ(-1, device.SetBaseScatter(1));
    // The string starts non-empty to show that a failed request clears it and does not leave the
    // caller's old text in place.
    std::string version = "unchanged";
    device.GetFwVer(version);
    EXPECT_EQ("", version);
}

// A command set alone is not enough: rover is noted without being forwarded, and base is not even
// noted. ComInit makes no such check and passes the null channel on, returning the set's 7.
TEST(GnssDevice, ModesReachTheCommandSetOnlyWithAPort) {
    CGnssImp device("/nonexistent");
    auto* cmder = new RecordingCmder;
    device.SetGnssCmder(cmder);
    device.SetRoverMode();
    EXPECT_EQ(CGnssBase::kRover, device.GnssMode());
    device.SetBaseMode(BaseAt(1, 4, 1));
    EXPECT_EQ(CGnssBase::kRover, device.GnssMode());
    EXPECT_TRUE(cmder->calls.empty());
    EXPECT_EQ(7, device.ComInit(2, 115200, 1)) << "a null channel is passed down";
    ASSERT_EQ(1u, cmder->calls.size());
    EXPECT_EQ(nullptr, cmder->calls[0].io);
}

TEST(GnssDevice, CommandsGoToTheCommandPortElseTheDataPort) {
    ForwardRig rig;
    CUart command("/nonexistent/ttyIMU");
    rig.device.SetRoverMode();
    rig.device.SetCmdIo(&command);
    rig.device.SetRoverMode();
    // Null switches back to the data port. It also makes the device let go of the local port,
    // which is destroyed before the rig because it was declared later.
    rig.device.SetCmdIo(nullptr);
    rig.device.SetRoverMode();
    ASSERT_EQ(3u, rig.cmder->calls.size());
    EXPECT_EQ(rig.data, rig.cmder->calls[0].io);
    EXPECT_EQ(&command, rig.cmder->calls[1].io);
    EXPECT_EQ(rig.data, rig.cmder->calls[2].io);
}

// Follows the fixed flag through mode changes. In base mode a position update sets it; leaving
// base mode clears it, and an update while roving neither sets it nor reaches the command set.
TEST(GnssDevice, BaseModeFixesTheBaseAndKeepsItsFormatAndLevel) {
    ForwardRig rig;
    rig.device.UpdateFixPos(1.0, 2.0, 3.0);  // in base mode from the start
    EXPECT_TRUE(rig.device.BaseFixed());
    rig.device.SetRoverMode();
    EXPECT_FALSE(rig.device.BaseFixed());
    rig.device.UpdateFixPos(1.0, 2.0, 3.0);
    EXPECT_FALSE(rig.device.BaseFixed()) << "a rover has no fixed position";
    // The first argument of BaseAt decides whether the base counts as fixed, the second is the
    // format and the third the level. With 0 the device enters base mode unfixed.
    rig.device.SetBaseMode(BaseAt(0, 4, 2));
    EXPECT_EQ(CGnssBase::kBase, rig.device.GnssMode());
    EXPECT_FALSE(rig.device.BaseFixed());
    rig.device.SetBaseMode(BaseAt(1, 3, 2));
    EXPECT_TRUE(rig.device.BaseFixed());
    // The step is subtracted from the level, so 2 with step 1 is sent as 1, together with format 3
    // of the latest base mode.
    rig.device.BcastLevelAdjust(1);
    EXPECT_EQ((std::vector<std::string>{"UpdateFixPos", "SetRoverMode", "SetBaseMode", "SetBaseMode", "SetBcastLevel"}),
              rig.Calls());
    EXPECT_EQ(3, rig.cmder->calls.back().a) << "the last base format";
    EXPECT_EQ(1, rig.cmder->calls.back().b);
}

TEST(GnssDevice, StaticRecordingUsesTheMaskLastSet) {
    CGnssImp device("/nonexistent");
    device.SetMaskGnss(1u << 12);  // kept without a command set too
    auto* cmder = new RecordingCmder;
    device.SetGnssCmder(cmder);
    device.SetStaticRecd(1.0);
    device.SetMaskGnss(1u << 6);
    device.SetStaticRecd(1.0);
    // The first mask left no record because there was no command set yet. The three calls are
    // therefore recording, mask, recording, and index 1 is skipped below.
    ASSERT_EQ(3u, cmder->calls.size());
    EXPECT_EQ(1 << 12, cmder->calls[0].a);
    EXPECT_EQ(1 << 6, cmder->calls[2].a);
}

// A starting level, one step and the level the board should then be told. A positive step lowers
// the level and a negative one raises it.
struct LevelCase {
    const char* name;
    int level;  // set by the base mode
    int step;
    int sent;  // -1: nothing
};

void PrintTo(const LevelCase& c, std::ostream* os) { *os << c.name; }

class BroadcastLevel : public testing::TestWithParam<LevelCase> {};

TEST_P(BroadcastLevel, MovesWithinZeroToThree) {
    ForwardRig rig;
    rig.device.SetBaseMode(BaseAt(1, 4, GetParam().level));
    // Entering base mode sets the starting level. Its own record is then dropped so that what
    // remains comes from the adjustment.
    rig.cmder->calls.clear();
    // Zero is also the result when the level is already at its limit and nothing is sent; only the
    // recorded calls tell the two apart.
    EXPECT_EQ(0, rig.device.BcastLevelAdjust(GetParam().step));
    if (GetParam().sent < 0) {
        EXPECT_TRUE(rig.cmder->calls.empty());
        return;
    }
    ASSERT_EQ(1u, rig.cmder->calls.size());
    EXPECT_EQ("SetBcastLevel", rig.cmder->calls[0].what);
    EXPECT_EQ(4, rig.cmder->calls[0].a);
    EXPECT_EQ(GetParam().sent, rig.cmder->calls[0].b);
}

// Worked through: 2 minus 5 is -3, held at 0 and sent. 3 minus -1 is 4, held at 3, which is no
// change, so nothing is sent. From the off state one step up lands on 0 and not on 1.
INSTANTIATE_TEST_SUITE_P(GnssDevice, BroadcastLevel,
                         testing::Values(LevelCase{"ThreeUpStaysThree", 3, -1, -1}, LevelCase{"ZeroUpIsOne", 0, -1, 1},
                                         LevelCase{"TwoDownFiveIsZero", 2, 5, 0},
                                         LevelCase{"ZeroDownStaysZero", 0, 1, -1},
                                         LevelCase{"OffUpIsZero", CGnssCmder::kBcastOff, -1, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// A new device already counts as a base, with format 5 and level 0, so one step up sends level 1.
// After the change to rover both operations answer -1 and leave no record, which is why the count
// stops at three.
TEST(GnssDevice, BroadcastLevelAndScatterOnlyInBaseModeAlsoOnANewDevice) {
    ForwardRig rig;
    EXPECT_EQ(0, rig.device.BcastLevelAdjust(-1));
    EXPECT_EQ(0, rig.device.SetBaseScatter(1));
    rig.device.SetRoverMode();
    EXPECT_EQ(-1, rig.device.BcastLevelAdjust(-1));
    EXPECT_EQ(-1, rig.device.SetBaseScatter(0));
    ASSERT_EQ(3u, rig.cmder->calls.size());
    EXPECT_EQ(5, rig.cmder->calls[0].a) << "the default format";
    EXPECT_EQ(1, rig.cmder->calls[0].b);
    EXPECT_EQ(7, rig.cmder->calls[1].a) << "the scatter switch";
    EXPECT_EQ(1, rig.cmder->calls[1].b);
    EXPECT_EQ("SetRoverMode", rig.cmder->calls[2].what);
}

// ---- The board's lock: a command waiting on a silent board holds it.

TEST(GnssDevice, PeriodicOperationsReturnAtOnceWhileACommandWaitsAndStopSendEndsTheWait) {
    // The long first value is the time a command may wait for its answer. It has to outlast the
    // whole test, so that the wait can end early only through StopSend.
    DeviceRig rig({.tunables = {std::chrono::milliseconds(30000), std::chrono::milliseconds(50)}});
    std::string before;
    // Fetched while the board still answers. Without a version already known there would be
    // nothing for the later request to fall back on.
    rig.device->GetFwVer(before);
    ASSERT_NE("", before);
    Sim::Script silent;
    silent.reply = Sim::Reply::kSilent;
    // ECUTOFF is the command SetMaskElev sends. With the board silent on it, the waiting thread
    // keeps the lock for as long as the test needs.
    rig.sim.SetScript("ECUTOFF", silent);
    const size_t journaled = rig.sim.Journal().size();

    std::atomic<bool> done{false};
    const auto started = Clock::now();
    std::thread waiting([&] {
        rig.device->SetMaskElev(10);
        done = true;
    });
    // Once the command shows up in the journal, the other thread is certainly inside its wait.
    // Starting the checks earlier could let them take the free lock.
    ASSERT_TRUE(rig.sim.WaitForJournal(journaled + 1));

    std::string version;
    // The operations below differ in how they report a busy board: the version keeps its known
    // value, the datum is emptied, and the rest answer -1.
    rig.device->GetFwVer(version);
    EXPECT_EQ(before, version) << "the version known before";
    std::string datum = "unchanged";
    rig.device->GetUserDatumInfo(datum);
    EXPECT_EQ("", datum);
    EXPECT_EQ(-1, rig.device->BcastLevelAdjust(-1));
    EXPECT_EQ(-1, rig.device->SetBaseScatter(1));
    EXPECT_EQ(-1, rig.device->RequestPPPTrackStat());
    EXPECT_EQ(-1, rig.device->Reset());
    EXPECT_FALSE(done) << "all of them returned while the command still waited";
    EXPECT_EQ(journaled + 1, rig.sim.Journal().size()) << "none of them reached the board";

    rig.device->StopSend(true);
    waiting.join();
    // Twenty seconds lies well below the 30 second window, so an expired window could not pass for
    // a successful stop.
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(20)) << "ended by the stop, not the window";
}

// ---- The data port.

TEST(GnssDevice, SendDataWritesCorrectionsIntact) {
    DeviceRig rig({});
    std::string corrections;
    for (int i = 0; i < 3000; ++i) {
        // The pattern runs through 251 different byte values, zero included, before it repeats. A
        // lost or shifted block shows up, and so would code that treats the data as text and stops
        // at the zero.
        corrections += static_cast<char>(i * 37 % 251);
    }
    EXPECT_EQ(static_cast<int>(corrections.size()),
              rig.device->SendData(corrections.data(), static_cast<int>(corrections.size())));
    ASSERT_TRUE(rig.sim.WaitForCorrections(corrections.size()));
    EXPECT_EQ(corrections, rig.sim.Corrections());
    // A null pointer or a length of zero is answered with 0, the count of bytes sent, and not with
    // an error.
    EXPECT_EQ(0, rig.device->SendData(nullptr, 5));
    EXPECT_EQ(0, rig.device->SendData(corrections.data(), 0));
}

TEST(GnssDevice, SendDataToABoardThatStoppedReadingReturnsSoon) {
    DeviceRig rig({});
    rig.sim.SetReading(Sim::Line::kData, false);
    // Four MiB is meant to exceed what the line buffers while nobody reads, so SendData has to
    // give up part way and return a count below the full size.
    const std::string large(4 << 20, '\x5A');
    const auto start = Clock::now();
    const int written = rig.device->SendData(large.data(), static_cast<int>(large.size()));
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
    EXPECT_GE(written, 0);
    EXPECT_LT(written, static_cast<int>(large.size()));
}

TEST(GnssDevice, DataPortOperationsRefuseAMissingOrClosedPort) {
    CGnssImp device("/nonexistent");
    char buffer[8];
    EXPECT_EQ(-1, device.Write("x", 1));
    EXPECT_EQ(-1, device.Read(buffer, sizeof buffer));
    EXPECT_EQ(-1, device.GetStat());
    // SendData reports a missing port as 0 bytes sent, where Write, Read and GetStat answer -1.
    // The closed port at the end of the test gives the same split.
    EXPECT_EQ(0, device.SendData("x", 1));
    EXPECT_EQ(-1, device.GetHandle());

    DeviceRig rig({});
    EXPECT_EQ(0, rig.device->GetStat());
    EXPECT_EQ(-1, rig.device->Write(nullptr, 1));
    EXPECT_EQ(-1, rig.device->Read(buffer, 0));
    EXPECT_EQ(3, rig.device->Write("abc", 3));
    ASSERT_TRUE(rig.sim.WaitForCorrections(3));
    EXPECT_EQ("abc", rig.sim.Corrections());
    EXPECT_EQ(rig.dataPort->GetHandle(), rig.device->GetHandle()) << "the data port's, not the command port's";
    // The port is closed behind the device's back, so the operations must look at its state at the
    // time of the call.
    rig.dataPort->Close();
    EXPECT_EQ(-1, rig.device->Write("abc", 3));
    EXPECT_EQ(-1, rig.device->Read(buffer, sizeof buffer));
    EXPECT_EQ(-1, rig.device->GetStat());
    EXPECT_EQ(0, rig.device->SendData("abc", 3));
}

// Reset closes and reopens both ports while the board streams; both work
// afterwards, and the data port was never read from a stale descriptor.
TEST(GnssDevice, ResetReopensBothPortsWhileTheBoardStreams) {
    DeviceRig rig({});
    rig.sim.StartTicking(std::chrono::milliseconds(5));
    // Makes sure data is flowing and the port is being read before the first reset, so that the
    // resets really run against a live stream.
    ASSERT_TRUE(rig.dataRouter.WaitForMessages(10));
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(0, rig.device->Reset());
    }
    EXPECT_EQ(0, rig.device->GetStat());
    EXPECT_TRUE(rig.commandPort->IsOpen());
    EXPECT_EQ(IO_WAIT_READ, rig.dataPort->GetAsync());
    EXPECT_EQ(IO_WAIT_READ, rig.commandPort->GetAsync());
    // Counted after the last reset, so the twenty further messages show that reading goes on and
    // are not made up by earlier traffic.
    const size_t seen = rig.dataRouter.Messages().size();
    EXPECT_TRUE(rig.dataRouter.WaitForMessages(seen + 20)) << "the data port is read again";
    rig.sim.StopTicking();
    std::string version;
    rig.device->GetFwVer(version);
    EXPECT_EQ(0u, version.find("#VERSIONA")) << "the command port is answered again";
}

TEST(GnssDevice, DumpFileHoldsExactlyWhatTheBoardSent) {
    DeviceRig rig({});
    const std::filesystem::path directory = rig.dumps / "gnss";
    ASSERT_FALSE(std::filesystem::exists(directory));
    EXPECT_EQ(0, rig.device->LogDump(true, "ignored"));
    ASSERT_TRUE(std::filesystem::is_directory(directory));
    std::vector<std::filesystem::path> files;
    // The directory exists as soon as LogDump returns, but the file comes later from another
    // thread, so the listing is read afresh on every try.
    ASSERT_TRUE(WaitUntil([&] {
        files.assign(std::filesystem::directory_iterator(directory), std::filesystem::directory_iterator());
        return !files.empty();
    })) << "the dump worker creates the file";
    ASSERT_EQ(1u, files.size());
    EXPECT_TRUE(std::regex_match(files[0].filename().string(), std::regex(R"(GNSSDATA_\d{8}-\d{6}\.bin)"))) << files[0];
    for (int i = 0; i < 5; ++i) {
        rig.sim.Step();
    }
    // Only the data line is compared; command traffic does not belong in the dump. Nothing ticks
    // by itself in this test, so the text is final after the fifth step.
    const std::string sent = rig.sim.Written(Sim::Line::kData);
    ASSERT_FALSE(sent.empty());
    // Waits for the bytes to reach the file before the dump is switched off. The full comparison
    // afterwards also catches bytes too many, which the size check lets through.
    ASSERT_TRUE(WaitUntil([&] { return std::filesystem::file_size(files[0]) >= sent.size(); }));
    EXPECT_EQ(0, rig.device->LogDump(false, ""));
    EXPECT_EQ(sent, testkit::ReadFile(files[0]));
}

TEST(GnssDevice, DestructionLeavesTheCommandPortOpen) {
    DeviceRig rig({});
    std::string version;
    rig.device->GetFwVer(version);
    ASSERT_NE("", version);
    // The device merely borrows the command port. Destroying it must neither close the port nor
    // take it out of asynchronous reading.
    rig.device.reset();
    EXPECT_TRUE(rig.commandPort->IsOpen());
    EXPECT_EQ(IO_WAIT_READ, rig.commandPort->GetAsync());
}

TEST(GnssDevice, ReplacingTheCommandPortLeavesTheOldOneToItsOwner) {
    DeviceRig rig({});
    CUart other(rig.sim.commandPath());
    rig.device->SetCmdIo(&other);
    EXPECT_TRUE(rig.commandPort->IsOpen());
    // Puts the first port back before the test ends: the local one dies before the rig, and the
    // device would otherwise keep a pointer to it.
    rig.device->SetCmdIo(rig.commandPort.get());
    EXPECT_TRUE(rig.commandPort->IsOpen());
}

// Answers handed in on one thread while another replaces the sender: the
// device never hands an answer to a sender it has let go.
TEST(GnssDevice, AnswersWhileTheSenderIsReplaced) {
    // There are no expectations here. The test succeeds by finishing: an answer handed to a
    // destroyed sender would show as a crash or in a sanitizer run.
    CGnssImp device("/nonexistent");
    std::atomic<bool> running{true};
    std::thread answering([&] {
        const std::string answer = "Input:UNLOGALL COM2\r\n<OK\r\n";
        while (running) {
            device.SendCmdRspMsg(answer.data(), static_cast<unsigned>(answer.size()));
            device.StopSend(false);
        }
    });
    for (int i = 0; i < 300; ++i) {
        // Board numbers 0 and 1 take turns, so every round replaces the command set with one of
        // another family while the second thread keeps delivering answers.
        device.SetGnssCmder(device.CreateCmder(i % 2, 0));
    }
    // Has to come before the join, since the flag is the only thing that ends the other thread's
    // loop.
    running = false;
    answering.join();
}

// ---- GPIO lines.

// Sysfs GPIO lines whose value files are FIFOs: a thread of the test reads
// every value written, in order, stamped with the kernel's time of the
// write (the FIFO's modification time). A writer never blocks: the test
// holds a write end of its own open.
class FifoGpio {
public:
    // One value seen on a line. The time uses the system clock because file times do, which lets a
    // test compare it with the moment a call returned.
    struct Write {
        int line;
        int value;
        std::chrono::system_clock::time_point at;
    };

    FifoGpio(const testkit::SysRoot& root, std::initializer_list<int> lines) : stop_(eventfd(0, EFD_CLOEXEC)) {
        for (const int line : lines) {
            const std::filesystem::path dir = root.at("/sys/class/gpio/gpio" + std::to_string(line));
            std::filesystem::create_directories(dir);
            testkit::WriteFile(dir / "direction", "in\n");
            const std::string value = (dir / "value").string();
            if (mkfifo(value.c_str(), 0600) != 0) {
                throw std::runtime_error("FifoGpio: mkfifo " + value);
            }
            // The reader has to be opened first: a non-blocking open for writing fails on a FIFO
            // that has no reader, while a non-blocking open for reading succeeds without a writer.
            aht::UniqueFd reader(open(value.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
            // While this end stays open the reader sees no hang-up when the device closes its own.
            // Otherwise poll would return at once, again and again, with nothing to read.
            aht::UniqueFd keeper(open(value.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
            fifos_.push_back(Fifo{line, std::move(reader), std::move(keeper)});
        }
        // Started last, when the list of FIFOs is complete. The thread walks that list without a
        // lock, so it must not change from here on.
        thread_ = std::thread([this] { Run(); });
    }
    // The event wakes the thread out of a poll without time-out. Joining here, before the members
    // go, keeps it from using closed descriptors or a destroyed mutex.
    ~FifoGpio() {
        eventfd_write(stop_.get(), 1);
        thread_.join();
    }
    FifoGpio(const FifoGpio&) = delete;
    FifoGpio& operator=(const FifoGpio&) = delete;

    // Every write once `count` came (fewer after the time-out).
    std::vector<Write> WaitFor(size_t count) const {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(10), [&] { return writes_.size() >= count; });
        // Copied while the lock is held, so the caller's list cannot change under it. After a
        // time-out the copy is just shorter, and the caller has to check its size.
        return writes_;
    }

private:
    struct Fifo {
        int line;
        aht::UniqueFd reader;
        aht::UniqueFd keeper;
    };

    // Entry 0 is the stop event and entry i belongs to fifos_[i - 1]. The stop event is tested
    // before the lines, so writes still pending at that moment are left unread.
    void Run() {
        std::vector<pollfd> watched{{stop_.get(), POLLIN, 0}};
        for (const Fifo& fifo : fifos_) {
            watched.push_back({fifo.reader.get(), POLLIN, 0});
        }
        while (poll(watched.data(), watched.size(), -1) > 0 && (watched[0].revents & POLLIN) == 0) {
            for (size_t i = 1; i < watched.size(); ++i) {
                if (watched[i].revents & POLLIN) {
                    Take(fifos_[i - 1]);
                }
            }
        }
    }

    void Take(const Fifo& fifo) {
        char bytes[64];
        // One read may return several writes to the same line, for example "0\n1\n". They then
        // share one time stamp, that of the latest write.
        const ssize_t n = read(fifo.reader.get(), bytes, sizeof bytes);
        struct stat st {};
        fstat(fifo.reader.get(), &st);
        const auto at =
            std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
        const std::lock_guard lock(mutex_);
        for (ssize_t i = 0; i < n; ++i) {
            // Counts the digits and skips the line ends. A failed read gives n = -1, so the loop
            // does not run and nothing is recorded.
            if (bytes[i] == '0' || bytes[i] == '1') {
                writes_.push_back({fifo.line, bytes[i] - '0', at});
            }
        }
        changed_.notify_all();
    }

    aht::UniqueFd stop_;
    std::vector<Fifo> fifos_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Write> writes_;
    std::thread thread_;
};

// One operation, as a pointer to a member function, with the writes it must make. The pause
// belongs to the write before it: 0 with 100 ms means the next write comes at least 100 ms later.
struct GpioCase {
    const char* name;
    int (CGnssImp::*operation)();
    // Line, value, and the pause the device keeps after the write.
    std::vector<std::tuple<int, int, std::chrono::milliseconds>> writes;
};

void PrintTo(const GpioCase& c, std::ostream* os) { *os << c.name; }

class GpioSequence : public testing::TestWithParam<GpioCase> {};

// The values in order, each write at least its pause after the one before,
// the last one at least its pause before the call returns. File times come
// from the kernel's coarse clock, which lags the write by up to about two
// ticks on this machine: the pauses are checked less three ticks.
TEST_P(GpioSequence, WritesTheLinesInOrderWithTheirPauses) {
    testkit::SysRoot root;
    // The FIFOs must exist before the device is used, so that its writes land in them.
    FifoGpio gpio(root, {CGnssImp::kPowerLine, CGnssImp::kResetLine});
    CGnssImp device((root / "dump").string());
    EXPECT_EQ(0, (device.*GetParam().operation)());
    // Taken right after the call, because it marks the end of the pause that follows the last
    // write.
    const auto returned = std::chrono::system_clock::now();
    const auto& expected = GetParam().writes;
    // Lines are read by one thread: a late read may take two lines' writes
    // in one round, so order them by their times.
    std::vector<FifoGpio::Write> writes = gpio.WaitFor(expected.size());
    // The sort must be stable: two writes to one line caught by a single read carry equal times,
    // and their order of arrival is then the only right one.
    std::ranges::stable_sort(writes, {}, &FifoGpio::Write::at);
    ASSERT_EQ(expected.size(), writes.size());
    timespec tick{};
    clock_getres(CLOCK_REALTIME_COARSE, &tick);
    // With a tick of 4 ms, for example, the slack is 12 ms, and a 20 ms pause is accepted from 8
    // ms on. A pause of 0 makes the bound negative, which still tolerates coarse times.
    const auto slack = 3 * std::chrono::nanoseconds(tick.tv_nsec);
    for (size_t i = 0; i < writes.size(); ++i) {
        const auto& [line, value, pause] = expected[i];
        EXPECT_EQ(line, writes[i].line) << i;
        EXPECT_EQ(value, writes[i].value) << i;
        const auto next = i + 1 < writes.size() ? writes[i + 1].at : returned;
        EXPECT_GE(next - writes[i].at, pause - slack) << i;
    }
}

using namespace std::chrono_literals;

// HwReset pulls the reset line low for 100 ms and lets it go. HwDown puts the board into reset
// before it takes the power away, so the order of its two lines matters.
INSTANTIATE_TEST_SUITE_P(
    GnssDevice, GpioSequence,
    testing::Values(
        GpioCase{"HwInit", &CGnssImp::HwInit, {{CGnssImp::kPowerLine, 1, 20ms}}},
        GpioCase{"HwReset", &CGnssImp::HwReset, {{CGnssImp::kResetLine, 0, 100ms}, {CGnssImp::kResetLine, 1, 0ms}}},
        GpioCase{"HwDown", &CGnssImp::HwDown, {{CGnssImp::kResetLine, 0, 20ms}, {CGnssImp::kPowerLine, 0, 20ms}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GnssDevice, HwCheckReportsALowPowerLine) {
    testkit::SysRoot root;
    testkit::GpioWatch gpio(root, {CGnssImp::kPowerLine, CGnssImp::kResetLine});  // both lines read 0
    CGnssImp device((root / "dump").string());
    OutputCapture out(STDOUT_FILENO);
    EXPECT_EQ(1, device.HwCheck());
    std::string console = out.Take();
    EXPECT_NE(std::string::npos, console.find("GPIO_GNSS_PWR LOW")) << console;
    EXPECT_NE(std::string::npos, console.find("GPIO_GNSS_RST LOW")) << console;
    // Both lines go high, since either one left low would still print its message and fail the
    // last check.
    for (const int line : {CGnssImp::kPowerLine, CGnssImp::kResetLine}) {
        testkit::WriteFile(root.at("/sys/class/gpio/gpio" + std::to_string(line) + "/value"), "1\n");
    }
    EXPECT_EQ(0, device.HwCheck());
    // A second Take returns what was printed since the first, so the earlier LOW messages do not
    // disturb this check.
    console = out.Take();
    EXPECT_EQ(std::string::npos, console.find("LOW")) << console;
}

// ---- End to end: the controller's set-up through the command line.

// The golden journal of a board: one entry a line as FormatJournalEntry
// writes it, without the time.
std::vector<std::string> GoldenJournal(const std::string& name) {
    // A file that cannot be opened gives an empty list and no error here; the comparison with a
    // real journal then fails.
    std::ifstream file(std::string(RX_GNSS_GOLDEN_DIR) + "/" + name);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) {
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> JournalWithoutTimes(const Sim& sim) {
    std::vector<std::string> lines;
    for (const Sim::Entry& entry : sim.Journal()) {
        const std::string line = testkit::FormatJournalEntry(entry);
        // The time is the first field, so everything up to the first space goes. It differs from
        // run to run and could not be matched with a stored file.
        lines.push_back(line.substr(line.find(' ') + 1));
    }
    return lines;
}

// The board number given to the device and the family the simulator plays. They have to fit
// together, or the simulated board would not answer the device's commands as expected.
struct BoardCase {
    int board;
    Sim::Family family;
};

void PrintTo(const BoardCase& c, std::ostream* os) { *os << "board " << c.board; }

class EndToEnd : public testing::TestWithParam<BoardCase> {};

// Every command matched at its first try: the board received each once.
TEST_P(EndToEnd, SetUpAndModesGiveTheGoldenJournal) {
    // Runs the whole path from the device through command set and sender to the simulator. The
    // order of the three calls is part of the stored journal, so changing it means a different
    // file.
    DeviceRig rig({.board = GetParam().board, .family = GetParam().family});
    rig.device->ComInit(2, 460800, 1);
    rig.device->SetRoverMode();
    rig.device->SetBaseMode(4, 1, 30.5, 114.25, 45.125, 1.8, 1, 1);
    // The board number selects the stored file: board 0 is compared with board0_modes.journal.
    EXPECT_EQ(GoldenJournal("board" + std::to_string(GetParam().board) + "_modes.journal"),
              JournalWithoutTimes(rig.sim));
    EXPECT_EQ(CGnssBase::kBase, rig.device->GnssMode());
    EXPECT_TRUE(rig.device->BaseFixed());
}

// Without command port the framed commands go to the data port, where the
// board answers nothing: each try waits out the window and the command
// counts as sent.
TEST_P(EndToEnd, WithoutCommandPortFramedCommandsReachTheDataPort) {
    DeviceRig rig(
        {.board = GetParam().board, .family = GetParam().family, .commandPort = false, .tunables = SilentTunables()});
    EXPECT_EQ(1, rig.device->Unlogall(2));
    // Tries lists the same framed command once per attempt, so the expected count follows the
    // sender's number of tries and is not written out here.
    const std::vector<std::string> expected = Tries({Cmd("UNLOGALL COM2 ", 2)});
    ASSERT_TRUE(rig.sim.WaitForJournal(expected.size()));
    EXPECT_EQ(expected, rig.Commands(Sim::Line::kData));
    for (const Sim::Entry& entry : rig.sim.Journal()) {
        EXPECT_EQ(Sim::Entry::Kind::kFrame, entry.kind);
        EXPECT_EQ(CGnssCmdSenderImp::kCommandMsgId, entry.msgId);
    }
    // The board answers each try on the data port; the port hands the answer
    // frames to its router (the controller gives them to the sender), never
    // to the device's sender by itself, so every try was made.
    EXPECT_TRUE(rig.dataRouter.WaitForMessages(1));
    for (const auto& arrival : rig.dataRouter.Messages()) {
        // The cast gives null for other message types, and the assertion stops the test before the
        // id is read through such a pointer.
        const auto* frame = dynamic_cast<const CKorvanMsg*>(arrival.msg.get());
        ASSERT_NE(nullptr, frame);
        EXPECT_EQ(CGnssCmdSenderImp::kAnswerMsgId, frame->MsgId());
    }
}

// One board for each of the two simulated families, so both command sets pass through the same
// checks.
INSTANTIATE_TEST_SUITE_P(GnssDevice, EndToEnd,
                         testing::Values(BoardCase{0, Sim::Family::kMaker}, BoardCase{1, Sim::Family::kUnicore}),
                         [](const auto& info) { return "Board" + std::to_string(info.param.board); });

}  // namespace
}  // namespace gnss_test
