/*
 * Checks the CUtil functions that talk to device nodes, without touching real hardware. A SysRoot
 * must be alive during the calls: the tests write a node through root.at, then pass the plain
 * device path to CUtil, which finds the file under the sandbox. The GPIO tests first choose a
 * method through the environment and then see from the log and the value file which way a write
 * took.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "iobase/cutil.h"
#include "testkit/output_capture.h"
#include "testkit/temp_dir.h"

namespace fs = std::filesystem;
using namespace std::string_literals;
using testkit::OutputCapture;
using testkit::ReadFile;
using testkit::SysRoot;
using testkit::WriteFile;

namespace {

// 32 lines to a chip: 37 = 1 * 32 + 5.
constexpr int kGpio = 37;  // chip 1, line 5
constexpr const char* kBatteryNode = "/sys/bus/i2c/devices/0-000b/batt_capacity";

// Sets the method from the environment (unset for null) and drives one line
// under a sandbox root whose sysfs files exist and whose character device is
// a plain file (which refuses line requests). Returns what was logged.
class GpioMethodTest : public ::testing::Test {
protected:
    std::string ChooseMethodAndSet(const char* method) {
        if (method != nullptr) {
            setenv("GPIO_SET_METHOD", method, 1);
        } else {
            unsetenv("GPIO_SET_METHOD");
        }
        // Writing empty files also clears the value of an earlier call, so what WentThroughSysfs
        // finds was written by this one.
        WriteFile(root.at("/sys/class/gpio/gpio37/direction"), "");
        WriteFile(root.at("/sys/class/gpio/gpio37/value"), "");
        WriteFile(root.at("/dev/gpiochip1"), "");
        OutputCapture out(STDOUT_FILENO);
        // Has to come before the write: it reads the environment and stores the choice in the
        // global giGpioSetMethod, which outlives a single test.
        chosen = getGpioSetMethod();
        // Setting the line reports 0 even when the character device refuses the request, so the
        // failure is visible in the log alone.
        EXPECT_EQ(0, CUtil::GpioSetVal(kGpio, 1));
        return out.Take();
    }
    // The value is written together with its terminating NUL, hence two bytes. The s suffix keeps
    // that NUL in the expected string.
    bool WentThroughSysfs() const { return ReadFile(root.at("/sys/class/gpio/gpio37/value")) == "1\0"s; }

    SysRoot root;
    int chosen = -1;
};

TEST_F(GpioMethodTest, UnsetMeansSysfs) {
    const std::string log = ChooseMethodAndSet(nullptr);
    EXPECT_EQ(0, chosen);
    EXPECT_NE(std::string::npos, log.find("getGpioSetMethod. giGpioSetMethod: 0")) << log;
    EXPECT_TRUE(WentThroughSysfs());
    EXPECT_EQ(1, CUtil::GpioGetVal(kGpio));
}

TEST_F(GpioMethodTest, OneMeansTheCharacterDevice) {
    const std::string log = ChooseMethodAndSet("1");
    EXPECT_EQ(1, giGpioSetMethod);
    EXPECT_NE(std::string::npos, log.find("getGpioSetMethod. giGpioSetMethod: 1")) << log;
    EXPECT_NE(std::string::npos, log.find("Unable to line handle from ioctl")) << log;
    EXPECT_FALSE(WentThroughSysfs());
}

TEST_F(GpioMethodTest, TwoMeansSysfsAgain) {
    const std::string log = ChooseMethodAndSet("2");
    EXPECT_EQ(2, chosen);
    EXPECT_TRUE(WentThroughSysfs());
}

TEST_F(GpioMethodTest, ANonNumberKeepsSysfsAndIsLogged) {
    // The text has to be a number as a whole. The leading 1 is not picked out of it, which would
    // have chosen the character device.
    const std::string log = ChooseMethodAndSet("1x");
    EXPECT_EQ(0, chosen);
    EXPECT_NE(std::string::npos, log.find("GPIO_SET_METHOD is not a number: 1x")) << log;
    EXPECT_TRUE(WentThroughSysfs());
}

TEST(CUtilDevice, BatteryFromRemainingAndFullCapacity) {
    SysRoot root;
    const struct {
        std::string node;
        int percent;
    } cases[] = {
        {"1500:3000", 50}, {"1:3\n", 34},   {"4000:3000", 0}, {"3600:3000", 100}, {"3900:3000", 100},
        {"3000:3000", 100}, {"-30:3000", -1}, {"5:0", -1},      {"", -1},           {"87", -1},
    };
    // The share is rounded up (1 of 3 is 34) and limited to 100 as long as it is at most 130, as
    // for 3900:3000. Above that, as with 4000:3000 at 133, the reading counts as 0. A negative
    // value, a full capacity of 0 or a missing part gives -1.
    for (const auto& c : cases) {
        WriteFile(root.at(kBatteryNode), c.node);
        EXPECT_EQ(c.percent, CUtil::GetBattery(kBatteryNode)) << c.node;
    }
    fs::remove(root.at(kBatteryNode));
    EXPECT_EQ(-1, CUtil::GetBattery(kBatteryNode));
}

TEST(CUtilDevice, BatteryPercentFromItsNode) {
    SysRoot root;
    const struct {
        std::string node;
        int percent;
    } cases[] = {
        {":87", 87}, {":87\n", 87}, {"87", -1}, {":0", 0}, {":130", 100}, {":131", 0}, {":-2", -1}, {"", -1},
    };
    // The number is taken from behind the colon, so a bare 87 is an error. The limits are those of
    // GetBattery: 130 still gives 100, while 131 gives 0.
    for (const auto& c : cases) {
        WriteFile(root.at(kBatteryNode), c.node);
        EXPECT_EQ(c.percent, CUtil::GetBatPercent(kBatteryNode)) << c.node;
    }
    fs::remove(root.at(kBatteryNode));
    OutputCapture out(STDOUT_FILENO);
    EXPECT_EQ(-1, CUtil::GetBatPercent(kBatteryNode));
    const std::string log = out.Take();
    EXPECT_NE(std::string::npos, log.find("access batpersent path stat:-1")) << log;
    EXPECT_NE(std::string::npos, log.find("batpersent :-1")) << log;
}

TEST(CUtilDevice, CpuTemperatureInDegrees) {
    SysRoot root;
    const char* node = "/sys/class/thermal/thermal_zone0/temp";
    // The node holds thousandths of a degree.
    WriteFile(root.at(node), "45678\n");
    EXPECT_FLOAT_EQ(45.678F, CUtil::GetCPUTemp(node));
    WriteFile(root.at(node), "-5000");
    EXPECT_FLOAT_EQ(-5.0F, CUtil::GetCPUTemp(node));
    // An empty or missing node reads as 0.0, which a caller cannot tell from a real temperature of
    // zero.
    WriteFile(root.at(node), "");
    EXPECT_FLOAT_EQ(0.0F, CUtil::GetCPUTemp(node));
    EXPECT_FLOAT_EQ(0.0F, CUtil::GetCPUTemp("/sys/class/thermal/missing"));
}

TEST(CUtilDevice, NodeStringStopsAtNulAnd128Bytes) {
    SysRoot root;
    const char* node = "/sys/class/net/wlan0/address";
    WriteFile(root.at(node), "ab:cd\n");
    // The line end is kept, so a caller that needs the bare text has to strip it.
    EXPECT_EQ("ab:cd\n", GetNodeString(node));
    WriteFile(root.at(node), "abc\0def"s);
    EXPECT_EQ("abc", GetNodeString(node));
    WriteFile(root.at(node), std::string(200, 'x'));
    EXPECT_EQ(std::string(128, 'x'), GetNodeString(node));
    EXPECT_EQ("", GetNodeString("/sys/missing"));
    EXPECT_EQ("", GetNodeString(""));
}

}  // namespace
