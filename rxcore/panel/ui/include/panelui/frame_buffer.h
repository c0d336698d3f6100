#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "taskkit/unique_fd.h"

// What a framebuffer reports about its screen.
struct ScreenInfo {
    int width = 128;
    int height = 96;
    int bits = 1;
};

// Where pixel (x, y) of a screen `height` pixels high lies in the panel's
// packed image: bit number x * height + y, least significant bit first in
// each byte (column-major, one bit per pixel).
constexpr size_t PanelBitIndex(int x, int y, int height) {
    return static_cast<size_t>(x) * static_cast<size_t>(height) + static_cast<size_t>(y);
}

// The device behind the display: where its packed image goes.
class CFrameBufferDev {
public:
    enum class OpenResult {
        kAbsent,      // no such framebuffer: the display works off-screen
        kOpened,      // info holds the screen's geometry
        kInfoFailed,  // opened, but its screen information cannot be read
    };

    virtual ~CFrameBufferDev() = default;
    // Opens framebuffer `number` (closing an open one first).
    virtual OpenResult Open(int number, ScreenInfo& info) = 0;
    // Maps `length` bytes of the open framebuffer; false when that fails.
    virtual bool Map(size_t length) = 0;
    // Copies a packed image of the mapped length into the framebuffer.
    virtual void Write(const uint8_t* image, size_t length) = 0;
    // Zeroes the mapped framebuffer: the panel goes dark.
    virtual void Blank() = 0;
    // Unmaps and closes.
    virtual void Close() = 0;
};

// A Linux framebuffer device, /dev/fb<number>.
class CFbdevFrameBuffer : public CFrameBufferDev {
public:
    ~CFbdevFrameBuffer() override;
    OpenResult Open(int number, ScreenInfo& info) override;
    bool Map(size_t length) override;
    void Write(const uint8_t* image, size_t length) override;
    void Blank() override;
    void Close() override;

private:
    aht::UniqueFd fd_;
    uint8_t* mapped_ = nullptr;
    size_t length_ = 0;
};

// A framebuffer in memory with a fixed geometry, whose packed image can be
// read back (tests, off-target runs). Thread-safe.
class MemoryFrameBuffer : public CFrameBufferDev {
public:
    MemoryFrameBuffer(int width, int height, int bits);
    OpenResult Open(int number, ScreenInfo& info) override;
    bool Map(size_t length) override;
    void Write(const uint8_t* image, size_t length) override;
    void Blank() override;
    void Close() override;

    // The image as last written (empty before the first mapping).
    std::vector<uint8_t> Image() const;
    // Pixel (x, y) of the image in the panel's column-major bit layout.
    static bool PixelOf(const std::vector<uint8_t>& image, int height, int x, int y);

private:
    const ScreenInfo info_;
    mutable std::mutex mutex_;
    std::vector<uint8_t> image_;
};
