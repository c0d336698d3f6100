#pragma once

#include <string>
#include <string_view>

namespace gnss_detail {

// A lower-case copy of the text.
std::string Lower(std::string_view text);

// The decimal number of the digits at the start of the text; 0 when it
// starts with none or the number does not fit an int.
int LeadingNumber(std::string_view text);

}  // namespace gnss_detail
