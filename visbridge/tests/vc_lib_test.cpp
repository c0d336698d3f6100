#include "visbridge/vc_lib.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "camera_main.h"
#include "testkit/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Runs in a fresh working directory holding the library's log counter file.
class VcLibStorage : public ::testing::Test {
protected:
    VcLibStorage() : previous_(fs::current_path()) {
        fs::current_path(dir.path());
        testkit::WriteFile(counter, "4");
    }
    ~VcLibStorage() override { fs::current_path(previous_); }

    testkit::TempDir dir;
    const fs::path counter = dir / "vc_log_counter.txt";

private:
    fs::path previous_;
};

TEST_F(VcLibStorage, WithoutOrchestratorBothEntriesAnswerZero) {
    EXPECT_EQ(0, VcLibGetRecordStopThreshold());
    EXPECT_EQ(0, VcLibFactoryReset());
    EXPECT_TRUE(fs::exists(counter));
}

TEST_F(VcLibStorage, RecordStopThresholdFollowsRawLogAndKeyFrames) {
    struct Case {
        bool rawLog;
        bool keyFrames;
        int64_t threshold;
    };
    const Case cases[] = {
        {true, true, 0x35C00000}, {true, false, 0x16800000}, {false, true, 524288000}, {false, false, 0}};
    vc::CCameraMain& camera = vc::CCameraMain::Create();
    for (const Case& c : cases) {
        camera.SetRawLogRecording(c.rawLog);
        camera.SetVisionAlgoSwitch(c.keyFrames);
        EXPECT_EQ(c.threshold, VcLibGetRecordStopThreshold()) << c.rawLog << c.keyFrames;
    }
}

TEST_F(VcLibStorage, FactoryResetRemovesTheLogCounterOnce) {
    testkit::WriteFile(dir / "other.txt", "kept");
    vc::CCameraMain::Create();

    EXPECT_EQ(0, VcLibFactoryReset());
    EXPECT_FALSE(fs::exists(counter));
    EXPECT_TRUE(fs::exists(dir / "other.txt"));
    EXPECT_EQ(-1, VcLibFactoryReset());
}

}  // namespace
