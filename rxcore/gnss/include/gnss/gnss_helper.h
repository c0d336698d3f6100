#pragma once

#include <memory>

#include "gnss/gnss_cmd_packer.h"
#include "gnss/gnss_rsp_parser.h"

// The packer and the answer parser of a board family (GnssBoardT): the
// maker's for family 0, Unicore's for families 1 and 2, none for the others
// (logged as "gnss board not support: %d").
class CGnssHelper {
public:
    static std::unique_ptr<CGnssCmdPacker> CreateGnssCmdPackerPtr(int family);
    static std::unique_ptr<CGnssRspParser> CreateGnssRspParserPtr(int family);
};
