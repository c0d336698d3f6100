#pragma once

#include <algorithm>
#include <cstdint>

// The back buffer as the fonts see it: pixel writes that skip everything
// off the screen, the text-line fill and the inversion rules.
class CGlyphCanvas {
public:
    static constexpr uint8_t kLit = 0x80;
    static constexpr uint8_t kInverted = 0xff;

    CGlyphCanvas(uint8_t* buffer, int width, int height) : buffer_(buffer), width_(width), height_(height) {}

    void Put(int x, int y, uint8_t value) {
        if (x >= 0 && x < width_ && y >= 0 && y < height_) {
            buffer_[y * width_ + x] = value;
        }
    }
    // Rows y .. y + rows - 1 over the whole width.
    void FillLine(int y, int rows, uint8_t value) {
        for (int row = std::max(y, 0); row < std::min(y + rows, height_); ++row) {
            std::fill_n(buffer_ + row * width_, width_, value);
        }
    }

    // The whole text line is inverted: from -1 up to 255.
    static bool WholeLineInverted(bool invert, int from, int to) { return invert && from == -1 && to == 255; }
    static bool Highlighted(bool invert, int from, int to, int index) { return invert && index >= from && index < to; }
    // A glyph pixel of a bitmap font or of a monochrome rendering.
    static uint8_t MonoPixel(bool lit, bool highlighted) {
        return highlighted ? (lit ? 0 : kInverted) : (lit ? kLit : 0);
    }

private:
    uint8_t* buffer_;
    int width_;
    int height_;
};
