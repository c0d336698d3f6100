/*
 * Tests the adapter that loads a plug-in library at run time, forwards wrapper calls to its
 * entries and records their input in a dump file. The tests load a stub plug-in, a path that does
 * not exist, or nothing, and StubValue reads the stub's exported variables to see what reached it.
 * The fixture's tests share a single adapter instance, so what one leaves loaded is still there
 * when the next begins. Dump records are written by a worker thread: a test must close the dump
 * and drain the worker before it reads the file.
 */
#include "devutil/phg_adapter.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <regex>

#include "dump_test_util.h"
#include "testkit/output_capture.h"
#include "testkit/temp_dir.h"

using testkit::OutputCapture;
using testkit::TempDir;

namespace {

using namespace std::string_literals;

// Counts the matches that do not overlap, so a test can require an exact number of log lines.
size_t Count(const std::string& text, const std::regex& pattern) {
    return static_cast<size_t>(std::distance(std::sregex_iterator(text.begin(), text.end(), pattern),
                                             std::sregex_iterator()));
}

// What the stub plug-in was last given.
template <class T>
T& StubValue(const char* name) {
    // RTLD_NOLOAD returns a handle only if the library is already loaded, so this inspects the
    // adapter's copy and never loads one itself. Call it while the adapter holds the stub.
    void* stub = dlopen(PHG_STUB_PATH, RTLD_LAZY | RTLD_NOLOAD);
    EXPECT_NE(nullptr, stub);
    auto* value = static_cast<T*>(dlsym(stub, name));
    // Gives back just the reference taken above; the returned variable stays valid as long as the
    // adapter keeps the library loaded.
    dlclose(stub);
    return *value;
}

DrHwCfg_tag HwCfg() { return {0.0, 0.0, 1.86425}; }

DrCfg_tag Cfg() { return {6, 1, 2, 3, 0, 0.5, 0.25, 0.125, 2.0, {1, 2, 3, 4, 5, 6}}; }

// Sets each byte to its own offset, padding included, so the record can be compared byte for byte
// and a field's value reveals where it lies: bytes 20 and 21 read as 0x1514 on a little-endian
// machine.
ImuRawData_tag Imu() {
    ImuRawData_tag imu;
    auto* bytes = reinterpret_cast<unsigned char*>(&imu);
    for (size_t i = 0; i < sizeof imu; ++i) {
        bytes[i] = static_cast<unsigned char>(i);
    }
    return imu;
}

struct AdapterTest : ::testing::Test {
    // The environment must be set before Start, which takes the library path from it. Null removes
    // the variable, so a path left by an earlier test or the shell cannot be picked up.
    void StartWith(const char* library) {
        if (library != nullptr) {
            setenv("VISION_PHG_LIB_NAME", library, 1);
        } else {
            unsetenv("VISION_PHG_LIB_NAME");
        }
        adapter.Start("RTK_LOG");
    }
    // Registers the worker first, since opening the dump is work for that thread. The two
    // configurations passed here become the file's first two records, which the tests count in
    // their totals.
    void OpenDump() {
        adapter.RegisterDumpThread(worker);
        const DrHwCfg_tag hw = HwCfg();
        const DrCfg_tag cfg = Cfg();
        adapter.OpenDump(dir.path().string(), "FUSDATA_1", &hw, &cfg);
    }
    // Closing is queued behind the records already submitted, so the file is complete only after
    // the worker has drained.
    std::vector<DumpRecord> CloseAndReadDump() {
        adapter.CloseDump();
        Drain(*worker);
        return ReadDump(dir / "FUSDATA_1");
    }

