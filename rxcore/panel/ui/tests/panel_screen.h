/*
 * Turns a packed frame buffer image into a grid of pixels and compares it, byte for byte, with a
 * stored picture. Unpack yields a Screen, Band can cut rows out of it, and MatchesGolden encodes
 * it with ToPbm before storing or comparing it. ToText draws the same pixels for the message of a
 * failed comparison.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "panelui/frame_buffer.h"
#include "testkit/temp_dir.h"

// The panel's packed image as pixels, and golden screens kept as PBM files
// (P4) in the golden folder so they can be looked at. RX_UPDATE_GOLDEN=1
// writes the screens a run produces instead of comparing them.
namespace panel_screen {

struct Screen {
    int width = 0;
    int height = 0;
    std::vector<bool> lit;  // row-major

    // Unchecked: x must be below width and y below height. An x equal to width reads the first
    // pixel of the next row.
    bool At(int x, int y) const { return lit[static_cast<size_t>(y * width + x)]; }
};

inline Screen Unpack(const std::vector<uint8_t>& image, int width, int height) {
    Screen screen{width, height, std::vector<bool>(static_cast<size_t>(width * height))};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            screen.lit[static_cast<size_t>(y * width + x)] = MemoryFrameBuffer::PixelOf(image, height, x, y);
        }
    }
    return screen;
}

// Rows y .. y + rows - 1 of a screen.
inline Screen Band(const Screen& screen, int y, int rows) {
    Screen band{screen.width, rows, {}};
    // Nothing clamps the range, so y + rows must not exceed the height. With width 128, y 8 and
    // rows 8 this copies entries 1024 up to, not including, 2048.
    band.lit.assign(screen.lit.begin() + y * screen.width, screen.lit.begin() + (y + rows) * screen.width);
    return band;
}

inline std::string ToPbm(const Screen& screen) {
    std::string pbm = "P4\n" + std::to_string(screen.width) + " " + std::to_string(screen.height) + "\n";
    // P4 starts each row on a new byte, so a width of 10 takes 2 bytes.
    const int rowBytes = (screen.width + 7) / 8;
    for (int y = 0; y < screen.height; ++y) {
        std::string row(static_cast<size_t>(rowBytes), '\0');
        for (int x = 0; x < screen.width; ++x) {
            if (screen.At(x, y)) {
                // The leftmost pixel is the highest bit: x = 9 sets 0x40 in byte 1.
                row[static_cast<size_t>(x / 8)] =
                    static_cast<char>(row[static_cast<size_t>(x / 8)] | (0x80 >> (x % 8)));
            }
        }
        pbm += row;
    }
    return pbm;
}

// '#' lit, '.' dark: for failure messages.
inline std::string ToText(const Screen& screen) {
    std::string text;
    for (int y = 0; y < screen.height; ++y) {
        for (int x = 0; x < screen.width; ++x) {
            text += screen.At(x, y) ? '#' : '.';
        }
        text += '\n';
    }
    return text;
}

inline ::testing::AssertionResult MatchesGolden(const Screen& screen, const std::string& name) {
    const std::filesystem::path golden = std::filesystem::path(RX_PANELUI_GOLDEN_DIR) / (name + ".pbm");
    const std::string pbm = ToPbm(screen);
    const char* update = std::getenv("RX_UPDATE_GOLDEN");
    // Tested before the file's existence, so an update run can create a golden screen that is not
    // there yet.
    if (update != nullptr && std::string(update) == "1") {
        testkit::WriteFile(golden, pbm);
        return ::testing::AssertionSuccess();
    }
    if (!std::filesystem::exists(golden)) {
        return ::testing::AssertionFailure() << "no golden screen " << golden << ":\n" << ToText(screen);
    }
    // The PBM header is part of the comparison, so a screen of another size differs too.
    if (testkit::ReadFile(golden) != pbm) {
        return ::testing::AssertionFailure() << "screen differs from " << golden << ":\n" << ToText(screen);
    }
    return ::testing::AssertionSuccess();
}

}  // namespace panel_screen
