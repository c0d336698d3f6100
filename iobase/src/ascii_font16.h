#pragma once

#include <cstddef>

namespace font8x16 {

// The built-in 8x16 font of the dot-matrix renderer: one glyph for each
// character from 0x20 (space, all blank) to 0x7E. A glyph is 16 bytes, one
// per row from the top; the most significant bit is the leftmost pixel and a
// set bit is lit.
constexpr char kFirstChar = 0x20;
constexpr size_t kGlyphCount = 95;
constexpr size_t kGlyphRows = 16;

extern const unsigned char _asciitable16[kGlyphCount][kGlyphRows];

}  // namespace font8x16
