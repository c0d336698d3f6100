/*
 * Two framebuffer devices behind one interface: one maps a Linux fbdev node, the other keeps the
 * image in memory. The order is Open for the screen data, Map for the memory, then Write or Blank,
 * and Close at the end.
 */
#include "panelui/frame_buffer.h"

#include <fcntl.h>
#include <linux/fb.h>
#include <sys/ioctl.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "logging/sys_path.h"

CFbdevFrameBuffer::~CFbdevFrameBuffer() { Close(); }

CFrameBufferDev::OpenResult CFbdevFrameBuffer::Open(int number, ScreenInfo& info) {
    // Reopening must drop the old mapping first, or the later Map would overwrite the pointer
    // needed to unmap it.
    Close();
    const std::string path = rx::SysPath("/dev/fb" + std::to_string(number));
    fd_ = aht::UniqueFd(open(path.c_str(), O_RDWR | O_CLOEXEC));
    if (!fd_) {
        return OpenResult::kAbsent;
    }
    fb_fix_screeninfo fixed{};
    fb_var_screeninfo variable{};
    if (ioctl(fd_.get(), FBIOGET_FSCREENINFO, &fixed) < 0 || ioctl(fd_.get(), FBIOGET_VSCREENINFO, &variable) < 0) {
        // The descriptor stays open on this path, and the caller or the destructor releases it
        // through Close.
        return OpenResult::kInfoFailed;
    }
    info.width = static_cast<int>(variable.xres);
    info.height = static_cast<int>(variable.yres);
    info.bits = static_cast<int>(variable.bits_per_pixel);
    return OpenResult::kOpened;
}

bool CFbdevFrameBuffer::Map(size_t length) {
    // MAP_SHARED is what carries writes through to the device; a private mapping would keep them
    // in this process.
    void* memory = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_.get(), 0);
    if (memory == MAP_FAILED) {
        return false;
    }
    mapped_ = static_cast<uint8_t*>(memory);
    length_ = length;
    return true;
}

void CFbdevFrameBuffer::Write(const uint8_t* image, size_t length) {
    if (mapped_ != nullptr) {
        // Until Map has succeeded writes are ignored, and a longer image is cut to the mapped
        // length.
        std::memcpy(mapped_, image, std::min(length, length_));
    }
}

void CFbdevFrameBuffer::Blank() {
    if (mapped_ != nullptr) {
        std::memset(mapped_, 0, length_);
    }
}

void CFbdevFrameBuffer::Close() {
    if (mapped_ != nullptr) {
        // munmap needs the length that was mapped, so length_ is cleared only afterwards.
        munmap(mapped_, length_);
        mapped_ = nullptr;
        length_ = 0;
    }
    fd_.Close();
}

MemoryFrameBuffer::MemoryFrameBuffer(int width, int height, int bits) : info_{width, height, bits} {}

CFrameBufferDev::OpenResult MemoryFrameBuffer::Open(int /*number*/, ScreenInfo& info) {
    info = info_;
    return OpenResult::kOpened;
}

bool MemoryFrameBuffer::Map(size_t length) {
    std::lock_guard lock(mutex_);
    image_.assign(length, 0);
    return true;
}

void MemoryFrameBuffer::Write(const uint8_t* image, size_t length) {
    std::lock_guard lock(mutex_);
    std::copy_n(image, std::min(length, image_.size()), image_.begin());
}

void MemoryFrameBuffer::Blank() {
    std::lock_guard lock(mutex_);
    std::ranges::fill(image_, 0);
}

// Like a panel, the memory keeps showing what it was last given.
void MemoryFrameBuffer::Close() {}

std::vector<uint8_t> MemoryFrameBuffer::Image() const {
    std::lock_guard lock(mutex_);
    return image_;
}

bool MemoryFrameBuffer::PixelOf(const std::vector<uint8_t>& image, int height, int x, int y) {
    const size_t bit = PanelBitIndex(x, y, height);
    // A pixel whose byte lies past the end of the image reads as dark.
    return bit / 8 < image.size() && (image[bit / 8] >> (bit % 8) & 1) != 0;
}
