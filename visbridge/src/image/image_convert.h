#pragma once

#include <opencv2/core.hpp>
#include <string>
#include <vector>

namespace vc {

// The camera library's pixel work on OpenCV: 10-bit Bayer frames to
// white-balanced, tone-mapped 8-bit colour, JPEG encoding, raw conversions
// and packing, a grey-world balance and a luminance merge. No state (each
// thread keeps one demosaicing buffer): every operation is re-entrant.
class CImageConvert {
public:
    // The JPEG four-character code "YUYV" as it lies in memory.
    static constexpr unsigned kFourccYuyv = 0x56595559;

    // `in`: one-channel 16-bit 10-bit Bayer samples (GB pattern). `out`
    // becomes 8-bit blue-green-red of the same size (written in place when it
    // already is of that size and type): edge-aware demosaicing,
    // gains from a grey-world and a white-patch estimate on a 16 x 16 sample
    // grid, then a tone curve. A channel gain that is no finite number falls
    // back (white patch to grey world, grey world to 1), and indices beyond
    // the tone table read its last entry.
    void convertAndCorrectImage(const cv::Mat& in, cv::Mat& out) const;

    void EncodedImageDataToJpg(const cv::Mat& image, int quality, std::vector<unsigned char>& jpeg) const;
    // YUYV for kFourccYuyv, 10-bit Bayer for any other code.
    void EncodedRawDataToJpg(char* data, unsigned fourcc, int width, int height, int quality,
                             std::vector<unsigned char>& jpeg) const;
    void EncodedRawYuyvToBgr(char* data, int width, int height, cv::Mat& out) const;
    // Samples / 4 to 8 bits, then bilinear demosaicing (GB pattern).
    void EncodedRawBA10ToBgr(char* data, int width, int height, cv::Mat& out) const;
    void EncodedRawDataToRaw8(char* data, int width, int height, cv::Mat& out) const;

    // MIPI CSI-2 RAW10 packing: output length / 5 groups of four 16-bit
    // samples into five bytes; nothing for an output length of 4 or less.
    void convertRawToMipiRaw(const char* samples, char* packed, int packedLength) const;
    // The packed length of a 16-bit sample buffer of `length` bytes: length /
    // 8 x 5 for a multiple of 8, else 0.
    int getMipiRawLen(int length) const;

    // Grey-world balance of a three-channel image in place; `planes` keeps
    // the scaled planes.
    void WhiteBalance(cv::Mat& image, std::vector<cv::Mat>& planes) const;

    // `out` becomes the colour image (8-bit three-channel 1920 x 1200) with
    // its luminance taken from the luminance file (a 1920 x 1200 plane of
    // 8-bit samples); channels saturate at 255. False, logged, when either
    // input is missing, short or of another size or type.
    bool MergeImages(const std::string& colourPath, const std::string& luminancePath, cv::Mat& out) const;
};

}  // namespace vc
