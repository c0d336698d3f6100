/*
 * Runs vc::CTaskRawLog against a scratch record folder and checks three things: the status
 * answers, the calls to the host and the bytes of the log files. Requests, fusion records and
 * frames enter through one queue and are handled in order, which is why a refused request can
 * serve as a marker that earlier input is done. Answers are found by index, counted from the start
 * of a test. A smaller fixture reruns the same setup with tiny limits, so that a single frame
 * fills a file.
 */
#include "rawlog/task_raw_log.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstring>
#include <filesystem>

#include "devutil/phg_log.h"
#include "frame_fixture.h"
#include "model_fixture.h"
#include "raw_log_records.h"
#include "recording_tasks.h"
#include "taskkit/comm_func.h"
#include "testkit/output_capture.h"
#include "testkit/wait_until.h"
#include "wire_bytes.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using testkit::WaitUntil;

// The raw image log task running in survey with the front camera, 8 GiB
// free; the host's SwitchImgRawLog calls are recorded.
class RawLogTest : public ModelTest {
protected:
    // The limits are a parameter so that a derived fixture can shrink them; the task takes them
    // when it is built.
    explicit RawLogTest(const vc::RawLogLimits& limits = {0x40000000, 0xC0000000, 450u << 20, 50})
        : task(&tasks, model, limits) {
        // A value left in the caller's environment would otherwise decide the pixel type of
        // calibration logs.
        unsetenv("VISION_CALIB_LOG_COLOR");
        model->SetVcFunc(vc::VC_FUNC_SURVEY);
        model->SetCameraParas(1, 10, vc::VC_CAMERA_FRONT, false);
        model->SetHostCallback(&vc::VcHostCallbacks::getRecordDirFreeSize, [this] { return freeBytes.load(); });
        model->SetHostCallback(&vc::VcHostCallbacks::getCurGpsTow, [] { return int64_t{1000}; });
        model->SetHostCallback(&vc::VcHostCallbacks::switchImgRawLog, [this](const vc::VcRawLogParam& param) {
            // The tests read this list from their own thread, so both sides take the lock.
            std::lock_guard lock(switchesMutex);
            hostSwitches.push_back(param.isSwitchOn);
        });
        task.Start();
    }

    void Put(int type, const Bytes& data) {
        task.PutMsg(model->GenCameraMsg(data.data(), static_cast<int>(data.size()), type));
    }
    // The first word of the payload starts (1) or stops (0) a log and the second, if present,
    // chooses the kind of log. A start of four bytes alone gives a calibration log.
    void Request(const Bytes& payload) {
        Put(vc::CAMERA_MSG_HB_CMD, WireBytes().head(2, static_cast<uint32_t>(payload.size())).bytes(payload));
    }
    // A fusion record of `samples` IMU samples behind its record head.
    void Fusion(uint8_t samples) {
        Bytes data(88, 0);
        // Byte 5 holds the sample count. It is set before the head is built, because the head is
        // made from these 88 bytes.
        data[5] = samples;
        LogKvn_tag head{};
        CPhgLog::buildLogHead(reinterpret_cast<const char*>(data.data()), 88, PHG_DUMP_FUSION, head);
        Bytes record(sizeof head);
        std::memcpy(record.data(), &head, sizeof head);
        record.insert(record.end(), data.begin(), data.end());
        Put(vc::CAMERA_MSG_FUSION, record);
    }
    // The GPS time follows from the sequence: frame 7 carries 400007.
    void Frame(uint32_t sequence) { task.PutMsg(FrameMessage(*model, sequence, 400000 + sequence)); }

    // Kind and code of the n-th status frame once it is there.
    std::pair<uint32_t, uint32_t> StatusAt(size_t n) {
        if (!WaitUntil([&] { return tasks.Hb().size() > n; })) {
            // A pair that no expected status equals, so a timeout fails the comparison.
            return {0xFFFFFFFF, 0xFFFFFFFF};
        }
        const std::shared_ptr<vc::CCameraMsg> msg = tasks.Hb()[n];
        uint32_t values[2] = {};
        std::memcpy(values, msg->GetDataAddr() + 12, sizeof values);
        return {values[0], values[1]};
    }
    std::string StartedName(size_t n) {
        // Called only to wait for the message. The name at offset 28 belongs to the status of a
        // start, so n must be the index of one.
        StatusAt(n);
        return reinterpret_cast<const char*>(tasks.Hb()[n]->GetDataAddr() + 28);
    }
    std::vector<bool> HostSwitches() {
        std::lock_guard lock(switchesMutex);
        return hostSwitches;
    }
    // Waits until the task has handled everything queued so far.
    void Drain() {
        const size_t before = tasks.Hb().size();
        Request({0, 0, 0});  // answered 1001 at once
        ASSERT_TRUE(WaitUntil([&] { return tasks.Hb().size() > before; }));
    }

