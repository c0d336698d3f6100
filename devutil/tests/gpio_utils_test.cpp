/*
 * Checks the two ways to drive a GPIO line, the character device and sysfs, without real hardware.
 * SysRoot gives each test its own root directory, in which the test creates just the device and
 * sysfs files it needs. The results are then read from those files, the return values and the
 * captured standard output.
 */
#include "devutil/gpio_utils.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "testkit/output_capture.h"
#include "testkit/temp_dir.h"

using testkit::OutputCapture;
using testkit::ReadFile;
using testkit::SysRoot;
using testkit::WriteFile;

namespace {

using namespace std::string_literals;

TEST(GpioUtils, NumbersMapToChipAndLine) {
    const struct {
        int gpio;
        const char* chip;
        int offset;
    } cases[] = {{0, "/dev/gpiochip0", 0}, {31, "/dev/gpiochip0", 31}, {32, "/dev/gpiochip1", 0},
                 {37, "/dev/gpiochip1", 5}, {100, "/dev/gpiochip3", 4}};
    for (const auto& c : cases) {
        const CGpioUtils::ChipLine where = CGpioUtils::ChipLineOf(c.gpio);
        EXPECT_EQ(c.chip, where.chipPath) << c.gpio;
        EXPECT_EQ(c.offset, where.offset) << c.gpio;
    }
    EXPECT_EQ("/sys/class/gpio/gpio37", CGpioUtils::SysfsDirOf(37));
}

TEST(GpioUtils, CharacterDeviceOpensTheLinesChipUnderTheRoot) {
    SysRoot root;
    WriteFile(root.at("/dev/gpiochip1"), "");  // a plain file refuses the line request
    // Must start before the calls. They return 0 even when the device cannot be opened or refuses
    // the request, so the printed text is what tells the failures apart.
    OutputCapture out(STDOUT_FILENO);
    EXPECT_EQ(0, CGpioUtils::GpioSetValByApi(37, 1));
    EXPECT_EQ(0, CGpioUtils::GpioGetValByApi(37));
    // 64 belongs to gpiochip2, which was not created, so the open itself fails.
    EXPECT_EQ(0, CGpioUtils::GpioSetValByApi(64, 1));
    const std::string log = out.Take();
    EXPECT_NE(std::string::npos, log.find("Unable to line handle from ioctl : ")) << log;
    EXPECT_NE(std::string::npos, log.find("Unable to get line handle from ioctl : ")) << log;
    EXPECT_NE(std::string::npos, log.find("Unabled to open " + root.at("/dev/gpiochip2").string() +
                                          ": No such file or directory"))
        << log;
}

TEST(GpioUtils, SysfsSetWritesDirectionAndValueWithTheirNul) {
    SysRoot root;
    for (const char* file : {"/sys/class/gpio/export", "/sys/class/gpio/gpio37/direction", "/sys/class/gpio/gpio37/value"}) {
        WriteFile(root.at(file), "");  // the kernel's files exist; they are never created
    }
    // A nonzero value is written as 1.
    EXPECT_EQ(0, CGpioUtils::GpioSetValBySysfs(37, 5));
    // The s suffix keeps the trailing NUL in the expected string; a plain literal would end before
    // it and the comparison would fail.
    EXPECT_EQ("out\0"s, ReadFile(root.at("/sys/class/gpio/gpio37/direction")));
    EXPECT_EQ("1\0"s, ReadFile(root.at("/sys/class/gpio/gpio37/value")));
    EXPECT_EQ(0, CGpioUtils::GpioSetValBySysfs(37, 0));
    EXPECT_EQ("0\0"s, ReadFile(root.at("/sys/class/gpio/gpio37/value")));
    EXPECT_EQ("", ReadFile(root.at("/sys/class/gpio/export"))) << "an existing line is not exported again";
}

TEST(GpioUtils, SysfsExportsAMissingLineFirst) {
    SysRoot root;
    // The line's directory is missing and so is the export file, so there is no way to create the
    // line.
    EXPECT_EQ(-1, CGpioUtils::GpioSetValBySysfs(37, 1)) << "no export file";
    WriteFile(root.at("/sys/class/gpio/export"), "");
    // The kernel would create the directory; here it stays missing.
    EXPECT_EQ(-1, CGpioUtils::GpioSetValBySysfs(37, 1));
    // The number was written to the export file, again with its NUL, although the call as a whole
    // failed.
    EXPECT_EQ("37\0"s, ReadFile(root.at("/sys/class/gpio/export")));
    EXPECT_FALSE(std::filesystem::exists(root.at("/sys/class/gpio/gpio37/value")));
}

TEST(GpioUtils, SysfsReadTakesTheValueAndLeavesTheDirection) {
    SysRoot root;
    // The value ends in a newline here, which the read has to tolerate.
    WriteFile(root.at("/sys/class/gpio/gpio5/value"), "1\n");
    EXPECT_EQ(1, CGpioUtils::GpioGetValBySysfs(5));
    WriteFile(root.at("/sys/class/gpio/gpio5/value"), "0\n");
    EXPECT_EQ(0, CGpioUtils::GpioGetValBySysfs(5));
    // Reading must not create or write the direction file, as that could turn an output line into
    // an input.
    EXPECT_FALSE(std::filesystem::exists(root.at("/sys/class/gpio/gpio5/direction")));
    std::filesystem::create_directories(root.at("/sys/class/gpio/gpio6"));
    EXPECT_EQ(-1, CGpioUtils::GpioGetValBySysfs(6)) << "no value file";
}

}  // namespace
