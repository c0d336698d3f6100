#include "gnss/kvs_rsp_parser.h"

#include <string_view>

#include "taskkit/comm_func.h"
#include "version_text.h"

namespace {

constexpr std::string_view kVersionLog = "#versiona";
constexpr int kVersionField = 5;  // after the ";" of the log header

// The part of a version log or text that carries the version.
std::string VersionPart(const std::string& lower) {
    const size_t log = lower.find(kVersionLog);
    if (log == std::string::npos) {
        return lower.find("fw") == std::string::npos ? std::string() : lower;
    }
    const size_t body = lower.find(';', log + kVersionLog.size());
    if (body == std::string::npos) {
        return {};
    }
    return CCommFunc::GetField(lower, kVersionField, ",", body + 1);
}

}  // namespace

int CKvsRspParser::GetBuildVersion(const std::string& text) {
    std::string version = VersionPart(gnss_detail::Lower(text));
    if (version.empty()) {
        return 0;
    }
    version += '_';
    const size_t v = version.find('v');
    const size_t from = v == std::string::npos ? 0 : v + 1;
    const size_t to = version.find_first_not_of("0123456789.", from);
    const std::string_view number = std::string_view(version).substr(from, to - from);
    const size_t dot = number.rfind('.');
    return gnss_detail::LeadingNumber(dot == std::string_view::npos ? number : number.substr(dot + 1));
}
