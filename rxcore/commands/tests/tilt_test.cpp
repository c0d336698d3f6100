// The tilt and bubble data path, the tilt calibration results and the tilt,
// bubble and voice commands at a logged-in field book: recording tilt
// calculation, bubble, LEDs and display; the serial output on a
// pseudo-terminal.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "command_fixture.h"
#include "config/device_info_store.h"
#include "controller_test/configure.h"
#include "imu/bubble_stat.h"
#include "imu/mcu_link.h"
#include "iobase/cmd_msg.h"
#include "iobase/cutil.h"
#include "iobase/data_msg.h"
#include "iobase/nmea_msg.h"
#include "radio/rtk_serial.h"
#include "testkit/pty_pair.h"

namespace commands_test {
namespace {

namespace fs = std::filesystem;
using controller_test::Configure;
using controller_test::Journal;

// The text is built in a 256-byte buffer, so anything longer is cut at 255 characters. The values
// travel through C varargs and must match the format: numbers and C strings will do, a std::string
// will not.
std::string Format(const char* format, auto... values) {
    char text[256];
    std::snprintf(text, sizeof text, format, values...);
    return text;
}

// Writes the calls it overrides into the journal as text, so a test can compare contents and order
// in one go. The update methods return distinct codes, 7 for fusion, 8 for raw IMU and 9 for raw
// GNSS. When procImuData passes the code on, the test also learns which of them answered.
class RecordingTilt : public controller_test::FakeTiltCalc {
public:
    // The base is initialised before the members, so it gets its copy of the pointer first and the
    // move into journal_ comes after it. The parameter is not used again once it is moved from.
    explicit RecordingTilt(std::shared_ptr<Journal> journal) : FakeTiltCalc(journal), journal_(std::move(journal)) {}
    long calLastFusionDataTimeDiffMs() override { return sinceFusion; }
    void Reset() override { journal_->Add("tilt reset"); }
    // The length is passed on explicitly, so the text need not end in a null byte.
    void DumpTiltLog(const char* text, int length) override { journal_->Add("dump " + std::string(text, length)); }
    void UpdateCalibData(const TiltCalibData_tag* calib) override {
        journal_->Add(Format("tilt calib %.2f %.2f %.2f", calib->angleX, calib->angleY, calib->angleZ));
    }
    int UpdateFusion(const FusionData_tag* data) override {
        double llh[3];
        // The position arrives as earth-centred x, y, z and is journalled as latitude, longitude
        // and height, because a change of the height, such as an added antenna delta, can be read
        // directly there: 50 m plus 1.5 m shows as 51.500.
        CUtil::Ecef2Llh(data->pos, llh);
        journal_->Add(Format("fusion n=%d %.6f %.6f %.3f", data->count, llh[0], llh[1], llh[2]));
        return 7;
    }
    int UpdateImu2(const ImuRawData_tag* record) override {
        journal_->Add("imu " + std::to_string(record->tow_ms));
        return 8;
    }
    int UpdateGnss2(const PosRaw_tag* record) override {
        double llh[3];
        CUtil::Ecef2Llh(record->pos, llh);
        journal_->Add(Format("gnss %.3f", llh[2]));
        return 9;
    }

