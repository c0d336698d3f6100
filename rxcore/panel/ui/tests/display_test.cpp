/*
 * Draws through CDisplay into a framebuffer in memory and checks the packed image, mostly after
 * unpacking it to pixels. Drawing changes a back buffer that reaches the framebuffer on Flush, so
 * tests flush before they look. The font, the sysfs switch and the device node are looked up under
 * a sandbox root. The synthetic font draws each cell's own number, so the pixels tell which cell
 * was read.
 */
#include "panelui/display.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <memory>
#include <string>

#include "iobase/cutil.h"
#include "panel_screen.h"
#include "testkit/output_capture.h"
#include "testkit/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using panel_screen::Screen;

constexpr int kWidth = 128;
constexpr int kHeight = 96;

// GB2312 codes of the characters the synthetic font tests draw.
constexpr const char* kIdeographicSpace = "\u3000";  // A1A1, cell 0
// The cell is (first byte - A1) * 94 + (second byte - A1): for B0A1, 15 * 94 + 0 = 1410.
constexpr const char* kAh = "\u554a";                // B0A1, cell 1410
constexpr const char* kA = "\u963f";                 // B0A2, cell 1411
constexpr const char* kMiddle = "\u4e2d";            // D6D0, cell 5029

// An HZK16 file whose cell k draws k in every row (16 bits, most significant
// bit leftmost), holding the first `rows` rows of 94 cells.
std::string IndexedHzk16(int rows) {
    // Each cell takes 32 bytes, high byte first: cell 1410 is 0x0582, so its 16 rows each hold 05
    // 82.
    std::string font;
    for (int cell = 0; cell < rows * 94; ++cell) {
        for (int row = 0; row < 16; ++row) {
            font += static_cast<char>(cell >> 8);
            font += static_cast<char>(cell & 0xFF);
        }
    }
    return font;
}

class DisplayTest : public ::testing::Test {
protected:
    DisplayTest() {
        fs::create_directories(fontDir);
        // 16 rows give cells 0 to 1503: 1410 and 1411 are in the file, 5029 is past its end.
        testkit::WriteFile(fontDir / "hzk16s", IndexedHzk16(16));
    }

    Screen Shown() const { return panel_screen::Unpack(framebuffer->Image(), kWidth, kHeight); }

    // Pixels of columns [x, x + width) and rows [y, y + 16) as 16-bit rows,
    // leftmost pixel in the most significant bit.
    std::array<unsigned, 16> Cell(int x, int y, int width = 16) const {
        const Screen screen = Shown();
        std::array<unsigned, 16> rows{};
        for (int row = 0; row < 16; ++row) {
            for (int column = 0; column < width; ++column) {
                // The first pixel is shifted furthest left. With a width of 8 the result fits in 8
                // bits and compares directly with a byte of an ASCII glyph.
                rows[static_cast<size_t>(row)] = rows[static_cast<size_t>(row)] << 1 | screen.At(x + column, y + row);
            }
        }
        return rows;
    }

    static std::array<unsigned, 16> Filled(unsigned row) {
        std::array<unsigned, 16> rows{};
        rows.fill(row);
        return rows;
    }

    testkit::SysRoot root;
    const fs::path fontDir = root.at("/data/misc/korvan/font");
    std::shared_ptr<MemoryFrameBuffer> framebuffer = std::make_shared<MemoryFrameBuffer>(kWidth, kHeight, 1);
    // Declared after the framebuffer because it is built from it. The pointer is shared, so tests
    // can read the image the display wrote.
    CDisplay display{0, framebuffer};
};

