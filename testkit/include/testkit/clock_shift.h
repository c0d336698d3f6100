#pragma once

namespace testkit {

// Shifts what CLOCK_REALTIME reads inside this test program, as a step of the
// system clock would; the real clock is left alone. The program interposes
// the C library's clock_gettime once it calls this, and links with
// -Wl,--export-dynamic-symbol=clock_gettime so the libraries see the shift
// too.
void ShiftSystemClock(long seconds);

}  // namespace testkit