    // The age in milliseconds handed to the fusion watchdog; a test sets it directly through the
    // fixture's tilt pointer.
    long sinceFusion = -1;

private:
    std::shared_ptr<Journal> journal_;
};

class RecordingBubble : public controller_test::FakeBubble {
public:
    explicit RecordingBubble(std::shared_ptr<Journal> journal) : FakeBubble(journal), journal_(std::move(journal)) {}
    void StartCalib() override { journal_->Add("bubble calibrate"); }
    // The time stamp stays unnamed and out of the journal, since a reset passes a value that a
    // test could not predict.
    void UpdateCalib(int16_t x, int16_t y, int16_t z, int64_t) override {
        journal_->Add(Format("bubble offsets %d %d %d", x, y, z));
    }
    int UpdateMurataAcc(const MurataAccData_t* sample, int) override {
        journal_->Add(Format("bubble acc %.1f", sample->z));
        return 3;
    }

private:
    std::shared_ptr<Journal> journal_;
};

class RecordingDisplay : public controller_test::FakeMainUI {
public:
    explicit RecordingDisplay(std::shared_ptr<Journal> journal) : FakeMainUI(journal), journal_(std::move(journal)) {}
    void MessageBox(const std::string& text) override { journal_->Add("message " + text); }

private:
    std::shared_ptr<Journal> journal_;
};

// Hands out the journalling tilt calculation but a real CRtkSerial, so that the serial output can
// be read back from a pseudo-terminal instead of from the journal.
class TiltFactory : public controller_test::FakeFactory {
public:
    explicit TiltFactory(std::shared_ptr<Journal> journal) : journal_(std::move(journal)) {}
    std::shared_ptr<ITiltCalc> CreateTiltCalc(const std::string&, int) override {
        return std::make_shared<RecordingTilt>(journal_);
    }
    std::shared_ptr<CRtkSerial> CreateRtkSerial() override { return std::make_shared<CRtkSerial>(); }

private:
    std::shared_ptr<Journal> journal_;
};

// Wraps the raw bytes of a record as a data message of the given type. A length below the record's
// size imitates a truncated packet; a larger one would read beyond the record, so longer packets
// are built in a buffer of their own.
template <class Record>
std::shared_ptr<CDataMsg> Data(const Record& record, int type, size_t length = sizeof(Record)) {
    return std::make_shared<CDataMsg>(reinterpret_cast<const char*>(&record), static_cast<int>(length), type, 0, 0);
}

// Takes degrees and metres, the units in which the expected positions are written.
std::array<double, 3> Ecef(double lat, double lon, double h) {
    std::array<double, 3> xyz{};
    CUtil::LLH2ECEF(lat, lon, h, xyz[0], xyz[1], xyz[2]);
    return xyz;
}

// A tilt status: q the norm of the deviations, e the second quality value.
TiltStat_tag Status(bool valid, float q, float e, std::array<double, 3> pos = Ecef(30, 120, 50),
                    uint32_t timeMs = 2 * 86400000u + 45319000u) {
    // The default time is 2 whole days plus 45319000 ms, which is 12:35:19 of the third day and so
    // matches the 123519.00 of the GGA sentences. In total it is 218119000, the number seen in the
    // serial report.
    TiltStat_tag stat{};
    stat.valid = valid ? 1 : 0;
    stat.time_ms = timeMs;
    std::memcpy(stat.ecef, pos.data(), sizeof stat.ecef);
    // The other deviations stay 0, so the norm is q itself.
    stat.std_dev[0] = q;
    stat.values_d[2] = e;
    return stat;
}

// The checksum is the XOR of the characters between the dollar sign and the star, written as two
// upper-case hex digits. The body is passed without either sign.
std::string WithChecksum(const std::string& body) {
    unsigned char sum = 0;
    for (const char c : body) {
        sum ^= static_cast<unsigned char>(c);
    }
    return "$" + body + Format("*%02X", sum);
}

bool ChecksumHolds(const std::string& line) {
    const size_t star = line.find('*');
    unsigned char sum = 0;
    // Starts at 1 because the dollar sign does not count towards the checksum.
    for (size_t i = 1; i < star; ++i) {
        sum ^= static_cast<unsigned char>(line[i]);
    }
    return star != std::string::npos && std::stoul(line.substr(star + 1, 2), nullptr, 16) == sum;
}

// Fields count from 0 with the sentence name, so in a GGA 2 and 3 are the latitude and its letter,
// 4 and 5 the longitude and its letter, and 9 the height. The part from the star on is cut off
// first, so that the last field comes without the checksum.
std::string Field(const std::string& line, int n) { return CUtil::GetField(line.substr(0, line.find('*')), n, ","); }

// Puts the journalling doubles into the command fixture and starts with tilt on, a 2 m pole,
// elimination on and base format 4. Expected values further down, such as the GGA height and the
// format in #baseinfo, rest on these settings.
class TiltTest : public CommandTest {
protected:
    // The factory needs the journal while the base class is still being constructed, before the
    // fixture's own members exist. That is why it comes from a static function and not from a
    // member.
    TiltTest() : CommandTest(std::make_unique<TiltFactory>(sharedJournal())) {
        journal = sharedJournal();
        Configure({{"TILT_ON", "1"}, {"POLE_HEIGHT", "2.0"}, {"TILT_ELIM", "1"}, {"BASE_FMT", "4"}});
        probe.led().store(std::make_shared<controller_test::FakeLed>(journal));
        probe.bubble().store(std::make_shared<RecordingBubble>(journal));
        probe.initTiltCalc();
        // The cast is unchecked and holds because TiltFactory creates nothing but RecordingTilt
        // here. It must follow initTiltCalc, which puts the object in place.
        tilt = std::static_pointer_cast<RecordingTilt>(probe.tiltCalc().load());
        // The journal is shared by the tests of one process, so this drops both the entries of
        // earlier tests and those of the setup above. Tests can then count entries from zero.
        journal->Clear();
    }
    static std::shared_ptr<Journal> sharedJournal() {
        static auto shared = std::make_shared<Journal>();
        return shared;
    }
    std::vector<std::string> Entries(const std::string& prefix) { return journal->EntriesStartingWith(prefix); }
    // A GGA through the tilt position replacement; the sentence afterwards.
    std::string Gga(const std::string& body) {
        // The line end is added here, so callers pass the bare body. The sentence is changed
        // inside the message, and the call is expected to return true even when nothing is
        // replaced, as for a floating solution or with tilt off.
        auto msg = std::make_shared<CNmeaMsg>((WithChecksum(body) + "\r\n").c_str(), 0, DEVT_GNSS);
        EXPECT_TRUE(probe.syncNmeaTilt(msg));
        return msg->GetNmea();
    }

