#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One register operation of an I2C job.
struct I2cReg_t {
    uint8_t reg[2];    // register address bytes, sent in this order (regLen of them)
    uint32_t regLen;   // 1 or 2
    uint32_t dataLen;  // bytes to read into or write from data
    uint8_t* data;     // filled by reads, sent by writes
    uint64_t userData; // not used by the helper
};

// One I2C job: a bus device, a slave and its register operations.
struct I2cParam_t {
    std::string dev;  // bus device file, e.g. "/dev/i2c-1" (a system path)
    uint8_t addr;     // slave address
    uint8_t force;    // non-zero: take the address even if a kernel driver holds it
    std::vector<I2cReg_t> regs;
};

// Register reads and writes on an I2C bus device, in two styles: plain
// read/write calls (_std) or one combined I2C_RDWR transfer (_ctl). Every
// transfer checks the job, opens the device and selects the slave first, and
// closes the device on every path. Failures are logged on "RTK_LOG" and give
// false; nothing is retried.
class CI2cHelper {
public:
    CI2cHelper() = delete;

    // A device path is required; every operation needs a register length
    // of 1 or 2, a data buffer and a data length. A job without operations
    // passes.
    static bool checkParams(const I2cParam_t& param);

    // Per operation: write the register address, then read the data.
    static bool read_std(I2cParam_t& param);
    // Per operation: register address and data in one write.
    static bool write_std(I2cParam_t& param);
    // All operations as one transfer of (address write, data read) pairs.
    static bool read_ctl(I2cParam_t& param);
    // All operations as one transfer of write messages.
    static bool write_ctl(I2cParam_t& param);
};
