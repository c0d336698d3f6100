/*
 * Runs a list of register reads or writes on one I2C slave in either of two ways. The std methods
 * use plain read and write calls register by register, while the ctl methods gather the whole list
 * into messages for one I2C_RDWR request. Each begins with OpenSlave, which checks the job before
 * it touches the device, and the descriptor closes on return. A false result does not mean that
 * nothing was sent: earlier registers may already have been transferred.
 */
#include "devutil/i2c_helper.h"

#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "logging/logger_helper.h"
#include "logging/sys_path.h"
#include "taskkit/unique_fd.h"

using aht::UniqueFd;

namespace {

// The write_ctl debug line shows four buffer bytes, zeros past the end.
constexpr size_t kLoggedBytes = 4;

// Checks the job, opens the device and selects the slave; an invalid
// descriptor on any failure.
int OpenSlave(const I2cParam_t& param) {
    // The transfer loops rely on this check: past it, each register has a non-null buffer, a
    // non-zero data length and an address that fits its array.
    if (!CI2cHelper::checkParams(param)) {
        return -1;
    }
    UniqueFd fd(::open(rx::SysPath(param.dev).c_str(), O_RDWR | O_CLOEXEC));
    if (!fd) {
        RTK_LOGE("open i2c<%s> error: %s", param.dev.c_str(), std::strerror(errno));
        return -1;
    }
    // I2C_SLAVE is refused for an address that a kernel driver has claimed; I2C_SLAVE_FORCE
    // selects it all the same.
    if (::ioctl(fd.get(), param.force ? I2C_SLAVE_FORCE : I2C_SLAVE, static_cast<unsigned long>(param.addr)) < 0) {
        RTK_LOGE("set i2c<%s> address<%0x> error: %s", param.dev.c_str(), param.addr, std::strerror(errno));
        return -1;
    }
    // Hands ownership to the caller. On the error returns above, the UniqueFd closes the
    // descriptor instead.
    return fd.release();
}

// A short write is a failure and is not continued, because a second call would start a new bus
// transaction rather than carry on the first.
bool FullWrite(int fd, const uint8_t* bytes, size_t length) {
    return ::write(fd, bytes, length) == static_cast<ssize_t>(length);
}

// Issues the messages as one combined transfer.
bool Transfer(int fd, std::vector<i2c_msg>& messages) {
    i2c_rdwr_ioctl_data transfer{messages.data(), static_cast<uint32_t>(messages.size())};
    // On success the ioctl returns the number of messages performed, so a count below the list
    // size is a partial transfer.
    const int performed = ::ioctl(fd, I2C_RDWR, &transfer);
    if (performed < 0) {
        RTK_LOGE("ending messages failed: %s", std::strerror(errno));
        return false;
    }
    if (static_cast<size_t>(performed) < messages.size()) {
        RTK_LOGW("only %d/%d messages were sent\n", performed, static_cast<int>(messages.size()));
        return false;
    }
    return true;
}

}  // namespace

bool CI2cHelper::checkParams(const I2cParam_t& param) {
    if (param.dev.empty()) {
        RTK_LOGE("i2c device is empty");
        return false;
    }
    // An empty list passes, and read_std and write_std then succeed without any traffic.
    for (const I2cReg_t& op : param.regs) {
        const char* problem = nullptr;
        if (op.regLen == 0) {
            problem = "i2c register address is not set";
        } else if (op.regLen > sizeof op.reg) {
            problem = "i2c register len is too long";
        } else if (op.data == nullptr) {
            problem = "i2c data buffer is null";
        } else if (op.dataLen == 0) {
            problem = "i2c read or write data len is zero";
        }
        if (problem != nullptr) {
            RTK_LOGE("%s", problem);
            return false;
        }
    }
    return true;
}

bool CI2cHelper::read_std(I2cParam_t& param) {
    const UniqueFd fd(OpenSlave(param));
    if (!fd) {
        return false;
    }
    for (I2cReg_t& op : param.regs) {
        // The address write and the data read are separate transactions with a stop between them,
        // so the slave has to keep its register pointer across the stop. read_ctl avoids this
        // need.
        if (!FullWrite(fd.get(), op.reg, op.regLen)) {
            RTK_LOGE("write register address error: %s", std::strerror(errno));
            return false;
        }
        if (::read(fd.get(), op.data, op.dataLen) != static_cast<ssize_t>(op.dataLen)) {
            RTK_LOGE("read register data error: %s", std::strerror(errno));
            return false;
        }
    }
    return true;
}

bool CI2cHelper::write_std(I2cParam_t& param) {
    const UniqueFd fd(OpenSlave(param));
    if (!fd) {
        return false;
    }
    for (const I2cReg_t& op : param.regs) {
        // Address and data have to leave in one write call, since each call is its own
        // transaction. A one-byte address with two data bytes goes out as three bytes.
        std::vector<uint8_t> bytes(op.reg, op.reg + op.regLen);
        bytes.insert(bytes.end(), op.data, op.data + op.dataLen);
        if (!FullWrite(fd.get(), bytes.data(), bytes.size())) {
            RTK_LOGE("write register address error: %s", std::strerror(errno));
            return false;
        }
    }
    return true;
}

bool CI2cHelper::read_ctl(I2cParam_t& param) {
    const UniqueFd fd(OpenSlave(param));
    if (!fd) {
        return false;
    }
    std::vector<i2c_msg> messages;
    for (I2cReg_t& op : param.regs) {
        // Two messages per register, and the order matters: the write sets the register address,
        // then the read fills op.data directly. Inside one transfer they are joined by a repeated
        // start.
        messages.push_back({param.addr, 0, static_cast<uint16_t>(op.regLen), op.reg});
        messages.push_back({param.addr, I2C_M_RD, static_cast<uint16_t>(op.dataLen), op.data});
    }
    return Transfer(fd.get(), messages);
}

bool CI2cHelper::write_ctl(I2cParam_t& param) {
    const UniqueFd fd(OpenSlave(param));
    if (!fd) {
        return false;
    }
    // The messages hold bare pointers into these buffers, so they must live until Transfer
    // returns.
    std::vector<std::vector<uint8_t>> buffers;
    buffers.reserve(param.regs.size());
    std::vector<i2c_msg> messages;
    for (const I2cReg_t& op : param.regs) {
        std::vector<uint8_t>& bytes = buffers.emplace_back(op.reg, op.reg + op.regLen);
        bytes.insert(bytes.end(), op.data, op.data + op.dataLen);
        // Taken before the padding, so the added zeros reach the log but not the bus: one address
        // byte and one data byte give length 2 in a buffer of 4.
        const auto length = static_cast<uint16_t>(bytes.size());
        bytes.resize(std::max(bytes.size(), kLoggedBytes));
        // data() is read only after the resize, which may move the bytes.
        messages.push_back({param.addr, 0, length, bytes.data()});
        RTK_LOGD("message[0]: addr=0x%02x, flag=%d, len=%d, buf=0x%02x 0x%02x 0x%02x 0x%02x", param.addr, 0, length,
                 bytes[0], bytes[1], bytes[2], bytes[3]);
    }
    return Transfer(fd.get(), messages);
}
