/*
 * Checks that opening and reading are limited to regular files, with a cap on how much a
 * whole-file read accepts. A refusal comes back as an empty optional, a false handle or a null
 * stream, and the reason is read from errno. An empty file is a success with an empty string,
 * which callers must tell apart from a missing one.
 */
#include "taskkit/regular_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "testkit/file_attack.h"
#include "testkit/temp_dir.h"

namespace {

using testkit::Planted;

TEST(RegularFile, ReadsAFileUpToItsLimitAndRefusesALargerOne) {
    testkit::TempDir dir;
    const std::string path = dir / "settings";
    testkit::WriteFile(path, "0123456789");
    EXPECT_EQ("0123456789", aht::ReadRegularFile(path, 10));
    EXPECT_EQ(std::nullopt, aht::ReadRegularFile(dir / "empty", 10)) << "missing, not empty";
    testkit::WriteFile(dir / "empty", "");
    EXPECT_EQ("", aht::ReadRegularFile(dir / "empty", 10));

    // Cleared first so that EFBIG can only come from the read below: ten bytes against a limit of
    // nine, where a limit of ten passed.
    errno = 0;
    EXPECT_EQ(std::nullopt, aht::ReadRegularFile(path, 9));
    EXPECT_EQ(EFBIG, errno);
    const aht::RegularFile file = aht::RegularFile::Open(path);
    ASSERT_TRUE(file);
    EXPECT_EQ("0123", file.ReadHead(4)) << "a head is read from any size";
    EXPECT_EQ("0123456789", file.ReadHead(64));
}

TEST(RegularFile, WhatWasPlantedIsRefusedAtOnce) {
    testkit::TempDir dir;
    const std::string path = dir / "planted";
    for (const Planted what : testkit::kEveryPlanted) {
        testkit::Plant(path, what);
        errno = 0;
        EXPECT_EQ(std::nullopt, aht::ReadRegularFile(path, 1 << 20)) << testkit::NameOf(what);
        // The huge sparse file is still a regular file, so it opens and fails only on the 1 MiB
        // limit; the other kinds are refused for what they are.
        EXPECT_EQ(what == Planted::kHugeSparseFile ? EFBIG : EINVAL, errno) << testkit::NameOf(what);
        EXPECT_EQ(what == Planted::kHugeSparseFile, aht::RegularFile::Open(path, O_RDWR).operator bool())
            << testkit::NameOf(what) << ": only a regular file opens";
    }
    EXPECT_FALSE(aht::RegularFile::Open(dir.path())) << "a directory";
}

TEST(RegularFile, ALinkIsFollowedUnlessRefused) {
    testkit::TempDir dir;
    testkit::WriteFile(dir / "target", "text");
    ASSERT_EQ(0, ::symlink((dir / "target").c_str(), (dir / "link").c_str()));
    EXPECT_EQ("text", aht::ReadRegularFile(dir / "link", 16));
    EXPECT_EQ(std::nullopt, aht::ReadRegularFile(dir / "link", 16, O_RDONLY | O_NOFOLLOW));
}

TEST(RegularFile, AStreamOpensOnlyOnARegularFile) {
    testkit::TempDir dir;
    testkit::WriteFile(dir / "package", "bytes");
    FILE* stream = aht::OpenRegularStream(dir / "package");
    ASSERT_NE(nullptr, stream);
    // Zero-filled, so the five bytes read are followed by a NUL and compare as a string.
    char text[8] = {};
    EXPECT_EQ(5u, std::fread(text, 1, sizeof text, stream));
    EXPECT_STREQ("bytes", text);
    std::fclose(stream);
    testkit::Plant(dir / "package", Planted::kFifo);
    EXPECT_EQ(nullptr, aht::OpenRegularStream(dir / "package"));
}

}  // namespace
