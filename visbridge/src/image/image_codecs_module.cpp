// OpenCV's image codecs behind two plain entry points, in a module of their
// own that the camera library loads when it first encodes or reads an image.
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

extern "C" bool vc_codecs_encode_jpeg(const cv::Mat& image, int quality, std::vector<unsigned char>& jpeg) {
    return cv::imencode(".jpg", image, jpeg, {cv::IMWRITE_JPEG_QUALITY, quality});
}

extern "C" void vc_codecs_read(const std::string& path, cv::Mat& image) {
    image = cv::imread(path, cv::IMREAD_UNCHANGED);
}
