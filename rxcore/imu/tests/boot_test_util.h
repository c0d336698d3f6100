#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "imu/stm32_boot.h"
#include "testkit/temp_dir.h"

namespace boot_test {

using namespace std::chrono_literals;

// Bytes that differ from block to block, so a block written twice or in the
// wrong place shows.
inline std::string Image(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 7 + i / 256 * 13 + 1) & 0xFF);
    }
    return bytes;
}

// Every answer wait short enough to wait out in a test.
inline McuBootWaits QuickWaits() {
    McuBootWaits waits;
    waits.initAnswer = 400ms;
    waits.initCmdAnswer = 400ms;
    waits.answer = 400ms;
    waits.getIdHead = 400ms;
    waits.eraseFirst = 400ms;
    waits.eraseLast = 400ms;
    waits.extEraseFirst = 400ms;
    waits.extEraseLast = 400ms;
    waits.beforeGo = 0ms;
    return waits;
}

inline McuBootVariant QuickVariant() {
    McuBootVariant variant;
    variant.waits = QuickWaits();
    return variant;
}

inline std::filesystem::path WriteImage(const testkit::TempDir& dir, const std::string& name,
                                        const std::string& bytes) {
    const std::filesystem::path path = dir / name;
    testkit::WriteFile(path, bytes);
    return path;
}

}  // namespace boot_test
