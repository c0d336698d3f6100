/*
 * Builds fixed-column text in memory and rewrites header lines of an existing file without moving
 * its other bytes. The Line methods append to one string and return the line, so calls chain;
 * fixed-point and integer numbers pass through AppendRight, which adds a full field even when
 * there is no text to show. Label closes a header line by counting columns back to the last
 * newline. RewriteAfterLabel reads and fits its lines before it writes, which needs a stream open
 * for both reading and writing. Small helpers supply satellite, date and month fields.
 */
#include "rinex_format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <iterator>
#include <vector>

#include "devutil/gnss_sat.h"
#include "devutil/gnss_time.h"
#include "taskkit/gcc12_string_warnings.h"

namespace gnss::rinex {

namespace {

constexpr std::string_view kEndOfHeader = "END OF HEADER";
constexpr int kObsValueWidth = 14;
// With three decimals the widest value kept, -999999999.999, takes exactly the 14 columns.
constexpr double kObsValueLimit = 1e9;

// Printable ASCII stays, anything else becomes a blank.
char Printable(char c) { return c >= ' ' && c <= '~' ? c : ' '; }

// Fixed-point text of a value, or an empty view when it is not finite.
std::string_view FixedText(double value, int precision, char (&buffer)[64]) {
    if (!std::isfinite(value)) {
        return {};
    }
    // A value too long for the 64 bytes, such as 1e80, fails here and becomes an empty view.
    // to_chars writes no terminator, so the view carries the length.
    const auto result = std::to_chars(buffer, std::end(buffer), value, std::chars_format::fixed, precision);
    return result.ec == std::errc{} ? std::string_view(buffer, result.ptr - buffer) : std::string_view{};
}

void AppendRight(std::string& out, std::string_view text, int width) {
    if (text.empty() || static_cast<int>(text.size()) > width) {
        out.append(width, ' ');
        return;
    }
    out.append(width - text.size(), ' ');
    out += text;
}

// One line of the file read at the current position, newline included
// (none at the end of the file); empty at the end.
std::string ReadLine(FILE* fp) {
    std::string line;
    // c is an int so that a 0xFF byte is not taken for EOF.
    for (int c; (c = std::getc(fp)) != EOF;) {
        line += static_cast<char>(c);
        if (c == '\n') {
            break;
        }
    }
    return line;
}

bool HasLabel(std::string_view line, std::string_view label) {
    // The length test comes first because substr throws when it starts past the end.
    return line.size() >= kLabelColumn + label.size() && line.substr(kLabelColumn, label.size()) == label;
}

bool IsEndOfHeader(std::string_view line) { return line.find(kEndOfHeader) != std::string_view::npos; }

// A new text fitted to the content length of the line it replaces.
std::string Fitted(std::string_view text, const std::string& old) {
    if (text.ends_with('\n')) {
        text.remove_suffix(1);
    }
    // For an 80-character line plus newline this is 80; a 72-character text then gets eight
    // blanks, and one longer than 80 is cut.
    const size_t length = old.size() - (old.ends_with('\n') ? 1 : 0);
    std::string fitted(text.substr(0, std::min(text.size(), length)));
    fitted.resize(length, ' ');
    return fitted;
}

}  // namespace

std::string_view Bounded(const char* text, size_t capacity) { return {text, strnlen(text, capacity)}; }

Line& Line::Format(const char* format, ...) {
    char buffer[256];
    va_list args;
    va_start(args, format);
    const int length = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    // vsnprintf returns the length it needed, not what it stored: 300 would mean 255 characters in
    // the buffer, so the count is capped before the append.
    if (length > 0) {
        text_.append(buffer, std::min<size_t>(length, sizeof buffer - 1));
    }
    return *this;
}

Line& Line::Text(std::string_view text, int width) {
    const size_t used = std::min<size_t>(text.size(), width);
    std::transform(text.begin(), text.begin() + used, std::back_inserter(text_), Printable);
    text_.append(width - used, ' ');
    return *this;
}

Line& Line::Spaces(int count) {
    text_.append(count, ' ');
    return *this;
}

Line& Line::Fixed(double value, int width, int precision) {
    char buffer[64];
    AppendRight(text_, FixedText(value, precision, buffer), width);
    return *this;
}

Line& Line::Int(long value, int width) {
    char buffer[32];
    const auto result = std::to_chars(buffer, std::end(buffer), value);
    AppendRight(text_, std::string_view(buffer, result.ptr - buffer), width);
    return *this;
}

// Prints d.ddd with snprintf and moves the point one place left, raising the exponent by one. With
// 4 digits 1500 prints as 1.500e+03 and becomes 0.1500E+04; 9.9996 rounds to 1.000e+01 and becomes
// 0.1000E+02. Needs digits of at least 2, since the copy skips one character for the point.
Line& Line::Mantissa(double value, int digits) {
    constexpr double kSmallest = 1e-99;
    constexpr int kLargestExponent = 99;
    const double magnitude = std::fabs(value);
    int exponent = 0;
    std::string mantissa(digits, '0');
    // NaN and tiny values skip this and keep the zeros and exponent 0 set above.
    if (std::isfinite(value) && magnitude >= kSmallest) {
        // d.ddd...e+xx, correctly rounded, is 0.dddd... x 10^(xx + 1).
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%.*e", digits - 1, magnitude);
        const char* e = std::strchr(buffer, 'e');
        exponent = std::atoi(e + 1) + 1;
        mantissa.assign(1, buffer[0]).append(buffer + 2, static_cast<size_t>(e - (buffer + 2)));
    }
    // 1e99 prints as 1.000e+99, so its exponent of 100 no longer fits two digits and it is capped
    // as infinity is.
    if (std::isinf(value) || exponent > kLargestExponent) {
        exponent = kLargestExponent;
        mantissa.assign(digits, '9');
    }
    const bool negative = value < 0.0;
    text_ += negative ? "-0." : " 0.";
    text_ += mantissa;
    return Format("E%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
}

Line& Line::Observation(double value, char indicator) {
    char buffer[64];
    // The negated comparison is true for NaN as well, which a plain >= test would let through.
    const bool blank = value == 0.0 || !(std::fabs(value) < kObsValueLimit);
    const std::string_view text = blank ? std::string_view{} : FixedText(value, 3, buffer);
    AppendRight(text_, text, kObsValueWidth);
    text_ += text.empty() || text.size() > kObsValueWidth ? ' ' : indicator;
    text_ += ' ';
    return *this;
}

int Line::column() const {
    const size_t newline = text_.rfind('\n');
    return static_cast<int>(newline == std::string::npos ? text_.size() : text_.size() - newline - 1);
}

RX_GCC12_STRING_WARNINGS_OFF
Line& Line::Label(std::string_view label) {
    const int column = this->column();
    if (column > kLabelColumn) {
        text_.resize(text_.size() - (column - kLabelColumn));
    }
    // After a cut, column still holds the old count, so min keeps the padding from going negative.
    Spaces(kLabelColumn - std::min(column, kLabelColumn));
    return Text(label, kLabelWidth).Newline();
}
RX_GCC12_STRING_WARNINGS_ON

bool Put(FILE* fp, std::string_view text) { return std::fwrite(text.data(), 1, text.size(), fp) == text.size(); }

SatId RinexSat(int sat) {
    constexpr int kSbasRinexOffset = 19;  // internal SBAS 1 is PRN 120, RINEX S20
    struct Letter {
        int sys;
        char letter;
    };
    static constexpr Letter kLetters[] = {{kSysGps, 'G'}, {kSysGlo, 'R'}, {kSysGal, 'E'},
                                          {kSysQzs, 'J'}, {kSysBds, 'C'}, {kSysSbs, 'S'}};
    int prn = 0;
    const int sys = satsys(sat, &prn);
    for (const Letter& l : kLetters) {
        if (l.sys == sys) {
            return {l.letter, sys == kSysSbs ? prn + kSbasRinexOffset : prn};
        }
    }
    return {};
}

Calendar CalendarOf(int week, double t, double rounding) {
    constexpr double kLargestSeconds = 1e9;
    Calendar c{};
    const double seconds = std::isfinite(t) && std::fabs(t) <= kLargestSeconds ? t : 0.0;
    GetCommonTime(week, seconds, rounding, &c.year, &c.month, &c.day, &c.hour, &c.min, &c.sec);
    return c;
}

std::tm UtcNow() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    return utc;
}

const char* MonthText(int month) {
    static constexpr const char* kMonths[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                              "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
    return month >= 1 && month <= 12 ? kMonths[month - 1] : "   ";
}

bool RewriteAfterLabel(FILE* fp, std::string_view label, std::initializer_list<std::string_view> lines) {
    std::rewind(fp);
    for (std::string line = ReadLine(fp); !HasLabel(line, label); line = ReadLine(fp)) {
        if (line.empty() || IsEndOfHeader(line)) {
            return false;
        }
    }
    // Measure the lines to replace first: nothing is written unless all are
    // header lines.
    const long start = std::ftell(fp);
    std::vector<std::string> fitted;
    for (const std::string_view text : lines) {
        const std::string old = ReadLine(fp);
        if (old.empty() || IsEndOfHeader(old)) {
            return false;
        }
        fitted.push_back(Fitted(text, old));
        // A last line without newline gets none, so the file does not grow.
        fitted.back() += old.ends_with('\n') ? "\n" : "";
    }
    // C requires a seek between reading and writing on the same stream; this one also returns to
    // the first line to replace.
    std::fseek(fp, start, SEEK_SET);
    for (const std::string& text : fitted) {
        Put(fp, text);
    }
    // Seeking nowhere writes out buffered text and lets a read follow; its result is the return
    // value.
    return std::fseek(fp, 0, SEEK_CUR) == 0;
}

}  // namespace gnss::rinex
