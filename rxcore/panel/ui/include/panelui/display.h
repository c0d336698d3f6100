#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "panelui/font.h"
#include "panelui/frame_buffer.h"

// The small monochrome front-panel screen: an off-screen back buffer (one
// byte per pixel, 0 dark) that text and bitmaps are drawn into, packed into
// the panel's image by Flush, and the panel's on/off switch. Without a
// framebuffer it keeps working off-screen at 128 x 96. Close before
// destruction.
class CDisplay {
public:
    // On /dev/fb<framebufferNumber>.
    explicit CDisplay(int framebufferNumber);
    CDisplay(int framebufferNumber, std::shared_ptr<CFrameBufferDev> device);
    virtual ~CDisplay();
    CDisplay(const CDisplay&) = delete;
    CDisplay& operator=(const CDisplay&) = delete;

    // (Re)opens the framebuffer, builds the buffers and the language's font:
    // 0, or -1 when the framebuffer's information or mapping fails.
    int Open(int language);
    void Close();
    // Selects the font of the language (0..18).
    void LangSet(int language);

    // Zeroes the back buffer.
    void Clear();
    // Zeroes the framebuffer (the panel goes dark; the back buffer stays).
    void Reset();
    // Packs the back buffer into the panel's image and copies it to the
    // framebuffer: 0, or -1 without an image buffer.
    int Flush();
    void DrawText(const char* text, int x, int y, bool invert, int from, int to);
    // Rows of `width` bytes (bpp 8) or of `stride` bytes, one bit per pixel,
    // most significant first (bpp 1): 0, or -1 for no bitmap or another bpp.
    int DrawBitmap(const uint8_t* bitmap, int width, int height, int x, int y, int bpp, int stride);
    // The panel controller's display-on or display-off command through sysfs.
    int LightOn(bool on);

    int SizeX() const { return _sizeX; }
    int SizeY() const { return _sizeY; }
    int FontX();
    int FontY();
    // Takes ownership; null is ignored.
    void SetFont(CFont* font);
    // The back buffer on standard output: "*" lit, blank dark.
    void Print();

private:
    void setLang(int language);
    void pack();

    std::shared_ptr<CFrameBufferDev> _device;
    const int _fbNumber;
    int _lang = -1;
    int _sizeX = 128;
    int _sizeY = 96;
    int _bits = 1;
    size_t _frameLen = 0;
    std::vector<uint8_t> _backBuffer;
    std::vector<uint8_t> _image;  // empty without a framebuffer
    std::unique_ptr<CFont> _font;
    std::mutex _mutex;
};
