#include "cfg_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>

#include "cfg_file_format.h"
#include "testkit/file_attack.h"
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

// A main file that gives no setting (missing, empty, NUL bytes, only
// comments or corrupt) yields to its mirror. Neither file is changed; those
// there but unreadable are named for keeping, and when neither gives a
// setting the exit save leaves both alone.
TEST(CfgFiles, ReadsTheMirrorWhenTheMainFileGivesNoSettingAndChangesNeither) {
    struct Case {
        const char* what;
        std::optional<std::string> main;
        std::optional<std::string> mirror;
        std::vector<CfgItem_t> expected;
        std::vector<std::string> unreadable;
        bool keepAtExit;
    };
    const std::vector<CfgItem_t> one = {{0, "A", "1", ""}};
    const std::vector<CfgItem_t> two = {{0, "A", "2", ""}};
    const std::string nul(4096, '\0');
    const std::string corrupt1 = "A=1\nB=\xc3\xa9\n";
    const std::string corrupt2 = "A=2\nB=\xc3\xa9\n";
    const Case cases[] = {
        {"main good", "A=1\n", "A=2\n", one, {}, false},
        {"main missing", std::nullopt, "A=2\n", two, {}, false},
        {"main empty", "", "A=2\n", two, {}, false},
        {"main of NUL bytes", nul, "A=2\n", two, {"rtk.conf"}, false},
        {"main of comments only", "# all gone\n", "A=2\n", two, {"rtk.conf"}, false},
        {"main corrupt", corrupt1, "A=2\n", two, {"rtk.conf"}, false},
        {"both missing", std::nullopt, std::nullopt, {}, {}, false},
        {"main corrupt, mirror missing", corrupt1, std::nullopt, one, {"rtk.conf"}, true},
        {"main empty, mirror corrupt", "", corrupt2, two, {"rtk.conf.bak"}, true},
        {"both corrupt", corrupt1, corrupt2, one, {"rtk.conf", "rtk.conf.bak"}, true},
        {"both NUL bytes", nul, nul, {}, {"rtk.conf", "rtk.conf.bak"}, true},
    };
    testkit::TempDir dir;
    const fs::path main = dir / "rtk.conf";
    const fs::path mirror = dir / "rtk.conf.bak";
    for (const Case& c : cases) {
        PutOrRemove(main, c.main);
        PutOrRemove(mirror, c.mirror);
        const rx::config::CfgLoad load = LoadCfgFiles(main.string());
        EXPECT_EQ(c.expected, load.items) << c.what;
        std::vector<std::string> unreadable;
        for (const std::string& file : load.unreadable) {
            unreadable.push_back(fs::path(file).filename().string());
        }
        EXPECT_EQ(c.unreadable, unreadable) << c.what;
        EXPECT_EQ(c.keepAtExit, load.keepAtExit) << c.what;
        EXPECT_EQ(c.main, ContentOf(main)) << c.what;
        EXPECT_EQ(c.mirror, ContentOf(mirror)) << c.what;
    }
}

// A FIFO would hold start-up until something writes to it: what is no
// regular file reads as unreadable, at once, and a save sets it aside.
TEST(CfgFiles, AnEntryThatIsNoRegularFileIsUnreadable) {
    testkit::TempDir dir;
    const fs::path main = dir / "rtk.conf";
    const fs::path mirror = dir / "rtk.conf.bak";
    ASSERT_EQ(0, ::mkfifo(main.c_str(), 0600));
    testkit::WriteFile(mirror, "A=2\n");
    rx::config::CfgLoad load = LoadCfgFiles(main.string());
    EXPECT_EQ((std::vector<CfgItem_t>{{0, "A", "2", ""}}), load.items);
    EXPECT_EQ(std::vector<std::string>{main.string()}, load.unreadable);
    SaveCfgFiles(main.string(), load.items, load.unreadable);
    EXPECT_TRUE(fs::is_fifo(dir / "rtk.conf.bad"));
    EXPECT_TRUE(fs::is_regular_file(main));
    EXPECT_EQ(ContentOf(mirror), ContentOf(main));

    fs::remove(main);
    fs::create_directory(main);
    fs::remove(mirror);
    ASSERT_EQ(0, ::mkfifo(mirror.c_str(), 0600));
    load = LoadCfgFiles(main.string());
    EXPECT_TRUE(load.items.empty());
    EXPECT_EQ((std::vector<std::string>{main.string(), mirror.string()}), load.unreadable);
    EXPECT_TRUE(load.keepAtExit);
}

