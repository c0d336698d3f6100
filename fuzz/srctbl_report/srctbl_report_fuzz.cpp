// The source-table report of any caster reply: at most 1024 bytes, one
// line framed with the CRC of what follows its '#'.
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "controller/srctbl_report.h"
#include "fuzz_check.h"
#include "iobase/cutil.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view table(reinterpret_cast<const char*>(data), size);
    const std::string report = srctbl::Report("127.0.0.1", 2101, table);
    fuzz::Require(report.size() <= srctbl::kReportMax);
    fuzz::Require(report.rfind("#ntripsrctbl,127.0.0.1,2101", 0) == 0);
    // The '*', eight zero-padded hex digits, CR and LF: 1 + 8 + 2 = 11 bytes.
    constexpr size_t kTrailer = 11;
    // The size test comes first because the subtraction below would wrap on a shorter report.
    fuzz::Require(report.size() > kTrailer && report.ends_with("\r\n"));
    const std::string_view body(report.data(), report.size() - kTrailer);
    char trailer[16];
    // Skips the '#' and stops before the '*': a 40-byte report has a 29-byte body, 28 of them
    // summed.
    std::snprintf(
        trailer, sizeof trailer, "*%08x\r\n",
        CUtil::Crc32(reinterpret_cast<const unsigned char*>(body.data()) + 1, static_cast<int>(body.size()) - 1));
    fuzz::Require(report.substr(body.size()) == trailer);
    // Line breaks in the table must not reach the body, leaving the trailer's LF as the only one.
    fuzz::Require(body.find('\n') == std::string_view::npos);
    return 0;
}
