/*
 * Exercises the I2C helper's parameter check and its four transfer functions without real I2C
 * hardware, judging them by return value and by what they print to standard output. One table
 * pairs jobs with the verdict and log line expected of them. The second test sends each transfer
 * through three jobs that fail at successive stages: the check, the open and the address
 * selection. Small factories build a valid job, so a case spells out just the field it changes.
 */
#include "devutil/i2c_helper.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "testkit/output_capture.h"
#include "testkit/temp_dir.h"

using testkit::OutputCapture;
using testkit::SysRoot;
using testkit::WriteFile;

namespace {

uint8_t g_buffer[4];

I2cReg_t GoodOp() { return I2cReg_t{{0x12, 0x34}, 2, 2, g_buffer, 0}; }

I2cParam_t Job(std::vector<I2cReg_t> regs, const char* dev = "/dev/i2c-1") {
    return I2cParam_t{dev, 0x50, 0, std::move(regs)};
}

TEST(I2cHelper, CheckParamsRefusesEachFaultWithItsLine) {
    // Applies the change to a fresh valid operation, so a faulty case differs from a passing one
    // in a single field.
    auto op = [](auto change) {
        I2cReg_t reg = GoodOp();
        change(reg);
        return reg;
    };
    const struct {
        I2cParam_t job;
        bool ok;
        const char* line;
    } cases[] = {
        {Job({GoodOp()}, ""), false, "i2c device is empty"},
        {Job({}), true, nullptr},
        {Job({GoodOp(), GoodOp()}), true, nullptr},
        {Job({GoodOp(), op([](I2cReg_t& r) { r.regLen = 0; })}), false, "i2c register address is not set"},
        {Job({op([](I2cReg_t& r) { r.regLen = 3; })}), false, "i2c register len is too long"},
        {Job({op([](I2cReg_t& r) { r.data = nullptr; })}), false, "i2c data buffer is null"},
        {Job({op([](I2cReg_t& r) { r.dataLen = 0; })}), false, "i2c read or write data len is zero"},
    };
    for (const auto& c : cases) {
        OutputCapture out(STDOUT_FILENO);
        EXPECT_EQ(c.ok, CI2cHelper::checkParams(c.job));
        const std::string log = out.Take();
        // A refused job must print its message as a complete line end, right after the prefix's
        // closing bracket; an accepted job must print nothing at all.
        if (c.line != nullptr) {
            EXPECT_NE(std::string::npos, log.find(std::string("] ") + c.line + "\n")) << log;
        } else {
            EXPECT_EQ("", log);
        }
    }
}

using Transfer = bool (*)(I2cParam_t&);
constexpr Transfer kTransfers[] = {&CI2cHelper::read_std, &CI2cHelper::write_std, &CI2cHelper::read_ctl,
                                   &CI2cHelper::write_ctl};

TEST(I2cHelper, EveryTransferChecksOpensAndSelectsTheSlaveFirst) {
    SysRoot root;
    WriteFile(root.at("/dev/i2c-1"), "");  // a plain file refuses the slave address
    for (Transfer transfer : kTransfers) {
        OutputCapture out(STDOUT_FILENO);
        I2cParam_t refused = Job({GoodOp()}, "");
        EXPECT_FALSE(transfer(refused));
        // An empty operation list passes the check, so this job gets as far as the open and fails
        // there.
        I2cParam_t missing = Job({}, "/dev/i2c-9");
        EXPECT_FALSE(transfer(missing));
        I2cParam_t plainFile = Job({});
        EXPECT_FALSE(transfer(plainFile));
        const std::string log = out.Take();
        EXPECT_NE(std::string::npos, log.find("] i2c device is empty\n")) << log;
        EXPECT_NE(std::string::npos, log.find("] open i2c</dev/i2c-9> error: No such file or directory\n")) << log;
        // The address is printed in hexadecimal without a prefix: 0x50 appears as 50.
        EXPECT_NE(std::string::npos, log.find("] set i2c</dev/i2c-1> address<50> error: ")) << log;
        EXPECT_EQ(std::string::npos, log.find("register")) << "no operation was tried: " << log;
    }
}

}  // namespace