    fs::path RawFolder() const { return record / "raw"; }

    std::atomic<uint64_t> freeBytes{uint64_t{8} << 30};
    RecordingTasks tasks;
    std::mutex switchesMutex;
    std::vector<bool> hostSwitches;
    // Declared last, so it is built after the task list it points to and destroyed before the
    // mutex and the list that the host callback uses.
    vc::CTaskRawLog task;
};

// These put the kind before the code, 1 for a start and 2 for a stop, to match what StatusAt
// returns.
constexpr std::pair<uint32_t, uint32_t> Start(uint32_t code) { return {1, code}; }
constexpr std::pair<uint32_t, uint32_t> Stop(uint32_t code) { return {2, code}; }

TEST_F(RawLogTest, ShortRequestsAndCalibrationWithoutFusionAreRefused) {
    Request({1, 0, 0});
    EXPECT_EQ(Start(1001), StatusAt(0));
    Request(WireBytes().u32(1));  // a calibration log: no fusion record yet
    EXPECT_EQ(Start(18), StatusAt(1));
    Fusion(8);
    Request(WireBytes().u32(1));
    // Eight samples are not enough for a calibration log; the tests that start one send nine.
    EXPECT_EQ(Start(18), StatusAt(2));
    EXPECT_TRUE(LogFiles(RawFolder()).empty());
    // Three requests but two calls: the short one is refused before the host hears of it, while
    // the calibration starts reach the host even though they end in 18.
    EXPECT_EQ((std::vector<bool>{true, true}), HostSwitches());
}

TEST_F(RawLogTest, AFourByteRequestStartsAGrayCalibrationLogOfTheFrontCamera) {
    Fusion(9);
    Request(WireBytes().u32(1));
    EXPECT_EQ(Start(0), StatusAt(0));
    // rfind with position 0 can only match at the beginning, so this tests for a prefix.
    EXPECT_EQ(0u, StartedName(0).rfind("calib_f_", 0));
    EXPECT_EQ(2u, model->RawLogRecordType());
    EXPECT_EQ(500u, model->RawLogWritePeriodMs());
    EXPECT_EQ(vc::VC_CAMERA_FRONT, model->GetRecCameraId());
    EXPECT_TRUE(model->IsRawRecording());
    // A longer, well-formed start is refused as well while a log runs, and the host is not told a
    // second time.
    Request(WireBytes().u32(1).u32(1).f64(0));  // already on
    EXPECT_EQ(Start(14), StatusAt(1));
    EXPECT_EQ(std::vector<bool>{true}, HostSwitches());
}

TEST_F(RawLogTest, CalibrationLogsTakeTheirColourFromTheVariable) {
    struct Case {
        const char* color;  // null: unset
        uint32_t pixelType;
    };
    // Only "1" turns colour on; "7" gives the same gray pixel type 0 as an unset variable.
    for (const Case c : {Case{nullptr, 0}, Case{"1", 16}, Case{"7", 0}}) {
        SCOPED_TRACE(c.color ? c.color : "unset");
        c.color ? setenv("VISION_CALIB_LOG_COLOR", c.color, 1) : unsetenv("VISION_CALIB_LOG_COLOR");
        // Taken before the request, so the start is expected at n and the stop at n + 1 in each
        // round.
        const size_t n = tasks.Hb().size();
        Fusion(9);
        Request(WireBytes().u32(1).u32(3).bytes(Bytes{0, 0, 0, 0}).u32(vc::VC_CAMERA_BOTTOM));
        ASSERT_EQ(Start(0), StatusAt(n));
        const std::string name = StartedName(n);
        EXPECT_EQ(0u, name.rfind("calib_b_", 0)) << name;
        Frame(1);
        Request(WireBytes().u32(0));
        // The file is read only after the stop has been answered. It holds one record, the frame,
        // since this test sets no configuration and sends its fusion record before the log starts.
        ASSERT_EQ(Stop(0), StatusAt(n + 1));
        const std::vector<RawLogRecord> records = ReadRecords(RawFolder() / name);
        ASSERT_EQ(1u, records.size());
        vc::FrameMsgHead head{};
        std::memcpy(&head, records[0].data.data(), sizeof head);
        EXPECT_EQ(c.pixelType, head.type);
    }
}

TEST_F(RawLogTest, AStopWhileIdleStillTellsTheHostAndTheFieldBook) {
    Request(WireBytes().u32(0).u32(1).f64(0).u32(1));
    EXPECT_EQ(Stop(0), StatusAt(0));
    EXPECT_EQ(std::vector<bool>{false}, HostSwitches());
    EXPECT_EQ(3u, model->RawLogRecordType());
}

