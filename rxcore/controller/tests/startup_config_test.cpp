// Start-up and hardware configuration: the environment, the work-mode
// fallbacks in memory and on disk, the tilt calibration windows and bounds,
// the satellite-system mask, the tilt settings, the capabilities taken from
// the device information and the record for the web application.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "config/device_info_store.h"
#include "config/rtk_cfg.h"
#include "controller/korvan_rtk.h"
#include "controller_test/configure.h"
#include "controller_test/controller_probe.h"
#include "controller_test/fake_devices.h"
#include "hardware_rules.h"
#include "testkit/output_capture.h"
#include "testkit/sandbox_root.h"
#include "testkit/temp_dir.h"

using namespace controller_test;

namespace {

constexpr char kConfigFile[] = "/data/misc/korvan/rtk.conf";

// A device factory whose only object is the tilt settings' recorder.
class TiltStaticsFactory : public FakeFactory {
public:
    explicit TiltStaticsFactory(std::shared_ptr<Journal> journal) : statics_(std::move(journal)) {}
    // The pointer refers to a member, so it stays valid only as long as the factory does, and the
    // caller must not delete it.
    ITiltStatics* TiltStatics() override { return &statics_; }

private:
    FakeTiltStatics statics_;
};

// The sandbox unit's root; the configuration store binds to it.
class StartupConfigTest : public ::testing::Test {
protected:
    // The root member is constructed before this body runs, so its path is ready to be filled.
    StartupConfigTest() { testkit::BuildSandboxRoot(root.path()); }

    // The value of the key in the saved configuration file; empty when absent.
    std::string Saved(const std::string& key) const {
        std::istringstream file(testkit::ReadFile(root.at(kConfigFile)));
        for (std::string line; std::getline(file, line);) {
            // Searching backwards from position 0 can match only at the start of the line, so a
            // key that is merely the tail of a longer name is not taken. The first matching line
            // wins.
            if (line.rfind(key + "=", 0) == 0) {
                // The value ends at the first blank. For "WORK_MODE=3 x" the blank is at 11 and
                // the key has 9 characters, so one character from position 10 is returned: "3".
                // Without a blank the length becomes huge and substr cuts it at the end of the
                // line.
                return line.substr(key.size() + 1, line.find(' ') - key.size() - 1);
            }
        }
        return {};
    }

