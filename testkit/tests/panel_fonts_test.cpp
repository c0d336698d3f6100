/*
 * Checks the 16x16 bitmap font that the installer draws from an outline font, by cutting single
 * cells out of the file and counting lit pixels. The checks are loose thresholds, so they hold for
 * differences in drawing but not for a blank or misplaced cell.
 */
#include "testkit/panel_fonts.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The 32 bytes of GB2312 code first/second.
std::string CellOf(const std::string& font, int first, int second) {
    // For 0xD6, 0xD0 the cell number is 53 * 94 + 47 = 5029, so the cell starts at byte 160928.
    return font.substr(static_cast<size_t>(((first - 0xA1) * 94 + (second - 0xA1)) * 32), 32);
}

int LitPixels(const std::string& cell) {
    int lit = 0;
    for (char byte : cell) {
        // Without the cast a signed char of 0x80 would widen to a negative int and count 25 bits,
        // not 1.
        lit += __builtin_popcount(static_cast<unsigned char>(byte));
    }
    return lit;
}

TEST(PanelFontsTest, Hzk16HoldsEveryGb2312CellDrawnFromTheFont) {
    testkit::SysRoot root;
    testkit::InstallPanelFonts(root);
    const std::string font = testkit::ReadFile(root.at("/data/misc/korvan/font/hzk16s"));
    ASSERT_EQ(94u * 94u * 32u, font.size());
    EXPECT_EQ(0, LitPixels(CellOf(font, 0xA1, 0xA1))) << "the ideographic space";
    EXPECT_EQ(0, LitPixels(CellOf(font, 0xAA, 0xA1))) << "a code that is no character";
    // "中": one vertical stroke through the middle of the cell.
    const std::string middle = CellOf(font, 0xD6, 0xD0);
    EXPECT_GT(LitPixels(middle), 20);
    int strokeRows = 0;
    for (int row = 0; row < 16; ++row) {
        const unsigned bits = static_cast<unsigned char>(middle[static_cast<size_t>(row * 2)]) << 8 |
                              static_cast<unsigned char>(middle[static_cast<size_t>(row * 2 + 1)]);
        // Bit 15 is column 0, so columns 7 to 9 are bits 8 to 6.
        strokeRows += (bits & 0x01C0) != 0;  // columns 7..9
    }
    EXPECT_GE(strokeRows, 12);
    EXPECT_TRUE(std::filesystem::exists(root.at("/data/misc/korvan/font/simsun.ttc")));
    EXPECT_TRUE(std::filesystem::exists(root.at("/data/misc/korvan/font/Roboto-Light.ttf")));
}

TEST(PanelFontsTest, AFontThatCannotBeReadMakesNothing) {
    testkit::TempDir dir;
    EXPECT_FALSE(testkit::MakeHzk16(dir / "hzk16s", dir / "missing.ttf"));
}

}  // namespace
