/*
 * Draws text and bitmaps into a back buffer of one byte per pixel and sends it, packed to one bit
 * per pixel, to a framebuffer device. Open comes first: it takes the screen size from the device,
 * sizes the buffers and picks a font by language. DrawText, DrawBitmap and Clear change just the
 * back buffer, and Flush makes the result visible by packing and writing it. LightOn works apart
 * from the buffers, through a sysfs file.
 */
#include "panelui/display.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "logging/logger_helper.h"
#include "logging/sys_path.h"
#include "panelui/dot_font.h"
#include "panelui/ft_font.h"

namespace {

constexpr int kMaxLanguage = 18;
constexpr int kFontPixels = 16;

enum class FontKind { kDot, kOutline };

struct LanguageFont {
    FontKind kind;
    const char* name;
};

// Chinese and English write with the bitmap font; French, Russian, Spanish
// and Turkish with Roboto; every other language with the CJK outline font.
LanguageFont FontOfLanguage(int language) {
    switch (language) {
        case 0:
        case 1:
            return {FontKind::kDot, CDotFont::kDefaultName};
        case 3:
        case 8:
        case 10:
        case 11:
            return {FontKind::kOutline, "Roboto-Light.ttf"};
        default:
            return {FontKind::kOutline, CFtFont::kDefaultName};
    }
}

std::unique_ptr<CFont> MakeFont(const LanguageFont& font) {
    if (font.kind == FontKind::kDot) {
        return std::make_unique<CDotFont>(font.name, kFontPixels, kFontPixels);
    }
    return std::make_unique<CFtFont>(font.name, kFontPixels, kFontPixels);
}

// Whole bytes of the screen's bits, cut to a multiple of 8, plus 8.
size_t FrameLength(int width, int height, int bits) {
    // The +7 rounds a partial byte up. A 128 x 64 screen at 1 bit gives 1024 bytes and so a frame
    // length of 1032.
    const size_t bytes = (static_cast<size_t>(width) * height * bits + 7) / 8;
    return bytes / 8 * 8 + 8;
}

}  // namespace

CDisplay::CDisplay(int framebufferNumber) : CDisplay(framebufferNumber, std::make_shared<CFbdevFrameBuffer>()) {}

CDisplay::CDisplay(int framebufferNumber, std::shared_ptr<CFrameBufferDev> device)
    : _device(std::move(device)), _fbNumber(framebufferNumber) {}

CDisplay::~CDisplay() = default;

int CDisplay::Open(int language) {
    std::lock_guard lock(_mutex);
    ScreenInfo info;
    switch (_device->Open(_fbNumber, info)) {
        case CFrameBufferDev::OpenResult::kInfoFailed:
            RTK_LOGE("Ioctl framebuffer failed.\n");
            _device->Close();
            return -1;
        case CFrameBufferDev::OpenResult::kOpened:
            _sizeX = info.width;
            _sizeY = info.height;
            _bits = info.bits;
            _frameLen = FrameLength(_sizeX, _sizeY, _bits);
            RTK_LOGI("CDisplay::Open. _sizeX: %d, _sizeY: %d, _bits: %d, _framelen: %d", _sizeX, _sizeY, _bits,
                     static_cast<int>(_frameLen));
            if (!_device->Map(_frameLen)) {
                RTK_LOGE("Get framebuffer failed.\n");
                _device->Close();
                return -1;
            }
            _image.assign(_frameLen, 0);
            break;
        // A missing device still counts as success. The back buffer is then sized from the width
        // and height the members already hold, and drawing works without a panel.
        case CFrameBufferDev::OpenResult::kAbsent:
            break;
    }
    _backBuffer.assign(static_cast<size_t>(_sizeX) * _sizeY, 0);
    _font.reset();
    // With _lang at -1 the setLang call below cannot mistake the language for the one already
    // loaded, so the font is built afresh on each Open.
    _lang = -1;
    setLang(language);
    return 0;
}

void CDisplay::Close() {
    std::lock_guard lock(_mutex);
    // Empty buffers are the closed state: DrawText and DrawBitmap then draw nothing, and Flush
    // returns -1.
    _backBuffer.clear();
    _image.clear();
    _device->Close();
    _font.reset();
    _lang = -1;
    _frameLen = 0;
}

void CDisplay::LangSet(int language) {
    std::lock_guard lock(_mutex);
    setLang(language);
}

// The caller must hold _mutex. A language outside 0 to 18, or the one already set, leaves the
// current font alone.
void CDisplay::setLang(int language) {
    if (language < 0 || language > kMaxLanguage || language == _lang) {
        return;
    }
    _font.reset();
    _font = MakeFont(FontOfLanguage(language));
    _font->Open();
    if (!_font->IsOpen()) {
        RTK_LOGE("Open Font failed, fallback to dot font.");
        _font = MakeFont({FontKind::kDot, CDotFont::kDefaultName});
        _font->Open();
    }
    // The language is recorded even after the fallback, so asking for it again does not retry the
    // outline font until Close or Open has reset _lang.
    _lang = language;
}