TEST_F(RawLogTest, TheFileHoldsConfigurationFusionAndFrameRecords) {
    const Bytes drCfg(88, 0x11);
    model->SetDrCfg(reinterpret_cast<const char*>(drCfg.data()), 88);
    Request(WireBytes().u32(1).u32(2).bytes(Bytes{0, 0, 0, 0}).u32(1));
    ASSERT_EQ(Start(0), StatusAt(0));
    const std::string name = StartedName(0);
    Fusion(12);
    Frame(7);
    // The log is still open, so the marker request is what tells that the three records have been
    // handled.
    Drain();
    const std::vector<RawLogRecord> records = ReadRecords(RawFolder() / name);
    ASSERT_EQ(3u, records.size());
    EXPECT_EQ(17, records[0].head.type);
    EXPECT_EQ(drCfg, records[0].data);
    // The checksum of a configuration record is a CRC-32 over its 88 data bytes.
    EXPECT_EQ(CCommFunc::Crc32(drCfg.data(), 88, 0xEDB88320), records[0].head.crc);
    EXPECT_EQ(16, records[1].head.type);
    EXPECT_EQ(12, records[1].data[5]);
    const RawLogRecord& frame = records[2];
    EXPECT_EQ(0xD2D4, frame.head.magic);
    EXPECT_EQ(0xD3, frame.head.sync);
    EXPECT_EQ(48, frame.head.type);
    // Unlike the configuration record, a frame record carries a fixed value here, the same one
    // that closes the data as its foot.
    EXPECT_EQ(0xFE00FFCCu, frame.head.crc);
    // 152 + 384 + 4 = 540: a gray picture takes one byte for each of its 24 x 16 pixels, and the
    // foot takes the last four.
    EXPECT_EQ(152u + 24 * 16 + 4, frame.head.length);
    vc::FrameMsgHead head{};
    std::memcpy(&head, frame.data.data(), sizeof head);
    EXPECT_EQ(0u, head.type);  // gray
    EXPECT_EQ(24u * 16, head.size);
    EXPECT_EQ(7u, head.sequence);
    EXPECT_EQ(400007, head.gpsTowMs);
    uint32_t foot = 0;
    std::memcpy(&foot, frame.data.data() + frame.data.size() - 4, 4);
    EXPECT_EQ(0xFE00FFCCu, foot);
}

TEST_F(RawLogTest, ARawRecordTypeSkipsColourFrames) {
    Request(WireBytes().u32(1).u32(0).bytes(Bytes{0, 0, 0, 0}).u32(1));
    ASSERT_EQ(Start(0), StatusAt(0));
    const std::string name = StartedName(0);
    // Starts before the frame is queued, so the message about the skipped frame cannot be missed.
    testkit::OutputCapture log(STDOUT_FILENO);
    Frame(1);
    Drain();
    // A frame that cannot be converted leaves no record at all, not even a head.
    EXPECT_TRUE(ReadRecords(RawFolder() / name).empty());
    EXPECT_NE(std::string::npos, log.Take().find("cant convert from 16 to 0"));
}

TEST_F(RawLogTest, FusionOfEightSamplesStopsOnlyACalibrationLog) {
    Request(WireBytes().u32(1).u32(1).bytes(Bytes{0, 0, 0, 0}).u32(1));
    ASSERT_EQ(Start(0), StatusAt(0));
    Fusion(8);
    Drain();
    EXPECT_TRUE(model->IsRawRecording());
    Request(WireBytes().u32(0));
    // Index 2, because the drain above took index 1.
    ASSERT_EQ(Stop(0), StatusAt(2));

    // The last fusion record had eight samples, with which a calibration start would be refused,
    // so a record of nine has to come first.
    Fusion(9);
    Request(WireBytes().u32(1));
    ASSERT_EQ(Start(0), StatusAt(3));
    Fusion(8);
    // Nobody asked for this stop: the task ends the log itself when the sample count drops, with
    // the code it also uses to refuse such a start.
    EXPECT_EQ(Stop(18), StatusAt(4));
    EXPECT_FALSE(model->IsRawRecording());
}

TEST_F(RawLogTest, AShortWriteStopsTheLog) {
    // Going past the file size limit raises this signal, which ends the process by default. Once
    // it is ignored, the write itself fails or comes back short, and that is what the task has to
    // notice.
    std::signal(SIGXFSZ, SIG_IGN);
    Request(WireBytes().u32(1).u32(1).bytes(Bytes{0, 0, 0, 0}).u32(1));
    ASSERT_EQ(Start(0), StatusAt(0));
    const rlimit limit{4096, 4096};
    // Set after the start has been answered, so that opening the log is not affected and only the
    // frames run into the limit.
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &limit));
    for (uint32_t n = 1; n <= 4; ++n) {
        Frame(n);
    }
    EXPECT_EQ(Stop(15), StatusAt(1));
    EXPECT_FALSE(model->IsRawRecording());
}

