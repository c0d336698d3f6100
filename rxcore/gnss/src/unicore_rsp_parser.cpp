#include "gnss/unicore_rsp_parser.h"

#include <string_view>

#include "version_text.h"

int CUnicoreRspParser::GetBuildVersion(const std::string& text) {
    const std::string lower = gnss_detail::Lower(text);
    for (const std::string_view word : {std::string_view("build"), std::string_view("gsp")}) {
        if (const size_t at = lower.find(word); at != std::string::npos) {
            return gnss_detail::LeadingNumber(std::string_view(lower).substr(at + word.size()));
        }
    }
    return 0;
}
