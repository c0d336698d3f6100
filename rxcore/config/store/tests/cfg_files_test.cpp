#include "cfg_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>

#include "testkit/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using rx::config::LoadCfgFiles;
using rx::config::SaveCfgFiles;

void PutOrRemove(const fs::path& file, const std::optional<std::string>& content) {
    fs::remove(file);
    if (content) {
        testkit::WriteFile(file, *content);
    }
}

std::optional<std::string> ContentOf(const fs::path& file) {
    return fs::exists(file) ? std::optional(testkit::ReadFile(file)) : std::nullopt;
}

mode_t ModeOf(const fs::path& file) {
    struct stat status {};
    ::stat(file.c_str(), &status);
    return status.st_mode & 07777;
}

TEST(CfgFiles, ReadsTheMirrorWhenTheMainFileIsMissingEmptyOrCorruptAndChangesNeither) {
    struct Case {
        const char* what;
        std::optional<std::string> main;
        std::optional<std::string> mirror;
        std::vector<CfgItem_t> expected;
    };
    const std::vector<CfgItem_t> one = {{0, "A", "1", ""}};
    const std::vector<CfgItem_t> two = {{0, "A", "2", ""}};
    const Case cases[] = {
        {"main good", "A=1\n", "A=2\n", one},
        {"main missing", std::nullopt, "A=2\n", two},
        {"main empty", "", "A=2\n", two},
        {"main corrupt", "A=1\nB=\xc3\xa9\n", "A=2\n", two},
        {"both missing", std::nullopt, std::nullopt, {}},
        {"main corrupt, mirror missing", "A=1\nB=\xc3\xa9\n", std::nullopt, one},
        {"main empty, mirror corrupt", "", "A=2\nB=\xc3\xa9\n", two},
        {"both corrupt", "A=1\nB=\xc3\xa9\n", "A=2\nB=\xc3\xa9\n", one},
    };
    testkit::TempDir dir;
    const fs::path main = dir / "rtk.conf";
    const fs::path mirror = dir / "rtk.conf.bak";
    for (const Case& c : cases) {
        PutOrRemove(main, c.main);
        PutOrRemove(mirror, c.mirror);
        EXPECT_EQ(c.expected, LoadCfgFiles(main.string())) << c.what;
        EXPECT_EQ(c.main, ContentOf(main)) << c.what;
        EXPECT_EQ(c.mirror, ContentOf(mirror)) << c.what;
    }
}

TEST(CfgFiles, SavesTheSameTextToBothFilesForTheOwnerOnly) {
    testkit::TempDir dir;
    const fs::path main = dir / "rtk.conf";
    testkit::WriteFile(main, "OLD=1\n");
    ::chmod(main.c_str(), 0644);

    SaveCfgFiles(main.string(), {{0x1000, "WORK_MODE", "2", ""}, {0, "", "", "#end"}});

    for (const fs::path& file : {main, dir / "rtk.conf.bak"}) {
        EXPECT_EQ("WORK_MODE=2 \n#end\n", testkit::ReadFile(file)) << file;
        EXPECT_EQ(0600u, ModeOf(file)) << file;
    }
    EXPECT_FALSE(fs::exists(dir / "rtk.conf.tmp"));
    EXPECT_FALSE(fs::exists(dir / "rtk.conf.bak.tmp"));
}

TEST(CfgFiles, AFailedSaveLeavesTheOldFile) {
    testkit::TempDir dir;
    const fs::path main = dir / "rtk.conf";
    testkit::WriteFile(main, "OLD=1\n");
    fs::create_directory(dir / "rtk.conf.tmp");  // the temporary file cannot be created

    SaveCfgFiles(main.string(), {{0, "NEW", "2", ""}});

    EXPECT_EQ("OLD=1\n", testkit::ReadFile(main));
    EXPECT_EQ("NEW=2 \n", testkit::ReadFile(dir / "rtk.conf.bak"));
}

}  // namespace
