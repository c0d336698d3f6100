#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "iobase/cutil.h"

namespace {

TEST(CUtilFiles, PathNames) {
    const struct {
        std::string path;
        std::string dir;
        std::string name;
        std::string base;
    } cases[] = {
        {"/a/b/archive.tar.gz", "/a/b", "archive.tar.gz", "archive.tar"},
        {"/a/b/README", "/a/b", "README", "README"},
        {"C:\\logs\\gnss.kvn", "C:\\logs", "gnss.kvn", "gnss"},
        {"mixed/dir\\file.txt", "mixed/dir", "file.txt", "file"},
        {"file.txt", ".", "file.txt", "file"},
        {"/etc", "", "etc", "etc"},
        {"/a/.profile", "/a", ".profile", ""},
        {"dir/", "dir", "", ""},
        {"", ".", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.dir, CUtil::GetFilePath(c.path)) << c.path;
        EXPECT_EQ(c.name, CUtil::GetFileName(c.path)) << c.path;
        EXPECT_EQ(c.base, CUtil::GetFileBaseName(c.path)) << c.path;
    }
}

TEST(CUtilFiles, CurrentDirectory) {
    char expected[4096];
    ASSERT_NE(nullptr, getcwd(expected, sizeof expected));
    EXPECT_EQ(expected, CUtil::GetCurDir());
}

TEST(CUtilFiles, TimeTagShapes) {
    EXPECT_EQ("", CUtil::GetTimeTag(false, false, "-"));
    EXPECT_EQ(8u, CUtil::GetTimeTag(true, false, "-").size());
    EXPECT_EQ(6u, CUtil::GetTimeTag(false, true, "-").size());
    const std::string both = CUtil::GetTimeTag(true, true, "-");
    ASSERT_EQ(15u, both.size());
    EXPECT_EQ('-', both[8]);
}

}  // namespace
