#pragma once

#include <opencv2/core/mat.hpp>
#include <string>
#include <vector>

namespace vc {

// OpenCV's image codecs, loaded on first use from the module beside the
// camera library. Linked directly they bring GDAL and a hundred-odd more
// libraries into every process that links the camera library, and most of
// those processes never encode an image.
class ImageCodecs {
public:
    // The codecs, loaded once; a missing module is logged and every call
    // then fails.
    static const ImageCodecs& Get();

    // False when the image could not be encoded (or the codecs are missing).
    bool EncodeJpeg(const cv::Mat& image, int quality, std::vector<unsigned char>& jpeg) const;
    // The image as stored (IMREAD_UNCHANGED); empty when it cannot be read.
    cv::Mat Read(const std::string& path) const;

private:
    using EncodeJpegFn = bool (*)(const cv::Mat&, int, std::vector<unsigned char>&);
    using ReadFn = void (*)(const std::string&, cv::Mat&);

    ImageCodecs();

    EncodeJpegFn encodeJpeg_ = nullptr;
    ReadFn read_ = nullptr;
};

}  // namespace vc
