/*
 * Checks record validation and raw access to the device information partition: the checksum and
 * magic test, range-checked reads and writes, the step and errno reported on failure, and
 * zero-padded chunk writes. The partition tests share a fixture that gives each test its own
 * sandbox root and a freshly made partition file, so a test may delete or replace that file
 * without affecting the next. Written bytes are read back through the helper's own file access,
 * not only through the reader under test.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <span>
#include <vector>

#include "config/devinfo_format.h"
#include "config/devinfo_partition.h"
#include "devinfo_test_util.h"

using namespace devinfo_test;

namespace {

TEST(DevInfoFormat, ChecksumIsZlibCrc32OfTheFirst124Bytes) {
    // Reference value from an independent zlib binding over the same 124 bytes.
    const SysInfo_tag info = MakeSysInfo("QRS2231234567", "627XYZ01234", "V1.0");
    EXPECT_EQ(0x2818b77du, devinfo::SysInfoChecksum(info));
    EXPECT_TRUE(devinfo::CheckSysValid(&info));
    EXPECT_FALSE(devinfo::CheckSysValid(nullptr));
}

TEST(DevInfoFormat, EveryMagicByteCountsEvenWithAMatchingChecksum) {
    for (int i = 0; i < 4; ++i) {
        SysInfo_tag info = MakeSysInfo("QRS2231234567", "627XYZ01234", "V1.0");
        info.magic[i] = 'X';
        // Resealing makes the checksum match the altered magic, so only the magic comparison can
        // reject the record.
        Reseal(info);
        EXPECT_FALSE(devinfo::CheckSysValid(&info)) << i;
    }
}

class DevInfoPartitionTest : public ::testing::Test {
protected:
    testkit::SysRoot root;
    // Declared after root because it is built from root, and members are constructed in
    // declaration order.
    PartitionFile partition{root};
};

TEST_F(DevInfoPartitionTest, TransfersUpToTheEndOfThePartition) {
    const std::int64_t lastBytes = devinfo::kPartitionSize - 8;
    ASSERT_TRUE(devinfo::WritePartition(lastBytes, "12345678", 8));
    EXPECT_EQ("12345678", partition.Get(lastBytes, 8));
    char back[8] = {};
    ASSERT_TRUE(devinfo::ReadPartition(lastBytes, back, sizeof back));
    EXPECT_EQ("12345678", std::string(back, sizeof back));
}

TEST_F(DevInfoPartitionTest, RefusesRangesOutsideThePartition) {
    struct Case {
        std::int64_t offset;
        std::size_t size;
    };
    // Each row breaks the range rule differently: a negative offset, an empty transfer, a range
    // that starts inside but ends 4 bytes past the end, a start exactly at the end, and an offset
    // where adding the size would overflow a signed 64-bit integer.
    const Case cases[] = {
        {-1, 4},
        {0, 0},
        {devinfo::kPartitionSize - 4, 8},
        {devinfo::kPartitionSize, 1},
        {INT64_MAX, 1},
    };
    char buffer[8] = "abcdefg";
    for (const auto& c : cases) {
        EXPECT_FALSE(devinfo::ReadPartition(c.offset, buffer, c.size)) << c.offset << "+" << c.size;
        EXPECT_FALSE(devinfo::WritePartition(c.offset, buffer, c.size)) << c.offset << "+" << c.size;
    }
    EXPECT_FALSE(devinfo::ReadPartition(0, nullptr, 4));
    EXPECT_FALSE(devinfo::WritePartition(0, nullptr, 4));
    // Writing past the end would lengthen a regular file, so the size must not have changed.
    EXPECT_EQ(devinfo::kPartitionSize, static_cast<std::int64_t>(std::filesystem::file_size(partition.path())));
}

TEST_F(DevInfoPartitionTest, AMissingPartitionFailsEveryTransfer) {
    std::filesystem::remove(partition.path());
    char buffer[4] = {};
    EXPECT_FALSE(devinfo::ReadPartition(0, buffer, sizeof buffer));
    EXPECT_FALSE(devinfo::WritePartition(0, buffer, sizeof buffer));
    // A failed write must not create the file as a side effect of opening it.
    EXPECT_FALSE(std::filesystem::exists(partition.path()));
}

TEST_F(DevInfoPartitionTest, AFailedTransferSaysWhichStepFailed) {
    char buffer[4] = {};
    devinfo::PartitionFault fault;
    EXPECT_FALSE(devinfo::ReadPartition(devinfo::kPartitionSize, buffer, sizeof buffer, &fault));
    EXPECT_EQ(devinfo::PartitionFault::kRange, fault.step);

    std::filesystem::remove(partition.path());
    EXPECT_FALSE(devinfo::WritePartition(0, buffer, sizeof buffer, &fault));
    EXPECT_EQ(devinfo::PartitionFault::kOpen, fault.step);
    EXPECT_EQ(ENOENT, fault.error);

    // A directory opens for reading but yields no bytes, and refuses writing.
    std::filesystem::create_directory(partition.path());
    EXPECT_FALSE(devinfo::ReadPartition(0, buffer, sizeof buffer, &fault));
    EXPECT_EQ(devinfo::PartitionFault::kTransfer, fault.step);
    EXPECT_EQ(EISDIR, fault.error);
    devinfo::ChunkWriter writer;
    EXPECT_FALSE(writer.Write(0, std::as_bytes(std::span(buffer)), &fault));
    EXPECT_EQ(devinfo::PartitionFault::kOpen, fault.step);
    EXPECT_EQ(EISDIR, fault.error);
}

TEST_F(DevInfoPartitionTest, AChunkHoldsTheRecordAndZerosUpToItsEnd) {
    const std::int64_t chunk = devinfo::CopyOffset(5) + devinfo::kChunkSize;
    // Fills the chunk and one byte on either side with 0xff, so that missing zero padding and a
    // write beyond either edge both show up.
    partition.Put(chunk - 1, std::string(devinfo::kChunkSize + 2, '\xff'));
    const std::byte record[] = {std::byte{1}, std::byte{2}, std::byte{3}};
    devinfo::ChunkWriter writer;
    ASSERT_TRUE(writer.Write(chunk, record));
    std::string expected(devinfo::kChunkSize + 2, '\0');
    expected.front() = expected.back() = '\xff';
    expected.replace(1, 3, "\1\2\3");
    EXPECT_TRUE(expected == partition.Get(chunk - 1, expected.size()));

    // The next chunk through the same writer carries nothing of the last record.
    const std::byte shorter[] = {std::byte{9}};
    ASSERT_TRUE(writer.Write(chunk, shorter));
    // The explicit length 3 keeps the two NUL bytes, at which a plain C string would end; they
    // replace the old 2 and 3.
    expected.replace(1, 3, std::string("\x09\0\0", 3));
    EXPECT_TRUE(expected == partition.Get(chunk - 1, expected.size()));

    const std::vector<std::byte> tooLong(devinfo::kChunkSize + 1);
    EXPECT_FALSE(writer.Write(chunk, tooLong));
}

}  // namespace
