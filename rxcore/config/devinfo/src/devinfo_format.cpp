/*
 * Computes the checksums of the system information, decides whether a record is valid, and turns
 * its text fields into strings. Loading, SetSysInfo and the check after a write all rely on
 * CheckSysValid.
 */
#include "config/devinfo_format.h"

#include <zlib.h>

#include "field_text.h"
#include "logging/logger_helper.h"

namespace devinfo {

namespace {

std::uint32_t ZlibCrc32(const void* bytes, std::size_t length) {
    return static_cast<std::uint32_t>(::crc32(0L, static_cast<const Bytef*>(bytes), static_cast<uInt>(length)));
}

}  // namespace

// Covers everything before crc, magic included, so a changed magic needs a new checksum too.
std::uint32_t SysInfoChecksum(const SysInfo_tag& info) { return ZlibCrc32(&info, offsetof(SysInfo_tag, crc)); }

// Starts at serialNo and so leaves out the bytes in front of it.
std::uint32_t SysInfoDataChecksum(const SysInfo_tag& info) {
    constexpr std::size_t kStart = offsetof(SysInfo_tag, serialNo);
    return ZlibCrc32(reinterpret_cast<const char*>(&info) + kStart, offsetof(SysInfo_tag, crc) - kStart);
}

std::string SerialText(const SysInfo_tag& info) {
    const auto serial = FieldText(info.serialNo);
    return StartsAlnum(serial) ? std::string(serial) : std::string();
}

// Gives the word "null" for unusable text, where SerialText gives an empty string.
std::string ProdNumText(const SysInfo_tag& info) {
    const auto partNo = FieldText(info.partNo);
    return StartsAlnum(partNo) ? std::string(partNo) : std::string("null");
}

bool CheckSysValid(const SysInfo_tag* info) {
    if (info == nullptr || !HasMagic(info->magic)) {
        return false;
    }
    constexpr int kCovered = offsetof(SysInfo_tag, crc);
    const std::uint32_t computed = SysInfoChecksum(*info);
    RTK_LOGD("CRC Result: 0x%x, len: %d, calc: 0x%x", info->crc, kCovered, computed);
    if (computed != info->crc) {
        RTK_LOGD("CRC Mismatch: 0x%x, len: %d, calc: 0x%x", info->crc, kCovered, computed);
        return false;
    }
    return true;
}

}  // namespace devinfo
