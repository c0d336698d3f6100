#pragma once

#include <cstdint>

// How a font renders glyph pixels.
enum PixelMode_t {
    PIXEL_MODE_MONO = 1,  // one bit per glyph pixel, lit pixels 0x80
    PIXEL_MODE_GRAY = 8,  // one byte per glyph pixel, its grey value
};

// A font that draws UTF-8 text into a display back buffer (one byte per
// pixel, row-major, 0 dark). Pixels outside the buffer are skipped.
class CFont {
public:
    virtual ~CFont() = default;
    // 0, or -1 when the font file cannot be used.
    virtual int Open() = 0;
    virtual void Close() = 0;
    virtual bool IsOpen() const = 0;
    // Glyph size in pixels for the next Open: 0, or -1 when the font has a
    // fixed size.
    virtual int SetSize(int width, int height) = 0;
    virtual int FontX() const = 0;
    virtual int FontY() const = 0;
    virtual void SetPixelMode(PixelMode_t mode) = 0;
    // Draws text with its top-left corner at (x, y). With invert set, the
    // characters from..to-1 (counted from 0) are drawn inverted, and
    // from -1 with to 255 first fills the whole text line with 0xff.
    // 0, or -1 when nothing could be drawn.
    virtual int DrawText(const char* text, uint8_t* buffer, int x, int y, int width, int height, bool invert, int from,
                         int to) = 0;
};
