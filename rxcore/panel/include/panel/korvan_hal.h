#pragma once

#include <cstdint>
#include <string>

// The program's one microsecond time base and the counter the PPS driver
// latched at the last pulse-per-second edge. Stateless and reentrant: the
// controller's threads and the camera hardware layer's threads call it.
class CKorvanHal {
public:
    CKorvanHal() = delete;

    // The monotonic clock in microseconds (truncated). Unrelated to calendar
    // time; setting the system clock never moves it.
    static int64_t GetCurrSysCounter();
    // The PPS driver's file (nanoseconds of the monotonic clock at the last
    // edge) divided by 1000 toward zero; 0 when it cannot be read.
    static int64_t GetSysCounterWhenLastPpsArrived();
    // The last whitespace-separated token of the text file as a decimal long;
    // 0 when the file holds no token. An unreadable file, or a token that is
    // not a whole decimal long, gives 0 and an error line.
    static long ReadPpsDeviceFileDataLong(const std::string& path);
};
