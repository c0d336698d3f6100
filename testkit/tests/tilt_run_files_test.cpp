// The tilt run readers name what is wrong with a file cut short or spoilt.
#include "testkit/tilt_run_files.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Copies the bytes as they lie in memory, which gives little-endian order on a little-endian host.
std::string Le32(uint32_t value) {
    std::string bytes(4, '\0');
    std::memcpy(bytes.data(), &value, 4);
    return bytes;
}

// The head is 16 bytes: three fixed bytes, the type, then three words holding 0, the data's length
// and its CRC. The CRC covers the data alone, so a damaged head has to be noticed by other means.
std::string DumpRecord(int type, const std::string& data) {
    return std::string("\xD4\xD2\xD3") + static_cast<char>(type) + Le32(0) + Le32(static_cast<uint32_t>(data.size())) +
           Le32(testkit::FieldBookCrc32(data)) + data;
}

struct DumpCase {
    const char* name;
    size_t cut;         // bytes taken off the end
    size_t spoilAt;     // a byte flipped there (npos: none)
    const char* fault;  // how the fault begins ("" none)
    size_t records;
};

class FusionDumpReading : public ::testing::TestWithParam<DumpCase> {};

TEST_P(FusionDumpReading, KeepsTheWholeRecordsAndNamesTheFault) {
    // The first record takes 16 + 24 = 40 bytes, which is why the faults below are named at byte
    // 40. The second takes 16 + 152 = 168, for 208 in all.
    std::string bytes = DumpRecord(18, std::string(24, 'h')) + DumpRecord(16, std::string(88 + 64, 'f'));
    // Cutting 1 byte leaves the second head whole and its data short; cutting 153 leaves 55 bytes,
    // 15 of them from the second head.
    bytes.resize(bytes.size() - GetParam().cut);
    if (GetParam().spoilAt != std::string::npos) {
        // Flips the lowest bit: at 40 in the head's first byte, at 61 in the sixth data byte,
        // turning 'f' into 'g'.
        bytes[GetParam().spoilAt] ^= 1;
    }
    const testkit::FusionDump dump = testkit::ReadFusionDump(bytes);
    EXPECT_TRUE(dump.fault.starts_with(GetParam().fault)) << dump.fault;
    ASSERT_EQ(GetParam().records, dump.records.size());
    EXPECT_EQ(18, dump.records[0].type);
    EXPECT_EQ(std::string(24, 'h'), dump.records[0].data);
}

INSTANTIATE_TEST_SUITE_P(Cases, FusionDumpReading,
                         ::testing::Values(DumpCase{"Whole", 0, std::string::npos, "", 2},
                                           DumpCase{"TornRecord", 1, std::string::npos, "a torn record at byte 40", 1},
                                           DumpCase{"TornHead", 88 + 64 + 1, std::string::npos,
                                                    "a torn head at byte 40", 1},
                                           DumpCase{"BadHead", 0, 40, "a bad head at byte 40", 1},
                                           DumpCase{"BadCrc", 0, 40 + 16 + 5, "a bad CRC at byte 40", 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TiltRunLogs, AnImuRecordCutShortAndATiltLineWithoutItsEndAreLeftOut) {
    // Two whole records of 56 bytes and 10 bytes of a third. The time is written at offset 56, the
    // start of the second record.
    std::string imu(56 * 2 + 10, '\0');
    const double seconds = 345600.5;
    std::memcpy(imu.data() + 56, &seconds, sizeof seconds);
    const testkit::ImuLog log = testkit::ReadImuLog(imu);
    ASSERT_EQ(2u, log.records.size());
    EXPECT_EQ(345600.5, log.records[1].seconds);
    EXPECT_EQ(10u, log.trailing);

    // The CRC is taken over the text between '#' and '*', and written as eight hex digits, so the
    // buffer needs nine bytes with the closing zero.
    const std::string line = "#tiltdata,1*" + [] {
        char crc[9];
        std::snprintf(crc, sizeof crc, "%08x", testkit::FieldBookCrc32("tiltdata,1"));
        return std::string(crc);
    }() + "\r\n";
    const testkit::TiltLog tilt = testkit::ReadTiltLog(line + "#tiltdata,2*0");
    ASSERT_EQ(1u, tilt.lines.size());
    EXPECT_TRUE(tilt.lines[0].checked);
    // The second line lacks "\r\n", so its 13 characters count as trailing even though it has a
    // '*'.
    EXPECT_EQ(13u, tilt.trailing);
}

}  // namespace
