/*
 * Converts raw camera frames to BGR, JPEG, 8-bit and packed 10-bit data, and merges a colour image
 * with a separate luminance plane. The correction path demosaics a frame, samples it on a sparse
 * grid, derives white-balance gains from two estimates, and maps each sample through its gain and
 * a tone curve. JPEG encoding and the reading of colour files go through ImageCodecs. Between
 * calls nothing is kept except one demosaicing buffer per thread.
 */
#include "image/image_convert.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/imgproc.hpp>

#include "common/vc_log.h"
#include "image/image_codecs.h"
#include "taskkit/regular_file.h"

namespace vc {

namespace {

// ---- Raw frame correction ----

constexpr int kToneTableSize = 32768;
// Indices are capped here before the lookup, so a sample raised by its gain cannot run past the
// table.
constexpr int kLastToneIndex = kToneTableSize - 1;
constexpr int kToneCurveEnd = 1023;  // the largest 10-bit sample
constexpr int kSampleStep = 16;      // statistics read one pixel in 16 x 16
constexpr int kCandidateMinSum = 601;
// Three full 10-bit channels add up to 3 * 1023 = 3069, so a pixel at the maximum in all of them
// falls just outside the window.
constexpr int kCandidateMaxSum = 3068;
constexpr int kBlockPixels = 8;

using Gains = std::array<float, 3>;
using Estimate = std::array<double, 3>;

// The tone curve as output bytes, min(curve, 255): a 0.6 power with a sine
// boost in the darks; everything beyond 10 bits is white.
std::vector<uint8_t> BuildToneBytes() {
    std::vector<uint8_t> tone(kToneTableSize, 255);
    tone[0] = 0;
    for (int i = 1; i <= kToneCurveEnd; ++i) {
        const double t = i / static_cast<double>(kToneCurveEnd);
        double y = std::pow(t, 0.6);
        const double s = std::sin(t * 4.084070449666731);  // 1.3 pi
        // Applied only where the sine lies above the line. For sample 512, t is about 0.5 and the
        // power alone gives 168; the boost adds 0.2 * (0.89 - 0.50) and makes it 188. At sample
        // 1023 the sine is negative, so the curve ends at exactly 255.
        if (s - t > 0) {
            y = y + 0.2 * s - 0.2 * t;
        }
        tone[i] = static_cast<uint8_t>(std::min(static_cast<int>(y * 255), 255));
    }
    return tone;
}

struct Candidate {
    int32_t sum;
    int32_t row;
    int32_t column;
};

// What the sample grid shows of a demosaiced 16-bit image.
struct SampleStats {
    uint16_t maximum = 0;
    std::array<int64_t, 3> sums{};
    int64_t count = 0;
    std::vector<Candidate> candidates;  // samples in the brightness window
};

SampleStats Sample(const cv::Mat& bgr16) {
    SampleStats stats;
    for (int row = 0; row < bgr16.rows; row += kSampleStep) {
        const auto* pixels = bgr16.ptr<uint16_t>(row);
        for (int column = 0; column < bgr16.cols; column += kSampleStep) {
            const uint16_t* pixel = pixels + 3 * column;
            // Taken before the window test, so the maximum also covers pixels too bright to count
            // in the sums.
            stats.maximum = std::max({stats.maximum, pixel[0], pixel[1], pixel[2]});
            const int sum = pixel[0] + pixel[1] + pixel[2];
            if (sum > kCandidateMaxSum) {
                continue;
            }
            // Darker samples still count towards the channel averages; they are just no candidates
            // for the white patch.
            if (sum >= kCandidateMinSum) {
                stats.candidates.push_back({sum, row, column});
            }
            for (int channel = 0; channel < 3; ++channel) {
                stats.sums[channel] += pixel[channel];
            }
            ++stats.count;
        }
    }
    return stats;
}

// Scales the values so that they average 1, which keeps the balance between channels and drops the
// common factor. An infinite value turns into NaN here, which the callers detect with AllFinite.
void NormaliseByMean(Estimate& estimate) {
    const double mean = (estimate[0] + estimate[1] + estimate[2]) / 3;
    for (double& value : estimate) {
        value /= mean;
    }
}

bool AllFinite(const Estimate& estimate) {
    return std::ranges::all_of(estimate, [](double value) { return std::isfinite(value); });
}

// Gains that make the channel averages equal; 1 where no average allows it
// (a channel averaging 0).
Estimate GreyWorld(const SampleStats& stats) {
    Estimate gains{};
    std::array<int64_t, 3> averages{};
    for (int channel = 0; channel < 3; ++channel) {
        averages[channel] = stats.count > 0 ? stats.sums[channel] / stats.count : 0;
    }
    const double grey = static_cast<double>(averages[0] + averages[1] + averages[2]) / 3.0;
    for (int channel = 0; channel < 3; ++channel) {
        // Averages of 100, 200 and 300 have a grey of 200 and give 2, 1 and 0.667, which normalise
        // to about 1.636, 0.818 and 0.545. An average of 0 divides to infinity or NaN and ends in
        // the fallback of 1.
        gains[channel] = grey / static_cast<double>(averages[channel]);
    }
    NormaliseByMean(gains);
    return AllFinite(gains) ? gains : Estimate{1, 1, 1};
}

// Gains that bring the middle three quarters of the `threshold` brightest
// window samples to the maximum; the grey-world gains with fewer samples or
// where they allow no finite gain.
Estimate WhitePatch(const cv::Mat& bgr16, SampleStats& stats, int threshold, const Estimate& greyWorld) {
    if (static_cast<int64_t>(stats.candidates.size()) < threshold) {
        return greyWorld;
    }
    // Sorts in place, which is why the statistics are passed as non-const. The caller must not
    // rely on the candidates' grid order afterwards.
    std::ranges::sort(stats.candidates, std::greater{}, &Candidate::sum);
    std::array<int64_t, 3> sums{};
    // Leaves out the brightest eighth and the darkest eighth of the chosen samples. A threshold of
    // 450 reads indices 56 to 392, which is 337 samples and matches the divisor 6 * 450 / 8 = 337.
    for (int index = threshold / 8; index < 7 * threshold / 8; ++index) {
        const Candidate& candidate = stats.candidates[index];
        const uint16_t* pixel = bgr16.ptr<uint16_t>(candidate.row) + 3 * candidate.column;
        for (int channel = 0; channel < 3; ++channel) {
            sums[channel] += pixel[channel];
        }
    }
    const int divisor = 6 * threshold / 8;
    Estimate gains{};
    for (int channel = 0; channel < 3; ++channel) {
        // A threshold of 0 or 1, from a very small image, makes the divisor 0. The average of 0
        // then gives no finite gain and the grey-world gains are returned.
        const int64_t average = divisor != 0 ? sums[channel] / divisor : 0;
        gains[channel] = stats.maximum / static_cast<double>(average);
    }
    NormaliseByMean(gains);
    return AllFinite(gains) ? gains : greyWorld;
}

// One update of a fresh per-channel filter (estimate 0, variance 1e6,
// measurement noise 1, process noise 1e-4) with the mean of both estimates.
Gains FilteredGains(const Estimate& greyWorld, const Estimate& whitePatch) {
    Gains gains{};
    for (int channel = 0; channel < 3; ++channel) {
        const auto measured = static_cast<float>((greyWorld[channel] + whitePatch[channel]) * 0.5);
        // Neighbouring floats near one million are 0.0625 apart, so the added 1e-4 is lost and the
        // variance stays 1e6.
        const float variance = 1e6f + 1e-4f;
        // Comes to about 0.999999, so the result is practically the mean of both estimates: 1.2
        // and 1.4 give 1.2999987 rather than 1.3.
        const float gain = variance / (variance + 1.0f);
        gains[channel] = 0.0f + gain * (measured - 0.0f);
    }
    return gains;
}

// Per channel, the output byte of every 16-bit sample with its tone index
// rounded to nearest (ties to even), as blocks of eight pixels map it.
using ChannelTables = std::array<std::vector<uint8_t>, 3>;

// Computes each possible sample's output once per channel, so that mapping a pixel needs three
// lookups and no arithmetic on its values. The gains must be finite and not negative, because
// indices are capped only at the top. As they average about 1, none exceeds about 3, and 65535 * 3
// is far within 32 bits.
ChannelTables BuildChannelTables(const Gains& gains, const std::vector<uint8_t>& tone) {
    constexpr int kSampleValues = 65536;
    const cv::v_int32x4 last = cv::v_setall_s32(kLastToneIndex);
    const cv::v_int32x4 step = cv::v_setall_s32(4);
    // The aligned vector store below requires 16-byte alignment.
    alignas(16) int32_t indices[4];
    ChannelTables tables;
    for (int channel = 0; channel < 3; ++channel) {
        std::vector<uint8_t>& table = tables[channel];
        table.resize(kSampleValues);
        const cv::v_float32x4 gain = cv::v_setall_f32(gains[channel]);
        cv::v_int32x4 samples(0, 1, 2, 3);
        for (int sample = 0; sample < kSampleValues; sample += 4, samples += step) {
            // With a gain of 0.5, sample 5 gives 2.5 and index 2, while sample 7 gives 3.5 and
            // index 4.
            cv::v_store_aligned(indices, cv::v_min(cv::v_round(cv::v_cvt_f32(samples) * gain), last));
            for (int k = 0; k < 4; ++k) {
                table[sample + k] = tone[indices[k]];
            }
        }
    }
    return tables;
}

// One row: pixels in complete blocks of eight from the row start round
// their tone index to nearest (through the channel tables); the pixels after
// the last block truncate it.
void MapRow(const uint16_t* source, uint8_t* target, int columns, const Gains& gains, const ChannelTables& tables,
            const std::vector<uint8_t>& tone) {
    const uint8_t* blue = tables[0].data();
    const uint8_t* green = tables[1].data();
    const uint8_t* red = tables[2].data();
    // Counted in samples, not pixels: 1924 columns hold 240 blocks, so the tables serve samples 0
    // to 5759 and the last 4 pixels go through the loop below.
    const int blockEnd = columns / kBlockPixels * kBlockPixels * 3;
    for (int at = 0; at < blockEnd; at += 3) {
        target[at] = blue[source[at]];
        target[at + 1] = green[source[at + 1]];
        target[at + 2] = red[source[at + 2]];
    }
    for (int at = blockEnd; at < 3 * columns; ++at) {
        // blockEnd is a multiple of 3, so at % 3 is the channel. A product of 3.5 becomes index 3
        // here, where the tables would use 4; sending these pixels through the tables would change
        // the output.
        const auto index = static_cast<int>(static_cast<float>(source[at]) * gains[at % 3]);
        target[at] = tone[std::min(index, kLastToneIndex)];
    }
}

// ---- Luminance merge ----

constexpr int kMergeWidth = 1920;
constexpr int kMergeHeight = 1200;
constexpr size_t kLuminanceBytes = size_t{kMergeWidth} * kMergeHeight;

// The cap has to come before the conversion, since converting a float beyond the byte range is
// undefined. Fractions are cut off, and the value must not be negative.
uint8_t SaturatedByte(float value) { return static_cast<uint8_t>(std::min(value, 255.0f)); }

// Per pixel: the colour pixel scaled so that its luminance becomes the
// luminance plane's sample. Pixels with a saturated channel and black pixels
// stay as they are.
struct MergeImgMat {
    const cv::Mat& colour;
    const cv::Mat& luminance;

