/*
 * Draws UTF-8 text with 16-row bitmap glyphs. DrawText converts the text to GB2312, then walks the
 * bytes: single bytes take their glyph from CUtil, and byte pairs take theirs from the font file
 * through readCell. Open must have succeeded, because without the file DrawText returns -1 even
 * for plain ASCII.
 */
#include "panelui/dot_font.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "glyph_canvas.h"
#include "iobase/cutil.h"
#include "logging/logger_helper.h"
#include "logging/sys_path.h"

namespace {

constexpr const char* kFontDir = "/data/misc/korvan/font/";
constexpr size_t kMaxConverted = 256;
constexpr uint8_t kFirstGbByte = 0xA1;

// One glyph of `columns` pixels per row, `rowBytes` bytes a row.
void DrawGlyph(CGlyphCanvas& canvas, const uint8_t* rows, int rowBytes, int columns, int x, int y, bool highlighted) {
    for (int row = 0; row < 16; ++row) {
        for (int column = 0; column < columns; ++column) {
            const uint8_t byte = rows[row * rowBytes + column / 8];
            const bool lit = (byte >> (7 - column % 8) & 1) != 0;
            canvas.Put(x + column, y + row, CGlyphCanvas::MonoPixel(lit, highlighted));
        }
    }
}

}  // namespace

CDotFont::CDotFont(const std::string& name, int width, int height)
    : path_(rx::SysPath(kFontDir + (name.empty() ? std::string(kDefaultName) : name))),
      width_(width),
      height_(height) {}

int CDotFont::Open() {
    file_ = aht::UniqueFd(open(path_.c_str(), O_RDONLY | O_CLOEXEC));
    return file_ ? 0 : -1;
}

void CDotFont::readCell(uint8_t first, uint8_t second, uint8_t* cell) const {
    // The file holds cells in GB2312 order, 94 to a row, starting at the pair A1 A1: 161 * 94 +
    // 161 = 15295 gives cell 0. The pair B0 A1 gives 16705 - 15295 = cell 1410.
    const long long offset = (first * 94LL + second - 15295) * kCellBytes;
    // A pair before the first cell, a read error or a short read at the end of the file all yield
    // a blank cell instead of leftover bytes.
    if (offset < 0 || pread(file_.get(), cell, kCellBytes, offset) != kCellBytes) {
        std::memset(cell, 0, kCellBytes);
    }
}

int CDotFont::DrawText(const char* text, uint8_t* buffer, int x, int y, int width, int height, bool invert, int from,
                       int to) {
    if (text == nullptr || !file_) {
        return -1;
    }
    char converted[kMaxConverted];
    char* in = const_cast<char*>(text);
    size_t inLeft = std::strlen(text);
    char* out = converted;
    size_t outLeft = sizeof converted;
    // Characters GB2312 lacks are dropped and still make the call report -1;
    // only a conversion that gave nothing at all failed.
    if (CUtil::Utf8ToGB2312(&in, &inLeft, &out, &outLeft) < 0 && out == converted && inLeft > 0) {
        RTK_LOGE("iconv convert failed: %s.\n", std::strerror(errno));
        return -1;
    }
    CGlyphCanvas canvas(buffer, width, height);
    // The line is filled in both cases, with 0 when it is not wholly inverted, so older text on
    // these rows disappears.
    canvas.FillLine(y, height_, CGlyphCanvas::WholeLineInverted(invert, from, to) ? CGlyphCanvas::kInverted : 0);

    const auto* bytes = reinterpret_cast<const uint8_t*>(converted);
    const size_t length = static_cast<size_t>(out - converted);
    for (size_t at = 0, index = 0; at < length; ++index) {
        // The index counts characters, not bytes, so a two-byte character moves the from and to
        // range by one.
        const bool highlighted = CGlyphCanvas::Highlighted(invert, from, to, static_cast<int>(index));
        if (bytes[at] < kFirstGbByte) {
            uint8_t rows[kRows];
            CUtil::GetAsciiFontBuffer(static_cast<char>(bytes[at]), rows, kRows);
            DrawGlyph(canvas, rows, 1, kAsciiWidth, x, y, highlighted);
            x += kAsciiWidth;
            ++at;
            continue;
        }
        uint8_t cell[kCellBytes] = {};
        if (at + 1 < length) {  // a lone lead byte at the end draws a blank cell
            readCell(bytes[at], bytes[at + 1], cell);
        }
        DrawGlyph(canvas, cell, 2, kCellWidth, x, y, highlighted);
        x += kCellWidth;
        at += 2;
    }
    return 0;
}
