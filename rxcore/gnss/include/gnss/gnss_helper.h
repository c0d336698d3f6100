#pragma once

#include <memory>
#include <string>

#include "gnss/gnss_board.h"
#include "gnss/gnss_cmd_packer.h"
#include "gnss/gnss_rsp_parser.h"
#include "gnss/gnss_updater.h"

// The parts a board family (GnssBoardT) is built from.
class CGnssHelper {
public:
    // The packer and the answer parser: the maker's for family 0, Unicore's
    // for families 1 and 2, none for the others (logged as "gnss board not
    // support: %d").
    static std::unique_ptr<CGnssCmdPacker> CreateGnssCmdPackerPtr(int family);
    static std::unique_ptr<CGnssRspParser> CreateGnssRspParserPtr(int family);
    // The firmware updater constructed with (directory, first, second): the
    // maker's, Unicore's or Unicore mini's; none for the others (logged as
    // "board type error: %d").
    static std::unique_ptr<CGnssUpdater> CreateGnssUpdaterPtr(GnssBoardT family, const std::string& directory,
                                                              unsigned first, unsigned second);
};