TEST_F(RawLogTest, TheDiskCheckSparesEverythingForAFieldBookWithProjects) {
    const fs::path oldLog = RawFolder() / "20250101_000000.bag";
    const fs::path project = record / "keyframe_n" / "0a1b2c3d-0000-1000-8000-000000000001";
    fs::create_directories(project);
    testkit::WriteFile(oldLog, std::string(4096, 'x'));
    testkit::WriteFile(project / "1.bin", "x");
    // 600 MiB is below the 0x40000000 bytes (1 GiB) of the limits, so the start is refused with
    // 10. With hand version 1 nothing is deleted to make room.
    freeBytes = 600u << 20;
    model->SetHandVer(1);
    Request(WireBytes().u32(1).u32(1).bytes(Bytes{0, 0, 0, 0}).u32(1));
    EXPECT_EQ(Start(10), StatusAt(0));
    EXPECT_TRUE(fs::exists(oldLog));
    EXPECT_TRUE(fs::exists(project));
}

TEST_F(RawLogTest, TheDiskCheckFreesRawLogsThenProjectsOldestFirst) {
    const fs::path keyframes = record / "keyframe_n";
    const char* const projects[] = {"0a1b2c3d-0000-1000-8000-000000000001", "0a1b2c3d-0000-1000-8000-000000000002",
                                    "0a1b2c3d-0000-1000-8000-000000000003"};
    for (int n = 0; n < 2; ++n) {
        const fs::path log = RawFolder() / ("2025010" + std::to_string(n + 1) + "_000000.bag");
        testkit::WriteFile(log, std::string(4096, 'x'));
        // The age is set after the content, as writing would renew the modification time. The same
        // holds for the project folders below, whose time changes when a file is created in them.
        SetModified(log, 1000 + n);
    }
    for (int n = 0; n < 3; ++n) {
        fs::create_directories(keyframes / projects[n]);
        testkit::WriteFile(keyframes / projects[n] / "1.bin", std::string(400 << 10, 'x'));
        SetModified(keyframes / projects[n], 2000 + n);
    }
    // 600 KiB short of the limit. The two logs give 8 KiB, the oldest project brings that to about
    // 408 KiB and the second to about 808 KiB, which is enough, so the third stays. The callback's
    // value never changes, so the start can only succeed if the task counts what it has deleted.
    freeBytes = 0x40000000 - (600u << 10);
    Request(WireBytes().u32(1).u32(1).bytes(Bytes{0, 0, 0, 0}).u32(1));
    EXPECT_EQ(Start(0), StatusAt(0));
    EXPECT_EQ(1u, LogFiles(RawFolder()).size());  // only the new log
    EXPECT_FALSE(fs::exists(keyframes / projects[0]));
    EXPECT_FALSE(fs::exists(keyframes / projects[1]));
    EXPECT_TRUE(fs::exists(keyframes / projects[2]));
}

// Limits of 1 byte: a normal log rolls after every frame, a calibration
// log stops.
class RawLogLimitTest : public RawLogTest {
protected:
    // Only the two middle limits differ from the default ones, so the free space is judged as in
    // the other tests.
    RawLogLimitTest() : RawLogTest({0x40000000, 1, 1, 50}) {}
};

TEST_F(RawLogLimitTest, AFullFileRollsToOneThatStartsWithTheConfiguration) {
    const Bytes drCfg(88, 0x22);
    model->SetDrCfg(reinterpret_cast<const char*>(drCfg.data()), 88);
    Request(WireBytes().u32(1).u32(1).bytes(Bytes{0, 0, 0, 0}).u32(1));
    ASSERT_EQ(Start(0), StatusAt(0));
    Frame(1);
    Frame(2);
    Drain();
    const std::vector<fs::path> files = LogFiles(RawFolder());
    // Two frames make three files: the first frame rolls to the second file and the second frame
    // to the third, which has no frame yet.
    ASSERT_EQ(3u, files.size());
    for (const fs::path& file : files) {
        const std::vector<RawLogRecord> records = ReadRecords(file);
        ASSERT_FALSE(records.empty()) << file;
        // The configuration was set once, before the start, so the task has to write it again at
        // the head of each new file.
        EXPECT_EQ(17, records[0].head.type) << file;
    }
    EXPECT_EQ(2u, tasks.Hb().size());  // the start and the drain: no report for a roll
}

TEST_F(RawLogLimitTest, ACalibrationLogStopsAtItsLimit) {
    Fusion(9);
    Request(WireBytes().u32(1));
    ASSERT_EQ(Start(0), StatusAt(0));
    Frame(1);
    // The single frame already exceeds the limit of 1 byte. A calibration log reports this as a
    // stop with 19, where a normal log would roll without a message.
    EXPECT_EQ(Stop(19), StatusAt(1));
}

}  // namespace