void CDisplay::Clear() {
    std::lock_guard lock(_mutex);
    std::ranges::fill(_backBuffer, 0);
}

void CDisplay::Reset() {
    std::lock_guard lock(_mutex);
    // This blanks the device memory alone. The back buffer keeps its content, and the next Flush
    // shows it again.
    _device->Blank();
}

int CDisplay::Flush() {
    std::lock_guard lock(_mutex);
    // _image gets its size only once the device has been opened and mapped, so an empty one means
    // there is nothing to write to.
    if (_image.empty()) {
        return -1;
    }
    pack();
    _device->Write(_image.data(), _image.size());
    return 0;
}

void CDisplay::pack() {
    // The loop below only sets bits, so pixels that have gone dark since the last frame must be
    // wiped here first.
    std::ranges::fill(_image, 0);
    for (int y = 0; y < _sizeY; ++y) {
        for (int x = 0; x < _sizeX; ++x) {
            // Each nonzero value counts as lit, so faint grey edges of an outline glyph show as
            // fully as 0xff.
            if (_backBuffer[static_cast<size_t>(y) * _sizeX + x] != 0) {
                const size_t bit = PanelBitIndex(x, y, _sizeY);
                // Bits count from the least significant end: bit index 13 lands in byte 1 with
                // mask 0x20.
                _image[bit / 8] |= static_cast<uint8_t>(1U << (bit % 8));
            }
        }
    }
}

void CDisplay::DrawText(const char* text, int x, int y, bool invert, int from, int to) {
    std::lock_guard lock(_mutex);
    if (_font && text != nullptr && !_backBuffer.empty()) {
        _font->DrawText(text, _backBuffer.data(), x, y, _sizeX, _sizeY, invert, from, to);
    }
}

// Copies a bitmap with its top left corner at x, y and clips what falls off the screen. Dark
// source pixels overwrite the buffer too. The stride is used for 1 bpp alone; rows of an 8 bpp
// bitmap must follow each other at width bytes.
int CDisplay::DrawBitmap(const uint8_t* bitmap, int width, int height, int x, int y, int bpp, int stride) {
    if (bitmap == nullptr) {
        RTK_LOGE("Invalid bitmap buffer.");
        return -1;
    }
    if (bpp != 1 && bpp != 8) {
        RTK_LOGE("Invalid bpp parameter.\r\n");
        return -1;
    }
    std::lock_guard lock(_mutex);
    if (_backBuffer.empty()) {
        return 0;
    }
    for (int row = 0; row < height; ++row) {
        const int screenY = y + row;
        if (screenY < 0 || screenY >= _sizeY) {
            continue;
        }
        for (int column = 0; column < width; ++column) {
            const int screenX = x + column;
            if (screenX < 0 || screenX >= _sizeX) {
                continue;
            }
            const uint8_t value =
                bpp == 8
                    ? bitmap[static_cast<size_t>(row) * width + column]
                    : ((bitmap[static_cast<size_t>(row) * stride + column / 8] >> (7 - column % 8) & 1) ? 0x80 : 0);
            _backBuffer[static_cast<size_t>(screenY) * _sizeX + screenX] = value;
        }
    }
    return 0;
}

int CDisplay::LightOn(bool on) {
    const std::string path = rx::SysPath("/sys/class/graphics/fb" + std::to_string(_fbNumber) + "/on_spi");
    // A panel without this control file is reported through access's own nonzero result, before a
    // write is tried.
    const int present = access(path.c_str(), F_OK);
    if (present != 0) {
        return present;
    }
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return fd;
    }
    char command[16];
    // The command is five characters long, such as 0xaf and a newline, so six bytes go out with
    // the zero. A failed write is only logged, and the return value comes from close.
    const int length = std::snprintf(command, sizeof command, "0x%x\n", on ? 0xaf : 0xae);
    // The panel driver takes the terminating zero byte as well.
    if (write(fd, command, static_cast<size_t>(length) + 1) < 0) {
        RTK_LOGW("display %s command not taken", on ? "on" : "off");
    }
    return close(fd);
}

int CDisplay::FontX() {
    std::lock_guard lock(_mutex);
    return _font ? _font->FontX() : 0;
}

int CDisplay::FontY() {
    std::lock_guard lock(_mutex);
    return _font ? _font->FontY() : 0;
}

// Takes ownership of the font and destroys the previous one. _lang stays as it was, so LangSet
// with the same language keeps the font given here.
void CDisplay::SetFont(CFont* font) {
    if (font == nullptr) {
        return;
    }
    std::lock_guard lock(_mutex);
    _font.reset(font);
}

void CDisplay::Print() {
    // Prints the back buffer rather than the packed image, so drawing that has not been flushed
    // yet shows up as well.
    for (int y = 0; y < _sizeY && !_backBuffer.empty(); ++y) {
        std::string line;
        for (int x = 0; x < _sizeX; ++x) {
            line += _backBuffer[static_cast<size_t>(y) * _sizeX + x] != 0 ? '*' : ' ';
        }
        std::puts(line.c_str());
    }
}
