// The build-number parsers (board, maker's board and MCU version texts as
// the boards send them) and the report frames built from what the board and
// the algorithm library hand over: the condensed range report of a
// compressed range log body, and the tilt status report of a status record.
// The range report holds a whole number of 24-byte records, at most those
// the body holds.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_check.h"
#include "devutil/phg_lib.h"
#include "iobase/cutil.h"

namespace {

using fuzz::Require;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    CUtil::GetUncBuildVersion(text);
    CUtil::GetKvnBuildVersion(text);
    CUtil::GetMcuBuildVersion(text);

    std::string range;
    const int length = static_cast<int>(size);
    if (CUtil::TransRangeCMP(reinterpret_cast<const char*>(data), length, range) == 0) {
        Require(!range.empty());
    }

    TiltStat_tag stat{};
    std::memcpy(&stat, data, size < sizeof stat ? size : sizeof stat);
    std::string tilt;
    Require(CUtil::BuildTiltStat(&stat, size > 0 ? data[0] : 0, tilt) == 0);
    return 0;
}
