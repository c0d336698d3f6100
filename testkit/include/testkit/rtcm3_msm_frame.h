#pragma once

#include <string>

namespace testkit {

// A whole RTCM 3 frame of `size` bytes (header, payload, CRC-24Q) whose
// payload starts with message number `msgNo`, reference station 0 and the
// epoch time of an MSM message, so that CUtil::GetMsmTime reads back msgNo
// and `towSeconds` (GPS seconds of week): GLONASS messages (108x) carry it
// as day and time of day in GLONASS time, BeiDou messages (112x) in BeiDou
// time, every other number as GPS milliseconds of week. The rest of the
// payload is zero. Throws std::invalid_argument for a size outside 13..1029.
std::string Rtcm3MsmFrame(int msgNo, double towSeconds, size_t size);

// MSM frames of GPS, GLONASS and BeiDou (1074, 1084, 1124), one epoch a
// second for `epochs` epochs from epoch `first` (time of week 100 + epoch).
std::string Rtcm3MsmEpochs(int first, int epochs);

}  // namespace testkit
