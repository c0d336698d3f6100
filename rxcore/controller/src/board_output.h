#pragma once

// What the board-log handlers send to the field-book clients: logs passed on
// unchanged and "#" reports, only while a field-book client is connected.

#include <memory>
#include <string>
#include <string_view>

class CHbManager;

namespace boardout {

// The text a report assembled in a 512-byte buffer holds at most (the
// buffer less the 11-byte trailer and its NUL).
inline constexpr size_t kSmallReportMax = 500;

// Whether a field-book client is connected.
bool Connected(const std::shared_ptr<CHbManager>& manager);

// Writes the bytes to every logged-in client (short time-out) while one is
// connected; whether they were written.
bool ToAuthed(const std::shared_ptr<CHbManager>& manager, const char* data, int length);

// Frames the first `limit` characters of the report and writes it to the
// client while one is connected; the framed report (also when not written).
std::string Report(const std::shared_ptr<CHbManager>& manager, std::string_view text, int client,
                   size_t limit = kSmallReportMax);

// Boards of the Unicore family (1, 8 and 9).
bool UnicoreFamily(int board);

}  // namespace boardout
