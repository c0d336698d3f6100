/*
 * Starts a raw-format recorder in the given directory, feeds it two epochs of generated logs, one
 * log per Write, and hands it back still recording. The checks are not fatal, so the recorder is
 * returned even if its start failed.
 */
#include "controller_test/open_recording.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "testkit/binlog_builder.h"
#include "testkit/sky_log.h"

namespace controller_test {

std::shared_ptr<CStaticRecd> OpenRecording(const std::filesystem::path& directory) {
    auto recorder = std::make_shared<CStaticRecd>();
    const double antenna[3] = {};
    EXPECT_EQ(
        0, recorder->Start(CStaticRecd::kFormatRaw, 3600, antenna, 1.0, 9, "A1", "SITE7", 2, directory.string(), ""));
    testkit::SkyOptions sky;
    sky.epochs = 2;
    const std::string logs = testkit::SkyLog(sky);
    for (const std::string_view log : testkit::SplitLogs(logs)) {
        recorder->Write(log.data(), static_cast<int>(log.size()));
    }
    EXPECT_TRUE(recorder->IsOpen());
    return recorder;
}

}  // namespace controller_test
