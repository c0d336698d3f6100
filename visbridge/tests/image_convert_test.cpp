/*
 * Checks the image conversions on small synthetic images whose results can be worked out by hand.
 * Most correction tests build a 10-bit mosaic, run it through a fresh converter and reduce the
 * result to one value, so a wrong channel or pixel shows up as a mismatch. The other tests cover
 * raw packing, scaling to eight bits, JPEG encoding, white balance and the merging of a colour
 * image with a separate luminance plane. The merge tests work on files of one fixed size in a
 * temporary directory.
 */
#include "image/image_convert.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <thread>

#include "testkit/output_capture.h"
#include "testkit/temp_dir.h"

namespace {

using testkit::OutputCapture;
using vc::CImageConvert;

// A 10-bit Bayer mosaic (GB pattern: rows G R G R ... and B G B G ...) that
// demosaics to the given blue, green and red everywhere.
cv::Mat Mosaic(int rows, int columns, uint16_t blue, uint16_t green, uint16_t red) {
    cv::Mat mosaic(rows, columns, CV_16UC1);
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < columns; ++column) {
            const bool evenRow = row % 2 == 0;
            const bool evenColumn = column % 2 == 0;
            mosaic.at<uint16_t>(row, column) = evenRow == evenColumn ? green : evenRow ? red : blue;
        }
    }
    return mosaic;
}

// With one value at every site, the colour pattern and the interpolation between neighbours make
// no difference.
cv::Mat Uniform(int rows, int columns, uint16_t value) { return cv::Mat(rows, columns, CV_16UC1, cv::Scalar(value)); }

// Checks the type and size on each use, so the tests built on it look at pixel values only.
cv::Mat Corrected(const cv::Mat& raw) {
    cv::Mat out;
    CImageConvert().convertAndCorrectImage(raw, out);
    EXPECT_EQ(CV_8UC3, out.type());
    EXPECT_EQ(raw.size(), out.size());
    return out;
}

// The one value every channel of every pixel of the image holds; -1 when
// they differ.
int OnlyValue(const cv::Mat& image) {
    double low = 0;
    double high = 0;
    // minMaxLoc with locations left out still treats the image as plain numbers here: reshape(1)
    // lays the channels side by side as columns, so one search covers all of them.
    cv::minMaxLoc(image.reshape(1), &low, &high);
    return low == high ? static_cast<int>(low) : -1;
}

struct ToneRow {
    uint16_t sample;
    int output;
};

class ToneCurve : public testing::TestWithParam<ToneRow> {};

// A uniform frame keeps equal gains just below 1, so every pixel shows the
// tone curve at its sample: below the brightness window (grey world only),
// inside it (white patch too) and above it (no statistics at all).
TEST_P(ToneCurve, AUniformFrameShowsTheCurveAtItsSample) {
    // The width of 64 is eight whole blocks of eight, so the truncating row tail plays no part in
    // these values.
    EXPECT_EQ(GetParam().output, OnlyValue(Corrected(Uniform(48, 64, GetParam().sample))));
}

// The curve lifts the middle tones: 512, half of the range, shows 188, where plain scaling by four
// would give 128. 0 and 1023 are the two ends of the 10-bit range.
INSTANTIATE_TEST_SUITE_P(CImageConvert, ToneCurve,
                         testing::Values(ToneRow{0, 0}, ToneRow{1, 4}, ToneRow{16, 23}, ToneRow{64, 58},
                                         ToneRow{200, 122}, ToneRow{201, 122}, ToneRow{256, 141}, ToneRow{512, 188},
                                         ToneRow{640, 192}, ToneRow{768, 214}, ToneRow{1022, 254}, ToneRow{1023, 255}),
                         [](const testing::TestParamInfo<ToneRow>& info) {
                             // GoogleTest needs unique case names, so no sample may appear twice
                             // in the list.
                             return "Sample" + std::to_string(info.param.sample);
                         });

TEST(CImageConvert, BlocksOfEightRoundAndTheRowTailTruncates) {
    // A gain just below 1 rounds a sample back to itself but truncates it
    // to the sample below: 302 shows 155, 301 shows 154.
    const cv::Mat out = Corrected(Uniform(32, 101, 302));  // 12 blocks, then 5 pixels
    for (int row = 0; row < out.rows; ++row) {
        for (int column = 0; column < out.cols; ++column) {
            // The 12 blocks cover columns 0 to 95; columns 96 to 100 are the tail.
            const int expected = column < 96 ? 155 : 154;
            // ASSERT stops at the first wrong pixel; EXPECT could report up to 3232 of them.
            ASSERT_EQ(cv::Vec3b(expected, expected, expected), out.at<cv::Vec3b>(row, column)) << row << ", " << column;
        }
    }
}

