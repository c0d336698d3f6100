#pragma once

#include <cstdint>
#include <memory>

#include "devutil/phg_lib.h"

namespace featuresim {

// OpenCV's code for 8-bit, three-channel pixels: the only kind the camera
// library feeds.
inline constexpr uint32_t kPixelType8UC3 = 16;

// One camera image copied out of the caller's buffer, kept until the
// selection drops it or, as a key frame, until the camera library frees it.
class ImageMat {
public:
    // The pixel bytes of a w x h image with three bytes per pixel; -1 when
    // the size is zero or beyond what an i32 length holds.
    static int64_t LengthOf(uint32_t width, uint32_t height);

    // Copies LengthOf(width, height) bytes; the caller has checked the image.
    explicit ImageMat(const ImageData_t& image);
    ~ImageMat();
    ImageMat(const ImageMat&) = delete;
    ImageMat& operator=(const ImageMat&) = delete;

    // Both the low 32 bits of the image's GPS time (milliseconds).
    uint32_t Id() const { return time_; }
    uint32_t Time() const { return time_; }
    uint32_t Height() const { return height_; }
    uint32_t Width() const { return width_; }
    uint32_t PixelType() const { return kPixelType8UC3; }
    int32_t Length() const { return length_; }
    const uint8_t* Pixels() const { return pixels_.get(); }

private:
    uint32_t time_;
    uint32_t height_;
    uint32_t width_;
    int32_t length_;
    std::unique_ptr<uint8_t[]> pixels_;
};

}  // namespace featuresim
