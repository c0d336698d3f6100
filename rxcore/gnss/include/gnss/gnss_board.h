#pragma once

// Board families: each has its own command set, and the maker's and
// Unicore's boards their own command packer and answer parser. Unicore mini
// differs from Unicore only in its firmware upgrade.
enum GnssBoardT {
    GNSS_BOARD_KVS = 0,
    GNSS_BOARD_UNICORE = 1,
    GNSS_BOARD_UNICORE_MINI = 2,
    GNSS_BOARD_TRIMBLE = 3,
    GNSS_BOARD_NOVATEL = 4,
};

// The family of a configured board number: 1, 8 and 9 Unicore, 3 NovAtel,
// 4 and 7 Trimble, every other number the maker's board.
GnssBoardT TransBoadType(int board);
