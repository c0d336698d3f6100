#pragma once

#include <memory>
#include <optional>
#include <string>

#include "gnss/gnss_update_adapter.h"
#include "gnss/gnss_updater.h"

// ---- Board family (shared with the command layer; one definition when
// both are merged).
// 0 maker board, 1 Unicore, 2 Unicore mini (a firmware-updater family
// only), 3 Trimble, 4 NovAtel.
enum GnssBoardT {
    GNSS_BOARD_KORVAN = 0,
    GNSS_BOARD_UNICORE = 1,
    GNSS_BOARD_UNICORE_MINI = 2,
    GNSS_BOARD_TRIMBLE = 3,
    GNSS_BOARD_NOVATEL = 4,
};
// ---- end of board family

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

class CGnssHelper {
public:
    // The updater of a family constructed with (directory, first, second);
    // null (logged) for a family without one.
    static std::unique_ptr<CGnssUpdater> CreateGnssUpdaterPtr(GnssBoardT family, const std::string& directory,
                                                              unsigned first, unsigned second);
};

class CGnssCreater {
public:
    // The family's updater wrapped in a new adapter; null when there is none.
    static CGnssUpdateAdapter* CreateGnssUpdater(GnssBoardT family, const std::string& directory, unsigned first,
                                                 unsigned second);
};

// The adapter for a configured board number, on the firmware directory (in
// the sandbox root when one is set); null for NovAtel and Trimble. What
// the board device's CreateUpdater returns.
CGnssUpdateAdapter* CreateBoardUpdater(int board);
