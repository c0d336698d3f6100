// Feeding the tilt library through the adapter, with the scripted plug-in
// standing in for the library: configuration, opening and closing, fusion
// packets, raw records and the two callbacks.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testkit/clock_shift.h"
#include "testkit/output_capture.h"
#include "testkit/wait_until.h"
#include "tilt_test_util.h"

namespace {

using namespace tilt_test;
using testkit::OnNamedThread;
using tilt_test::PrintTo;
using Via = testkit::RecordingRouter::Via;

struct DrCase {
    const char* name;
    int imuType;
    bool scaled;  // false: the scale fields stay as they were
    // The type number expected in the library's configuration, which differs from the adapter's
    // own: 3, 4 and 5 become 0, 1 and 2.
    uint16_t drImuType;
    double gyrlsb;
    double acclsb;
    double dalsb;
    double dvlsb;
};

class TiltDrConfig : public ::testing::TestWithParam<DrCase> {};

TEST_P(TiltDrConfig, ScaleFactorsByImuType) {
    const DrCase& c = GetParam();
    // The modes are static and outlast a test, so they are set anew here. Board type 3 is what
    // yields the gnsstype of 2 checked below.
    CTiltCalc::SetImuMode(c.imuType);
    CTiltCalc::SetGnssMode(3);
    CTiltCalc::SetRtkType(3);
    DrCfg_tag before{};
    // The fields start with values the function does not produce, so a field left alone can be
    // told from one that was set. For an unknown type they must survive; for a known one calib,
    // too, has to go from 1.25 to zero.
    before.ver = 99;
    before.imutype = 77;
    before.gyrlsb = before.acclsb = before.dalsb = before.dvlsb = 9.5;
    std::fill(std::begin(before.calib), std::end(before.calib), 1.25);
    DrCfg_tag cfg = before;

    EXPECT_EQ(&cfg, &CTiltCalc::GetDrConfig(cfg));
    EXPECT_EQ(2, cfg.gnsstype);
    EXPECT_EQ(3, cfg.rtktype);
    const DrCfg_tag& expected =
        c.scaled ? DrCfg_tag{6, c.drImuType, 0, 0, 0, c.gyrlsb, c.acclsb, c.dalsb, c.dvlsb, {}} : before;
    EXPECT_EQ(expected.ver, cfg.ver);
    EXPECT_EQ(expected.imutype, cfg.imutype);
    // The factors are compared without a tolerance, so a different order of arithmetic in the
    // adapter may fail here by the last bit.
    EXPECT_EQ(expected.gyrlsb, cfg.gyrlsb);
    EXPECT_EQ(expected.acclsb, cfg.acclsb);
    EXPECT_EQ(expected.dalsb, cfg.dalsb);
    EXPECT_EQ(expected.dvlsb, cfg.dvlsb);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(expected.calib[i], cfg.calib[i]);
    }
}

