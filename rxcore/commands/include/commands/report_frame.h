#pragma once

#include <cstddef>
#include <limits>
#include <memory>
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

// ---- Report texts and their sending ----

// A number as the report stream writes it: fixed notation with the given
// decimals, or the stream's default notation (six significant digits).
std::string Fixed(double value, int decimals);
std::string Plain(double value);

// A report text and, beside it, the same text as a log line may show it:
// secrets (users, passwords) masked in the second.
class ReportText {
public:
    explicit ReportText(std::string_view head) : sent_(head), logged_(head) {}
    ReportText& operator<<(std::string_view text);
    ReportText& operator<<(int value) { return *this << std::string_view(std::to_string(value)); }
    ReportText& operator<<(unsigned value) { return *this << std::string_view(std::to_string(value)); }
    ReportText& Secret(std::string_view value);

    const std::string& Sent() const { return sent_; }
    const std::string& Logged() const { return logged_; }

private:
    std::string sent_;
    std::string logged_;
};

// Frames the report, logs it at debug level as "[<tag>]: " and the framed
// text (secrets masked), and writes it to the client while a field-book
// client is connected: 0, or -1 when nothing was written.
int SendReport(const std::shared_ptr<CHbManager>& manager, const ReportText& report, const char* tag, int client);
int SendReport(const std::shared_ptr<CHbManager>& manager, std::string_view report, const char* tag, int client);

// Whether the manager exists and a field-book client is connected: the
// condition under which the status reports are built at all.
bool Connected(const std::shared_ptr<CHbManager>& manager);

}  // namespace rxreport