// A column of 96 pixels packs into 12 bytes with the top pixel in the lowest bit. Pixel (1, 0) is
// therefore byte 12 and pixel (0, 8) is byte 1, both with value 1. The 128 columns take 1536
// bytes; the other 8 stay zero.
TEST_F(DisplayTest, PixelsPackColumnMajorIntoA1544ByteImage) {
    ASSERT_EQ(0, display.Open(0));
    const uint8_t lit = 0xff;
    display.DrawBitmap(&lit, 1, 1, 1, 0, 8, 1);
    ASSERT_EQ(0, display.Flush());
    std::vector<uint8_t> image = framebuffer->Image();
    ASSERT_EQ(1544u, image.size());
    EXPECT_EQ(1, image[12]);
    image[12] = 0;
    EXPECT_EQ(std::vector<uint8_t>(1544, 0), image);

    display.Clear();
    display.DrawBitmap(&lit, 1, 1, 0, 8, 8, 1);
    display.Flush();
    image = framebuffer->Image();
    EXPECT_EQ(1, image[1]);
    EXPECT_EQ(1, std::count_if(image.begin(), image.end(), [](uint8_t byte) { return byte != 0; }));

    display.Reset();
    EXPECT_EQ(std::vector<uint8_t>(1544, 0), framebuffer->Image()) << "the panel goes dark";
    display.Flush();
    EXPECT_EQ(1, framebuffer->Image()[1]) << "the back buffer stayed";
    display.Close();
}

TEST_F(DisplayTest, BitmapFontCellsComeFromTheirOffsetAndMissingOnesAreBlank) {
    ASSERT_EQ(0, display.Open(0));
    const std::string text = std::string(kIdeographicSpace) + kAh + "A" + kA + kMiddle;
    // The highlight range counts characters, not bytes, and leaves out its end: 3 to 4 inverts
    // only the fourth one. Wide characters advance by 16 pixels and the A by 8, so the cells start
    // at 0, 16, 32, 40 and 56.
    display.DrawText(text.c_str(), 0, 16, true, 3, 4);
    display.Flush();

    EXPECT_EQ(Filled(0), Cell(0, 16));
    EXPECT_EQ(Filled(1410), Cell(16, 16));
    unsigned char glyph[16];
    CUtil::GetAsciiFontBuffer('A', glyph, 16);
    const std::array<unsigned, 16> ascii = Cell(32, 16, 8);
    for (size_t row = 0; row < 16; ++row) {
        EXPECT_EQ(glyph[row], ascii[row]) << row;
    }
    // 1411 is 0x0583, so its inverse in 16 bits is 0xFA7C; the mask drops the upper bits of the
    // int.
    EXPECT_EQ(Filled(~1411u & 0xFFFF), Cell(40, 16)) << "the highlighted character is inverted";
    EXPECT_EQ(Filled(0), Cell(56, 16)) << "cell 5029 lies past the end of the font file";
    EXPECT_EQ(Filled(0), Cell(72, 16, 56)) << "the rest of the line is dark";
    display.Close();
}

TEST_F(DisplayTest, TheWholeLineInvertsAndTextPastTheEdgeIsCut) {
    ASSERT_EQ(0, display.Open(0));
    // The A fills columns 120 to 127, and the B would start at 128, just past the edge.
    display.DrawText("AB", 120, 0, false, 0, 0);
    // The range -1 to 255 inverts the whole line up to the screen's edge, even with no text in it.
    display.DrawText("", 0, 32, true, -1, 255);
    display.Flush();
    unsigned char glyph[16];
    CUtil::GetAsciiFontBuffer('A', glyph, 16);
    const std::array<unsigned, 16> first = Cell(120, 0, 8);
    for (size_t row = 0; row < 16; ++row) {
        EXPECT_EQ(glyph[row], first[row]) << row;
    }
    const Screen screen = Shown();
    for (int y = 32; y < 48; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            ASSERT_TRUE(screen.At(x, y)) << x << "," << y;
        }
    }
    display.Close();
}

TEST_F(DisplayTest, AnOutlineFontThatCannotOpenFallsBackToTheBitmapFont) {
    testkit::OutputCapture log(STDOUT_FILENO);
    // The sandbox holds only the bitmap font. Open still returns 0, since the fallback leaves a
    // usable display.
    ASSERT_EQ(0, display.Open(2));
    EXPECT_NE(std::string::npos, log.Take().find("Open Font failed, fallback to dot font."));
    EXPECT_EQ(16, display.FontX());
    display.DrawText(kAh, 0, 0, false, 0, 0);
    display.Flush();
    EXPECT_EQ(Filled(1410), Cell(0, 0));
    display.Close();
    EXPECT_EQ(0, display.FontX());
}

