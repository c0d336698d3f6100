// Framing of the field-book reports.

#include "commands/report_frame.h"

#include <algorithm>
#include <cstdio>
#include <iomanip>
#include <sstream>

#include "commands/log_mask.h"
#include "fieldbook/hb_manager.h"
#include "iobase/cutil.h"
#include "logging/logger_helper.h"

namespace rxreport {

// Cuts the text to limit bytes, then adds "*", eight hexadecimal CRC digits and CR LF. For
// "#radiocfg,none" the CRC covers the 13 bytes after the "#". Empty text must skip the
// calculation, as its length would become -1.
std::string FrameReport(std::string_view text, size_t limit) {
    const std::string_view kept = text.substr(0, limit);
    // The CRC covers what follows the leading '#'.
    const uint32_t crc = kept.empty() ? 0
                                      : CUtil::Crc32(reinterpret_cast<const unsigned char*>(kept.data()) + 1,
                                                     static_cast<int>(kept.size() - 1));
    // Exactly full: "*", eight digits, CR, LF and the closing NUL make 12 bytes.
    char trailer[12];
    std::snprintf(trailer, sizeof trailer, "*%08x\r\n", crc);
    std::string framed(kept);
    framed += trailer;
    return framed;
}

std::string ForLog(std::string_view framed) {
    while (!framed.empty() && (framed.back() == '\n' || framed.back() == '\r')) {
        framed.remove_suffix(1);
    }
    return std::string(framed);
}

int WriteWhenConnected(CHbManager& manager, std::string_view framed, int client) {
    // Nothing is queued for later: without a connection the report is dropped and -1 returned.
    if (manager.GetStat() != kHbConnected) {
        return -1;
    }
    manager.WriteClient(framed.data(), static_cast<int>(framed.size()), client, 0);
    return 0;
}

std::string Fixed(double value, int decimals) {
    std::ostringstream text;
    text << std::fixed << std::setprecision(decimals) << value;
    return text.str();
}

// Default stream formatting keeps six significant digits, so 461.05125 becomes "461.051".
std::string Plain(double value) {
    std::ostringstream text;
    text << value;
    return text.str();
}

ReportText& ReportText::operator<<(std::string_view text) {
    sent_ += text;
    logged_ += text;
    return *this;
}

// The two texts may differ in length from here on, so a position in one does not hold in the
// other.
ReportText& ReportText::Secret(std::string_view value) {
    sent_ += value;
    logged_ += rxlog::MaskSecret(value);
    return *this;
}

int SendReport(const std::shared_ptr<CHbManager>& manager, const ReportText& report, const char* tag, int client) {
    const std::string framed = FrameReport(report.Sent());
    // The log shows the masked text with the trailer of what was sent.
    const std::string trailer = framed.substr(std::min(report.Sent().size(), kReportTextMax));
    RTK_LOGD("[%s]: %s", tag, ForLog(report.Logged().substr(0, kReportTextMax) + trailer).c_str());
    // The report is logged even when there is no manager to send it.
    return manager ? WriteWhenConnected(*manager, framed, client) : -1;
}

int SendReport(const std::shared_ptr<CHbManager>& manager, std::string_view report, const char* tag, int client) {
    return SendReport(manager, ReportText(report), tag, client);
}

bool Connected(const std::shared_ptr<CHbManager>& manager) { return manager && manager->GetStat() == kHbConnected; }

}  // namespace rxreport
