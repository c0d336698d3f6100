/*
 * Copies a fed image into a buffer of its own, three bytes per pixel, and frees it with the
 * object.
 */
#include "featuresim/image_mat.h"

#include <cstring>
#include <limits>

#include "fs_log.h"

namespace featuresim {

namespace {
constexpr int64_t kBytesPerPixel = 3;
}

int64_t ImageMat::LengthOf(uint32_t width, uint32_t height) {
    const int64_t length = int64_t{width} * int64_t{height} * kBytesPerPixel;
    // The sides are widened before multiplying, so 65536 x 65536 does not wrap to 0; 715827882 x 1
    // gives 2147483646 bytes and passes, one pixel more gives -1.
    if (length == 0 || length > std::numeric_limits<int32_t>::max()) {
        return -1;
    }
    return length;
}

ImageMat::ImageMat(const ImageData_t& image)
    : time_(static_cast<uint32_t>(image.time_ms)),
      height_(image.height),
      width_(image.width),
      length_(static_cast<int32_t>(LengthOf(image.width, image.height))),
      pixels_(std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(length_))) {
    std::memcpy(pixels_.get(), image.data, static_cast<size_t>(length_));
}

ImageMat::~ImageMat() {
    FS_LOGT("Featuresim: free: %d, %p", static_cast<int>(time_), static_cast<const void*>(pixels_.get()));
}

}  // namespace featuresim