TEST(CImageConvert, WithTooFewBrightSamplesTheWhitePatchIsTheGreyWorld) {
    // 100 + 150 + 200 lies below the brightness window: the grey-world gains
    // alone bring all three channels to 150 x 1.5 / 1.625 (138.46 -> 138).
    const int grey = OnlyValue(Corrected(Mosaic(64, 64, 138, 138, 138)));
    const cv::Mat out = Corrected(Mosaic(64, 64, 100, 150, 200));
    // OnlyValue gives -1 when the channels differ, so this one comparison checks both the balance
    // and the level.
    EXPECT_EQ(grey, OnlyValue(out)) << "a grey image";
}

TEST(CImageConvert, ABlackFrameStaysBlack) {
    // Every channel averages 0: no finite gain, so the gains fall back to 1.
    EXPECT_EQ(0, OnlyValue(Corrected(Uniform(32, 64, 0))));
    // One channel averaging 0 leaves it black and the others as if grey.
    std::vector<cv::Mat> planes;
    // Planes come in blue, green, red order, so plane 0 is the black channel. 155 is what a
    // uniform 302 shows in the block test above.
    cv::split(Corrected(Mosaic(32, 64, 0, 302, 302)), planes);
    EXPECT_EQ(0, OnlyValue(planes[0]));
    EXPECT_EQ(155, OnlyValue(planes[1]));
    EXPECT_EQ(155, OnlyValue(planes[2]));
}

TEST(CImageConvert, SamplesBeyondTenBitsReadTheEndOfTheToneTable) {
    // 65535 must end at the same 255 as sample 1023: a sample used as an index without a bound
    // would read far past a table for ten bits.
    EXPECT_EQ(255, OnlyValue(Corrected(Uniform(32, 64, 65535))));
}

