// The three files of a logging run: the library's input dump, the tilt log
// and the raw IMU log, read back by the tests' own readers.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "testkit/tilt_run_files.h"
#include "testkit/wait_until.h"
#include "tilt_test_util.h"

namespace {

using namespace tilt_test;
using tilt_test::PrintTo;
namespace fs = std::filesystem;

// The dump worker's thread ("TiltDump_0") exists.
bool DumpWorkerRunning() {
    // A thread can end between the listing and the open. Its comm then cannot be read, getline
    // fails, and the loop passes on to the next thread.
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        if (std::getline(comm, name) && name.starts_with("TiltDump")) {
            return true;
        }
    }
    return false;
}

// The run's files by prefix ("FUSDATA", "TILTLOG", "IMUDATA"); files of
// a second run fail the test.
std::map<std::string, fs::path> FilesIn(const fs::path& dir) {
    const testkit::TiltRunFiles runs = testkit::FindTiltRunFiles(dir);
    EXPECT_LE(runs.size(), 1u) << "one stamp";
    // Before a run has made its files the map is empty and nothing fails, so a test can poll this
    // function while the worker is still starting.
    return runs.empty() ? std::map<std::string, fs::path>{} : runs.begin()->second;
}

// The input dump's records; a torn or bad record fails the test.
std::vector<testkit::FusionDumpRecord> ReadDump(const fs::path& file) {
    testkit::FusionDump dump = testkit::ReadFusionDump(testkit::ReadFile(file));
    // EXPECT rather than ASSERT, because ASSERT returns without a value and so needs a void
    // function.
    EXPECT_EQ("", dump.fault) << file;
    // The records are a member of a local object, so a plain return would copy them; the move
    // hands them over.
    return std::move(dump.records);
}

std::vector<int> TypesOf(const std::vector<testkit::FusionDumpRecord>& records) {
    std::vector<int> types;
    std::ranges::transform(records, std::back_inserter(types), &testkit::FusionDumpRecord::type);
    return types;
}

// A length below sizeof(T) cuts a record that is sent only in part, such as a packet with three of
// its sample slots in use. T must be a plain struct, since its memory is read as it lies.
template <class T>
std::string BytesOf(const T& record, size_t length = sizeof(T)) {
    return std::string(reinterpret_cast<const char*>(&record), length);
}

class TiltLogs : public TiltLibraryTest {
protected:
    // Closes the calculation and waits for its worker to finish the files.
    void CloseAndSettle(CTiltCalc& calc) {
        calc.Close();
        // An ASSERT in a helper ends only the helper. After a timeout the test is marked as failed
        // but goes on to read the files.
        ASSERT_TRUE(testkit::WaitUntil([] { return !DumpWorkerRunning(); }));
    }

    // The root must be declared before dir, which is built from it in declaration order.
    testkit::TempDir root;
    const fs::path dir = root / "TILT";
    const DrHwCfg_tag hw{0, 0, 1.86425};
};

TEST_F(TiltLogs, ARunWritesThreeFilesWithOneStamp) {
    CTiltCalc::SetImuMode(5);
    CTiltCalc calc(dir.string(), PHG_METHOD_FUSION);
    calc.SetHwCfg(&hw);
    std::shared_ptr<RawIMULOG_tag> early = std::make_shared<RawIMULOG_tag>();
    // Without a worker the raw log reports -1, while the tilt log below returns 0 even for input
    // it drops.
    EXPECT_EQ(-1, calc.DumpRawLog(early)) << "no worker yet";
    calc.LogDump(true);
    const TiltCalibData_tag calib{20240102, 0.1, 0.2, 0.3, 1.5, 2.5, 3.5};
    calc.Open(&calib);
    ASSERT_TRUE(testkit::WaitUntil(DumpWorkerRunning));

    const FusionData_tag packet = GoodPacket(345600000, 3);
    calc.UpdateFusion(&packet);
    const std::string line = "#tiltdata,1,345600.000,0.01*1A2B3C4D\r\n";
    EXPECT_EQ(0, calc.DumpTiltLog(line.data(), static_cast<int>(line.size())));
    // Null data and a zero length are accepted and write nothing. The tilt log is later compared
    // with a single copy of the line, so a stray byte from these calls, or from the one after the
    // close, would show.
    EXPECT_EQ(0, calc.DumpTiltLog(nullptr, 5));
    EXPECT_EQ(0, calc.DumpTiltLog(line.data(), 0));
    CloseAndSettle(calc);
    EXPECT_EQ(0, calc.DumpTiltLog(line.data(), static_cast<int>(line.size()))) << "after the run: dropped";

    const auto files = FilesIn(dir);
    ASSERT_EQ(3u, files.size());
    EXPECT_EQ(3, std::distance(fs::directory_iterator(dir), fs::directory_iterator())) << "no other files";
    EXPECT_EQ(line, testkit::ReadFile(files.at("TILTLOG")));
    // One raw record is written for each sample of the packet, hence three.
    EXPECT_EQ(3 * sizeof(RawIMULOG_tag), fs::file_size(files.at("IMUDATA")));

    const auto dump = ReadDump(files.at("FUSDATA"));
    // The hardware configuration, the opening configuration and the packet, in the order in which
    // they reached the library.
    ASSERT_EQ((std::vector<int>{18, 17, 16}), TypesOf(dump));
    EXPECT_EQ(BytesOf(hw), dump[0].data);
    EXPECT_EQ(88u, dump[1].data.size());
    // Six doubles start at byte 40 of the 88, so the sixth lies at 40 + 5 * 8 = 80 and ends the
    // record. It is the 3.5 that closes the calibration given to Open.
    EXPECT_EQ(3.5, Le<double>(dump[1].data, 40 + 5 * 8)) << "the configuration with its calibration";
    // The dump holds the 88 bytes before the samples and 32 for each sample in use: 88 + 3 * 32 =
    // 184. Unused sample slots are left out.
    EXPECT_EQ(BytesOf(packet, 88 + 3 * 32), dump[2].data);
}

