#pragma once

#include "gnss/gnss_cmd_packer.h"

// Commands of the maker's boards: CR LF, the keyword, a blank, the port tag
// and a blank when a port is named, the arguments, CR LF. Logs are switched
// by LOG/UNLOG with the port first.
class CKvsCmdPacker : public CGnssCmdPacker {
public:
    // A null format packs nothing, as an unknown id does.
    CGnssCmd PackCommandV(int id, int port, int retry, const char* format, va_list args) override;
    CGnssCmd PackOutput(int id, int period, int port, int retry, bool hold) override;
    // The maker's own keywords, and the ids its boards do not support.
    const char* GetDataFmtTag(int id) override;
};
