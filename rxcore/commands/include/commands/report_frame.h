#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

class CHbManager;

// The framing of the field-book reports: "#" name "," fields, then "*", the
// CRC-32 of every character after the "#" in eight lower-case hexadecimal
// digits, CR LF.
namespace rxreport {

// CHbManager::GetStat while at least one field-book client is connected:
// the only state in which acknowledgements and reports are written.
inline constexpr int kHbConnected = 2;

// The report text a framed report holds at most: its 1024-byte buffer less
// the 11-byte trailer and the trailer's terminating NUL.
inline constexpr size_t kReportTextMax = 1012;
// The same for "#statusmsg" in its 128-byte buffer.
inline constexpr size_t kStatusTextMax = 116;
// No limit (the file listing).
inline constexpr size_t kUnlimited = std::numeric_limits<size_t>::max();

// The first `limit` characters of the text, framed.
std::string FrameReport(std::string_view text, size_t limit = kReportTextMax);

// A framed text as a log line shows it: without its line end.
std::string ForLog(std::string_view framed);

// Writes the framed text to the client (50 ms time-out) while a field-book
// client is connected: 0, or -1 when none is (nothing is written).
int WriteWhenConnected(CHbManager& manager, std::string_view framed, int client);

}  // namespace rxreport