// The flag selects which member of the sample's axes the test fills and how it reads the record
// back: floats come out as doubles, integers as 64-bit integers.
struct RawCase {
    const char* name;
    int imuType;
    bool floats;
};

class TiltRawLog : public TiltLogs, public ::testing::WithParamInterface<RawCase> {};

TEST_P(TiltRawLog, RecordsCarryTheSecondOfWeekAndTheSixAxes) {
    CTiltCalc::SetImuMode(GetParam().imuType);
    CTiltCalc calc(dir.string(), PHG_METHOD_FUSION);
    calc.LogDump(true);
    calc.Open(nullptr);

    const float floats[6] = {1.5f, -2.25f, 0.125f, -9.80665f, 0.03125f, 1e-3f};
    // Negative values and both ends of the 32-bit range show whether the widening to 64 bits keeps
    // the sign.
    const int32_t ints[6] = {-1, 2, INT32_MIN, INT32_MAX, -100000, 7};
    // On a whole second the samples belong to the second before it.
    FusionData_tag onSecond = GoodPacket(345600000, 2);
    FusionData_tag inSecond = GoodPacket(345600100, 2);
    // Microseconds within a second; the second itself must come from the packet's time. For
    // 345600000 ms, 995000 gives 345599.995, and for 345600100 ms, 5000 gives 345600.005.
    const uint32_t times[4] = {995000, 900000, 5000, 100000};
    FusionImuSample_t* samples[4] = {&onSecond.samples[0], &onSecond.samples[1], &inSecond.samples[0],
                                     &inSecond.samples[1]};
    for (int i = 0; i < 4; ++i) {
        samples[i]->time_us = times[i];
        for (int axis = 0; axis < 6; ++axis) {
            if (GetParam().floats) {
                // Scaling by the sample's place keeps the four records apart, so a swapped or
                // repeated one is noticed. The integers are divided instead, because INT32_MAX
                // times two would overflow.
                samples[i]->axes.value[axis] = floats[axis] * (i + 1);
            } else {
                samples[i]->axes.raw[axis] = ints[axis] / (i + 1);
            }
        }
    }
    calc.UpdateFusion(&onSecond);
    calc.UpdateFusion(&inSecond);
    CloseAndSettle(calc);

    const std::string bytes = testkit::ReadFile(FilesIn(dir).at("IMUDATA"));
    ASSERT_EQ(4 * sizeof(RawIMULOG_tag), bytes.size());
    const double seconds[4] = {345599.995, 345599.900, 345600.005, 345600.100};
    for (size_t i = 0; i < 4; ++i) {
        // A record is 56 bytes: 8 for the time and 6 * 8 for the axes.
        const size_t at = i * 56;
        // The time is a sum of seconds and a fraction, so rounding is allowed for. The axes are
        // compared exactly, as each float has an exact double.
        EXPECT_DOUBLE_EQ(seconds[i], Le<double>(bytes, at)) << "sample " << i;
        for (int axis = 0; axis < 6; ++axis) {
            if (GetParam().floats) {
                EXPECT_EQ(static_cast<double>(floats[axis] * (i + 1)), Le<double>(bytes, at + 8 + 8 * axis));
            } else {
                // Here i is a size_t, so the cast of the divisor matters: without it the division
                // would be unsigned and every negative axis would turn into a huge positive
                // number.
                EXPECT_EQ(static_cast<int64_t>(ints[axis] / static_cast<int32_t>(i + 1)),
                          Le<int64_t>(bytes, at + 8 + 8 * axis));
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(ImuTypes, TiltRawLog,
                         ::testing::Values(RawCase{"Type5Floats", 5, true}, RawCase{"Type3Integers", 3, false},
                                           RawCase{"Type4Integers", 4, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The raw switch governs the IMU log alone. The tilt log is made even though nothing is written to
// it in this run.
TEST_F(TiltLogs, WithTheRawSwitchOffNoImuFileIsMade) {
    CTiltCalc calc(dir.string(), PHG_METHOD_FUSION);
    calc.RawDump(false);
    calc.LogDump(true);
    calc.Open(nullptr);
    const FusionData_tag packet = GoodPacket(345600000, 3);
    calc.UpdateFusion(&packet);
    CloseAndSettle(calc);
    const auto files = FilesIn(dir);
    EXPECT_EQ(1u, files.count("FUSDATA"));
    EXPECT_EQ(1u, files.count("TILTLOG"));
    EXPECT_EQ(0u, files.count("IMUDATA"));
}

TEST_F(TiltLogs, LoggingSwitchedOnWhileClosedWaitsForOpenAndSwitchedOffWhileOpenEndsTheRun) {
    CTiltCalc calc(dir.string(), PHG_METHOD_FUSION);
    calc.LogDump(true);
    EXPECT_FALSE(DumpWorkerRunning());
    EXPECT_TRUE(FilesIn(dir).empty());

    calc.Open(nullptr);
    // The worker makes the files on its own thread, so the test waits for all three before it ends
    // the run. Switching off sooner could leave the later file check without its file.
    ASSERT_TRUE(testkit::WaitUntil([&] { return FilesIn(dir).size() == 3; }));
    calc.LogDump(false);
    ASSERT_TRUE(testkit::WaitUntil([] { return !DumpWorkerRunning(); })) << "the run ended while open";
    const FusionData_tag packet = GoodPacket(345600000, 3);
    calc.UpdateFusion(&packet);
    // The packet came after the run had ended, so the raw log keeps its size of zero although the
    // calculation is still open.
    EXPECT_EQ(0u, fs::file_size(FilesIn(dir).at("IMUDATA")));
    calc.Close();
}

TEST_F(TiltLogs, TheLibraryInputsOfARunAreDumped) {
    CTiltCalc calc(dir.string(), PHG_METHOD_FUSION);
    calc.LogDump(true);
    calc.Open(nullptr);
    calc.UpdateMeasureStat(true);
    TiltCalibReq_t request{4, {}, {-2148744.125, 4426641.25, 4044655.5}};
    calc.StartCalib(&request);
    FusionData_tag spoilt = GoodPacket(345600000, 1);
    // The zero deviation keeps the first packet from the library. Both packets still appear in the
    // dump, which shows that dumping comes before the checks.
    spoilt.std_dev[0] = 0;
    calc.UpdateFusion(&spoilt);
    calc.UpdateFusion(&spoilt);  // rejected for its time, dumped still
    CloseAndSettle(calc);

    const auto dump = ReadDump(FilesIn(dir).at("FUSDATA"));
    // The first two records come from Open, even with no hardware configuration set and no
    // calibration given. The others follow the order of the calls above: the measuring flag as one
    // byte, the calibration request, then both packets.
    ASSERT_EQ((std::vector<int>{18, 17, 19, 20, 16, 16}), TypesOf(dump));
    EXPECT_EQ(std::string(1, '\1'), dump[2].data);
    EXPECT_EQ(BytesOf(request), dump[3].data);
    EXPECT_EQ(0, fake.Calls("SetFusionData"));
}

TEST_F(TiltLogs, DestroyingAnOpenCalculationEndsItsRunAndItsSolution) {
    fs::path imuFile;
    {
        CTiltCalc calc(dir.string(), PHG_METHOD_FUSION);
        calc.LogDump(true);
        calc.Open(nullptr);
        const FusionData_tag packet = GoodPacket(345600000, 3);
        calc.UpdateFusion(&packet);
        // Cleared last in the block, so that the fake holds only the calls made by the destructor.
        fake.ClearCalls();
    }
    // No wait is needed here, unlike after Close: the destructor returns only when the worker has
    // ended.
    EXPECT_FALSE(DumpWorkerRunning()) << "joined";
    EXPECT_EQ(3 * sizeof(RawIMULOG_tag), fs::file_size(FilesIn(dir).at("IMUDATA")));
    EXPECT_EQ((std::vector<std::string>{"RegisterCB", "Destroy"}), fake.CallOrder());
    // The callback is taken away before the solution is destroyed, so the library keeps no way to
    // call into the dead object.
    EXPECT_FALSE(fake.Arg("RegisterCB", 0, 0));
}

}  // namespace
