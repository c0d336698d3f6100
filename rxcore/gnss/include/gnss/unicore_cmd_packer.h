#pragma once

#include "gnss/gnss_cmd_packer.h"

// Commands of Unicore boards: CR LF, the keyword, a blank, the port tag, a
// blank, the arguments, CR LF (no port thus leaves two blanks). Logs are
// mostly requested by keyword first, the port and the period after it.
class CUnicoreCmdPacker : public CGnssCmdPacker {
public:
    // A null format packs as an empty one.
    CGnssCmd PackCommandV(int id, int port, int retry, const char* format, va_list args) override;
    CGnssCmd PackOutput(int id, int period, int port, int retry, bool hold) override;
    // Unicore's own keywords, and the ids its boards do not support.
    const char* GetDataFmtTag(int id) override;
};
