#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "files/camera_file_manager.h"
#include "testkit/temp_dir.h"

// Sets a file's or folder's modification time (and access time).
inline void SetModified(const std::filesystem::path& path, time_t seconds) {
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW)) << path;
}

// Runs in a fresh working directory (where the log counter file lives) with
// the three roots of the file manager set below it, and the log levels and
// position at their defaults whatever an earlier test of the process set.
class FileManagerTest : public ::testing::Test {
protected:
    FileManagerTest() : previous_(std::filesystem::current_path()) {
        for (const char* name : {"VC_LOG_LEVEL", "PHG_LOG_LEVEL", "LOG_POSITION"}) {
            unsetenv(name);
        }
        std::filesystem::current_path(dir.path());
        std::filesystem::create_directories(app);
        vc::CCameraFileManager::SetAppRootPath(app.string());
        vc::CCameraFileManager::SetRecordDirPath(record.string());
        vc::CCameraFileManager::SetHlogDirPath(debug.string());
    }
    ~FileManagerTest() override { std::filesystem::current_path(previous_); }

    testkit::TempDir dir;
    const std::filesystem::path app = dir / "app";
    const std::filesystem::path record = dir / "record";
    const std::filesystem::path debug = dir / "debug";
    const std::filesystem::path counter = dir / "vc_log_counter.txt";

private:
    std::filesystem::path previous_;
};