TEST_F(DisplayTest, BitmapsClipAtTheEdgesAndRefuseOtherDepths) {
    ASSERT_EQ(0, display.Open(0));
    // Two rows of 12 one-bit pixels, 2 bytes a row: row 0 all set, row 1 alternating.
    const uint8_t bits[] = {0xFF, 0xF0, 0xAA, 0xA0};
    // Starting at column -4, the 12 pixels cover -4 to 7 and 8 of them remain. Row 95 is the last
    // on the screen, so only the first bitmap row shows.
    EXPECT_EQ(0, display.DrawBitmap(bits, 12, 2, -4, 95, 1, 2));
    display.Flush();
    const Screen screen = Shown();
    for (int x = 0; x < 8; ++x) {
        EXPECT_TRUE(screen.At(x, 95)) << x;
    }
    EXPECT_FALSE(screen.At(8, 95));
    EXPECT_EQ(8, std::count(screen.lit.begin(), screen.lit.end(), true)) << "row 1 fell below the screen";

    testkit::OutputCapture log(STDOUT_FILENO);
    EXPECT_EQ(-1, display.DrawBitmap(bits, 12, 2, 0, 0, 4, 2));
    EXPECT_EQ(-1, display.DrawBitmap(nullptr, 12, 2, 0, 0, 1, 2));
    const std::string logged = log.Take();
    EXPECT_NE(std::string::npos, logged.find("Invalid bpp parameter.\r\n"));
    EXPECT_NE(std::string::npos, logged.find("Invalid bitmap buffer."));
    display.Close();
}

TEST_F(DisplayTest, ThePanelSwitchesThroughItsSysfsFile) {
    const fs::path onSpi = root.at("/sys/class/graphics/fb0/on_spi");
    // The switch file must already exist: the call fails and doesn't create it.
    EXPECT_EQ(-1, display.LightOn(true));
    EXPECT_FALSE(fs::exists(onSpi));

    fs::create_directories(onSpi.parent_path());
    testkit::WriteFile(onSpi, "");
    EXPECT_EQ(0, display.LightOn(true));
    // The length of 6 takes in the terminating null, which is written along with the five
    // characters.
    EXPECT_EQ(std::string("0xaf\n", 6), testkit::ReadFile(onSpi));
    EXPECT_EQ(0, display.LightOn(false));
    EXPECT_EQ(std::string("0xae\n", 6), testkit::ReadFile(onSpi));
}

TEST_F(DisplayTest, WithoutFramebufferTheDisplayWorksOffScreenAndAPlainFileIsRefused) {
    // With no framebuffer passed in and none in the sandbox, the display falls back to 128 by 96
    // and can be drawn on, but Flush has nowhere to write.
    CDisplay offScreen(0);
    ASSERT_EQ(0, offScreen.Open(0));
    EXPECT_EQ(128, offScreen.SizeX());
    EXPECT_EQ(96, offScreen.SizeY());
    offScreen.DrawText("A", 0, 0, false, 0, 0);
    EXPECT_EQ(-1, offScreen.Flush()) << "no image buffer without a framebuffer";
    offScreen.Close();

    fs::create_directories(root.at("/dev"));
    // A regular file opens like a device but doesn't answer the framebuffer ioctl, and that is
    // what makes Open fail.
    testkit::WriteFile(root.at("/dev/fb0"), std::string(2048, '\0'));
    CDisplay plainFile(0);
    testkit::OutputCapture log(STDOUT_FILENO);
    EXPECT_EQ(-1, plainFile.Open(0));
    EXPECT_NE(std::string::npos, log.Take().find("Ioctl framebuffer failed."));
    plainFile.Close();
}

}  // namespace
