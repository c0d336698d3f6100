#include "config/devinfo_format.h"

#include <zlib.h>

#include "logging/logger_helper.h"

namespace devinfo {

std::uint32_t SysInfoChecksum(const SysInfo_tag& info) {
    return static_cast<std::uint32_t>(
        ::crc32(0L, reinterpret_cast<const Bytef*>(&info), static_cast<uInt>(offsetof(SysInfo_tag, crc))));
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