INSTANTIATE_TEST_SUITE_P(ImuTypes, TiltDrConfig,
                         ::testing::Values(DrCase{"Type3", 3, true, 0, 1.52587890625e-06, 1.9073486328125e-05,
                                                  1.0058283805847168e-06, 1.862645149230957e-07},
                                           DrCase{"Type4", 4, true, 1, 3.814697265625e-07, 1.9073486328125e-05,
                                                  3.3527612686157227e-07, 1.862645149230957e-07},
                                           DrCase{"Type5", 5, true, 2, 0, 0, 0.0125, 0.0002442002442002442},
                                           DrCase{"Other", 7, false, 0, 0, 0, 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TiltGnssMode, BoardTypesMapToTiltGnssModes) {
    // Indexed by board type: types 4 and 7, for example, both give mode 3.
    constexpr std::array<int, 11> kModeOfBoard = {0, 1, 0, 2, 3, 0, 0, 3, 1, 1, 0};
    for (int board = 0; board < static_cast<int>(kModeOfBoard.size()); ++board) {
        CTiltCalc::SetGnssMode(board);
        DrCfg_tag cfg{};
        EXPECT_EQ(kModeOfBoard[board], CTiltCalc::GetDrConfig(cfg).gnsstype) << "board type " << board;
    }
    // A negative type has to fall back to 0 and must not be used as an index.
    CTiltCalc::SetGnssMode(-1);
    DrCfg_tag cfg{};
    EXPECT_EQ(0, CTiltCalc::GetDrConfig(cfg).gnsstype);
}

TEST_F(TiltLibraryTest, OpenSendsCalibrationHardwareAndStatusCallbackInOrderAndCloseDetaches) {
    CTiltCalc::SetImuMode(5);
    CTiltCalc::SetGnssMode(4);
    CTiltCalc calc("", PHG_METHOD_FUSION);
    std::vector<DrCfg_tag> updates;
    calc.SetDrCfgUpdateCallbackFunc([&](const DrCfg_tag& cfg) { updates.push_back(cfg); });
    EXPECT_EQ(0, calc.SetHwCfg(nullptr));
    EXPECT_EQ(0, fake.Calls("SetHwCfg"));
    const DrHwCfg_tag hw{0, 0, 1.8 + 0.06425};
    // The library's -3 goes through to the caller, yet the configuration is kept: GetHwCfg returns
    // it, and Open sends it to the library again.
    fake.SetResult("SetHwCfg", -3);
    EXPECT_EQ(-3, calc.SetHwCfg(&hw)) << "the library's result";
    EXPECT_EQ(hw.z, calc.GetHwCfg().z);
    fake.ClearCalls();

    const TiltCalibData_tag calib{20240102, 0.1, 0.2, 0.3, 1.5, 2.5, 3.5};
    EXPECT_EQ(-1, calc.GetStat());
    EXPECT_EQ(0, calc.Open(&calib));
    EXPECT_EQ(0, calc.GetStat());
    EXPECT_EQ((std::vector<std::string>{"UpdateCfg", "SetHwCfg", "RegisterCB"}), fake.CallOrder());
    const auto cfg = fake.ArgAs<DrCfg_tag>("UpdateCfg", 0, 0);
    // The six numbers behind the leading integer go into calib in their order; the integer itself
    // is not among them.
    EXPECT_EQ((std::array<double, 6>{0.1, 0.2, 0.3, 1.5, 2.5, 3.5}), std::to_array(cfg.calib));
    EXPECT_EQ(3, cfg.gnsstype);
    EXPECT_EQ(2, cfg.imutype);
    EXPECT_EQ(hw.z, fake.ArgAs<DrHwCfg_tag>("SetHwCfg", 0, 0).z);
    EXPECT_TRUE(fake.Arg("RegisterCB", 0, 0)) << "a status callback";
    ASSERT_EQ(1u, updates.size());
    EXPECT_EQ(3.5, updates[0].calib[5]);

    fake.ClearCalls();
    EXPECT_EQ(0, calc.Close());
    EXPECT_EQ(-1, calc.GetStat());
    EXPECT_EQ((std::vector<std::string>{"RegisterCB"}), fake.CallOrder());
    EXPECT_FALSE(fake.Arg("RegisterCB", 0, 0)) << "null detaches the callback";
    EXPECT_NE(std::string::npos, log.Text().find("CTiltCalc::Close."));
}

struct FusionStep {
    const char* what;
    std::optional<uint32_t> towMs;  // none: a null packet
    // Damages one field of a good packet. A plain function pointer will do, since the lambdas used
    // capture nothing.
    void (*spoil)(FusionData_tag&);
    // -1 stands for null or a packet refused for its time, 0 for one dropped for its contents, and
    // 7 for one that the library answered.
    int result;
    bool toLibrary;
};

void Keep(FusionData_tag&) {}

TEST_F(TiltLibraryTest, FusionPacketsAreCheckedForTimeDeviationsAndTypes) {
    fake.SetResult("SetFusionData", 7);
    CTiltCalc calc("", PHG_METHOD_FUSION);
    // The steps share one CTiltCalc and depend on their order, as a packet's time is judged
    // against an earlier one. After 2000300, a packet 1799999 ms older is refused as late, but at
    // 1800000 ms the time counts as started anew and 200300 is accepted.
    const FusionStep steps[] = {
        {"null", std::nullopt, Keep, -1, false},
        {"first", 2000000, Keep, 7, true},
        {"same time", 2000000, Keep, -1, false},
        {"older by 50 ms", 1999950, Keep, -1, false},
        {"next", 2000100, Keep, 7, true},
        {"after a 200 ms gap", 2000300, Keep, 7, true},
        {"older by 30 min less 1 ms", 2000300 - 1799999, Keep, -1, false},
        {"older by 30 min", 2000300 - 1800000, Keep, 7, true},
        {"a zero deviation", 200400, [](FusionData_tag& p) { p.std_dev[4] = 0; }, 0, false},
        {"position type 0", 200500, [](FusionData_tag& p) { p.pos_type = 0; }, 0, false},
        {"velocity type 0", 200600, [](FusionData_tag& p) { p.vel_type = 0; }, 0, false},
        {"valid again", 200700, Keep, 7, true},
    };
    int given = 0;
    for (const FusionStep& step : steps) {
        FusionData_tag packet = GoodPacket(step.towMs.value_or(0));
        step.spoil(packet);
        EXPECT_EQ(step.result, calc.UpdateFusion(step.towMs ? &packet : nullptr)) << step.what;
        given += step.toLibrary ? 1 : 0;
        EXPECT_EQ(given, fake.Calls("SetFusionData")) << step.what;
    }
    EXPECT_EQ(2000000u, fake.ArgAs<FusionData_tag>("SetFusionData", 0, 0).tow_ms);
    const std::string text = log.Text();
    EXPECT_EQ(1u, testkit::CountOf(text, "IMU/GNSS data lost at: 2000100->2000300"));
    EXPECT_EQ(1u, testkit::CountOf(text, "IMU/GNSS data lost at: 2000300->200300")) << "a restart looks like a gap";
    // Two gaps in total also show that the spoiled packets move the time on: 200400, 200500 and
    // 200600 are dropped, and yet 200700 is not reported as lying 400 ms after 200300.
    EXPECT_EQ(2u, testkit::CountOf(text, "IMU/GNSS data lost at"));
    // The two messages differ in the case of one letter: "data" marks bad contents, while "Data"
    // with two times marks null or a time that is not newer.
    EXPECT_EQ(3u, testkit::CountOf(text, "Invalid Fusion data\n"));
    EXPECT_NE(std::string::npos, text.find("Invalid Fusion Data: 0, 0")) << "null, before any packet";
    EXPECT_NE(std::string::npos, text.find("Invalid Fusion Data: 2000000, 2000000"));
}

TEST_F(TiltLibraryTest, MillisecondsSinceTheLastPacketFollowTheSteadyClock) {
    constexpr auto kHold = std::chrono::milliseconds(400);
    CTiltCalc calc("", PHG_METHOD_FUSION, TiltTunables{kHold});
    EXPECT_EQ(-1, calc.calLastFusionDataTimeDiffMs());
    const FusionData_tag packet = GoodPacket(100000);
    calc.UpdateFusion(&packet);
    // Setting the system clock an hour either way must not change the age. The loop has to be
    // through within 400 ms of the packet, since a later call may return -1.
    for (long step : {3600L, -3600L, 0L}) {
        testkit::ShiftSystemClock(step);
        const long since = calc.calLastFusionDataTimeDiffMs();
        EXPECT_GE(since, 0) << "system clock stepped by " << step << " s";
        EXPECT_LE(since, kHold.count()) << "system clock stepped by " << step << " s";
    }
    long last = 0;
    // The first call past the hold still returns the age, say 401, and forgets the packet; the
    // next returns -1. The condition has to catch that single value, so another call in between
    // would lose it.
    ASSERT_TRUE(testkit::WaitUntil([&] { return (last = calc.calLastFusionDataTimeDiffMs()) > kHold.count(); }));
    EXPECT_EQ(-1, calc.calLastFusionDataTimeDiffMs()) << "forgotten once past the hold";

    calc.UpdateFusion(&packet);  // same time: rejected, not handed over
    // The age is forgotten but the packet's time is not, so the same packet is still a repeat, and
    // a refused packet must not start the age again.
    EXPECT_EQ(-1, calc.calLastFusionDataTimeDiffMs());
}

TEST_F(TiltLibraryTest, EachMethodFeedsOnlyItsOwnInputAndRawRecordsReachTheLibrary) {
    fake.SetResult("SetImu", 5);
    fake.SetResult("SetGnss", -6);
    fake.SetResult("SetFusionData", 7);
    CTiltCalc fusion("", PHG_METHOD_FUSION);
    CTiltCalc raw("", PHG_METHOD_RAW);
    ImuRawData_tag imu{};
    imu.tow_ms = 345600100;
    imu.counter = 42;
    PosRaw_tag pos{};
    pos.tow_ms = 345600000;
    pos.pos[2] = 4044655.5;
    const FusionData_tag packet = GoodPacket(345600000);

    EXPECT_EQ(0, fusion.UpdateImu2(&imu));
    EXPECT_EQ(0, fusion.UpdateGnss2(&pos));
    EXPECT_EQ(0, raw.UpdateFusion(&packet));
    // An input that does not belong to the object's method is ignored with 0 and without a call to
    // the library.
    EXPECT_EQ(0, fake.Calls());

    EXPECT_EQ(5, raw.UpdateImu2(&imu));
    EXPECT_EQ(-6, raw.UpdateGnss2(&pos));
    EXPECT_EQ(PHG_RET_NULL_ARG, raw.UpdateImu2(nullptr));
    EXPECT_EQ(7, fusion.UpdateFusion(&packet));
    // Compares whole records as raw memory, so a field that the adapter changed or failed to pass
    // on shows up even if this test does not name it.
    const auto bytes = [](const auto& record) {
        const auto* first = reinterpret_cast<const unsigned char*>(&record);
        return testkit::PhgFake::Bytes(first, first + sizeof record);
    };
    EXPECT_EQ(bytes(imu), fake.Arg("SetImu", 0, 0));
    EXPECT_EQ(bytes(pos), fake.Arg("SetGnss", 0, 0));
    EXPECT_NE(std::string::npos, log.Text().find("Tilt Gnss2 result error:-6"));
}

TEST_F(TiltLibraryTest, TheTiltStatusReachesTheRouterAsTiltStatData) {
    CTiltCalc calc("", PHG_METHOD_FUSION);
    calc.Open(nullptr);
    TiltStat_tag stat{};
    stat.valid = 1;
    stat.time_ms = 345600100;
    stat.ecef[0] = -2148744.125;
    stat.std_dev[2] = 0.02f;
    // The callback is fired on a thread with a known name. Finding that name on the message shows
    // that it is posted straight from the library's thread, with no handover between.
    EXPECT_EQ(0, OnNamedThread("PhgSolver", [&] { return fake.FireTiltStat(&stat); }));

    const auto messages = router.Messages();
    ASSERT_EQ(1u, messages.size());
    const auto& msg = static_cast<const CDataMsg&>(*messages[0].msg);
    EXPECT_EQ(DATA_TYPE_TILT_STAT, msg._dataType);
    EXPECT_EQ(DEVT_TILT, msg.MsgDst());
    EXPECT_EQ(0, msg.MsgSrc());
    // Fatal on failure, because the memcmp below reads from the buffer and needs its size settled
    // first.
    ASSERT_EQ(128, msg.Size());
    EXPECT_EQ(0, std::memcmp(&stat, msg.GetBuff(), sizeof stat));
    EXPECT_EQ("PhgSolver", messages[0].thread);

    CTiltCalc::SetMsgRouter(nullptr);
    EXPECT_EQ(0, fake.FireTiltStat(&stat));
    EXPECT_EQ(1u, router.Messages().size()) << "no router, nothing sent";

    calc.Close();
    EXPECT_EQ(PHG_FAKE_NO_CALLBACK, fake.FireTiltStat(&stat));
}

// A router whose messages wait inside SendMsg until the test lets them go.
class HeldRouter : public testkit::RecordingRouter {
public:
    int SendMsg(std::shared_ptr<CMsg> msg) override {
        {
            std::unique_lock lock(mutex_);
            entered_ = true;
            changed_.notify_all();
            // Waiting gives the mutex up, so WaitEntered and LetGo can get in. letGo_ stays set,
            // and a message that comes after LetGo passes without a stop.
            changed_.wait(lock, [this] { return letGo_; });
        }
        // The message is recorded after the release and outside the lock, so one that is still
        // held does not show in Messages().
        return RecordingRouter::SendMsg(std::move(msg));
    }
    bool WaitEntered() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [this] { return entered_; });
    }
    void LetGo() {
        std::lock_guard lock(mutex_);
        letGo_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool entered_ = false;
    bool letGo_ = false;
};

// The library calls back from threads of its own: its router's owner may
// go once the router is detached, so detaching waits for a callback still
// posting.
TEST_F(TiltLibraryTest, DetachingTheRouterWaitsForACallbackStillPostingToIt) {
    HeldRouter held;
    CTiltCalc::SetMsgRouter(&held);
    CTiltCalc calc("", PHG_METHOD_FUSION);
    calc.Open(nullptr);
    TiltStat_tag stat{};
    std::thread library([&] { fake.FireTiltStat(&stat); });
    // Not an ASSERT: leaving the test here would destroy a std::thread that has not been joined,
    // which ends the whole program.
    EXPECT_TRUE(held.WaitEntered());
    std::atomic<bool> detached{false};
    // Detaching is expected to block, so it gets a thread of its own and the test can go on to
    // release the callback.
    std::thread owner([&] {
        CTiltCalc::SetMsgRouter(nullptr);
        detached = true;
    });
    // Passes by running into the 200 ms limit, so a good run spends this time in full.
    EXPECT_FALSE(testkit::WaitUntil([&] { return detached.load(); }, std::chrono::milliseconds(200)))
        << "detached while a callback still posts to the router";
    // Has to come before both joins: the library thread waits in SendMsg without a time limit, and
    // the owner waits for that thread's callback.
    held.LetGo();
    library.join();
    owner.join();
    // The callback under way when the detaching began still delivers its message; it is not
    // dropped.
    EXPECT_EQ(1u, held.Messages().size());
    EXPECT_EQ(0, fake.FireTiltStat(&stat));
    EXPECT_EQ(1u, held.Messages().size()) << "nothing once detached";
}

TEST_F(TiltLibraryTest, CalibrationStartsWithItsRequestAndReportsAsSystemCommands) {
    CTiltCalc calc("", PHG_METHOD_FUSION);
    EXPECT_EQ(-1, calc.StartCalib(nullptr));
    EXPECT_EQ(0, fake.Calls("CalibStart"));
    TiltCalibReq_t request{4, {}, {-2148744.125, 4426641.25, 4044655.5}};
    EXPECT_EQ(0, calc.StartCalib(&request));
    EXPECT_EQ((std::array<double, 3>{-2148744.125, 4426641.25, 4044655.5}),
              (fake.ArgAs<std::array<double, 3>>("CalibStart", 0, 0)));
    EXPECT_EQ(40u, fake.ArgAs<unsigned>("CalibStart", 0, 1)) << "count x 10";

    struct Report {
        int type;
        int subId;  // 0: no command
    };
    // Types outside 0 to 4 post nothing, but the callback still returns 0 to the library.
    constexpr Report kReports[] = {{0, SYS_CMD_TILT_CALIB_DONE},
                                   {1, SYS_CMD_TILT_CALIB_PROGRESS},
                                   {2, SYS_CMD_TILT_CALIB_FAIL},
                                   {3, SYS_CMD_TILT_CALIB_OUTLIER},
                                   {4, SYS_CMD_TILT_CALIB_STD_WARN},
                                   {5, 0},
                                   {-1, 0}};
    // The array has 7 bytes with its closing zero. The zero travels with the payload, which lets
    // it be compared as a string below.
    char data[] = "angles";
    std::vector<int> expected;
    for (const Report& report : kReports) {
        EXPECT_EQ(0, OnNamedThread("PhgCalib", [&] {
                      return fake.FireCalibProgress(report.type, data, static_cast<int>(sizeof data));
                  }));
        if (report.subId != 0) {
            expected.push_back(report.subId);
        }
    }
    // A report without usable data posts its command without payload.
    fake.FireCalibProgress(1, nullptr, 8);
    fake.FireCalibProgress(1, data, -3);
    expected.insert(expected.end(), {SYS_CMD_TILT_CALIB_PROGRESS, SYS_CMD_TILT_CALIB_PROGRESS});

    const auto commands = router.Arrivals(Via::kSendCmdNB);
    // Fatal on failure, since the loop indexes expected by the arrivals and subtracts 2 from an
    // unsigned size. Five mapped reports and the two without usable data make seven.
    ASSERT_EQ(expected.size(), commands.size());
    for (size_t i = 0; i < commands.size(); ++i) {
        auto& command = static_cast<CCmdMsg&>(*commands[i].msg);
        EXPECT_EQ(CMD_SYS, command.CmdId());
        EXPECT_EQ(expected[i], command.SubId());
        EXPECT_EQ(0, command.MsgDst());
        EXPECT_EQ(0, command.MsgSrc());
        if (i < commands.size() - 2) {
            ASSERT_EQ(static_cast<int>(sizeof data), command.Size());
            EXPECT_STREQ("angles", command.GetCmd()->payload);
        } else {
            EXPECT_EQ(0, command.Size());
            EXPECT_EQ(nullptr, command.GetCmd()->payload);
        }
    }

    CTiltCalc::SetMsgRouter(nullptr);
    EXPECT_EQ(0, fake.FireCalibProgress(0, data, static_cast<int>(sizeof data)));
    EXPECT_EQ(expected.size(), router.Arrivals(Via::kSendCmdNB).size()) << "no router, nothing sent";
}

}  // namespace
