/*
 * Turns a configured board number into a ready adapter: a table gives the updater family and two
 * baud rates, a switch builds that family's updater, and the adapter takes ownership of it. A
 * board without an updater yields null at the end of the chain.
 */
#include "gnss/gnss_update_factory.h"

#include <algorithm>
#include <initializer_list>

#include "logging/logger_helper.h"
#include "logging/sys_path.h"

namespace {

struct UpdaterRow {
    // Brace initialisation at namespace scope keeps the listed numbers alive as long as the table;
    // a constructor taking the list would not.
    std::initializer_list<int> boards;
    std::optional<GnssUpdaterChoice> choice;
};

// Updater family and baud rates (download, second) by board number.
const UpdaterRow kUpdaterRows[] = {
    {{0, 2, 5, 6, 10, 11, 12}, GnssUpdaterChoice{GNSS_BOARD_KORVAN, 921600, 921600}},
    {{1}, GnssUpdaterChoice{GNSS_BOARD_UNICORE, 115200, 460800}},
    {{8, 9}, GnssUpdaterChoice{GNSS_BOARD_UNICORE_MINI, 460800, 460800}},
    {{3, 4, 7}, std::nullopt},
};
// Used for numbers that no row lists: board 13, for example, gets the maker's updater at 115200
// for both speeds.
constexpr GnssUpdaterChoice kOtherBoards{GNSS_BOARD_KORVAN, 115200, 115200};

}  // namespace

std::optional<GnssUpdaterChoice> GnssUpdaterFor(int board) {
    for (const UpdaterRow& row : kUpdaterRows) {
        if (std::ranges::find(row.boards, board) != row.boards.end()) {
            // A matching row ends the search even when its choice is empty, so boards 3, 4 and 7
            // do not fall through to the default.
            return row.choice;
        }
    }
    return kOtherBoards;
}

std::unique_ptr<CGnssUpdater> CGnssHelper::CreateGnssUpdaterPtr(GnssBoardT family, const std::string& directory,
                                                                unsigned first, unsigned second) {
    switch (family) {
        case GNSS_BOARD_KORVAN:
            return std::make_unique<CKorvanUpdater>(directory, first, second);
        case GNSS_BOARD_UNICORE:
            return std::make_unique<CUnicoreUpdater>(directory, first, second);
        case GNSS_BOARD_UNICORE_MINI:
            return std::make_unique<CUnicoreMiniUpdater>(directory, first, second);
        default:
            RTK_LOGE("board type error: %d", static_cast<int>(family));
            return nullptr;
    }
}

CGnssUpdateAdapter* CGnssCreater::CreateGnssUpdater(GnssBoardT family, const std::string& directory, unsigned first,
                                                    unsigned second) {
    std::unique_ptr<CGnssUpdater> updater = CGnssHelper::CreateGnssUpdaterPtr(family, directory, first, second);
    // The caller receives a raw pointer and must delete it; the updater goes with the adapter.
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