// A device never ends and a huge file costs memory and minutes: a link to
// /dev/zero and a file past what a configuration can hold are unreadable
// too, refused before a byte is read.
TEST(CfgFiles, ALinkToADeviceAndAHugeFileAreUnreadable) {
    testkit::TempDir dir;
    const fs::path main = dir / "rtk.conf";
    testkit::WriteFile(dir / "rtk.conf.bak", "A=2\n");
    for (const testkit::Planted what : testkit::kEveryPlanted) {
        testkit::Plant(main, what);
        const rx::config::CfgLoad load = LoadCfgFiles(main.string());
        EXPECT_EQ((std::vector<CfgItem_t>{{0, "A", "2", ""}}), load.items) << testkit::NameOf(what);
        EXPECT_EQ(std::vector<std::string>{main.string()}, load.unreadable) << testkit::NameOf(what);
    }
    testkit::WriteFile(main, std::string(2 << 20, '#'));
    EXPECT_EQ(std::vector<std::string>{main.string()}, LoadCfgFiles(main.string()).unreadable) << "2 MiB of comments";
}

TEST(CfgFiles, SavesTheSameTextToBothFilesForTheOwnerOnly) {
    testkit::TempDir dir;
    const fs::path main = dir / "rtk.conf";
    testkit::WriteFile(main, "OLD=1\n");
    ::chmod(main.c_str(), 0644);

    std::vector<std::string> unreadable;
    EXPECT_TRUE(SaveCfgFiles(main.string(), {{0x1000, "WORK_MODE", "2", ""}, {0, "", "", "#end"}}, unreadable));

    for (const fs::path& file : {main, dir / "rtk.conf.bak"}) {
        EXPECT_EQ("WORK_MODE=2 \n#end\n", testkit::ReadFile(file)) << file;
        EXPECT_EQ(0600u, ModeOf(file)) << file;
    }
    EXPECT_FALSE(fs::exists(dir / "rtk.conf.tmp"));
    EXPECT_FALSE(fs::exists(dir / "rtk.conf.bak.tmp"));
}

// Whichever file cannot be written, the save fails and both files keep the
// old text: a mirror already written gets its own text back, also where the
// main file was missing or unreadable (set aside as <file>.bad), and goes
// where it held none, so the next start loads no setting that was refused.
TEST(CfgFiles, AFailedSaveLeavesTheOldFiles) {
    struct Case {
        const char* what;
        std::optional<std::string> main;
        std::optional<std::string> mirror;
        bool mainUnreadable;
    };
    const Case cases[] = {
        {"both there", "OLD=1\n", "OLD=1\n", false},
        {"main missing", std::nullopt, "OLD=1\n", false},
        {"main unreadable", std::string(64, '\0'), "OLD=1\n", true},
        {"main corrupt", "OLD=\xc3\xa9\n", "OLD=1\n", true},
        {"neither there", std::nullopt, std::nullopt, false},
    };
    for (const Case& c : cases) {
        for (const char* blocked : {"rtk.conf.tmp", "rtk.conf.bak.tmp"}) {
            SCOPED_TRACE(std::string(c.what) + ", blocked: " + blocked);
            testkit::TempDir dir;
            const fs::path main = dir / "rtk.conf";
            const fs::path mirror = dir / "rtk.conf.bak";
            PutOrRemove(main, c.main);
            PutOrRemove(mirror, c.mirror);
            fs::create_directory(dir / blocked);  // the temporary file cannot be created

            std::vector<std::string> unreadable = LoadCfgFiles(main.string()).unreadable;
            EXPECT_FALSE(SaveCfgFiles(main.string(), {{0, "NEW", "2", ""}}, unreadable));

            EXPECT_EQ(c.mainUnreadable ? std::nullopt : c.main, ContentOf(main));
            EXPECT_EQ(c.mirror, ContentOf(mirror));
            fs::remove(dir / blocked);
            const std::vector<CfgItem_t> old = {{0, "OLD", "1", ""}};
            EXPECT_EQ(c.mirror ? old : std::vector<CfgItem_t>(), LoadCfgFiles(main.string()).items);
        }
    }
}

