/*
 * Compares the lines CFtFont draws with the same lines drawn by a Python script over FreeType,
 * byte for byte. Each case links a system font into the sandbox's font directory, draws into a
 * zeroed buffer with one byte per pixel and passes the same parameters to the script. A separate
 * test covers a font that can't be opened and a character the font lacks.
 */
#include "panelui/ft_font.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testkit/output_capture.h"
#include "testkit/panel_fonts.h"
#include "testkit/run_program.h"
#include "testkit/temp_dir.h"

namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 128;
constexpr int kHeight = 40;

// One line to draw. from and to bound the inverted characters, with -1 and 255 standing for the
// whole line.
struct LineCase {
    const char* name;
    const char* font;  // Debian's file
    const char* text;
    PixelMode_t mode;
    int x;
    int y;
    bool invert = false;
    int from = 0;
    int to = 0;
};

void PrintTo(const LineCase& line, std::ostream* out) { *out << line.name; }

class FtFontLineTest : public ::testing::TestWithParam<LineCase> {
protected:
    // The same line drawn by FreeType's Python binding (data/ft_reference.py).
    std::string Reference(const LineCase& line) {
        const fs::path out = dir / "reference.bin";
        const int status = testkit::RunProgram(
            {"/usr/bin/python3", RX_PANELUI_TEST_DATA "/ft_reference.py", line.font, "16", std::to_string(line.mode),
             std::to_string(line.x), std::to_string(line.y), std::to_string(kWidth), std::to_string(kHeight),
             line.invert ? "1" : "0", std::to_string(line.from), std::to_string(line.to), line.text},
            out);
        // The script's output goes into the failure message, so an error it printed there can be
        // read in the test log.
        EXPECT_EQ(0, status) << testkit::ReadFile(out);
        return testkit::ReadFile(out);
    }

    testkit::SysRoot root;
    testkit::TempDir dir;
};

TEST_P(FtFontLineTest, DrawsTheLineAsFreeTypeDoes) {
    const LineCase& line = GetParam();
    const fs::path fontDir = root.at("/data/misc/korvan/font");
    fs::create_directories(fontDir);
    // Fonts are opened by name within the font directory, so the link gives the system's file a
    // name there.
    fs::create_symlink(line.font, fontDir / "line-font");

    CFtFont font("line-font", 16, 16);
    ASSERT_EQ(0, font.Open());
    font.SetPixelMode(line.mode);
    // Starts at zero, because pixels the line doesn't touch are compared too: 128 * 40 = 5120
    // bytes.
    std::vector<uint8_t> buffer(kWidth * kHeight);
    ASSERT_EQ(
        0, font.DrawText(line.text, buffer.data(), line.x, line.y, kWidth, kHeight, line.invert, line.from, line.to));
    const std::string reference = Reference(line);
    ASSERT_EQ(buffer.size(), reference.size());
    EXPECT_EQ(reference, std::string(buffer.begin(), buffer.end()));
    // Two blank images would also be equal, so the reference must hold at least one lit pixel.
    EXPECT_NE(std::string(buffer.size(), '\0'), reference) << "the line draws something";
}

// The positions test clipping too: x = -5 starts left of the buffer, and from x = 100 only 28
// columns remain. The range 1 to 3 inverts the second and third characters. Accented and Chinese
// texts check that UTF-8 is decoded into characters.
INSTANTIATE_TEST_SUITE_P(
    Lines, FtFontLineTest,
    ::testing::Values(LineCase{"RobotoMono", testkit::kRobotoLightFont, "Base 2W: 46.5%", PIXEL_MODE_MONO, 0, 0},
                      LineCase{"RobotoGrey", testkit::kRobotoLightFont, "Rover/NTRIP", PIXEL_MODE_GRAY, 3, 16},
                      LineCase{"RobotoWholeLineInverted", testkit::kRobotoLightFont, "Fran\u00e7ais", PIXEL_MODE_MONO,
                               0, 16, true, -1, 255},
                      LineCase{"RobotoGreyTwoCharactersInverted", testkit::kRobotoLightFont, "Espa\u00f1ol",
                               PIXEL_MODE_GRAY, -5, 30, true, 1, 3},
                      LineCase{"WqyMono", testkit::kWqyZenHeiFont, "\u57fa\u51c6\u7ad9 ABC", PIXEL_MODE_MONO, 0, 0},
                      LineCase{"WqyGreyInverted", testkit::kWqyZenHeiFont, "\u7cbe\u5ea6 fix", PIXEL_MODE_GRAY, 100, 8,
                               true, -1, 255}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FtFontTest, AMissingFileOrCharacterIsLoggedAndSkipped) {
    testkit::SysRoot root;
    testkit::OutputCapture log(STDOUT_FILENO);
    CFtFont missing;
    // The sandbox has no font directory yet, so Open fails; drawing with the unopened font then
    // returns -1.
    EXPECT_EQ(-1, missing.Open());
    EXPECT_FALSE(missing.IsOpen());
    std::vector<uint8_t> buffer(kWidth * kHeight);
    EXPECT_EQ(-1, missing.DrawText("A", buffer.data(), 0, 0, kWidth, kHeight, false, 0, 0));
    EXPECT_NE(std::string::npos, log.Take().find("Open font library failed"));

    const fs::path fontDir = root.at("/data/misc/korvan/font");
    fs::create_directories(fontDir);
    fs::create_symlink(testkit::kRobotoLightFont, fontDir / "Roboto-Light.ttf");
    CFtFont roboto("Roboto-Light.ttf");
    ASSERT_EQ(0, roboto.Open());
    testkit::OutputCapture drawLog(STDOUT_FILENO);
    // A character the font lacks doesn't fail the line: its code is logged and the call returns 0.
    EXPECT_EQ(0, roboto.DrawText("\u4e2d", buffer.data(), 0, 0, kWidth, kHeight, false, 0, 0));
    EXPECT_NE(std::string::npos, drawLog.Take().find("Draw Character 0x4e2d failed."));
    // The buffer also went through the refused draw above, so this shows that neither call left a
    // pixel.
    EXPECT_EQ(std::vector<uint8_t>(buffer.size(), 0), buffer);
}

}  // namespace
