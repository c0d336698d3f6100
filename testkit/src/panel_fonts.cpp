/*
 * Renders a scalable font into a 16 x 16 bitmap font file and puts it, with links to two other
 * fonts, into the font directory under a root. The bytes of a GB2312 character go through iconv to
 * a code point, through FreeType to a one-bit glyph and from there into a 32-byte cell. The cells
 * are gathered in memory and written at the end, so a failed setup returns before the output file
 * is opened.
 */
#include "testkit/panel_fonts.h"

#include <ft2build.h>
#include <iconv.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace testkit {

namespace {

// Lead and trail byte both run from 0xA1 to 0xFE, 94 values apiece, so the font takes 94 * 94 * 32
// = 282752 bytes.
constexpr int kCells = 94;
constexpr int kCellPixels = 16;
constexpr int kCellBytes = 32;

// The Unicode code point of a GB2312 character; 0 when it is none.
char32_t Gb2312ToCodePoint(iconv_t cd, unsigned char first, unsigned char second) {
    char in[2] = {static_cast<char>(first), static_cast<char>(second)};
    char32_t out = 0;
    char* inPtr = in;
    size_t inLeft = sizeof in;
    char* outPtr = reinterpret_cast<char*>(&out);
    size_t outLeft = sizeof out;
    // Puts the descriptor back into its initial state, because one descriptor serves the whole
    // table and the call before may have failed.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    // Bytes left over in the output mean that no full UTF-32 unit was produced.
    if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1) || outLeft != 0) {
        return 0;
    }
    return out;
}

// Draws the rendered glyph into a 16 x 16 cell on a baseline two rows above
// the cell's bottom, moved up or down as far as needed to fit in the cell.
void PutGlyph(const FT_Face face, std::array<uint8_t, kCellBytes>& cell) {
    constexpr int kBaseline = 14;
    const FT_GlyphSlot slot = face->glyph;
    // A glyph reaching 12 rows above the baseline starts at row 2; one reaching 15 would start at
    // -1 and is moved to 0. The inner max keeps the upper bound from falling below 0 for a bitmap
    // taller than the cell, which std::clamp does not allow.
    const int top =
        std::clamp(kBaseline - slot->bitmap_top, 0, std::max(0, kCellPixels - static_cast<int>(slot->bitmap.rows)));
    for (unsigned row = 0; row < slot->bitmap.rows; ++row) {
        for (unsigned column = 0; column < slot->bitmap.width; ++column) {
            const unsigned char* line = slot->bitmap.buffer + static_cast<long>(row) * slot->bitmap.pitch;
            if ((line[column / 8] >> (7 - column % 8) & 1) == 0) {
                continue;
            }
            const int x = slot->bitmap_left + static_cast<int>(column);
            const int y = top + static_cast<int>(row);
            if (x >= 0 && x < kCellPixels && y >= 0 && y < kCellPixels) {
                // Two bytes make a row, the leftmost pixel in the high bit: x = 10, y = 3 sets
                // 0x20 in byte 7.
                cell[static_cast<size_t>(y * 2 + x / 8)] |= static_cast<uint8_t>(0x80 >> (x % 8));
            }
        }
    }
}

}  // namespace

bool MakeHzk16(const std::filesystem::path& out, const std::filesystem::path& fontFile) {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    if (FT_Init_FreeType(&library) != 0) {
        return false;
    }
    const iconv_t cd = iconv_open("UTF-32LE", "GB2312");
    bool ok = cd != reinterpret_cast<iconv_t>(-1) && FT_New_Face(library, fontFile.c_str(), 0, &face) == 0 &&
              FT_Set_Pixel_Sizes(face, kCellPixels, kCellPixels) == 0;
    std::vector<uint8_t> font;
    for (int first = 0; ok && first < kCells; ++first) {
        for (int second = 0; second < kCells; ++second) {
            std::array<uint8_t, kCellBytes> cell{};
            const char32_t code = Gb2312ToCodePoint(cd, static_cast<unsigned char>(0xA1 + first),
                                                    static_cast<unsigned char>(0xA1 + second));
            if (code != 0 && FT_Load_Char(face, code, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO) == 0 &&
                face->glyph->bitmap.pixel_mode == FT_PIXEL_MODE_MONO) {
                PutGlyph(face, cell);
            }
            // Blank cells are stored too, since a character is found by position alone: 0xB0A1
            // lies at (15 * 94 + 0) * 32 = 45120.
            font.insert(font.end(), cell.begin(), cell.end());
        }
    }
    if (face != nullptr) {
        FT_Done_Face(face);
    }
    FT_Done_FreeType(library);
    if (cd != reinterpret_cast<iconv_t>(-1)) {
        iconv_close(cd);
    }
    if (!ok) {
        return false;
    }
    std::ofstream file(out, std::ios::binary);
    file.write(reinterpret_cast<const char*>(font.data()), static_cast<std::streamsize>(font.size()));
    return static_cast<bool>(file);
}

void InstallPanelFonts(const SysRoot& root) {
    const std::filesystem::path dir = root.at("/data/misc/korvan/font");
    std::filesystem::create_directories(dir);
    // The directory may exist already, but the links may not: create_symlink throws then, so this
    // runs once per root.
    std::filesystem::create_symlink(kRobotoLightFont, dir / "Roboto-Light.ttf");
    std::filesystem::create_symlink(kWqyZenHeiFont, dir / "simsun.ttc");
    if (!MakeHzk16(dir / "hzk16s", kWqyZenHeiFont)) {
        throw std::runtime_error("cannot make hzk16s from " + std::string(kWqyZenHeiFont));
    }
}

}  // namespace testkit
