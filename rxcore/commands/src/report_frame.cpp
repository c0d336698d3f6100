// Framing of the field-book reports.

#include "commands/report_frame.h"

#include <cstdio>

#include "fieldbook/hb_manager.h"
#include "iobase/cutil.h"

namespace rxreport {

std::string FrameReport(std::string_view text, size_t limit) {
    const std::string_view kept = text.substr(0, limit);
    // The CRC covers what follows the leading '#'.
    const uint32_t crc = kept.empty() ? 0
                                      : CUtil::Crc32(reinterpret_cast<const unsigned char*>(kept.data()) + 1,
                                                     static_cast<int>(kept.size() - 1));
    char trailer[12];
    std::snprintf(trailer, sizeof trailer, "*%08x\r\n", crc);
    std::string framed(kept);
    framed += trailer;
    return framed;
}

std::string ForLog(std::string_view framed) {
    while (!framed.empty() && (framed.back() == '\n' || framed.back() == '\r')) {
        framed.remove_suffix(1);
    }
    return std::string(framed);
}

int WriteWhenConnected(CHbManager& manager, std::string_view framed, int client) {
    if (manager.GetStat() != kHbConnected) {
        return -1;
    }
    manager.WriteClient(framed.data(), static_cast<int>(framed.size()), client, 0);
    return 0;
}

}  // namespace rxreport