    // forEach may call this from several threads. Each call writes only its own pixel and reads
    // the two source images, which must stay unchanged meanwhile.
    void operator()(cv::Vec3b& pixel, const int* position) const {
        const cv::Vec3b& source = colour.at<cv::Vec3b>(position[0], position[1]);
        const uint8_t b = source[0];
        const uint8_t g = source[1];
        const uint8_t r = source[2];
        const float y = std::fma(0.299f, r, std::fma(0.587f, g, 0.114f * b));
        // Besides keeping black pixels, the test for 0 guards the division below.
        if (b == 255 || g == 255 || r == 255 || y == 0.0f) {
            pixel = source;
            return;
        }
        // For b, g, r of 50, 100, 150 the luminance y is 109.25. A plane sample of 200 gives a
        // factor of about 1.83 and the pixel 91, 183, 255, with red capped from 274.6.
        const float factor = luminance.at<uint8_t>(position[0], position[1]) / y;
        pixel = cv::Vec3b(SaturatedByte(b * factor), SaturatedByte(g * factor), SaturatedByte(r * factor));
    }
};

bool ReadLuminance(const std::string& path, cv::Mat& plane) {
    // The deleter is not called for a null stream, so a failed open needs no special handling.
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(aht::OpenRegularStream(path), std::fclose);
    if (!file) {
        VC_LOGE("open bin file error: %s", std::strerror(errno));
        return false;
    }
    plane.create(kMergeHeight, kMergeWidth, CV_8UC1);
    // The file is read as bare samples without a header, 1920 * 1200 = 2304000 bytes. The single
    // read relies on create() giving a plane without gaps between rows. A shorter file is refused;
    // bytes beyond that size are not looked at.
    const size_t read = std::fread(plane.data, 1, kLuminanceBytes, file.get());
    if (read != kLuminanceBytes) {
        VC_LOGE("Invalid length for image file %s: %d", path.c_str(), static_cast<int>(read));
        return false;
    }
    return true;
}

}  // namespace

void CImageConvert::convertAndCorrectImage(const cv::Mat& in, cv::Mat& out) const {
    // Five percent of the samples on the 16 x 16 grid: 1920 x 1200 pixels give 120 x 75 = 9000
    // samples and a threshold of 450.
    const auto threshold = static_cast<int>(static_cast<double>(in.rows) * in.cols * 0.05 * 0.0625 * 0.0625);
    const std::vector<uint8_t> tone = BuildToneBytes();
    // Frame after frame the demosaiced image has the same size: each thread
    // keeps its buffer rather than faulting in fresh pages for every frame.
    thread_local cv::Mat demosaiced;
    cv::Mat& bgr16 = demosaiced;  // the calling thread's, also in the workers below
    cv::cvtColor(in, bgr16, cv::COLOR_BayerGB2BGR_EA);

    SampleStats stats = Sample(bgr16);
    const Estimate greyWorld = GreyWorld(stats);
    // The white patch receives the grey-world gains as its fallback, so in that case both inputs
    // of the filter are the same.
    const Gains gains = FilteredGains(greyWorld, WhitePatch(bgr16, stats, threshold, greyWorld));

    out.create(in.size(), CV_8UC3);
    if (!bgr16.isContinuous() || !out.isContinuous()) {
        std::cerr << "Image buffer is not continuous!" << std::endl;
        return;
    }
    // Finished before the rows are split among threads; the workers then only read the tables, and
    // each row is written by one worker.
    const ChannelTables tables = BuildChannelTables(gains, tone);
    cv::parallel_for_(cv::Range(0, bgr16.rows), [&](const cv::Range& rows) {
        for (int row = rows.start; row < rows.end; ++row) {
            MapRow(bgr16.ptr<uint16_t>(row), out.ptr<uint8_t>(row), bgr16.cols, gains, tables, tone);
        }
    });
}

void CImageConvert::EncodedImageDataToJpg(const cv::Mat& image, int quality, std::vector<unsigned char>& jpeg) const {
    ImageCodecs::Get().EncodeJpeg(image, quality, jpeg);
}

void CImageConvert::EncodedRawDataToJpg(char* data, unsigned fourcc, int width, int height, int quality,
                                        std::vector<unsigned char>& jpeg) const {
    cv::Mat bgr;
    // Any other format code is handled as 16-bit Bayer samples.
    if (fourcc == kFourccYuyv) {
        EncodedRawYuyvToBgr(data, width, height, bgr);
    } else {
        EncodedRawBA10ToBgr(data, width, height, bgr);
    }
    EncodedImageDataToJpg(bgr, quality, jpeg);
}

void CImageConvert::EncodedRawYuyvToBgr(char* data, int width, int height, cv::Mat& out) const {
    // The Mat wraps the caller's buffer without copying, so data must hold width * height * 2
    // bytes and stay valid during the call.
    cv::cvtColor(cv::Mat(height, width, CV_8UC2, data), out, cv::COLOR_YUV2BGR_YUYV);
}

void CImageConvert::EncodedRawBA10ToBgr(char* data, int width, int height, cv::Mat& out) const {
    cv::Mat raw8;
    // Brings 10-bit samples to 8 bits: 512 becomes 128, and 1023 gives 255.75, which rounds up and
    // saturates at 255.
    cv::convertScaleAbs(cv::Mat(height, width, CV_16UC1, data), raw8, 0.25);
    cv::cvtColor(raw8, out, cv::COLOR_BayerGB2BGR);
}

void CImageConvert::EncodedRawDataToRaw8(char* data, int width, int height, cv::Mat& out) const {
    // Same scaling as in EncodedRawBA10ToBgr, but without demosaicing: the output keeps the Bayer
    // pattern in one channel.
    cv::Mat(height, width, CV_16UC1, data).convertTo(out, CV_8U, 0.25);
}

// Packs each four 16-bit samples (8 bytes) into 5 bytes. The number of groups follows from
// packedLength, so samples must hold 8 bytes for every 5 packed ones; a remainder below 5 bytes is
// left untouched.
void CImageConvert::convertRawToMipiRaw(const char* samples, char* packed, int packedLength) const {
    for (int group = 0; group < packedLength / 5; ++group) {
        uint16_t s[4];
        std::memcpy(s, samples + 8 * group, sizeof s);
        char* out = packed + 5 * group;
        for (int k = 0; k < 4; ++k) {
            out[k] = static_cast<char>(s[k] >> 2);
        }
        // The fifth byte collects the low two bits, first sample lowest. Samples 1023, 512, 3 and
        // 1 give the bytes 255, 128, 0, 0 and then 3 + 0 + 48 + 64 = 115.
        out[4] = static_cast<char>((s[0] & 3) | (s[1] & 3) << 2 | (s[2] & 3) << 4 | (s[3] & 3) << 6);
    }
}

// Takes and returns bytes: 16 bytes of samples pack into 10. A length that is not made of whole
// groups of four samples, such as 12, gives 0.
int CImageConvert::getMipiRawLen(int length) const { return length % 8 == 0 ? length / 8 * 5 : 0; }

void CImageConvert::WhiteBalance(cv::Mat& image, std::vector<cv::Mat>& planes) const {
    planes.clear();
    cv::split(image, planes);
    const double means[3] = {cv::mean(planes[0])[0], cv::mean(planes[1])[0], cv::mean(planes[2])[0]};
    const double grey = (means[0] + means[1] + means[2]) / 3;
    for (int channel = 0; channel < 3; ++channel) {
        // Channel means of 100, 120 and 140 have a grey of 120 and give the factors 1.2, 1 and
        // 0.857. The scaled planes also remain in the caller's vector.
        planes[channel] = planes[channel] * (grey / means[channel]);
    }
    cv::merge(planes, image);
}

bool CImageConvert::MergeImages(const std::string& colourPath, const std::string& luminancePath, cv::Mat& out) const {
    cv::Mat luminance;
    if (!ReadLuminance(luminancePath, luminance)) {
        return false;
    }
    const cv::Mat colour = ImageCodecs::Get().Read(colourPath);
    // This also catches a file that could not be read: an empty Mat has neither this type nor this
    // size.
    if (colour.type() != CV_8UC3 || colour.cols != kMergeWidth || colour.rows != kMergeHeight) {
        VC_LOGE("colour image %s is not an 8-bit colour image of %dx%d", colourPath.c_str(), kMergeWidth, kMergeHeight);
        return false;
    }
    // The clone gives the output its own pixels, so the merge can write them while it reads the
    // unchanged colour image.
    out = colour.clone();
    out.forEach<cv::Vec3b>(MergeImgMat{colour, luminance});
    return true;
}

}  // namespace vc
