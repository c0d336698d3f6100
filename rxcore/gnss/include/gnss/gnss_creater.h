#pragma once

#include <memory>
#include <optional>

#include "gnss/gnss_board.h"
#include "gnss/gnss_cmd_sender.h"
#include "gnss/gnss_cmder.h"
#include "gnss/gnss_update_adapter.h"

// The directory the system image puts board firmware packages in.
inline constexpr const char* kGnssFirmwareDir = "/data/misc/korvan/gnssfw";

// The updater family and baud rates of a configured board number.
struct GnssUpdaterChoice {
    GnssBoardT family;
    unsigned downloadBaud;
    unsigned secondBaud;
};
// Empty for the boards without a firmware updater (NovAtel and Trimble).
std::optional<GnssUpdaterChoice> GnssUpdaterFor(int board);

// What the board device installs for a board family. The caller owns what
// is returned.
class CGnssCreater {
public:
    // Family 0 the maker's command set, 1 and 2 Unicore's, 3 Trimble's, 4
    // NovAtel's; null for any other (logged as "gnss board not support: %d").
    static CGnssCmder* CreateGnssCmder(GnssBoardT family, const std::shared_ptr<CGnssCmdSendInterface>& sender);
    // The family's updater wrapped in a new adapter; null when there is none.
    static CGnssUpdateAdapter* CreateGnssUpdater(GnssBoardT family, const std::string& directory, unsigned first,
                                                 unsigned second);
};

// The adapter for a configured board number, on the firmware directory (in
// the sandbox root when one is set); null for NovAtel and Trimble.
CGnssUpdateAdapter* CreateBoardUpdater(int board);
