#pragma once

#include <cstdint>
#include <string>

#include "panelui/font.h"
#include "taskkit/unique_fd.h"

// The 16 x 16 bitmap font for GB2312 text (an HZK16 file: 32 bytes per
// character in row/cell order from 0xA1A1, two bytes per row, leftmost pixel
// in the most significant bit), with the built-in 8 x 16 ASCII font for
// bytes below 0xA1.
class CDotFont : public CFont {
public:
    static constexpr const char* kDefaultName = "hzk16s";

    // The file "/data/misc/korvan/font/<name>"; an empty name means hzk16s.
    explicit CDotFont(const std::string& name = {}, int width = 16, int height = 16);

    int Open() override;
    void Close() override { file_.Close(); }
    bool IsOpen() const override { return static_cast<bool>(file_); }
    int SetSize(int /*width*/, int /*height*/) override { return -1; }
    int FontX() const override { return width_; }
    int FontY() const override { return height_; }
    // A bitmap font has one pixel mode only.
    void SetPixelMode(PixelMode_t /*mode*/) override {}
    int DrawText(const char* text, uint8_t* buffer, int x, int y, int width, int height, bool invert, int from,
                 int to) override;

private:
    static constexpr int kCellBytes = 32;
    static constexpr int kAsciiWidth = 8;
    static constexpr int kCellWidth = 16;
    static constexpr int kRows = 16;

    // The 32 bytes of a GB2312 character; all zero (a blank cell) when the
    // character lies outside the file.
    void readCell(uint8_t first, uint8_t second, uint8_t* cell) const;

    std::string path_;
    int width_;
    int height_;
    aht::UniqueFd file_;
};
