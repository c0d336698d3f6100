#pragma once

#include <string>

namespace testkit {

// Whether what a sanitizer wrote into a process's report file holds a
// report. LeakSanitizer notes each thread it could not stop to read its
// registers (one that was ending as the check at the process's exit stopped
// the others): the check goes on without them, and a leak it finds is
// reported below the note. A file of such notes alone holds no report:
// whether a thread ends at that moment is the scheduler's.
bool HoldsSanitizerReport(const std::string& text);

}  // namespace testkit