    // The one instance shared by these tests; the directory and the worker below are new for each
    // test. Members are destroyed in reverse order, so the fixture drops its worker before the
    // directory goes.
    CPhgAdapter& adapter = *CPhgAdapter::instance();
    TempDir dir;
    std::shared_ptr<aht::thread_task> worker = MakeDumpWorker();
};

struct Wrapper {
    const char* name;
    std::function<int(CPhgAdapter&)> call;
};

// Every wrapper, with arguments the adapter may pass to a missing entry.
std::vector<Wrapper> AllWrappers() {
    // Real objects rather than null, because a null GNSS record is answered with PHG_RET_NULL_ARG
    // even when the entry is missing, which would hide the answer under test. Static storage lets
    // the captureless lambdas name them and keeps them valid after this function returns.
    static const PosRaw_tag gnss{};
    static const ImuRawData_tag imu{};
    static const TiltCalibReq_t request{};
    static const DrCfg_tag cfg{};
    // CalibStart is listed twice because it has two overloads; the cast on its null pointer
    // selects the one that takes an array of doubles.
    return {
        {"Init", [](CPhgAdapter& a) { return a.PtrPhgLibInit(nullptr); }},
        {"Destroy", [](CPhgAdapter& a) { return a.PtrPhgLibDestroy(nullptr); }},
        {"PostboxInit", [](CPhgAdapter& a) { return a.PtrPhgLibPostboxInit(); }},
        {"SetFusionData", [](CPhgAdapter& a) { return a.PtrPhgLibSetFusionData(nullptr); }},
        {"UpdateCfg", [](CPhgAdapter& a) { return a.PtrPhgLibUpdateCfg(&cfg); }},
        {"SetHwCfg", [](CPhgAdapter& a) { return a.PtrPhgLibSetHwCfg(nullptr); }},
        {"LogInit", [](CPhgAdapter& a) { return a.PtrPhgLibLogInit("/tmp", 2, 0); }},
        {"LogShutdown", [](CPhgAdapter& a) { return a.PtrPhgLibLogShutdown(); }},
        {"SetImageData", [](CPhgAdapter& a) { return a.PtrPhgLibSetImageData(nullptr); }},
        {"SetImageInfoCB", [](CPhgAdapter& a) { return a.PtrPhgLibSetImageInfoCB(nullptr); }},
        {"RegisterCB", [](CPhgAdapter& a) { return a.PtrPhgLibRegisterCB(nullptr); }},
        {"Reset", [](CPhgAdapter& a) { return a.PtrPhgLibReset(); }},
        {"CalibStart", [](CPhgAdapter& a) { return a.PtrPhgLibCalibStart(static_cast<const double*>(nullptr), 0u, nullptr); }},
        {"CalibStart(request)", [](CPhgAdapter& a) { return a.PtrPhgLibCalibStart(&request, 10u, nullptr); }},
        {"VerInfo", [](CPhgAdapter& a) { return a.PtrPhgLibVerInfo(nullptr, 0); }},
        {"MemoryTransferGetType", [](CPhgAdapter& a) { return a.PtrPhgLibMemoryTransferGetType(1); }},
        {"MemoryTransferGetDataID", [](CPhgAdapter& a) { return a.PtrPhgLibMemoryTransferGetDataID(1); }},
        {"MemoryTransferGetImageHeight", [](CPhgAdapter& a) { return a.PtrPhgLibMemoryTransferGetImageHeight(1); }},
        {"MemoryTransferGetImageWidth", [](CPhgAdapter& a) { return a.PtrPhgLibMemoryTransferGetImageWidth(1); }},
        {"MemoryTransferGetOpenCVType", [](CPhgAdapter& a) { return a.PtrPhgLibMemoryTransferGetOpenCVType(1); }},
        {"SetMemoryTransferCB", [](CPhgAdapter& a) { return a.PtrPhgLibSetMemoryTransferCB(nullptr); }},
        {"FreeMemoryTransfer", [](CPhgAdapter& a) { return a.PtrPhgLibFreeMemoryTransfer(1); }},
        {"SetFrameDataCB", [](CPhgAdapter& a) { return a.PtrPhgLibSetFrameDataCB(nullptr); }},
        {"EnableVisualOdometer", [](CPhgAdapter& a) { return a.PtrPhgLibEnableVisualOdometer(1); }},
        {"OpenOldImageGroup", [](CPhgAdapter& a) { return a.PtrPhgLibOpenOldImageGroup(nullptr); }},
        {"SetImageGroupInfoCB", [](CPhgAdapter& a) { return a.PtrPhgLibSetImageGroupInfoCB(nullptr); }},
        {"SetKeyframeFolderPath", [](CPhgAdapter& a) { return a.PtrPhgLibSetKeyframeFolderPath("/tmp"); }},
        {"CalibCamera", [](CPhgAdapter& a) { return a.PtrPhgLibCalibCamera("a", "b", "c", nullptr); }},
        {"CheckAccuracyApriltags", [](CPhgAdapter& a) { return a.PtrPhgLibCheckAccuracyApriltags("a", nullptr, nullptr); }},
        {"GetTargetPose", [](CPhgAdapter& a) { return a.PtrPhgLibGetTargetPose(1, nullptr, nullptr, nullptr); }},
        {"GetGnssExtrinsics", [](CPhgAdapter& a) { return a.PtrPhgLibGetGnssExtrinsics(nullptr); }},
        {"SetGnss", [](CPhgAdapter& a) { return a.PtrPhgLibSetGnss(&gnss); }},
        {"SetImu", [](CPhgAdapter& a) { return a.PtrPhgLibSetImu(&imu); }},
    };
}

// Checks both signs of a missing entry: the return code of each wrapper, and one error line per
// call that names a PtrPhgLib function as its source.
void ExpectEveryWrapperNotLoaded(CPhgAdapter& adapter) {
    OutputCapture out(STDOUT_FILENO);
    for (const Wrapper& w : AllWrappers()) {
        EXPECT_EQ(PHG_RET_NOT_LOADED, w.call(adapter)) << w.name;
    }
    const std::string log = out.Take();
    EXPECT_EQ(AllWrappers().size(), Count(log, std::regex(R"(\[E\] \[phg_adapter\.cpp:\d+,PtrPhgLib\w+\] libPhg not init\n)")))
        << log;
}

TEST_F(AdapterTest, WithoutALibraryEveryWrapperAnswersNotLoaded) {
    OutputCapture out(STDOUT_FILENO);
    StartWith(nullptr);
    const std::string log = out.Take();
    // With the variable unset the file name is logged as empty. The handle is printed as a signed
    // number and may take any value here.
    EXPECT_EQ(1u, Count(log, std::regex(R"(\[D\] \[\S+\] InitPhgDll\. LOAD PHGLIB_KORVAN\. PHGLIB_KORVAN: -?\d+, dllFile: \n)")))
        << log;
    // One line per looked-up entry. The wrapper list has 33 items, but the two CalibStart
    // overloads share an entry, which leaves 32.
    EXPECT_EQ(32u, Count(log, std::regex(R"(\[I\] \[\S+\] PtrPhgLib\w+: 0\n)"))) << log;
    EXPECT_NE(std::string::npos, log.find("PtrPhgLibMemoryTransferGetOpenCVType: 0\n"));
    ExpectEveryWrapperNotLoaded(adapter);
}

TEST_F(AdapterTest, AMissingFileLoadsNothing) {
    OutputCapture out(STDOUT_FILENO);
    StartWith("/nonexistent/libphg.so");
    const std::string log = out.Take();
    EXPECT_NE(std::string::npos, log.find("] InitPhgDll. LOAD PHGLIB_KORVAN. PHGLIB_KORVAN: 0, dllFile: "
                                          "/nonexistent/libphg.so\n"))
        << log;
    EXPECT_EQ(PHG_RET_NOT_LOADED, adapter.PtrPhgLibInit(nullptr));
}

TEST_F(AdapterTest, PresentEntriesAreCalledAndLoggedInLookupOrder) {
    OutputCapture out(STDOUT_FILENO);
    StartWith(PHG_STUB_PATH);
    const std::string log = out.Take();
    // The 7 is the stub's own answer, so it proves that the call went through; the counter below
    // shows that it went through once.
    EXPECT_EQ(7, adapter.PtrPhgLibInit(nullptr));
    EXPECT_EQ(1, StubValue<int>("PhgStubInitCalls"));
    EXPECT_EQ(0, adapter.PtrPhgLibPostboxInit());
    EXPECT_EQ(3, adapter.PtrPhgLibEnableVisualOdometer(3));
    // The library is loaded but has no such entry, so being loaded is judged entry by entry and
    // not for the library as a whole.
    EXPECT_EQ(PHG_RET_NOT_LOADED, adapter.PtrPhgLibSetFusionData(nullptr));
    // A found entry is logged with its non-zero address, a missing one with 0.
    EXPECT_EQ(1u, Count(log, std::regex(R"(\] PtrPhgLibInit: [1-9]\d*\n)"))) << log;
    EXPECT_EQ(1u, Count(log, std::regex(R"(\] PtrPhgLibSetGnss: 0\n)"))) << log;
    // Positions in the log stand for the order of the lookups: Reset, then CalibStart, then
    // SetFusionData.
    const size_t reset = log.find("PtrPhgLibReset: ");
    const size_t calib = log.find("PtrPhgLibCalibStart: ");
    const size_t fusion = log.find("PtrPhgLibSetFusionData: ");
    EXPECT_LT(reset, calib);
    EXPECT_LT(calib, fusion) << "lookup order, not table order";
}

TEST_F(AdapterTest, AfterStopEveryWrapperAnswersNotLoaded) {
    StartWith(PHG_STUB_PATH);
    // Proves that the stub was answering before Stop; without this the not-loaded answers below
    // would say nothing about Stop.
    ASSERT_EQ(7, adapter.PtrPhgLibInit(nullptr));
    OutputCapture out(STDOUT_FILENO);
    adapter.Stop();
    EXPECT_NE(std::string::npos, out.Take().find("] PhgDll close\n"));
    ExpectEveryWrapperNotLoaded(adapter);
}

TEST_F(AdapterTest, ASecondStartReloads) {
    StartWith(PHG_STUB_PATH);
    OutputCapture out(STDOUT_FILENO);
    // The old library is closed even though the new one cannot be opened, so a failed reload
    // leaves nothing loaded and Init no longer answers 7.
    StartWith("/nonexistent/libphg.so");
    EXPECT_NE(std::string::npos, out.Take().find("] PhgDll close\n"));
    EXPECT_EQ(PHG_RET_NOT_LOADED, adapter.PtrPhgLibInit(nullptr));
}

TEST_F(AdapterTest, DumpFileBytes) {
    StartWith(PHG_STUB_PATH);
    OpenDump();
    const ImuRawData_tag imu = Imu();
    EXPECT_EQ(0, adapter.PtrPhgLibReset());
    EXPECT_EQ(0, adapter.PtrPhgLibSetImu(&imu));
    EXPECT_EQ(0x1514, StubValue<int>("PhgStubLastImuCounter")) << "bytes 20, 21 of the record";
    adapter.CloseDump();
    Drain(*worker);

    // Builds the 16-byte record head: three fixed bytes, the type, four zero bytes, the length and
    // the CRC. The length fits in one byte here, so three zero bytes complete its little-endian
    // field. The CRC is copied with an explicit count of 4, so a zero byte in it would not cut it
    // short.
    auto head = [](char type, char length, const char* crc) {
        return "\xD4\xD2\xD3"s + type + "\0\0\0\0"s + length + "\0\0\0"s + std::string(crc, 4);
    };
    // Four records in call order: the two from opening, a single byte 1 for Reset, then the IMU
    // data. That makes 4 * 16 bytes of heads and 24 + 88 + 1 + 52 bytes of payload, 229 in total.
    const std::string expected = head(18, 24, "\xD0\x29\xEE\xBD") + BytesOf(HwCfg()) +
                                 head(17, 88, "\xB5\xC0\xAD\x34") + BytesOf(Cfg()) +
                                 head(50, 1, "\x96\x30\x07\x77") + "\x01" +
                                 head(22, 52, "\xCE\xA9\xAF\x65") + BytesOf(imu);
    EXPECT_EQ(expected, testkit::ReadFile(dir / "FUSDATA_1"));
}

TEST_F(AdapterTest, MissingEntriesStillDumpTheirInputWhereTheyMust) {
    StartWith("/nonexistent/libphg.so");
    OpenDump();
    const DrCfg_tag cfg = Cfg();
    const TiltCalibReq_t request{1, {}, {1.0, 2.0, 3.0}};
    const PosRaw_tag gnss{};
    // UpdateCfg, CalibStart with a request and SetGnss record their input although no entry can
    // take it. Reset and EnableVisualOdometer leave no record in that case, so three records
    // follow the two opening ones.
    EXPECT_EQ(PHG_RET_NOT_LOADED, adapter.PtrPhgLibUpdateCfg(&cfg));
    EXPECT_EQ(PHG_RET_NOT_LOADED, adapter.PtrPhgLibCalibStart(&request, 10, nullptr));
    EXPECT_EQ(PHG_RET_NOT_LOADED, adapter.PtrPhgLibReset());
    EXPECT_EQ(PHG_RET_NOT_LOADED, adapter.PtrPhgLibEnableVisualOdometer(1));
    EXPECT_EQ(PHG_RET_NOT_LOADED, adapter.PtrPhgLibSetGnss(&gnss));
    // The DRCFG record appears twice: once from opening the dump and once from UpdateCfg.
    EXPECT_EQ((std::vector<DumpRecord>{{PHG_DUMP_HWCFG, BytesOf(HwCfg())},
                                       {PHG_DUMP_DRCFG, BytesOf(cfg)},
                                       {PHG_DUMP_DRCFG, BytesOf(cfg)},
                                       {PHG_DUMP_CALIB_REQ, BytesOf(request)},
                                       {PHG_DUMP_GNSS, BytesOf(gnss)}}),
              CloseAndReadDump());
}

TEST_F(AdapterTest, NullGnssOrImuRecordIsRefusedUnrecordedAndUnlogged) {
    StartWith(PHG_STUB_PATH);
    OpenDump();
    Drain(*worker);  // the dump worker's own "open" line is not ours to judge
    OutputCapture out(STDOUT_FILENO);
    // The stub has no SetGnss entry, yet the answer is the null-argument code, so the argument is
    // checked before the entry.
    EXPECT_EQ(PHG_RET_NULL_ARG, adapter.PtrPhgLibSetGnss(nullptr));
    EXPECT_EQ(PHG_RET_NULL_ARG, adapter.PtrPhgLibSetImu(nullptr));
    EXPECT_EQ("", out.Take());
    EXPECT_EQ(2u, CloseAndReadDump().size()) << "only the two opening records";
}

TEST_F(AdapterTest, CalibrationRequestScalesTheCount) {
    StartWith(PHG_STUB_PATH);
    const TiltCalibReq_t request{1, {}, {-2.5, 3.25, 6.0}};
    EXPECT_EQ(0, adapter.PtrPhgLibCalibStart(&request, 10, nullptr));
    EXPECT_EQ(10u, StubValue<unsigned>("PhgStubCalibCount"));
    // Takes the address of the first exported double and reads on from there, so the stub must
    // export at least three in a row.
    const double* values = &StubValue<double>("PhgStubCalibValues");
    EXPECT_EQ(-2.5, values[0]);
    EXPECT_EQ(3.25, values[1]);
    EXPECT_EQ(6.0, values[2]);
}

TEST_F(AdapterTest, DumpHooks) {
    OpenDump();
    FusionData_tag fusion{};
    // With a count of 2 the record is cut to 88 + 2 * 32 = 152 bytes, as the comparison below
    // expects, so unused entries are not written.
    fusion.count = 2;
    FrameData_t frame{};
    EXPECT_EQ(0, adapter.DumpMeasureStat(true));
    EXPECT_EQ(0, adapter.DumpFusionData(&fusion));
    EXPECT_EQ(0, adapter.DumpFrameData(&frame));
    EXPECT_EQ(-1, adapter.DumpFusionData(nullptr));
    EXPECT_EQ(-1, adapter.DumpFrameData(nullptr));
    // Once recording is off a hook refuses its input. The file thus holds five records: two from
    // opening and three from the accepted calls.
    adapter.SetDumpFlag(false);
    EXPECT_EQ(-1, adapter.DumpMeasureStat(false));
    const std::vector<DumpRecord> records = CloseAndReadDump();
    ASSERT_EQ(5u, records.size());
    EXPECT_EQ((DumpRecord{PHG_DUMP_MEASURE_STAT, "\x01"}), records[2]);
    EXPECT_EQ((DumpRecord{PHG_DUMP_FUSION, BytesOf(fusion).substr(0, 88 + 64)}), records[3]);
    EXPECT_EQ((DumpRecord{PHG_DUMP_FRAME_DATA, BytesOf(frame)}), records[4]);
}

TEST(PhgRecordLengths, FusionFrameAndImageGroup) {
    FusionData_tag fusion{};
    EXPECT_EQ(88, CPhgAdapter::GetFusionDataLen(&fusion));
    fusion.count = 20;
    // The length is a fixed 88 bytes plus 32 per entry: 88 + 20 * 32 = 728.
    EXPECT_EQ(728, CPhgAdapter::GetFusionDataLen(&fusion));
    EXPECT_EQ(0, CPhgAdapter::GetFusionDataLen(nullptr));
    FrameData_t frame{};
    EXPECT_EQ(32, CPhgAdapter::GetFrameDataLen(&frame));
    frame.count = 1;
    // One entry is already part of the 32 bytes, so counts 0 and 1 give the same length. Each
    // further entry adds 24: 32 + 2 * 24 = 80 for three.
    EXPECT_EQ(32, CPhgAdapter::GetFrameDataLen(&frame));
    frame.count = 3;
    EXPECT_EQ(80, CPhgAdapter::GetFrameDataLen(&frame));
    EXPECT_EQ(0, CPhgAdapter::GetFrameDataLen(nullptr));
    EXPECT_EQ(544u, sizeof(ImageGroupInfo_t));
    // Pins the layout of a group with two images: it takes 912 bytes, more than the 544 of the
    // plain struct, so such a group needs a larger buffer.
    EXPECT_EQ(912u, offsetof(ImageGroupInfo_t, images) + 2 * sizeof(ImageEntry_t));
}

}  // namespace
