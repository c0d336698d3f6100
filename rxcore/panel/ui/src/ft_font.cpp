/*
 * Draws UTF-8 text with an outline font through FreeType. Open creates the library and the face,
 * picks a Unicode charmap and sets the pixel size. DrawText converts the text to two-byte codes,
 * has renderCharacter render them one at a time into the face's glyph slot, and copies the pixels
 * to the canvas. Close releases everything and may be called repeatedly.
 */
#include "panelui/ft_font.h"

#include <cstdio>
#include <cstring>

#include "glyph_canvas.h"
#include "iobase/cutil.h"
#include "logging/logger_helper.h"
#include "logging/sys_path.h"

namespace {

constexpr const char* kFontDir = "/data/misc/korvan/font/";
constexpr size_t kMaxConverted = 256;
// Rows between the line's bottom and the glyphs' baseline.
constexpr int kBaselineLift = 3;

const char* ErrorText(FT_Error error) {
    const char* text = FT_Error_String(error);
    return text != nullptr ? text : "FreeType error";
}

// One pixel of a rendered glyph bitmap, whatever its pixel mode: 0 dark,
// 0xff for a set bit of a monochrome bitmap, else its grey value.
uint8_t BitmapPixel(const FT_Bitmap& bitmap, unsigned row, unsigned column) {
    // The cast keeps the product signed, because FreeType allows a negative pitch and an unsigned
    // row would turn it into a huge offset.
    const unsigned char* line = bitmap.buffer + static_cast<long>(row) * bitmap.pitch;
    if (bitmap.pixel_mode == FT_PIXEL_MODE_MONO) {
        return (line[column / 8] >> (7 - column % 8) & 1) != 0 ? 0xff : 0;
    }
    return line[column];
}

}  // namespace

CFtFont::CFtFont(const std::string& name, int width, int height)
    : path_(rx::SysPath(kFontDir + (name.empty() ? std::string(kDefaultName) : name))),
      width_(width),
      height_(height) {}

CFtFont::~CFtFont() { Close(); }

int CFtFont::Open() {
    Close();
    FT_Error error = FT_Init_FreeType(&library_);
    if (error != 0) {
        RTK_LOGE("Init FreeType failed: %s.\n", ErrorText(error));
        library_ = nullptr;
        return -1;
    }
    error = FT_New_Face(library_, path_.c_str(), 0, &face_);
    if (error != 0) {
        RTK_LOGE("Open font library failed: %s.\n", ErrorText(error));
        // The face was not created, so it is nulled before Close, which then frees the library
        // alone.
        face_ = nullptr;
        Close();
        return -1;
    }
    constexpr int kMicrosoftPlatform = 3;
    constexpr int kUnicodeEncoding = 1;
    for (int i = 0; i < face_->num_charmaps; ++i) {
        FT_CharMap charmap = face_->charmaps[i];
        if (charmap->platform_id == kMicrosoftPlatform && charmap->encoding_id == kUnicodeEncoding) {
            RTK_LOGI("Set microsoft unicode charmap.\n");
            // The loop runs on after a match, so with several matching charmaps the last one stays
            // selected.
            FT_Set_Charmap(face_, charmap);
        }
    }
    FT_Set_Pixel_Sizes(face_, static_cast<FT_UInt>(width_), static_cast<FT_UInt>(height_));
    return 0;
}

void CFtFont::Close() {
    // The face belongs to the library and has to go first. Nulling both pointers makes a second
    // Close harmless.
    if (face_ != nullptr) {
        FT_Done_Face(face_);
        face_ = nullptr;
    }
    if (library_ != nullptr) {
        FT_Done_FreeType(library_);
        library_ = nullptr;
    }
}

int CFtFont::SetSize(int width, int height) {
    // The numbers are only stored here; Open is what passes them to FreeType.
    width_ = width;
    height_ = height;
    return 0;
}

