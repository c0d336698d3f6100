/*
 * Tells whether a text holds any line besides empty ones and the note about a thread's unreadable
 * registers, which alone makes no report.
 */
#include "testkit/sanitizer_report.h"

#include <regex>
#include <sstream>

namespace testkit {

bool HoldsSanitizerReport(const std::string& text) {
    static const std::regex note(R"((==[^=]+)?==\d+==Unable to get registers from thread \d+\.)");
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && !std::regex_match(line, note)) {
            return true;
        }
    }
    return false;
}

}  // namespace testkit