// A save tells the mark of the text it wrote, and a load the mark of the
// file it read: that of the main file, of the mirror when it read the
// mirror, none when neither gave a setting. Before the save touches either
// file, `before` gets that mark and may stop it.
TEST(CfgFiles, SaveAndLoadTellTheMarkOfTheTextTheFilesHold) {
    testkit::TempDir dir;
    const fs::path main = dir / "rtk.conf";
    const fs::path mirror = dir / "rtk.conf.bak";
    std::vector<std::string> unreadable;
    std::string seen;
    const auto refuse = [&](const std::string& mark) {
        seen = mark;
        return false;
    };
    EXPECT_FALSE(SaveCfgFiles(main.string(), {{0, "NEW", "2", ""}}, unreadable, refuse));
    EXPECT_EQ(rx::config::CfgTextMark("NEW=2 \n"), seen);
    EXPECT_FALSE(fs::exists(main));
    EXPECT_FALSE(fs::exists(mirror));

    std::string mark;
    ASSERT_TRUE(SaveCfgFiles(main.string(), {{0, "NEW", "2", ""}}, unreadable, {}, &mark));
    EXPECT_EQ(seen, mark);
    EXPECT_EQ(mark, LoadCfgFiles(main.string()).mark);
    EXPECT_NE(mark, rx::config::CfgTextMark("NEW=3 \n"));
    testkit::WriteFile(main, "");
    testkit::WriteFile(mirror, "OLD=1\n");
    EXPECT_EQ(rx::config::CfgTextMark("OLD=1\n"), LoadCfgFiles(main.string()).mark);
    testkit::WriteFile(mirror, "# nothing\n");
    EXPECT_EQ("", LoadCfgFiles(main.string()).mark);
}

// The load reads no file larger than the limit, so a save writes none: items
// one byte past it leave both files, and the unreadable one under its name.
TEST(CfgFiles, SavesNoFileLargerThanTheLoadReads) {
    testkit::TempDir dir;
    const fs::path main = dir / "rtk.conf";
    const fs::path mirror = dir / "rtk.conf.bak";
    struct Case {
        size_t valueSize;  // the line "A=<value> \n" is 4 bytes longer
        bool saved;
    };
    for (const Case c : {Case{rx::config::kCfgFileMax - 3, false}, Case{rx::config::kCfgFileMax - 4, true}}) {
        testkit::WriteFile(main, "OLD=1\n");
        testkit::WriteFile(mirror, "OLD=1\n");
        const std::vector<CfgItem_t> items = {{0, "A", std::string(c.valueSize, 'v'), ""}};
        std::vector<std::string> unreadable = {main.string()};

        EXPECT_EQ(c.saved, SaveCfgFiles(main.string(), items, unreadable)) << c.valueSize;

        const std::string expected = c.saved ? rx::config::RenderCfgText(items) : "OLD=1\n";
        EXPECT_TRUE(expected == testkit::ReadFile(main)) << c.valueSize;
        EXPECT_TRUE(expected == testkit::ReadFile(mirror)) << c.valueSize;
        EXPECT_EQ(c.saved, fs::exists(dir / "rtk.conf.bad")) << c.valueSize;
        EXPECT_EQ(c.saved, unreadable.empty()) << c.valueSize;
    }
    EXPECT_EQ(1u, LoadCfgFiles(main.string()).items.size()) << "the file at the limit reads back";
}

// A link planted where the temporary file goes is removed as a link, never
// written through; an unreadable file is kept as <file>.bad first.
TEST(CfgFiles, SaveWritesThroughNoPlantedLinkAndKeepsTheUnreadableFile) {
    testkit::TempDir dir;
    const fs::path main = dir / "rtk.conf";
    testkit::WriteFile(dir / "outside", "precious");
    fs::create_symlink(dir / "outside", dir / "rtk.conf.tmp");
    fs::create_symlink(dir / "outside", dir / "rtk.conf.bak.tmp");
    testkit::WriteFile(main, std::string(64, '\0'));

    std::vector<std::string> unreadable = {main.string()};
    SaveCfgFiles(main.string(), {{0, "NEW", "2", ""}}, unreadable);

    EXPECT_EQ("precious", testkit::ReadFile(dir / "outside"));
    EXPECT_EQ(std::string(64, '\0'), testkit::ReadFile(dir / "rtk.conf.bad"));
    EXPECT_EQ("NEW=2 \n", testkit::ReadFile(main));
    EXPECT_EQ("NEW=2 \n", testkit::ReadFile(dir / "rtk.conf.bak"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "rtk.conf.tmp")));
    EXPECT_TRUE(unreadable.empty());
}

}  // namespace
