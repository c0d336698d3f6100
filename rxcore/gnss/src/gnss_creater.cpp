/*
 * Chooses the command and updater classes for a board. Commanders are picked by family, updaters
 * by board number through a table that also gives the baud rates. The raw pointers returned belong
 * to the caller, and null means that there is no such object for the board or family.
 */
#include "gnss/gnss_creater.h"

#include <algorithm>
#include <initializer_list>

#include "gnss/gnss_helper.h"
#include "gnss/kvs_cmder.h"
#include "gnss/novatel_cmder.h"
#include "gnss/trmb_cmder.h"
#include "gnss/unicore_cmder.h"
#include "logging/logger_helper.h"
#include "logging/sys_path.h"

namespace {

// An empty choice marks boards that get no updater, unlike boards without a row, which get
// kOtherBoards.
struct UpdaterRow {
    std::initializer_list<int> boards;
    std::optional<GnssUpdaterChoice> choice;
};

// Updater family and baud rates (download, second) by board number.
const UpdaterRow kUpdaterRows[] = {
    {{0, 2, 5, 6, 10, 11, 12}, GnssUpdaterChoice{GNSS_BOARD_KVS, 921600, 921600}},
    {{1}, GnssUpdaterChoice{GNSS_BOARD_UNICORE, 115200, 460800}},
    {{8, 9}, GnssUpdaterChoice{GNSS_BOARD_UNICORE_MINI, 460800, 460800}},
    {{3, 4, 7}, std::nullopt},
};
constexpr GnssUpdaterChoice kOtherBoards{GNSS_BOARD_KVS, 115200, 115200};

}  // namespace

// Board 1 gives the Unicore updater with 115200 and 460800, board 4 gives no updater, and an
// unlisted 50 gives the KVS updater with 115200 twice.
std::optional<GnssUpdaterChoice> GnssUpdaterFor(int board) {
    for (const UpdaterRow& row : kUpdaterRows) {
        if (std::ranges::find(row.boards, board) != row.boards.end()) {
            return row.choice;
        }
    }
    return kOtherBoards;
}

CGnssCmder* CGnssCreater::CreateGnssCmder(GnssBoardT family, const std::shared_ptr<CGnssCmdSendInterface>& sender) {
    switch (family) {
        case GNSS_BOARD_KVS:
            return new CKvsCmder(sender);
        case GNSS_BOARD_UNICORE:
        // Both Unicore families share one commander; the difference between them matters for the
        // updater.
        case GNSS_BOARD_UNICORE_MINI:
            return new CUnicoreCmder(sender, 0);
        case GNSS_BOARD_TRIMBLE:
            return new CTrmbCmder(sender);
        case GNSS_BOARD_NOVATEL:
            return new CNovatelCmder(sender);
        default:
            RTK_LOGE("gnss board not support: %d", static_cast<int>(family));
            return nullptr;
    }
}

CGnssUpdateAdapter* CGnssCreater::CreateGnssUpdater(GnssBoardT family, const std::string& directory, unsigned first,
                                                    unsigned second) {
    std::unique_ptr<CGnssUpdater> updater = CGnssHelper::CreateGnssUpdaterPtr(family, directory, first, second);
    // The adapter takes over the updater and is not built around a null one.
    return updater ? new CGnssUpdateAdapter(std::move(updater)) : nullptr;
}

CGnssUpdateAdapter* CreateBoardUpdater(int board) {
    const std::optional<GnssUpdaterChoice> choice = GnssUpdaterFor(board);
    if (!choice) {
        return nullptr;
    }
    return CGnssCreater::CreateGnssUpdater(choice->family, rx::SysPath(kGnssFirmwareDir), choice->downloadBaud,
                                           choice->secondBaud);
}
