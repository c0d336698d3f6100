#pragma once

#include <string>
#include <string_view>

namespace testkit {

// A base's text message, RTCM 3 type 1029, as a whole frame: the station,
// the date and time fields, the counts of characters and of UTF-8 bytes,
// then the text as it stands (line breaks and all). The text is cut to 255
// bytes, what the message can hold.
std::string Rtcm3TextFrame(std::string_view text, unsigned stationId = 7);

}  // namespace testkit
