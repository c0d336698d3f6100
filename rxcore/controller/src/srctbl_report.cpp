#include "controller/srctbl_report.h"

#include <array>

#include "commands/report_frame.h"

namespace srctbl {

namespace {

// A table line is read into a buffer of this size (its NUL included).
constexpr size_t kLineMax = 1024;
// The frame's trailer: "*", eight hexadecimal digits, CR LF.
constexpr size_t kTrailerSize = 11;
constexpr size_t kMountField = 1;
constexpr size_t kFormatField = 3;

// Fields 0, kMountField and kFormatField of a ';'-separated line.
std::array<std::string_view, kFormatField + 1> LeadingFields(std::string_view line) {
    std::array<std::string_view, kFormatField + 1> fields{};
    for (size_t i = 0; i < fields.size(); ++i) {
        const size_t end = line.find(';');
        fields[i] = line.substr(0, end);
        if (end == std::string_view::npos) {
            break;
        }
        line.remove_prefix(end + 1);
    }
    return fields;
}

// ",<mount>(<format>)" for a stream line, else nothing.
std::string Entry(std::string_view line) {
    const auto fields = LeadingFields(line);
    if ((fields[0] != "STR" && fields[0] != "str") || fields[kMountField].empty() || fields[kFormatField].empty()) {
        return {};
    }
    std::string entry = ",";
    entry.append(fields[kMountField]).append("(").append(fields[kFormatField]).append(")");
    return entry;
}

}  // namespace

std::string Report(std::string_view address, unsigned short port, std::string_view table) {
    constexpr size_t kTextMax = kReportMax - kTrailerSize;
    std::string text = "#ntripsrctbl,";
    text.append(address).append(",").append(std::to_string(port));
    while (!table.empty() && text.size() < kTextMax) {
        const size_t end = table.find('\n');
        std::string_view line = table.substr(0, end);
        table.remove_prefix(end == std::string_view::npos ? table.size() : end + 1);
        line = line.substr(0, kLineMax - 1);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        text += Entry(line);
    }
    return rxreport::FrameReport(text, kTextMax);
}

}  // namespace srctbl
