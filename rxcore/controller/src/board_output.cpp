// Field-book output of the board-log handlers.

#include "board_output.h"

#include <string>

#include "commands/report_frame.h"
#include "fieldbook/hb_manager.h"
#include "gnss/gnss_board.h"
#include "iobase/rtk_types.h"

namespace boardout {

// A null manager counts as not connected, so handlers can pass on what they loaded without a check
// of their own.
bool Connected(const std::shared_ptr<CHbManager>& manager) {
    return manager && manager->GetStat() == rxreport::kHbConnected;
}

bool ToAuthed(const std::shared_ptr<CHbManager>& manager, const char* data, int length) {
    // Null data or a length below 1 is refused here, before the manager is used.
    if (!Connected(manager) || data == nullptr || length < 1) {
        return false;
    }
    manager->WriteClient(data, length, HB_CONNID_AUTHED, 0);
    return true;
}

std::string Report(const std::shared_ptr<CHbManager>& manager, std::string_view text, int client, size_t limit) {
    std::string framed = rxreport::FrameReport(text, limit);
    if (manager) {
        rxreport::WriteWhenConnected(*manager, framed, client);
    }
    return framed;
}

// The board number is first translated by TransBoadType. Both pairing and the height offset hang
// on this answer.
bool UnicoreFamily(int board) { return TransBoadType(board) == GNSS_BOARD_UNICORE; }

}  // namespace boardout
