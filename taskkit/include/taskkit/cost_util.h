#pragma once

#include <sys/time.h>

// Elapsed-time meter on the wall clock, lap by lap.
class CCostUtil {
public:
    virtual ~CCostUtil() = default;

    void setStart();
    // Microseconds since the start (or the previous lap) as a 32-bit count,
    // which wraps after about 35 minutes; the end becomes the next start.
    int setEnd();
    bool isValidStart() const { return start_.tv_sec > 0 || start_.tv_usec > 0; }

private:
    timeval start_{};
    timeval end_{};
};