    testkit::SysRoot root;
    std::shared_ptr<Journal> journal = std::make_shared<Journal>();
};

// ---- Environment ----

struct EnvCase {
    const char* name;
    std::vector<std::pair<const char*, const char*>> variables;
    // The two expected numbers are what the controller holds after the read, including the
    // fallbacks 1 and 0 when a variable is unset or bad.
    int wifiByApp;
    int phgMethod;
    bool readFails;
    const char* diskLine;  // the quota line, null when the quotas are not set
};

const char* const kEnvVariables[] = {"WIFI_CONTROLLED_BY_APP", "DISK_DEBUG_PERSENT", "DISK_RECORD_PERSENT",
                                     "USE_EXTUSB", "PHG_METHOD"};

// The rows pin down the order of reading. A bad WIFI_CONTROLLED_BY_APP leaves a valid PHG_METHOD
// of 2 unread, so the method is 0, and the quotas are not set either. A bad PHG_METHOD still lets
// the quota line appear, so the quotas are handled before it. 2147483648 is one above the largest
// 32-bit int and counts as bad, whereas "  7abc" yields 7.
TEST_F(StartupConfigTest, TheEnvironmentIsReadUntilTheFirstBadValue) {
    // The quotas stay from one case to the next: the case that sets them
    // comes last.
    const EnvCase cases[] = {
        {"none set", {}, 1, 0, false, "Disk percent: debug=0.20, record=0.70"},
        {"app control off", {{"WIFI_CONTROLLED_BY_APP", "0"}}, 0, 0, false, "Disk percent:"},
        {"leading blanks and trailing text",
         {{"WIFI_CONTROLLED_BY_APP", "  7abc"}, {"PHG_METHOD", "-2"}},
         7,
         -2,
         false,
         "Disk percent:"},
        {"no digits", {{"WIFI_CONTROLLED_BY_APP", "yes"}, {"PHG_METHOD", "2"}}, 1, 0, true, nullptr},
        {"out of range", {{"WIFI_CONTROLLED_BY_APP", "2147483648"}, {"PHG_METHOD", "2"}}, 1, 0, true, nullptr},
        {"bad photogrammetry method", {{"PHG_METHOD", "x"}}, 1, 0, true, "Disk percent:"},
        {"quotas",
         {{"DISK_DEBUG_PERSENT", "15"}, {"DISK_RECORD_PERSENT", "60"}, {"PHG_METHOD", "3"}},
         1,
         3,
         false,
         "Disk percent: debug=0.15, record=0.60"},
    };
    for (const EnvCase& c : cases) {
        for (const char* variable : kEnvVariables) {
            // Clears what the preceding row set and what the test process inherited, so that a row
            // sees just its own variables.
            unsetenv(variable);
        }
        for (const auto& [variable, value] : c.variables) {
            setenv(variable, value, 1);
        }
        CKorvanRTK controller(std::make_unique<FakeFactory>());
        ControllerProbe probe(controller);
        // 5 is expected by no row, so a result of 1 or 0 proves that the call wrote the fallback
        // and did not merely leave the member untouched.
        probe.wifiByApp() = 5;
        probe.phgMethod() = 5;
        testkit::OutputCapture console(STDOUT_FILENO);
        probe.initRxcoreEnv();
        const std::string log = console.Take();
        EXPECT_EQ(c.wifiByApp, probe.wifiByApp()) << c.name;
        EXPECT_EQ(c.phgMethod, probe.phgMethod()) << c.name;
        // Compares both ways: the failure message must appear for a bad value and must be absent
        // otherwise.
        EXPECT_EQ(c.readFails, log.find("CKorvanRTK::initRxcoreEnv. read config fail.") != std::string::npos) << c.name;
        if (c.diskLine != nullptr) {
            EXPECT_NE(std::string::npos, log.find(c.diskLine)) << c.name;
            EXPECT_NE(std::string::npos, log.find("Extusb path:")) << c.name << ": the USB switch is set too";
        } else {
            EXPECT_EQ(std::string::npos, log.find("Disk percent:")) << c.name << ": the quotas are left alone";
            EXPECT_EQ(std::string::npos, log.find("Extusb path:")) << c.name;
        }
    }
}

// ---- Work-mode fallbacks ----

struct ModeCase {
    // A row lists the name, then the eight inputs, then the four expectations. Memory and file
    // have separate expectations because they may differ after the same start.
    const char* name;
    int workMode, baseLink, roverLink, baseFix, baseKeep, changeBat, testMode, radioModule;
    // Expected: the mode in force, WORK_MODE saved, m_changeBat, CHANGE_BAT saved.
    int modeAfter;
    const char* savedMode;
    int changeBatAfter;
    const char* savedChangeBat;
};

// With BASE_FIX 1 the base falls back to mode 3 unless BASE_KEEP or CHANGE_BAT is 1. CHANGE_BAT is
// saved as "0" in each row, so it serves one start only; in memory it stays 1 just for the base
// with BASE_FIX 0. Link 1 needs a radio module, and with module 0 the mode becomes 3 for base and
// rover alike. TEST_MODE 3 is the row where the mode in force is 3 while the file keeps "2".
TEST_F(StartupConfigTest, WorkModeFallbacksInMemoryAndOnDisk) {
    const ModeCase cases[] = {
        {"fixed base falls back to single", 1, 5, 0, 1, 0, 0, 0, 4, 3, "3", 0, "0"},
        {"fixed base kept", 1, 5, 0, 1, 1, 0, 0, 4, 1, "1", 0, "0"},
        {"fixed base after a battery change", 1, 5, 0, 1, 0, 1, 0, 4, 1, "1", 0, "0"},
        {"averaging base after a battery change", 1, 5, 0, 0, 0, 1, 0, 4, 1, "1", 1, "0"},
        {"base of an unknown position mode after a battery change", 1, 5, 0, 2, 0, 1, 0, 4, 1, "1", 0, "0"},
        {"rover after a battery change", 2, 0, 5, 0, 0, 1, 0, 4, 2, "2", 0, "0"},
        {"radio rover without radio", 2, 0, 1, 0, 0, 0, 0, 0, 3, "3", 0, "0"},
        {"radio base without radio", 1, 1, 0, 0, 0, 0, 0, 0, 3, "3", 0, "0"},
        {"radio rover with radio", 2, 0, 1, 0, 0, 0, 0, 4, 2, "2", 0, "0"},
        {"serial field book: single for this run", 2, 0, 5, 0, 0, 0, 3, 4, 3, "2", 0, "0"},
    };
    for (const ModeCase& c : cases) {
        // Sets all seven keys in each pass, because initRtkConfig changes some of them and a row
        // must not depend on what the one before it saved.
        Configure({{"WORK_MODE", std::to_string(c.workMode)},
                   {"BASE_LINK", std::to_string(c.baseLink)},
                   {"ROVER_LINK", std::to_string(c.roverLink)},
                   {"BASE_FIX", std::to_string(c.baseFix)},
                   {"BASE_KEEP", std::to_string(c.baseKeep)},
                   {"CHANGE_BAT", std::to_string(c.changeBat)},
                   {"TEST_MODE", std::to_string(c.testMode)}});
        CKorvanRTK controller(std::make_unique<FakeFactory>());
        ControllerProbe probe(controller);
        // initDeviceInfo is not called in this test, so the tilt flag and the radio module are put
        // in place by hand before the configuration is read.
        probe.hasTilt() = 0;
        probe.radioModule() = c.radioModule;
        probe.initRtkConfig();
        EXPECT_EQ(c.modeAfter, probe.workMode()) << c.name;
        // Read from the file and not from the controller, which is how a fallback for this run
        // only is told from a saved one.
        EXPECT_EQ(c.savedMode, Saved("WORK_MODE")) << c.name;
        EXPECT_EQ(c.changeBatAfter, probe.changeBat()) << c.name;
        EXPECT_EQ(c.savedChangeBat, Saved("CHANGE_BAT")) << c.name;
    }
}

// ---- Tilt calibration ----

constexpr TiltCalibData_tag kHeld = {20240101, 0.5, 0.5, 0.5, 1.0, 1.0, 1.0};

struct CalibCase {
    const char* name;
    bool heldInDeviceInfo;  // the device information holds kHeld (else no valid block)
    double bias;            // configured on every axis
    double angle;
    // Text as configured; "0" stands for no date and leaves the held block as it is, just like an
    // equal date.
    const char* date;
    // Expected in the controller and in the device information alike.
    TiltCalibData_tag expected;
};

TEST_F(StartupConfigTest, TheTiltCalibrationOfTheStoreIsTakenOnlyWithinItsWindows) {
    const CalibCase cases[] = {
        {"same date", true, 0.51, 1.01, "20240101", kHeld},
        {"no date", true, 0.51, 1.01, "0", kHeld},
        {"new date, bias and angle within",
         true,
         0.51,
         1.05,
         "20240202",
         {20240202, 0.51, 0.51, 0.51, 1.05, 1.05, 1.05}},
        {"new date, bias off by 12", true, 12.5, 1.0, "20240202", {20240202, 0.5, 0.5, 0.5, 1.0, 1.0, 1.0}},
        {"new date, angle within only", true, 0.5, 1.05, "20240202", {20240202, 0.5, 0.5, 0.5, 1.05, 1.05, 1.05}},
        {"new date, angle off by 0.2", true, 0.5, 1.2, "20240202", {20240202, 0.5, 0.5, 0.5, 1.0, 1.0, 1.0}},
        {"change below the smallest", true, 0.50001, 1.00001, "20240202", {20240202, 0.5, 0.5, 0.5, 1.0, 1.0, 1.0}},
        {"no valid block", false, 12.5, 1.2, "20240303", {20240303, 12.5, 12.5, 12.5, 1.2, 1.2, 1.2}},
    };
    for (const CalibCase& c : cases) {
        // The file is removed before the device information is written anew, so a calibration
        // saved by the preceding row cannot pass for the held one.
        std::filesystem::remove(root.at(devinfo::kPartitionPath));
        testkit::WriteDeviceInfo({});
        if (c.heldInDeviceInfo) {
            CDeviceInfoStore store;
            store.UpdateTiltCalibData(&kHeld);
            // The block has to be flushed before the controller is built, since the controller's
            // start is to find it in the device information.
            store.FlushInfo();
        }
        // std::to_string keeps six decimals, so the smallest change tested, 0.50001, still reaches
        // the configuration as "0.500010".
        const std::string bias = std::to_string(c.bias);
        const std::string angle = std::to_string(c.angle);
        Configure({{"BIAS_GYROX", bias},
                   {"BIAS_GYROY", bias},
                   {"BIAS_GYROZ", bias},
                   {"ANGLE_UBX", angle},
                   {"ANGLE_UBY", angle},
                   {"ANGLE_UBZ", angle},
                   {"TILTCALIB_DATE", c.date},
                   {"TEST_MODE", "0"}});
        CKorvanRTK controller(std::make_unique<FakeFactory>());
        ControllerProbe probe(controller);
        // Must come before initRtkConfig: it sets the tilt capability, which the assertion below
        // confirms before the calibration is tested.
        probe.initDeviceInfo();
        ASSERT_EQ(1, probe.hasTilt()) << "the sandbox unit has an IMU";
        probe.initRtkConfig();
        TiltCalibData_tag saved{};
        // A fresh store object reads the block back, so the check covers what was saved and not
        // just the controller's copy.
        CDeviceInfoStore().GetTiltCalibData(&saved);
        for (const TiltCalibData_tag& calib : {probe.tiltCalib(), saved}) {
            EXPECT_EQ(c.expected.date, calib.date) << c.name;
            EXPECT_DOUBLE_EQ(c.expected.gyroBiasX, calib.gyroBiasX) << c.name;
            EXPECT_DOUBLE_EQ(c.expected.gyroBiasZ, calib.gyroBiasZ) << c.name;
            EXPECT_DOUBLE_EQ(c.expected.angleX, calib.angleX) << c.name;
            EXPECT_DOUBLE_EQ(c.expected.angleZ, calib.angleZ) << c.name;
        }
    }
}

// Both limits are exclusive and the order is strict: 0, 5 and two equal bounds are refused,
// whereas 4.9 with 4.99 passes. A refused pair is dropped whole, so "1" with "5" does not keep its
// valid minimum but leaves 0.012 and 0.024.
TEST_F(StartupConfigTest, TiltBoundsAreTakenOnlyWhenBothLieBetween0And5InOrder) {
    struct BoundsCase {
        const char* min;
        const char* max;
        double minAfter;
        double maxAfter;
    };
    const BoundsCase cases[] = {
        {"0.01", "0.03", 0.01, 0.03}, {"0.03", "0.02", 0.012, 0.024}, {"0.02", "0.02", 0.012, 0.024},
        {"0", "1", 0.012, 0.024},     {"1", "5", 0.012, 0.024},       {"4.9", "4.99", 4.9, 4.99},
    };
    for (const BoundsCase& c : cases) {
        Configure({{"TILT_STDMIN", c.min}, {"TILT_STDMAX", c.max}, {"TEST_MODE", "0"}});
        CKorvanRTK controller(std::make_unique<FakeFactory>());
        ControllerProbe probe(controller);
        // Supplies the bounds 0.012 and 0.024 that remain in force when the configured pair is
        // refused.
        probe.initDeviceInfo();
        probe.initRtkConfig();
        EXPECT_DOUBLE_EQ(c.minAfter, probe.tiltStdMin()) << c.min << " " << c.max;
        EXPECT_DOUBLE_EQ(c.maxAfter, probe.tiltStdMax()) << c.min << " " << c.max;
    }
}

// ---- Mask, tilt settings, the record for the web application ----

TEST_F(StartupConfigTest, TheMaskSetsOneBitPerMaskedSystem) {
    const struct {
        std::vector<const char*> masked;
        // The full mask has bits 0, 6, 12, 18, 24 and 30 set, six apart, one for each key. GPS and
        // SBAS together give bits 0 and 30, hence 0x40000001.
        uint32_t mask;
    } cases[] = {
        {{}, 0},
        {{"MASK_GPS", "MASK_SBAS"}, 0x40000001},
        {{"MASK_GPS", "MASK_GLO", "MASK_BDS", "MASK_GAL", "MASK_QZSS", "MASK_SBAS"}, 0x41041041},
    };
    for (const auto& c : cases) {
        for (const char* key : {"MASK_GPS", "MASK_GLO", "MASK_BDS", "MASK_GAL", "MASK_QZSS", "MASK_SBAS"}) {
            // The string_view makes the search compare characters; two plain pointers would be
            // compared by address.
            const bool masked = std::ranges::find(c.masked, std::string_view(key)) != c.masked.end();
            // Unmasked systems are written as "0" explicitly, so that no mask from an earlier row
            // lingers.
            Configure({{key, masked ? "1" : "0"}});
        }
        CKorvanRTK controller(std::make_unique<FakeFactory>());
        ControllerProbe probe(controller);
        probe.hasTilt() = 0;
        probe.initRtkConfig();
        EXPECT_EQ(c.mask, probe.gnssMask()) << c.masked.size() << " masked";
    }
}

// Comparing the whole journal checks the order and the number of calls as well as their values.
// IMU module 5 adds the bubble call directly after SetImuMode; module 3 must not cause it.
TEST_F(StartupConfigTest, TheTiltSettingsGoThroughTheFactory) {
    for (const int imu : {3, 5}) {
        // The journal is shared by the fixture and both factories, so without this the second pass
        // would also see the entries of the first.
        journal->Clear();
        CKorvanRTK controller(std::make_unique<TiltStaticsFactory>(journal));
        ControllerProbe probe(controller);
        // The settings are expected even with the tilt capability off, so they do not depend on
        // it.
        probe.hasTilt() = 0;
        probe.imuModule() = imu;
        probe.gnssBoard() = 11;
        probe.initRtkConfig();
        std::vector<std::string> expected = {"tilt statics SetImuMode " + std::to_string(imu)};
        if (imu == 5) {
            expected.push_back("tilt statics SetBubbleImuMode 5");
        }
        expected.push_back("tilt statics SetGnssMode 11");
        expected.push_back("tilt statics SetRtkType 3");
        EXPECT_EQ(expected, journal->Entries());
    }
}

TEST_F(StartupConfigTest, TheDeviceRecordForTheWebApplication) {
    CKorvanRTK controller(std::make_unique<FakeFactory>());
    ControllerProbe probe(controller);
    probe.initDeviceInfo();
    // Runs after initDeviceInfo, which provides the module numbers and the identity that the
    // record is expected to carry.
    probe.initDevInfo();
    const devinfo_tag record = probe.devInfoRec();
    const testkit::SandboxIdentity unit;
    EXPECT_EQ(1U, record.model);
    EXPECT_EQ(11U, record.gnssBoard);
    EXPECT_EQ(6U, record.modemModule);
    EXPECT_EQ(4U, record.radioModule);
    EXPECT_EQ(3U, record.imuModule);
    EXPECT_STREQ("Korvan Mx77", record.product);
    // The read is bounded to 16 characters because a number that fills its field would leave no
    // room for a terminator.
    EXPECT_EQ(unit.partNumber, std::string(record.partNumber, strnlen(record.partNumber, 16)));
    EXPECT_EQ(unit.serial, std::string(record.serialNumber, strnlen(record.serialNumber, 16)));
    EXPECT_STREQ(unit.hwVersion.c_str(), record.hardwareVersion);
    EXPECT_NE('\0', record.softwareVersion[0]);
    // Index 31 must hold a terminator, so a long version text is cut and can still be read as a C
    // string.
    EXPECT_EQ('\0', record.softwareVersion[31]);
}

// ---- Hardware configuration ----

TEST(HardwareRules, BoardTypesRadioAndVoice) {
    const struct {
        int board, controllerBoard;
    } boards[] = {{1, 1}, {2, 2}, {5, 2}, {6, 2}, {8, 8}, {11, 11}, {12, 12}};
    for (const auto& c : boards) {
        // Boards 5 and 6 are treated as board 2, and the other listed numbers map to themselves.
        EXPECT_EQ(c.controllerBoard, hwrules::ControllerBoard(c.board)) << c.board;
    }
    const struct {
        int module;
        bool fitted;
    } radios[] = {{0, false}, {1, true}, {4, true}, {5, true}, {6, false}, {-1, false}};
    for (const auto& c : radios) {
        // Modules 1, 4 and 5 count as a radio; the neighbours 0 and 6 and the negative number do
        // not.
        EXPECT_EQ(c.fitted, hwrules::RadioFitted(c.module)) << c.module;
    }
    const struct {
        unsigned serial, year;
        bool voice;
    } voices[] = {{1345, 9, false}, {1346, 9, true}, {0, 9, false}, {1345, 8, true}, {0, 0, true}, {99999, 9, true}};
    for (const auto& c : voices) {
        // The limit is tested on both sides: in year 9 serial 1345 has no voice and 1346 has it.
        // In another year the serial does not matter, so 1345 with year 8 and 0 with year 0 both
        // have voice.
        EXPECT_EQ(c.voice, hwrules::VoiceFitted(c.serial, c.year)) << c.serial << " year " << c.year;
    }
}

struct UnitCase {
    const char* serial;
    const char* partNumber;
    int board, imu, radio, hasTilt, hasRadio, hasVoice;
};

// The first four rows keep the part number and change only the serial, so only the voice flag may
// differ: it is missing for KVN92601345 and present once the last digit becomes 6, the 9 becomes
// 8, or the serial is empty. The last two rows keep the serial and change the part number, which
// moves the board, the IMU and the radio.
TEST_F(StartupConfigTest, CapabilitiesFromTheDeviceInformation) {
    const UnitCase cases[] = {
        {"KVN92601345", "519-00A1175", 11, 3, 4, 1, 1, 0}, {"KVN92601346", "519-00A1175", 11, 3, 4, 1, 1, 1},
        {"KVN82601345", "519-00A1175", 11, 3, 4, 1, 1, 1}, {"", "519-00A1175", 11, 3, 4, 1, 1, 1},
        {"KVN92601345", "519-00A5263", 9, 5, 2, 1, 1, 0},  {"KVN92601345", "519-00A7266", 12, 5, 5, 1, 1, 0},
    };
    for (const UnitCase& c : cases) {
        testkit::SandboxIdentity unit;
        unit.serial = c.serial;
        unit.partNumber = c.partNumber;
        testkit::WriteDeviceInfo(unit);
        CKorvanRTK controller(std::make_unique<FakeFactory>());
        ControllerProbe probe(controller);
        probe.initDeviceInfo();
        const std::string name = std::string(c.serial) + " " + c.partNumber;
        EXPECT_EQ(c.board, probe.gnssBoard()) << name;
        EXPECT_EQ(c.imu, probe.imuModule()) << name;
        EXPECT_EQ(c.radio, probe.radioModule()) << name;
        EXPECT_EQ(c.hasTilt, probe.hasTilt()) << name;
        EXPECT_EQ(c.hasRadio, probe.hasRadio()) << name;
        EXPECT_EQ(c.hasVoice, probe.hasVoice()) << name;
        // The bounds are in place before any configuration is read, whatever the unit.
        EXPECT_DOUBLE_EQ(0.012, probe.tiltStdMin()) << name;
        EXPECT_DOUBLE_EQ(0.024, probe.tiltStdMax()) << name;
    }
}

TEST_F(StartupConfigTest, ForceVoiceSetsTheVoiceCapability) {
    testkit::SandboxIdentity unit;
    // A serial without voice is chosen on purpose: the 0 after initDeviceInfo shows that the later
    // 1 comes from the configuration and not from the unit.
    unit.serial = "KVN92601345";
    testkit::WriteDeviceInfo(unit);
    Configure({{"FORCE_VOICE", "1"}, {"VOICE_ON", "1"}});
    CKorvanRTK controller(std::make_unique<FakeFactory>());
    ControllerProbe probe(controller);
    probe.initDeviceInfo();
    EXPECT_EQ(0, probe.hasVoice());
    // Has to follow initDeviceInfo, which sets the flag from the serial and would otherwise
    // overwrite the forced value.
    probe.initRtkConfig();
    EXPECT_EQ(1, probe.hasVoice());
}

}  // namespace
