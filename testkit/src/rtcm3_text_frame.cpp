/*
 * Packs a text into an RTCM 3 message 1029 with a fixed date and time, then has rtcm3::Frame add
 * the header and checksum.
 */
#include "testkit/rtcm3_text_frame.h"

#include <algorithm>
#include <cstddef>

#include "rtcm3_writer.h"

namespace testkit {

namespace {

constexpr size_t kLongestText = 255;
constexpr unsigned kTextMessage = 1029;
constexpr unsigned kModifiedJulianDay = 61'000;
constexpr unsigned kSecondOfDay = 43'200;

// UTF-8 characters: the bytes that do not continue one.
size_t Characters(std::string_view text) {
    return static_cast<size_t>(
        std::ranges::count_if(text, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

}  // namespace

std::string Rtcm3TextFrame(std::string_view text, unsigned stationId) {
    // Cut in bytes before either count is taken: the 8-bit length field below holds no more than
    // 255. The 7-bit character count is capped at 127 on its own.
    text = text.substr(0, kLongestText);
    rtcm3::BitWriter header;
    header.U(12, kTextMessage)
        .U(12, stationId)
        .U(16, kModifiedJulianDay)
        .U(17, kSecondOfDay)
        .U(7, std::min<size_t>(Characters(text), 127))
        .U(8, text.size());
    return rtcm3::Frame(header.Bytes() + std::string(text));
}

}  // namespace testkit