bool CFtFont::renderCharacter(unsigned long code) {
    const FT_UInt glyph = FT_Get_Char_Index(face_, code);
    // FreeType returns index 0 for a character the font lacks. It is treated as a failure, so no
    // placeholder box is drawn.
    if (glyph == 0) {
        return false;
    }
    const bool mono = mode_ == PIXEL_MODE_MONO;
    const FT_Int32 loadFlags = mono ? FT_LOAD_MONOCHROME | FT_LOAD_NO_AUTOHINT : FT_LOAD_DEFAULT;
    // The result stays in face_->glyph until the next load replaces it, so the caller must copy
    // the pixels before rendering another character.
    return FT_Load_Glyph(face_, glyph, loadFlags) == 0 &&
           FT_Render_Glyph(face_->glyph, mono ? FT_RENDER_MODE_MONO : FT_RENDER_MODE_NORMAL) == 0;
}

int CFtFont::DrawText(const char* text, uint8_t* buffer, int x, int y, int width, int height, bool invert, int from,
                      int to) {
    if (text == nullptr || face_ == nullptr) {
        return -1;
    }
    unsigned char ucs2[kMaxConverted];
    char* in = const_cast<char*>(text);
    size_t inLeft = std::strlen(text);
    char* out = reinterpret_cast<char*>(ucs2);
    size_t outLeft = sizeof ucs2;
    if (CUtil::Utf8ToUnicode(&in, &inLeft, &out, &outLeft) < 0) {
        perror("iconv failed.");  // drawing goes on with what was converted
    }
    CGlyphCanvas canvas(buffer, width, height);
    // Without whole-line inversion nothing is filled, and pixels outside the glyph bitmaps keep
    // what the buffer held.
    if (CGlyphCanvas::WholeLineInverted(invert, from, to)) {
        canvas.FillLine(y, height_, CGlyphCanvas::kInverted);
    }
    // Two bytes make one character, so the 256-byte buffer limits a line to 128 characters.
    const size_t characters = (sizeof ucs2 - outLeft) / 2;
    for (size_t index = 0; index < characters; ++index) {
        // The high byte comes first: 0x4E followed by 0x2D gives code 0x4E2D.
        const unsigned long code = static_cast<unsigned long>(ucs2[2 * index] << 8 | ucs2[2 * index + 1]);
        if (!renderCharacter(code)) {
            RTK_LOGE("Draw Character 0x%lx failed.\n", code);
            // A character that cannot be rendered takes no width but still uses up its index, so
            // the highlight range stays aligned with the text.
            continue;
        }
        const FT_GlyphSlot slot = face_->glyph;
        const bool highlighted = CGlyphCanvas::Highlighted(invert, from, to, static_cast<int>(index));
        const int left = x + slot->bitmap_left;
        // bitmap_top counts upwards from the baseline. With y 0, height 16 and bitmap_top 12, the
        // glyph starts at row 0 + 16 - 12 - 3 = 1.
        const int top = y + height_ - slot->bitmap_top - kBaselineLift;
        for (unsigned row = 0; row < slot->bitmap.rows; ++row) {
            for (unsigned column = 0; column < slot->bitmap.width; ++column) {
                const uint8_t grey = BitmapPixel(slot->bitmap, row, column);
                // A highlighted glyph is reduced to two levels: any ink becomes 0 and the
                // background 0xff. Grey values survive only in plain text.
                const uint8_t value = mode_ == PIXEL_MODE_MONO ? CGlyphCanvas::MonoPixel(grey != 0, highlighted)
                                      : highlighted            ? (grey != 0 ? 0 : CGlyphCanvas::kInverted)
                                                               : grey;
                canvas.Put(left + static_cast<int>(column), top + static_cast<int>(row), value);
            }
        }
        // FreeType gives the advance in 1/64 pixel, so 512 moves the pen by 8 pixels.
        x += static_cast<int>(slot->advance.x >> 6);
    }
    return 0;
}
