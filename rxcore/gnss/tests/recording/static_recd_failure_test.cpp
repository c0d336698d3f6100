// Files that cannot be written, and the recorder used from several threads.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <thread>

#include "recording_rig.h"
#include "testkit/output_capture.h"
#include "testkit/rinex_reader.h"

namespace recording_test {
namespace {

// Known before the recorder reports a name, so a test can occupy a file's path before Start:
// prefix A1 from StartArgs, then the day code, gives A1068X59.
const std::string kSkyName = "A1" + std::string(kSkyDayCode);

TEST(StaticRecdFailure, RawFileThatCannotBeCreatedIsLoggedOnceAndRinexGoesOn) {
    RecordingRig rig;
    // A directory under the raw file's own name makes creation fail, even for a root user whom
    // permission bits would not stop.
    fs::create_directories(rig.dir / "kvn" / (kSkyName + ".KVN"));
    ASSERT_EQ(0, rig.Start());
    testkit::SkyOptions sky;
    sky.epochs = 5;
    testkit::OutputCapture log(STDOUT_FILENO);
    for (const int result : WriteAll(rig.recd, SkyRecording(sky))) {
        EXPECT_GT(result, 0);
    }
    // Adds the seventh epoch: one lead-in, five of the sky, then this stop mark, which reaches the
    // observation file although there is no raw file.
    rig.recd.StopGo(1, "PT1", nullptr);
    rig.recd.Flush();
    EXPECT_EQ(0, rig.recd.GetLogSize()) << "nothing reached the raw file";
    rig.recd.Stop();
    const std::string text = log.Take();
    // Several logs and a stop record were due for the raw file, yet the failure is reported a
    // single time.
    EXPECT_EQ(1u, testkit::CountOf(text, "cannot create")) << text;
    EXPECT_NE(std::string::npos, text.find(kSkyName + ".KVN")) << text;
    EXPECT_EQ(7u, testkit::ReadRinexEpochs(rig.RinexFile('O')).size()) << "six epochs and the stop mark";
    EXPECT_TRUE(fs::is_directory(rig.dir / "kvn" / (kSkyName + ".KVN")));
}

TEST(StaticRecdFailure, ObservationFileThatCannotBeCreatedLeavesTheOthers) {
    RecordingRig rig;
    fs::create_directories(rig.dir / "rinex3" / (kSkyName + ".22O"));
    ASSERT_EQ(0, rig.Start());
    testkit::SkyOptions sky;
    sky.epochs = 3;
    testkit::OutputCapture log(STDOUT_FILENO);
    WriteAll(rig.recd, SkyRecording(sky));
    rig.recd.Stop();
    EXPECT_EQ(1u, testkit::CountOf(log.Take(), "cannot create"));
    // No StopGo here, so the only bytes GetLogSize leaves out are the 44 of the antenna record
    // added by Stop.
    EXPECT_EQ(static_cast<long>(fs::file_size(rig.RawFile())) - 44, rig.recd.GetLogSize())
        << "the raw file took every log, then the antenna record";
    EXPECT_EQ(10u, testkit::ReadRinexNav(rig.RinexFile('N')).records.size());
}

// Write on one thread while another queries and flushes, as the GNSS data
// worker and the supervision step do; the name read is always whole.
TEST(StaticRecdThreads, QueriesAndFlushDuringWrite) {
    RecordingRig rig;
    StartArgs args;
    // A base name makes the name non-empty from the start, leaving two legal values: this one and
    // the segment's.
    args.baseName = "PENDING";
    ASSERT_EQ(0, rig.Start(args));
    testkit::SkyOptions sky;
    sky.epochs = 40;
    const std::string logs = SkyRecording(sky);
    std::atomic<bool> done{false};
    std::set<std::string> names;
    std::thread supervision([&] {
        while (!done) {
            names.insert(rig.recd.GetLogName());
            rig.recd.GetLogSize();
            rig.recd.GetLogTime();
            rig.recd.IsOpen();
            rig.recd.IsStarted();
            rig.recd.Flush();
        }
    });
    WriteAll(rig.recd, logs);
    done = true;
    // Joining first lets the set be read below without a lock.
    supervision.join();
    rig.recd.Stop();
    for (const std::string& name : names) {
        EXPECT_TRUE(name == "PENDING" || name == kSkyName) << name;
    }
    EXPECT_EQ(41u, testkit::ReadRinexEpochs(rig.RinexFile('O')).size());
}

}  // namespace
}  // namespace recording_test
