#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdint>
#include <string>

#include "panelui/font.h"

// An outline font rendered with FreeType, for the languages the bitmap font
// cannot write.
class CFtFont : public CFont {
public:
    static constexpr const char* kDefaultName = "simsun.ttc";

    // The file "/data/misc/korvan/font/<name>"; an empty name means simsun.ttc.
    explicit CFtFont(const std::string& name = {}, int width = 16, int height = 16);
    ~CFtFont() override;
    CFtFont(const CFtFont&) = delete;
    CFtFont& operator=(const CFtFont&) = delete;

    int Open() override;
    void Close() override;
    bool IsOpen() const override { return face_ != nullptr; }
    int SetSize(int width, int height) override;
    int FontX() const override { return width_; }
    int FontY() const override { return height_; }
    void SetPixelMode(PixelMode_t mode) override { mode_ = mode; }
    int DrawText(const char* text, uint8_t* buffer, int x, int y, int width, int height, bool invert, int from,
                 int to) override;

private:
    // Loads and renders one character into the glyph slot; false when the
    // face has no glyph for it or FreeType fails.
    bool renderCharacter(unsigned long code);

    std::string path_;
    int width_;
    int height_;
    PixelMode_t mode_ = PIXEL_MODE_MONO;
    FT_Library library_ = nullptr;
    FT_Face face_ = nullptr;
};