// The two inputs differ in size and content, so working memory shared between converters would mix
// them up and change a result.
TEST(CImageConvert, ThreadsConvertingAtOnceGetWhatEachGetsAlone) {
    const cv::Mat bright = Mosaic(480, 640, 500, 700, 600);
    const cv::Mat dark = Mosaic(240, 320, 100, 150, 200);
    // The reference results are made before any thread starts.
    const cv::Mat brightAlone = Corrected(bright);
    const cv::Mat darkAlone = Corrected(dark);
    std::vector<std::thread> threads;
    std::atomic<int> same{0};
    for (int thread = 0; thread < 4; ++thread) {
        // The loop variable is captured by value because it changes while the threads run; the
        // images and the counter are captured by reference and outlive the threads, which are
        // joined below.
        threads.emplace_back([&, thread] {
            const cv::Mat& in = thread % 2 == 0 ? bright : dark;
            const cv::Mat& alone = thread % 2 == 0 ? brightAlone : darkAlone;
            for (int round = 0; round < 5; ++round) {
                cv::Mat out;
                CImageConvert().convertAndCorrectImage(in, out);
                // Adds one for each identical result: four threads times five rounds make the 20
                // expected below. countNonZero takes a single channel, hence the reshape.
                same += cv::countNonZero(out.reshape(1) != alone.reshape(1)) == 0 ? 1 : 0;
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(20, same.load());
}

TEST(CImageConvert, Raw10PacksFourSamplesIntoFiveBytes) {
    // Each group stores the high eight bits of its four samples, then one byte with their low two
    // bits, the first sample lowest. 0x203 becomes 0x80 with 11 left over, and the low bits 11,
    // 01, 10, 11 of the first group form 0b11'10'01'11.
    const uint16_t samples[8] = {0x3FF, 0x001, 0x002, 0x203, 0x155, 0x2AA, 0x000, 0x3FE};
    char packed[11];
    // The filler shows what was not written: the eleventh byte must keep it, since the destination
    // is given as 10 bytes.
    std::memset(packed, 0x77, sizeof packed);
    const CImageConvert convert{};
    convert.convertRawToMipiRaw(reinterpret_cast<const char*>(samples), packed, 10);
    const uint8_t expected[11] = {0xFF, 0x00, 0x00, 0x80, 0b11'10'01'11, 0x55, 0xAA, 0x00, 0xFF, 0b10'00'10'01, 0x77};
    EXPECT_EQ(0, std::memcmp(expected, packed, sizeof expected));

    std::memset(packed, 0x77, sizeof packed);
    convert.convertRawToMipiRaw(reinterpret_cast<const char*>(samples), packed, 4);
    EXPECT_EQ(0x77, static_cast<uint8_t>(packed[0])) << "no group fits in 4 bytes";

    // 16 bytes hold eight samples, two groups, and pack into 10. 20 bytes hold ten samples, which
    // is no whole number of groups, and the answer is 0 and not a rounded length.
    EXPECT_EQ(0, convert.getMipiRawLen(20));
    EXPECT_EQ(10, convert.getMipiRawLen(16));
}

TEST(CImageConvert, RawConversionsScaleTenBitsToEight) {
    const CImageConvert convert{};
    uint16_t samples[4] = {1023, 6, 400, 0};
    cv::Mat raw8;
    convert.EncodedRawDataToRaw8(reinterpret_cast<char*>(samples), 2, 2, raw8);
    EXPECT_EQ(CV_8UC1, raw8.type());
    EXPECT_EQ(255, raw8.at<uint8_t>(0, 0)) << "255.75 saturates";
    EXPECT_EQ(2, raw8.at<uint8_t>(0, 1)) << "1.5 rounds to even";
    EXPECT_EQ(100, raw8.at<uint8_t>(1, 0));

    cv::Mat bayer = Uniform(8, 8, 512);
    cv::Mat bgr;
    // No tone curve is applied here: 512 / 4 = 128, where the corrected image shows 188.
    convert.EncodedRawBA10ToBgr(reinterpret_cast<char*>(bayer.data), 8, 8, bgr);
    EXPECT_EQ(CV_8UC3, bgr.type());
    EXPECT_EQ(128, OnlyValue(bgr));

    // YUYV grey: video-range Y 128 is (128 - 16) x 255 / 219, U and V neutral.
    std::vector<char> yuyv(8 * 8 * 2, static_cast<char>(128));
    convert.EncodedRawYuyvToBgr(yuyv.data(), 8, 8, bgr);
    EXPECT_EQ(130, OnlyValue(bgr));
}

TEST(CImageConvert, JpegEncodingTakesTheFourccAndTheQuality) {
    const CImageConvert convert{};
    std::vector<char> yuyv(32 * 16 * 2, static_cast<char>(128));
    // The matrix takes rows first, the encoder width first: both describe 32 x 16 pixels.
    cv::Mat bayer = Uniform(16, 32, 512);
    std::vector<unsigned char> fromYuyv;
    std::vector<unsigned char> fromBayer;
    convert.EncodedRawDataToJpg(yuyv.data(), CImageConvert::kFourccYuyv, 32, 16, 90, fromYuyv);
    convert.EncodedRawDataToJpg(reinterpret_cast<char*>(bayer.data), 0x30314142, 32, 16, 90, fromBayer);
    for (const auto* jpeg : {&fromYuyv, &fromBayer}) {
        const cv::Mat decoded = cv::imdecode(*jpeg, cv::IMREAD_UNCHANGED);
        EXPECT_EQ(cv::Size(32, 16), decoded.size());
        // The tolerance covers both sources, 130 from YUYV and 128 from the mosaic, as well as the
        // loss of JPEG.
        EXPECT_NEAR(129, cv::mean(decoded)[0], 3);
    }

    cv::Mat noisy(64, 64, CV_8UC3);
    // Noise compresses badly, so the quality setting has a clear effect on the size.
    cv::randu(noisy, 0, 255);
    std::vector<unsigned char> low;
    std::vector<unsigned char> high;
    convert.EncodedImageDataToJpg(noisy, 20, low);
    convert.EncodedImageDataToJpg(noisy, 95, high);
    EXPECT_LT(low.size(), high.size());
}

TEST(CImageConvert, WhiteBalanceEqualisesTheChannelMeans) {
    cv::Mat image(4, 4, CV_8UC3, cv::Scalar(50, 100, 150));
    std::vector<cv::Mat> planes(5);
    // The common mean is (50 + 100 + 150) / 3 = 100, so the channels are scaled by 2, 1 and 2/3.
    // The image is changed in place, and the list of five planes comes back with three.
    CImageConvert().WhiteBalance(image, planes);
    EXPECT_EQ(3u, planes.size());
    EXPECT_EQ(100, OnlyValue(image));
}

class MergeImagesTest : public ::testing::Test {
protected:
    static constexpr int kWidth = 1920;
    static constexpr int kHeight = 1200;

    // A byte count below the plane's size makes a short file. The temporary stream closes at the
    // end of the statement, so the file is complete before a merge reads it.
    void WriteLuminance(const cv::Mat& plane, size_t bytes) {
        std::ofstream(luminance, std::ios::binary).write(reinterpret_cast<const char*>(plane.data), bytes);
    }

    testkit::TempDir dir;
    const std::string colour = (dir / "colour.png").string();
    const std::string luminance = (dir / "luminance.bin").string();
    const CImageConvert convert{};
};

TEST_F(MergeImagesTest, TheLuminanceReplacesTheColoursOwnAndChannelsSaturate) {
    cv::Mat image(kHeight, kWidth, CV_8UC3, cv::Scalar(10, 20, 30));
    image.at<cv::Vec3b>(0, 1) = cv::Vec3b(0, 0, 0);
    image.at<cv::Vec3b>(0, 2) = cv::Vec3b(255, 10, 10);
    image.at<cv::Vec3b>(0, 3) = cv::Vec3b(200, 10, 10);
    // PNG is lossless, so the merge reads back exactly these colours.
    ASSERT_TRUE(cv::imwrite(colour, image));
    cv::Mat plane(kHeight, kWidth, CV_8UC1, cv::Scalar(100));
    plane.at<uint8_t>(0, 3) = 250;
    WriteLuminance(plane, plane.total());

    cv::Mat out;
    ASSERT_TRUE(convert.MergeImages(colour, luminance, out));
    // Y of (10, 20, 30) is 21.85: every channel times 100 / 21.85.
    EXPECT_EQ(cv::Vec3b(45, 91, 137), out.at<cv::Vec3b>(0, 0));
    EXPECT_EQ(cv::Vec3b(45, 91, 137), out.at<cv::Vec3b>(kHeight - 1, kWidth - 1));
    EXPECT_EQ(cv::Vec3b(0, 0, 0), out.at<cv::Vec3b>(0, 1)) << "black stays black";
    // Scaling by its own factor, 100 / 37.93, would have turned the two tens into 26.
    EXPECT_EQ(cv::Vec3b(255, 10, 10), out.at<cv::Vec3b>(0, 2)) << "a saturated channel keeps the pixel";
    EXPECT_EQ(255, out.at<cv::Vec3b>(0, 3)[0]) << "200 x 7.9 saturates";
}

// One input at a time is wrong: each step puts right what the step before lacked, so a refusal has
// a single cause.
TEST_F(MergeImagesTest, MissingShortOrMisfitInputsAreRefused) {
    const cv::Mat plane(kHeight, kWidth, CV_8UC1, cv::Scalar(100));
    ASSERT_TRUE(cv::imwrite(colour, cv::Mat(kHeight, kWidth, CV_8UC3, cv::Scalar(10, 20, 30))));
    cv::Mat out;
    OutputCapture log(STDOUT_FILENO);
    EXPECT_FALSE(convert.MergeImages(colour, luminance, out)) << "no luminance file";
    WriteLuminance(plane, plane.total() - 1);
    EXPECT_FALSE(convert.MergeImages(colour, luminance, out)) << "one byte short";
    WriteLuminance(plane, plane.total());
    EXPECT_FALSE(convert.MergeImages((dir / "none.png").string(), luminance, out)) << "no colour image";
    ASSERT_TRUE(cv::imwrite(colour, cv::Mat(480, 640, CV_8UC3, cv::Scalar(1, 2, 3))));
    EXPECT_FALSE(convert.MergeImages(colour, luminance, out)) << "another size";
    ASSERT_TRUE(cv::imwrite(colour, plane));
    EXPECT_FALSE(convert.MergeImages(colour, luminance, out)) << "grey, not colour";
    const std::string text = log.Take();
    EXPECT_NE(std::string::npos, text.find("open bin file error: No such file or directory"));
    // A full plane is 1920 x 1200 = 2304000 bytes; the message gives the length found, one less.
    EXPECT_NE(std::string::npos, text.find("Invalid length for image file " + luminance + ": 2303999"));
}

}  // namespace