    CRtkCfg* cfg = CRtkCfg::GetInstance();
    std::shared_ptr<RecordingTilt> tilt;
};

// ---- Tilt status

struct HysteresisCase {
    // One step of the state: the state before, the status fed in, the state after, whether the
    // status is kept for the GGA replacement, and the LED code shown.
    int from;
    TiltStat_tag stat;
    int to;
    bool usable;
    int led;
};

TEST_F(TiltTest, HysteresisRowsSetStateUsabilityAndLed) {
    // min 0.012, max 0.024: the good bounds are q <= 0.06, e <= 0.072 to
    // become good and q < 0.12, e < 0.144 to stay good.
    const HysteresisCase cases[] = {
        {0, Status(true, 0.0599f, 0.0719f), 1, true, 2},
        {0, Status(true, 0.061f, 0.01f), 0, true, 4},
        {1, Status(true, 0.119f, 0.143f), 1, true, 2},
        {1, Status(true, 0.121f, 0.01f), 0, true, 4},
        {1, Status(true, 0.01f, 0.145f), 0, true, 4},
        {0, Status(true, 2.1f, 0.01f), 2, false, 4},
        {1, Status(false, 0.01f, 0.01f), 2, false, 4},
        {2, Status(true, 0.1f, 0.01f), 2, false, 4},
        {2, Status(false, 0.1f, 0.01f, {0, 0, 0}), 2, false, 1},
        {2, Status(true, 0.05f, 0.05f), 1, true, 2},
    };
    // The bounds are 5 and 6 times the two limits: 0.06 and 0.072 from 0.012, 0.12 and 0.144 from
    // 0.024. Between them the earlier state decides: q 0.119 keeps state 1, while q 0.1 does not
    // lead out of state 2. State 2 can go straight to 1 once the tighter bounds hold, as the last
    // row shows. A q of 2.1 gives state 2 although the status is flagged valid.
    for (const HysteresisCase& c : cases) {
        SCOPED_TRACE(Format("from %d q %.3f e %.3f", c.from, c.stat.std_dev[0], c.stat.values_d[2]));
        probe.tiltPath().calistat = c.from;
        // The rows share one time stamp, so a status kept from the row before would look like this
        // row's. Storing an empty status with time 0 first makes the comparison of times below
        // meaningful.
        probe.syncNmeaTilt(Data(TiltStat_tag{}, DATA_TYPE_TILT_STAT));
        journal->Clear();
        EXPECT_EQ(0, probe.procTiltData(Data(c.stat, DATA_TYPE_TILT_STAT)));
        EXPECT_EQ(c.to, probe.tiltPath().calistat);
        EXPECT_EQ(c.usable, probe.lastTilt().time_ms == c.stat.time_ms) << "only usable ones replace GGA";
        // Comparing the whole list also checks that a status updates the LED exactly once.
        EXPECT_EQ(std::vector<std::string>{"led UpdateTilt " + std::to_string(c.led)}, Entries("led"));
    }
}

TEST_F(TiltTest, EverySecondStatusReachesTheFieldBookWithItsCrcAndOddValuesAsZero) {
    TiltStat_tag stat = Status(true, 0.05f, 0.05f, {-2100000.123456, 4300000.5, 0});
    stat.time_ms = 123456;
    // NaN, infinity and the subnormal number must come out as plain zeros, since a field book
    // could not be expected to parse them. The neighbouring ordinary values show that the rest of
    // the line keeps its places.
    stat.values_b[0] = NAN;
    stat.values_b[1] = 1e-40f;  // subnormal
    stat.values_b[2] = 1.25f;
    stat.values_c[0] = INFINITY;
    stat.values_c[1] = 0.5;
    stat.values_c[2] = -7.25;
    stat.values_d[0] = 3.5f;
    // Two statuses give one line and the third gives the next, so the first of a pair is the one
    // sent and a field book does not wait for a second status before it sees data.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(0, probe.procTiltData(Data(stat, DATA_TYPE_TILT_STAT)));
    }
    const Lines expected{
        "#tiltdata,123456,1,-2100000.123456,4300000.500000,0.000000,0.0000,0.0000,1.2500,0.000000,0.500000,"
        "-7.250000,3.5000,0.0000,0.0500"};
    EXPECT_EQ(expected, Waiting(loggedIn)) << "the first of two";
    probe.procTiltData(Data(stat, DATA_TYPE_TILT_STAT));
    EXPECT_EQ(expected, Waiting(loggedIn)) << "the third status";
    EXPECT_EQ(Lines{}, Waiting(stranger));
}

TEST_F(TiltTest, TiltOffShortBuffersAndOtherTypes) {
    const TiltStat_tag stat = Status(true, 0.05f, 0.05f);
    // One byte short of 128 is already refused with -1, whereas a message of another type is
    // passed over with 0. None of the calls here may touch the LED, which the last check confirms.
    EXPECT_EQ(-1, probe.procTiltData(Data(stat, DATA_TYPE_TILT_STAT, 127)));
    EXPECT_EQ(0, probe.procTiltData(Data(stat, DATA_TYPE_FUSION)));
    EXPECT_FALSE(probe.syncNmeaTilt(Data(stat, DATA_TYPE_TILT_STAT, 100)));
    Configure({{"TILT_ON", "0"}});
    EXPECT_EQ(-1, probe.procTiltData(Data(stat, DATA_TYPE_TILT_STAT)));
    EXPECT_TRUE(Entries("led").empty());
}

TEST_F(TiltTest, OutputsFollowTheMaskAndSwitchesAndTheDumpNeedsBothSwitches) {
    testkit::PtyPair line;
    fs::create_directories(root.at("/dev"));
    // create_symlink throws if the name exists, so whatever the sandbox has there goes first;
    // removing a missing file is no error.
    fs::remove(root.at("/dev/ttyMSM0"));
    fs::create_symlink(line.slavePath(), root.at("/dev/ttyMSM0"));
    Configure({{"USER_UART", "/dev/ttyMSM0"}});
    ASSERT_GE(probe.initRtkSerial(115200, 0), 0);
    probe.rtkdataReport() = 0;
    const TiltStat_tag stat = Status(true, 0.05f, 0.05f);

    probe.outSerial() = 1;
    probe.outMask() = 0;
    probe.dumpTilt() = 0;
    probe.procTiltData(Data(stat, DATA_TYPE_TILT_STAT));
    EXPECT_TRUE(Entries("dump").empty());
    probe.outMask() = LOGOUT_TILT;
    probe.dumpTilt() = 1;
    probe.procTiltData(Data(stat, DATA_TYPE_TILT_STAT));
    // The first read allows five seconds for the output to begin; the second collects what follows
    // within 300 ms, so the length of the report need not be known.
    const std::string written = line.Read(1, std::chrono::seconds(5));
    std::string report = written + line.Read(400, std::chrono::milliseconds(300));
    EXPECT_EQ(0u, report.rfind("#tiltdata,218119000,1,", 0)) << report;
    EXPECT_NE(std::string::npos, report.find("\r\n"));
    const auto dumps = Entries("dump");
    ASSERT_EQ(1u, dumps.size());
    // The field book's line has 14 commas: time, validity and four groups of three values. The
    // three deviations bring the dumped line to 17.
    EXPECT_EQ(17, std::count(dumps[0].begin(), dumps[0].end(), ',')) << "deviations added: " << dumps[0];
    // The tilt dump switch is still 1 here, so the unchanged count shows that the general log
    // switch alone stops the dump.
    probe.logDump() = 0;
    probe.procTiltData(Data(stat, DATA_TYPE_TILT_STAT));
    EXPECT_EQ(1u, Entries("dump").size());
}

// ---- GGA

TEST_F(TiltTest, GgaTakesTheTiltPositionOnlyWhenFixedAndInTime) {
    // The southern and western position checks the letters as well as the numbers: -33.5 degrees
    // becomes 3330 S and -70.6 degrees becomes 07036 W. The height is 100 + 2.0 + 0.06425 -
    // 46.90025 = 55.1640.
    const auto south = Ecef(-33.5, -70.6, 100.0);
    probe.syncNmeaTilt(Data(Status(true, 0.05f, 0.05f, south), DATA_TYPE_TILT_STAT));
    const std::string fixed = Gga("GNGGA,123519.00,4807.038,N,01131.000,E,4,12,0.9,545.4,M,46.90025,M,1.0,0000");
    EXPECT_TRUE(ChecksumHolds(fixed)) << fixed;
    EXPECT_EQ("3330.00000000", Field(fixed, 2));
    EXPECT_EQ("S", Field(fixed, 3));
    EXPECT_EQ("07036.00000000", Field(fixed, 4));
    EXPECT_EQ("W", Field(fixed, 5));
    EXPECT_EQ("55.1640", Field(fixed, 9)) << "height + pole + 0.06425 - geoid";

    const std::string floating =
        WithChecksum("GNGGA,123519.00,4807.038,N,01131.000,E,5,12,0.9,545.4,M,46.9,M,1.0,0000");
    // Gga adds the dollar sign and checksum itself, so both are stripped here. Quality 5 is not a
    // fixed solution and the sentence must come back byte for byte.
    EXPECT_EQ(floating + "\r\n", Gga(floating.substr(1, floating.find('*') - 1)));

    // 44318000 ms is 1001 s before 12:35:19, one second beyond the bound. The latitude and
    // longitude are then emptied rather than left at the antenna's values, while the letter N
    // stays and the checksum is formed anew.
    probe.syncNmeaTilt(Data(Status(true, 0.05f, 0.05f, south, 44318000u), DATA_TYPE_TILT_STAT));
    const std::string stale = Gga("GNGGA,123519.00,4807.038,N,01131.000,E,4,12,0.9,545.4,M,46.9,M,1.0,0000");
    EXPECT_EQ("", Field(stale, 2));
    EXPECT_EQ("N", Field(stale, 3));
    EXPECT_EQ("", Field(stale, 4));
    EXPECT_TRUE(ChecksumHolds(stale)) << stale;

    // The status is from 00:00:01 of the next day and the sentence from 23:59:59. Just the time of
    // day is compared, and across midnight the two are 2 s apart, so the position is taken.
    probe.syncNmeaTilt(Data(Status(true, 0.05f, 0.05f, south, 3 * 86400000u + 1000u), DATA_TYPE_TILT_STAT));
    EXPECT_EQ("3330.00000000",
              Field(Gga("GNGGA,235959.00,4807.038,N,01131.000,E,4,12,0.9,545.4,M,46.9,M,1.0,0000"), 2));

    Configure({{"TILT_ON", "0"}});
    Gga("GNGGA,235959.00,4807.038,N,01131.000,E,4,12,0.9,545.4,M,46.9,M,1.0,0000");
    EXPECT_EQ(0, probe.lastTilt().valid) << "tilt off forgets the status";
}

TEST_F(TiltTest, AFixedGgaOfBoardsEightAndNineLeavesWithThePoleTipHeightPlusTheDelta) {
    const auto south = Ecef(-33.5, -70.6, 100.0);
    probe.tiltElim() = 1;
    probe.baseAntDelta() = 0.25;
    // Unlike the test before, this goes through procNmeaMsg, where the delta is added after the
    // tilt replacement: 55.1640 + 0.25 = 55.414. Were the delta added to the antenna's 545.4
    // instead, the height would be far off.
    for (const int board : {8, 9}) {
        SCOPED_TRACE(board);
        probe.gnssBoard() = board;
        probe.syncNmeaTilt(Data(Status(true, 0.05f, 0.05f, south), DATA_TYPE_TILT_STAT));
        const auto msg = std::make_shared<CNmeaMsg>(
            (WithChecksum("GNGGA,123519.00,4807.038,N,01131.000,E,4,12,0.9,545.4,M,46.90025,M,1.0,0000") + "\r\n")
                .c_str(),
            0, DEVT_GNSS);
        probe.procNmeaMsg(msg);
        const std::string& gga = msg->GetNmea();
        EXPECT_TRUE(ChecksumHolds(gga)) << gga;
        EXPECT_EQ("3330.00000000", Field(gga, 2));
        EXPECT_EQ("07036.00000000", Field(gga, 4));
        EXPECT_EQ("55.414000", Field(gga, 9)) << "the pole tip's 55.1640 and the delta, not the antenna's height";
    }
}

TEST_F(TiltTest, TimeCheckAcrossMidnightAndTheThousandSecondBound) {
    // The first argument is the NMEA time hhmmss as a number, the second milliseconds. The first
    // two calls are 2 s apart across midnight in either direction; a gap of exactly 1000 s still
    // passes and 1001 s does not.
    EXPECT_EQ(1, probe.NmeaTiltTimeChk(235959.0, 1000));
    EXPECT_EQ(1, probe.NmeaTiltTimeChk(1.0, 86399000));
    EXPECT_EQ(1, probe.NmeaTiltTimeChk(123519.0, 45319000 - 1000000));
    EXPECT_EQ(0, probe.NmeaTiltTimeChk(123519.0, 45319000 - 1001000));
}

// ---- IMU data

FusionData_tag Fusion(int count, std::array<double, 3> pos) {
    // Builds the header with a sample count but leaves the samples zero; the count decides how
    // long a packet has to be.
    FusionData_tag packet{};
    packet.count = static_cast<uint8_t>(count);
    packet.tow_ms = 5000;
    std::memcpy(packet.pos, pos.data(), sizeof packet.pos);
    return packet;
}

TEST_F(TiltTest, FusionPacketsGoToTheTiltCalculationWithTheBaseAntennaDeltaInTheHeight) {
    probe.baseAntDelta() = 1.5;
    EXPECT_EQ(7, probe.procImuData(Data(Fusion(2, Ecef(30, 120, 50)), DATA_TYPE_FUSION, 88 + 64)));
    // Wider than the record: 25 samples in the buffer.
    std::vector<char> wide(88 + 32 * 25);
    const FusionData_tag head = Fusion(25, Ecef(30, 120, 50));
    std::memcpy(wide.data(), &head, 88);
    probe.baseAntDelta() = 0;
    auto msg = std::make_shared<CDataMsg>(wide.data(), static_cast<int>(wide.size()), DATA_TYPE_FUSION, 0, 0);
    EXPECT_EQ(7, probe.procImuData(msg));
    auto shortMsg = std::make_shared<CDataMsg>(wide.data(), static_cast<int>(wide.size()) - 1, DATA_TYPE_FUSION, 0, 0);
    EXPECT_EQ(-1, probe.procImuData(shortMsg)) << "shorter than its samples";
    EXPECT_EQ(-1, probe.procImuData(Data(Fusion(0, Ecef(30, 120, 50)), DATA_TYPE_FUSION))) << "no position";
    EXPECT_EQ(
        (std::vector<std::string>{"fusion n=2 30.000000 120.000000 51.500", "fusion n=25 30.000000 120.000000 50.000"}),
        Entries("fusion"));
    Configure({{"TILT_ON", "0"}});
    EXPECT_EQ(-1, probe.procImuData(Data(Fusion(2, Ecef(30, 120, 50)), DATA_TYPE_FUSION)));
    EXPECT_EQ(2u, Entries("fusion").size());
}

TEST_F(TiltTest, RawMethodUsesRawPacketsOutsideBaseModeWhileTheImuIsActive) {
    ImuRawData_tag imu{};
    imu.tow_ms = 4321;
    std::vector<char> gnss(152);
    PosRaw_tag pos{};
    const auto xyz = Ecef(30, 120, 50);
    std::memcpy(pos.pos, xyz.data(), sizeof pos.pos);
    // The position record lies 24 bytes into the 152-byte raw GNSS packet; the bytes around it
    // stay zero.
    std::memcpy(gnss.data() + 24, &pos, sizeof pos);
    const auto gnssMsg = [&] {
        return std::make_shared<CDataMsg>(gnss.data(), static_cast<int>(gnss.size()), DATA_TYPE_GNSS_RAW, 0, 0);
    };

    EXPECT_EQ(0, probe.procImuData(Data(imu, DATA_TYPE_IMU_RAW))) << "method 0 ignores raw packets";
    probe.phgMethod() = 1;
    probe.workMode() = WORK_MODE_ROVER;
    // Raw GNSS is turned away until a raw IMU packet has arrived, so the order of these calls
    // matters: the same message returns 9 once the IMU packet has been taken.
    EXPECT_EQ(-1, probe.procImuData(gnssMsg())) << "no raw IMU yet";
    EXPECT_EQ(8, probe.procImuData(Data(imu, DATA_TYPE_IMU_RAW)));
    probe.baseAntDelta() = 0.25;
    EXPECT_EQ(9, probe.procImuData(gnssMsg()));
    EXPECT_EQ(-1, probe.procImuData(Data(Fusion(2, xyz), DATA_TYPE_FUSION))) << "fusion unused by method 1";

    MsgData_t notice{};
    notice.subKind = 3;
    // A notice with state 0 marks the raw IMU as inactive, after which raw GNSS is refused again.
    // Both notices together leave a single tilt reset in the journal.
    notice.resetState = 0;
    EXPECT_EQ(-1, probe.procMcuData(Data(notice, DATA_TYPE_MCU_MSG)));
    EXPECT_EQ(0, probe.imuRawActive().load());
    EXPECT_EQ(-1, probe.procImuData(gnssMsg()));
    notice.resetState = 1;
    probe.procMcuData(Data(notice, DATA_TYPE_MCU_MSG));
    EXPECT_EQ(1u, Entries("tilt reset").size());

    probe.workMode() = WORK_MODE_BASE;
    EXPECT_EQ(-1, probe.procImuData(Data(imu, DATA_TYPE_IMU_RAW)));
    // The active flag is set, so the refusal of the GNSS packet that follows comes from base mode
    // and not from a silent IMU.
    EXPECT_EQ(1, probe.imuRawActive().load());
    EXPECT_EQ(-1, probe.procImuData(gnssMsg()));
    EXPECT_EQ((std::vector<std::string>{"imu 4321"}), Entries("imu"));
    EXPECT_EQ((std::vector<std::string>{"gnss 50.250"}), Entries("gnss"));

    MurataAccData_t acc{};
    acc.z = 0.5f;
    // The accelerometer data still reaches the bubble, although base mode and method 1 are set.
    EXPECT_EQ(3, probe.procImuData(Data(acc, DATA_TYPE_MCU_ACC)));
    EXPECT_EQ((std::vector<std::string>{"bubble acc 0.5"}), Entries("bubble acc"));
}

// ---- Bubble

TEST_F(TiltTest, BubbleReportsBaseInformationAndCalibration) {
    // The field book gets the second axis first: 1.5, -2.25 is reported as -2.2500,1.5000, and 10,
    // -20 as -20,10. The #baseinfo line further down keeps the order of the record, 10,-20,1000.
    BubbleAngle_t angles{1.5, -2.25, 0, 0};
    EXPECT_EQ(0, probe.procBubbleData(Data(angles, DATA_TYPE_BUBBLE_ANGLE)));
    AccData_t sample{10, -20, 1000, 0, 20000};
    EXPECT_EQ(0, probe.procBubbleData(Data(sample, DATA_TYPE_BUBBLE_ACC)));
    EXPECT_EQ((Lines{"#bubdata,0,-2.2500,1.5000", "#bubdata,0,-20,10,1000"}), Waiting(loggedIn));

    probe.workMode() = WORK_MODE_BASE;
    probe.satsUsed() = 12;
    probe.rtkdataReport() = 0;
    probe.baseLink() = 3;  // network output without a server: nothing
    probe.procBubbleData(Data(sample, DATA_TYPE_BUBBLE_ACC));
    EXPECT_EQ(0, probe.diffCount().load());
    probe.baseLink() = 8;  // through the field book
    // 30001 is just over ten seconds after the sample at 20000, so a line goes out. 31000 follows
    // 999 ms later and gives none.
    sample.time = 30001;
    probe.procBubbleData(Data(sample, DATA_TYPE_BUBBLE_ACC));
    sample.time = 31000;
    probe.procBubbleData(Data(sample, DATA_TYPE_BUBBLE_ACC));
    const Lines sent = Waiting(loggedIn);
    ASSERT_EQ(1u, sent.size()) << "one in ten seconds";
    EXPECT_EQ(0u, sent[0].rfind("#baseinfo,bat,", 0));
    EXPECT_NE(std::string::npos, sent[0].find(",format,4,SV,12,acc,10,-20,1000")) << sent[0];
    EXPECT_EQ(1, probe.diffCount().load());
    EXPECT_GT(probe.diffBytes().load(), 40u);

    // The result is stored and acknowledged here, not when the command is given, which is why the
    // command itself gets no immediate answer. The second and fifth values, -4 and -5, show that
    // signs survive the storing.
    BubbleCalib_t calib{3, -4, 5, 0, -5};
    EXPECT_EQ(0, probe.procBubbleData(Data(calib, DATA_TYPE_BUBBLE_CALIB)));
    EXPECT_EQ(Lines{"<ebubble-calibrate OK"}, Waiting(loggedIn));
    EXPECT_EQ(Lines{}, Waiting(stranger));
    EXPECT_EQ("-4", cfg->GetCfg("BUB_DY"));
    EXPECT_EQ("-5", cfg->GetCfg("BUB_TS"));
    EXPECT_EQ(-1, probe.procBubbleData(nullptr));
}

TEST_F(TiltTest, FusionWatchdogNeedsAnOpenChannel) {
    tilt->sinceFusion = 5000;
    probe.checkFusionData();  // no channel: nothing
    EXPECT_EQ(Lines{}, Waiting(loggedIn));
}

// ---- Tilt calibration results

TEST_F(TiltTest, CalibrationResultsStoredReportedAndShown) {
    probe.mainUI().store(std::make_shared<RecordingDisplay>(journal));
    const auto deviceInfo = probe.deviceInfo().load();
    ASSERT_TRUE(deviceInfo);
    ASSERT_FALSE(deviceInfo->CheckSysCfg()) << "the sandbox block has no configuration magic";
    Configure({{"BIAS_GYROX", "0.5"}});
    // The payload's own size is used unless a length is given, so one helper covers whole,
    // truncated and empty results.
    const auto step = [&](int id, const auto& payload, int length = -1) {
        return probe.procTiltCalib(id, reinterpret_cast<const char*>(&payload),
                                   length < 0 ? static_cast<int>(sizeof payload) : length);
    };
    tm today{};
    const time_t now = time(nullptr);
    // The stored date is in UTC, so the expected one must not use local time.
    gmtime_r(&now, &today);
    const std::string date = Format("%04d%02d%02d", today.tm_year + 1900, today.tm_mon + 1, today.tm_mday);

    const double first[3] = {0.01, 0.02, 0.03};
    EXPECT_EQ(0, step(SYS_CMD_TILT_CALIB_DONE, first));
    TiltCalibData_tag held{};
    deviceInfo->GetTiltCalibData(&held);
    EXPECT_DOUBLE_EQ(0.5, held.gyroBiasX) << "the bias step fired";
    EXPECT_DOUBLE_EQ(0.01, held.angleX);
    EXPECT_EQ(date, std::to_string(held.date));
    EXPECT_TRUE(deviceInfo->CheckSysCfg());

    // The new angle lies 0.2 from the stored 0.01. The device block keeps its old angles, but the
    // configuration takes 0.21 and the field book is still told that the calibration is done.
    const double moved[3] = {0.21, 0.02, 0.03};
    step(SYS_CMD_TILT_CALIB_DONE, moved);
    deviceInfo->GetTiltCalibData(&held);
    EXPECT_DOUBLE_EQ(0.01, held.angleX) << "0.2 away: not taken";
    EXPECT_DOUBLE_EQ(0.21, std::stod(cfg->GetCfg("ANGLE_UBX")));
    EXPECT_EQ(date, cfg->GetCfg("TILTCALIB_DATE"));

    // Three doubles take 24 bytes; with 16 the result is dropped without a report, a message or an
    // error code. The progress value cut to 3 bytes below is treated alike.
    EXPECT_EQ(0, step(SYS_CMD_TILT_CALIB_DONE, first, 16)) << "short: nothing";
    EXPECT_EQ(0, step(SYS_CMD_TILT_CALIB_PROGRESS, 37));
    EXPECT_EQ(0, step(SYS_CMD_TILT_CALIB_PROGRESS, 37, 3));
    step(SYS_CMD_TILT_CALIB_FAIL, 0, 0);
    step(SYS_CMD_TILT_CALIB_OUTLIER, 0, 0);
    step(SYS_CMD_TILT_CALIB_STD_WARN, 0, 0);
    // Without a display the result must still be handled without a crash. The outlier and the two
    // deviation warnings together give a single warning line to the field book.
    probe.mainUI().store(nullptr);
    step(SYS_CMD_TILT_CALIB_STD_WARN, 0, 0);
    EXPECT_EQ((Lines{"#tilt,calib,done," + date, "#tilt,calib,done," + date, "#tilt,calib,37", "#tilt,calib,fail",
                     "#tilt,calib,warning"}),
              Waiting(loggedIn));
    EXPECT_EQ((std::vector<std::string>{"message Calibration OK!", "message Calibration OK!", "message Calibration 37%",
                                        "message Calibration Fail!", "message Calibration Outlier!",
                                        "message Calibration STD Warning!"}),
              Entries("message"));
    // The second entry repeats 0.01 although the result was 0.21: the tilt calculation is given
    // the angles held in the device block, not the ones just received.
    EXPECT_EQ((std::vector<std::string>{"tilt calib 0.01 0.02 0.03", "tilt calib 0.01 0.02 0.03"}),
              Entries("tilt calib"));
}

TEST_F(TiltTest, OnABlockWithoutMagicTheAngleStepAsksTheRepairedBlockAgain) {
    const auto deviceInfo = probe.deviceInfo().load();
    ASSERT_TRUE(deviceInfo);
    ASSERT_FALSE(deviceInfo->CheckSysCfg()) << "the sandbox block has no configuration magic";
    Configure({{"BIAS_GYROX", "0.5"}});
    const double farAway[3] = {0.5, 0.0, 0.0};
    // The bias step runs first and makes the block valid, so the angle step then compares with the
    // zeros stored there. 0.5 is too far from 0 and is refused, whereas the 0.01, 0.02 and 0.03 of
    // the test before are accepted.
    probe.procTiltCalib(SYS_CMD_TILT_CALIB_DONE, reinterpret_cast<const char*>(farAway), sizeof farAway);
    TiltCalibData_tag held{};
    deviceInfo->GetTiltCalibData(&held);
    EXPECT_TRUE(deviceInfo->CheckSysCfg()) << "the bias step wrote the block";
    EXPECT_DOUBLE_EQ(0.5, held.gyroBiasX) << "the bias step fired";
    EXPECT_DOUBLE_EQ(0.0, held.angleX) << "0.5 away: the angle test alone decides, and refuses";
    EXPECT_DOUBLE_EQ(0.5, std::stod(cfg->GetCfg("ANGLE_UBX"))) << "the configuration takes every result";
}

// ---- Commands

struct TiltCommandCase {
    const char* line;
    Lines answer;
    const char* tiltOn;  // rtk.conf afterwards
    const char* pole;
    const char* elim;
    std::vector<std::pair<int, int>> posted;
};

// The rows run in order on one configuration, so a row's expected values include what earlier rows
// stored. "tilt on" alone keeps the pole of 1.8 and elimination off, and "tilt 0" keeps the pole
// of 2. The refused lines must neither change a value nor post a command. Answers repeat the word
// as typed, ON or CALIBRATION.
TEST_F(TiltTest, TiltCommandLinesStoreAndPost) {
    probe.gnssBoard() = 8;
    const std::pair<int, int> setImu{CMD_SYS, SYS_CMD_SET_IMU}, calib{CMD_SYS, SYS_CMD_TILT_CALIB_START};
    const TiltCommandCase cases[] = {
        {"tilt on 1.8 off", {"<tilt-on OK"}, "1", "1.8", "0", {setImu}},
        {"tilt on", {"<tilt-on OK"}, "1", "1.8", "0", {setImu}},
        {"tilt ON 2 1", {"<tilt-ON OK"}, "1", "2", "1", {setImu}},
        {"tilt 0", {"<tilt-0 OK"}, "0", "2", "1", {setImu}},
        {"tilt on 0", {"<tilt-on OK"}, "1", "0", "1", {setImu}},
        {"tilt on abc", {"<tilt-on NG Invalid Param"}, "1", "0", "1", {}},
        {"tilt on nan", {"<tilt-on NG Invalid Param"}, "1", "0", "1", {}},
        {"tilt 1 inf on", {"<tilt-1 NG Invalid Param"}, "1", "0", "1", {}},
        {"tilt maybe", {"<tilt-maybe NG Invalid Param"}, "1", "0", "1", {}},
        {"tilt", {"<tilt NG Invalid Param"}, "1", "0", "1", {}},
        {"tilt calib 10 1 2", {"<tilt-calib NG Invalid Param"}, "1", "0", "1", {}},
        {"tilt calib 10 1 2 nan", {"<tilt-calib NG Invalid Param"}, "1", "0", "1", {}},
        {"tilt CALIBRATION 10 1 2 3", {"<tilt-CALIBRATION OK"}, "1", "0", "1", {calib}},
    };
    size_t seen = 0;
    for (const TiltCommandCase& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(c.answer, Exchange(c.line));
        EXPECT_EQ(c.tiltOn, cfg->GetCfg("TILT_ON"));
        EXPECT_DOUBLE_EQ(std::stod(c.pole), cfg->POLE_HEIGHT.load());
        EXPECT_EQ(c.elim, cfg->GetCfg("TILT_ELIM"));
        const auto queued = probe.queuedCommands();
        // The queue is not emptied between rows, so just the entries added since the last row are
        // compared.
        EXPECT_EQ(c.posted, (std::vector<std::pair<int, int>>(queued.begin() + seen, queued.end())));
        seen = queued.size();
    }
    const auto request = probe.cmdQueueItems().back();
    // The request holds the count and three reference doubles, 32 bytes in all. The last row
    // queued it, so it is the last item.
    ASSERT_EQ(32, request->Size());
    TiltCalibReq_t sent{};
    std::memcpy(&sent, request->GetCmd()->payload, sizeof sent);
    EXPECT_EQ(10u, sent.count);
    EXPECT_DOUBLE_EQ(3.0, sent.ref[2]);

    probe.gnssBoard() = 3;
    EXPECT_EQ(Lines{"<tilt-calib NG Not Supported"}, Exchange("tilt calib 10 1 2 3"));
    probe.hasTilt() = 0;
    EXPECT_EQ(Lines{"<tilt-on NG Tilt not support."}, Exchange("tilt on 1.8"));
}

TEST_F(TiltTest, TiltReportsShowPoleHeightElimAndCalibration) {
    // The pole height is shown without needless zeros, 2 and not 2.0, and 1.234567 is rounded to
    // 1.2346.
    const std::pair<const char*, const char*> poles[] = {
        {"1.8", "#tilt,on,1.8,1"}, {"2", "#tilt,on,2,1"}, {"1.234567", "#tilt,on,1.2346,1"}};
    probe.tiltElim() = 1;
    for (const auto& [pole, report] : poles) {
        Configure({{"POLE_HEIGHT", pole}});
        EXPECT_EQ(0, probe.updateTiltStat(loggedIn.connId));
        EXPECT_EQ(Lines{report}, Waiting(loggedIn));
    }
    Configure({{"TILT_ON", "0"}});
    probe.updateTiltStat(loggedIn.connId);
    Configure({{"TILT_ON", "1"}});
    // A unit without tilt reports off even though the configuration says on.
    probe.hasTilt() = 0;
    probe.updateTiltStat(loggedIn.connId);
    EXPECT_EQ((Lines{"#tilt,off", "#tilt,off"}), Waiting(loggedIn));

    // Angles this close to zero count as not calibrated even when a date is stored: 0.00005 gives
    // none, 0.0002 gives done with the date.
    Configure({{"ANGLE_UBX", "0"}, {"ANGLE_UBY", "0"}, {"ANGLE_UBZ", "0.00005"}, {"TILTCALIB_DATE", "20240102"}});
    probe.updateTiltCalibStat(loggedIn.connId);
    Configure({{"ANGLE_UBZ", "0.0002"}});
    probe.updateTiltCalibStat(loggedIn.connId);
    EXPECT_EQ((Lines{"#tilt,calib,none", "#tilt,calib,done,20240102"}), Waiting(loggedIn));
}

TEST_F(TiltTest, BubbleAndVoiceCommands) {
    EXPECT_EQ(Lines{}, Exchange("ebubble calibrate"));
    EXPECT_EQ((std::vector<std::string>{"bubble calibrate"}), Entries("bubble calibrate"));
    Configure({{"BUB_DX", "7"}});
    // The word is matched by case: Reset is refused and leaves the offset at 7, RESET clears it.
    // The single journal entry below shows that the refused one did not reach the bubble either.
    EXPECT_EQ(Lines{"<ebubble-Reset NG"}, Exchange("ebubble Reset"));
    EXPECT_EQ("7", cfg->GetCfg("BUB_DX"));
    EXPECT_EQ(Lines{"<ebubble-RESET OK"}, Exchange("ebubble RESET"));
    EXPECT_EQ("0", cfg->GetCfg("BUB_DX"));
    EXPECT_NE("0", cfg->GetCfg("BUB_TS"));
    EXPECT_EQ((std::vector<std::string>{"bubble offsets 0 0 0"}), Entries("bubble offsets"));

    // The bare command is a query and is answered even without voice hardware; switching is
    // refused there. When switching succeeds, the new state is reported before the
    // acknowledgement.
    probe.hasVoice() = 0;
    EXPECT_EQ((Lines{"#voice,none", "<voice OK"}), Exchange("voice"));
    EXPECT_EQ(Lines{"<voice-on NG Not Support"}, Exchange("voice on"));
    probe.hasVoice() = 1;
    EXPECT_EQ((Lines{"#voice,on", "<voice-ON OK"}), Exchange("voice ON"));
    EXPECT_EQ("1", cfg->GetCfg("VOICE_ON"));
    EXPECT_EQ((Lines{"#voice,off", "<voice-0 OK"}), Exchange("voice 0"));
    EXPECT_EQ(Lines{"<voice-loud NG Invalid Param"}, Exchange("voice loud"));
    EXPECT_EQ("0", cfg->GetCfg("VOICE_ON"));
    EXPECT_EQ(Lines{}, Waiting(stranger)) << "reports go to logged-in clients only";
}

}  // namespace
}  // namespace commands_test
