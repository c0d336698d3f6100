/*
 * Checks how a part number becomes a hardware description: the leading product digits select
 * model, vendor and capabilities, and sub-version characters select the modules. The first two
 * tests call the decoder directly, once from a default configuration and once from preset values;
 * the last loads a record through the store and checks its getters and log line. All three use the
 * same field-by-field comparison.
 */
#include <gtest/gtest.h>

#include "config/device_info_store.h"
#include "config/hw_config.h"
#include "devinfo_test_util.h"
#include "testkit/output_capture.h"

using namespace devinfo_test;

namespace {

// Rows fill this by position, so the field order must match the initialisers below; HwConfig
// orders its fields differently.
struct Expected {
    const char* partNo;
    int model;
    int vendor;
    std::uint32_t stakeout;
    bool survey;
    int radio;
    int baud;
    int imu;
    int modem;
    int gnss;
};

void ExpectDecoded(const HwConfig& hw, const Expected& e) {
    SCOPED_TRACE(e.partNo);
    EXPECT_EQ(e.model, hw.deviceModel);
    EXPECT_EQ(e.vendor, hw.deviceVendor);
    EXPECT_EQ(e.stakeout, hw.vcCap.stakeout);
    EXPECT_EQ(e.survey, hw.vcCap.survey);
    EXPECT_EQ(e.radio, hw.radioModule);
    EXPECT_EQ(e.baud, hw.radioSBaud);
    EXPECT_EQ(e.imu, hw.imuModule);
    EXPECT_EQ(e.modem, hw.modemModule);
    EXPECT_EQ(e.gnss, hw.gnssBoard);
}

// Counting characters from 0, 598XYZ-5-03 decodes as follows: product 598 gives model 2 and
// survey, '5' at 7 gives radio 2, '-' at 8 leaves IMU 5, '0' at 9 gives modem 10 and '3' at 10
// gives GNSS 9. The baud rate follows the radio character: '8' and '9' give 115200.
TEST(HwConfig, PartNumbersDecodeToTheHardwareOfTheirVariant) {
    // Sub-version characters 6 to 10: '-' names nothing and keeps the default.
    const Expected cases[] = {
        // product 627, sub-version 0 1 2 3 4: radio '1', IMU '2', modem '3', GNSS '4' (unknown)
        {"627XYZ01234", 2, 9, 2, true, 4, 38400, 5, 1, 1},
        {"700XYZ-----", 0, 2, 0, false, 4, 38400, 5, 6, 1},
        {"710XYZ-----", 0, 1, 0, false, 4, 38400, 5, 6, 1},
        {"710", 0, 1, 0, false, 4, 38400, 5, 6, 1},
        // no digits in front: product code 0, the sub-version still counts
        {"ABCXYZ081G6", 0, 0, 0, false, 4, 115200, 3, 6, 12},
        {"5A9XYZ-9-5-", 0, 0, 0, false, 5, 115200, 5, 4, 1},
        {"519XYZ-3-92", 1, 0, 0, false, 3, 38400, 5, 8, 8},
        {"598XYZ-5-03", 2, 0, 0, true, 2, 38400, 5, 10, 9},
        {"622XYZ-7-25", 2, 0, 1, false, 5, 38400, 5, 2, 11},
        {"626XYZ-6-4-", 2, 9, 1, false, 4, 38400, 5, 9, 1},
        {"623XYZ-2-7-", 2, 0, 2, false, 4, 38400, 5, 6, 1},
        {"624XYZ-4-8-", 2, 0, 2, true, 4, 38400, 5, 7, 1},
        {"715XYZ-111-", 2, 3, 0, false, 4, 38400, 3, 3, 1},
        {"716XYZ---6-", 2, 4, 0, false, 4, 38400, 5, 5, 1},
        {"717XYZ-----", 1, 6, 0, false, 4, 38400, 5, 6, 1},
        {"718XYZ-----", 2, 5, 0, false, 4, 38400, 5, 6, 1},
        {"720XYZ-----", 1, 7, 0, false, 4, 38400, 5, 6, 1},
        {"721XYZ-----", 2, 8, 0, false, 4, 38400, 5, 6, 1},
        {"722XYZ-----", 2, 0, 0, false, 4, 38400, 5, 6, 1},
        {"580XYZ-----", 1, 0, 0, false, 4, 38400, 5, 6, 1},
        {"999XYZ-----", 0, 0, 0, false, 4, 38400, 5, 6, 1},
    };
    for (const auto& c : cases) {
        // Each row starts from a fresh HwConfig, so nothing carries over from the row before.
        ExpectDecoded(DecodeHwConfig(MakeSysInfo("QRS2231234567", c.partNo, "V1"), HwConfig{}), c);
    }
}

TEST(HwConfig, UnknownSubVersionCharactersKeepTheCurrentValues) {
    // The preset values differ from the defaults 4, 38400, 5, 6 and 1, so falling back to a
    // default fails the test too. Product 717 still sets model 1 and vendor 6.
    HwConfig current;
    current.radioModule = 2;
    current.radioSBaud = 9600;
    current.imuModule = 3;
    current.modemModule = 1;
    current.gnssBoard = 11;
    const HwConfig hw = DecodeHwConfig(MakeSysInfo("S", "717XYZ-4-X4", "V1"), current);
    ExpectDecoded(hw, {"717XYZ-4-X4", 1, 6, 0, false, 2, 9600, 3, 1, 11});
}

TEST(HwConfig, TheStoreDecodesTheLoadedPartNumberAndLogsTheImu) {
    testkit::SysRoot root;
    PartitionFile partition(root);
    partition.PutCopy(0, MakeImage("QRS2231234567", "627XYZ01234", 1.0));
    // Capture starts before the store is constructed, because the log line is written during
    // construction.
    testkit::OutputCapture out(STDOUT_FILENO);
    CDeviceInfoStore store;
    const std::string log = out.Take();

    EXPECT_NE(std::string::npos, log.find("IMU MODE : 5   hwsubver[2]:2     hwsubver01234")) << log;
    EXPECT_EQ(0, store.DeviceType());
    EXPECT_EQ(0, store.LangCode());
    const HwConfig hw{store.DeviceVendor(), store.DeviceModel(), store.ModemModule(), store.RadioModule(),
                      store.RadioSBaud(),   store.GnssBoard(),   store.ImuModule(),
                      {store.GetVcSoCap(), store.GetVcSurvCap()}};
    ExpectDecoded(hw, {"627XYZ01234", 2, 9, 2, true, 4, 38400, 5, 1, 1});

    store.SetVcCapInfo(622);
    EXPECT_EQ(1u, store.GetVcSoCap());
    EXPECT_FALSE(store.GetVcSurvCap());
    // Stakeout was 1 after 622, so 0 here shows that a negative code resets it instead of being
    // ignored.
    store.SetVcCapInfo(-598);
    EXPECT_EQ(0u, store.GetVcSoCap());
}

}  // namespace
