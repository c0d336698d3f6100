/*
 * Turns a board number into its receiver family through a short table of exceptions; a number
 * without a row, such as 2 or 50, falls back to GNSS_BOARD_KVS, so no number is refused.
 */
#include "gnss/gnss_board.h"

#include <algorithm>
#include <array>

namespace {

struct BoardFamily {
    int board;
    GnssBoardT family;
};

// Board numbers that are not the maker's board.
constexpr std::array<BoardFamily, 6> kOtherFamilies = {{
    {1, GNSS_BOARD_UNICORE},
    {8, GNSS_BOARD_UNICORE},
    {9, GNSS_BOARD_UNICORE},
    {3, GNSS_BOARD_NOVATEL},
    {4, GNSS_BOARD_TRIMBLE},
    {7, GNSS_BOARD_TRIMBLE},
}};

}  // namespace

GnssBoardT TransBoadType(int board) {
    const auto* row = std::ranges::find(kOtherFamilies, board, &BoardFamily::board);
    return row == kOtherFamilies.end() ? GNSS_BOARD_KVS : row->family;
}
