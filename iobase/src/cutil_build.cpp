/*
 * Extracts build numbers from version texts and packs two kinds of log records into report
 * messages. The version readers lower-case the text, look for a marker and hand a position to one
 * shared digit parser, so a text without a usable number gives 0 rather than an error. The report
 * builders assemble a byte payload in memory, then pass it to CKorvanMsgHelper::Pack with the same
 * message id and a log type of their own. They return -1 before touching out when the input is
 * unusable.
 */
#include "iobase/cutil_build.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "devutil/korvan_msg_helper.h"
#include "devutil/phg_lib.h"
#include "iobase/cutil_bits.h"
#include "iobase/cutil_text.h"
#include "taskkit/gcc12_string_warnings.h"

static_assert(std::endian::native == std::endian::little, "report payloads are written in host byte order");

namespace {

constexpr unsigned short kReportMsgId = 1100;
constexpr unsigned short kTiltStatLogType = 3;
constexpr unsigned short kRangeLogType = 140;
// Tag and time, six doubles, six floats.
static_assert(2 * sizeof(uint32_t) + 6 * sizeof(double) + 6 * sizeof(float) == 80);

// Range records of the compressed range log, and their condensed form.
constexpr size_t kRangeRecord = 24;
constexpr size_t kCondensedRecord = 8;
constexpr size_t kCountBytes = 4;
// Caps the condensed payload at 4 + 8 * 8191 = 65532 bytes, which still fits a 16-bit length; one
// more record would make 65540.
constexpr uint32_t kMaxRangeRecords = 8191;
constexpr size_t kPrnByte = 17;
// Counted in bits from the start of a record: 165 / 8 puts the start of the field in byte 20, and
// its five bits run on into byte 21.
constexpr int kCn0Bit = 165;
constexpr int kCn0Bits = 5;

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The number of the run of decimal digits at pos; 0 when there is none or
// it does not fit an int (a build number is never negative).
int DigitsAt(std::string_view text, size_t pos) {
    // The digit test comes first because from_chars would also accept a minus sign.
    if (pos >= text.size() || !std::isdigit(static_cast<unsigned char>(text[pos]))) {
        return 0;
    }
    int number = 0;
    const auto [end, error] = std::from_chars(text.data() + pos, text.data() + text.size(), number);
    return error == std::errc{} ? number : 0;
}

// The position right after the first occurrence of word, or npos.
size_t After(const std::string& text, const char* word) {
    const size_t at = text.find(word);
    return at == std::string::npos ? at : at + std::strlen(word);
}

// The maker's version text proper: field 5 after the ";" of a version log
// line, or the text itself when it names a firmware; empty otherwise.
std::string KvnVersionText(const std::string& lower) {
    const size_t log = lower.find("#versiona");
    if (log == std::string::npos) {
        return lower.find("fw") == std::string::npos ? std::string() : lower;
    }
    const size_t semicolon = lower.find(';', log);
    return semicolon == std::string::npos ? std::string() : CUtilText::GetField(lower, 5, ",", semicolon + 1);
}

// T, deduced from the argument, decides how many bytes are written, so callers cast the value or
// use a typed zero to fix the width of a field.
template <class T>
void Append(std::string& out, T value) {
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// Infinities, NaNs and subnormals become 0, so the report carries ordinary numbers. Copying with
// memcpy works at any alignment.
template <class T>
T NormalOrZero(const unsigned char* at) {
    T value;
    std::memcpy(&value, at, sizeof value);
    return std::isnormal(value) ? value : T{};
}

template <class T>
T Read(const unsigned char* at) {
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

}  // namespace

int CUtilBuild::GetUncBuildVersion(const std::string& ver) {
    const std::string lower = Lower(ver);
    // "R4.10Build11833" gives 11833. The word "gsp" is tried only when "build" does not occur.
    size_t at = After(lower, "build");
    if (at == std::string::npos) {
        at = After(lower, "gsp");
    }
    return at == std::string::npos ? 0 : DigitsAt(lower, at);
}

int CUtilBuild::GetKvnBuildVersion(const std::string& ver) {
    std::string text = KvnVersionText(Lower(ver));
    if (text.empty()) {
        return 0;
    }
    text += '_';  // end mark: the scan below always stops
    const size_t v = text.find('v');
    const size_t begin = v == std::string::npos ? 0 : v + 1;
    const size_t end = text.find_first_not_of("0123456789.", begin);
    // For "fwv1.23.456_" begin is 3 and end is 11; the last dot before end is at 7, so the digits
    // start at 8 and the result is 456. An empty run skips the search, because end - 1 would wrap
    // when end is 0.
    const size_t dot = end == begin ? std::string::npos : text.rfind('.', end - 1);
    // With no dot inside the run, the whole run is the number: "v123" gives 123.
    const size_t digits = dot == std::string::npos || dot < begin ? begin : dot + 1;
    return DigitsAt(std::string_view(text).substr(0, end), digits);
}

// Reads the digits after the first 'v', or from the start of the text when it has none: "V107" and
// "107" both give 107.
RX_GCC12_STRING_WARNINGS_OFF
int CUtilBuild::GetMcuBuildVersion(const std::string& ver) {
    const std::string lower = Lower(ver);
    const size_t v = lower.find('v');
    return DigitsAt(lower, v == std::string::npos ? 0 : v + 1);
}
RX_GCC12_STRING_WARNINGS_ON

int CUtilBuild::BuildTiltStat(const TiltStat_tag* stat, unsigned int tag, std::string& out) {
    if (stat == nullptr) {
        return -1;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(stat);
    std::string payload;
    Append(payload, static_cast<uint32_t>(tag));
    Append(payload, stat->time_ms);
    // Raw positions inside TiltStat_tag, so a change to its layout must be matched here. The
    // doubles at 32 to 48 go out ahead of those at 8 to 24; this order is part of the payload
    // format.
    for (size_t offset : {32, 40, 48, 8, 16, 24}) {
        Append(payload, NormalOrZero<double>(bytes + offset));
    }
    for (size_t offset : {92, 96, 100, 116, 120, 124}) {
        Append(payload, NormalOrZero<float>(bytes + offset));
    }
    CKorvanMsgHelper::Pack(payload.data(), static_cast<unsigned>(payload.size()), kReportMsgId, kTiltStatLogType, out);
    return 0;
}

int CUtilBuild::TransRangeCMP(const char* body, int bodyLength, std::string& out) {
    if (body == nullptr || bodyLength < static_cast<int>(kCountBytes)) {
        return -1;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(body);
    const size_t held = (static_cast<size_t>(bodyLength) - kCountBytes) / kRangeRecord;
    // The stated count is cut to the whole records the body holds, which keeps the loop inside the
    // buffer. A 100-byte body holds (100 - 4) / 24 = 4 records, so a stated 10 becomes 4 and the
    // payload is 4 + 8 * 4 = 36 bytes.
    const uint32_t count = std::min({Read<uint32_t>(bytes), static_cast<uint32_t>(held), kMaxRangeRecords});
    std::string payload;
    payload.reserve(kCountBytes + kCondensedRecord * count);
    Append(payload, count);
    for (uint32_t i = 0; i < count; ++i) {
        const unsigned char* record = bytes + kCountBytes + kRangeRecord * i;
        Append(payload, Read<uint32_t>(record));
        Append(payload, record[kPrnByte]);
        Append(payload, static_cast<uint8_t>(CUtilBits::GetBituLE(record, kCn0Bit, kCn0Bits)));
        // Two zero bytes fill the condensed record to 4 + 1 + 1 + 2 = 8 bytes.
        Append(payload, uint16_t{0});
    }
    CKorvanMsgHelper::Pack(payload.data(), static_cast<unsigned>(payload.size()), kReportMsgId, kRangeLogType, out);
    return 0;
}
