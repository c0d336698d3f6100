#pragma once

#include <cstdio>
#include <ctime>
#include <initializer_list>
#include <string>
#include <string_view>

// Fixed-column text of the RINEX writers. Every field has the width its
// column gives it whatever the value: a number that does not fit is written
// as blanks (or, for the exponent fields, at the field's limit), texts are
// cut and stripped of control characters. No value can shift a column or
// lengthen a line.
namespace gnss::rinex {

// Version x 100 from which the RINEX 3 layout is written.
inline constexpr int kRinex3 = 300;

// Columns of a header line: content, then the label.
inline constexpr int kLabelColumn = 60;
inline constexpr int kLabelWidth = 20;

// A text that may lack its NUL: at most `capacity` bytes.
std::string_view Bounded(const char* text, size_t capacity);
template <size_t N>
std::string_view Bounded(const char (&text)[N]) {
    return Bounded(text, N);
}

// One line being built.
class Line {
public:
    // printf-style, for fields bounded by construction (calendar fields,
    // counts, literals).
    Line& Format(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Left-aligned, cut to width, control characters as blanks.
    Line& Text(std::string_view text, int width);
    Line& Spaces(int count);
    // "%<width>.<precision>f", blanks when it would not fit or is not finite.
    Line& Fixed(double value, int width, int precision);
    // "%<width>d", blanks when it would not fit.
    Line& Int(long value, int width);
    // The mantissa field " 0.dddd...E+ee" / "-0.dddd...E-ee" with `digits`
    // digits after the point, correctly rounded (never 1.000...: the
    // exponent moves instead). Below 1e-99, and for NaN, zero; beyond the
    // two-digit exponent, the largest value of the field.
    Line& Mantissa(double value, int digits);
    // An observation: the value "%14.3f", blank when 0, not finite or
    // outside +-1e9 (or when it would not fit), then the loss-of-lock
    // indicator column (blank with a blank value) and a blank.
    Line& Observation(double value, char indicator = ' ');
    // Pads (or cuts) the content to the label column, then the label
    // padded to 20 and a newline.
    Line& Label(std::string_view label);
    Line& Newline() {
        text_ += '\n';
        return *this;
    }
    Line& Append(std::string_view text) {
        text_ += text;
        return *this;
    }

    const std::string& str() const { return text_; }
    // Columns since the last newline.
    int column() const;
    void clear() { text_.clear(); }

private:
    std::string text_;
};

// Writes all of `text` at the current position: false on a short write.
bool Put(FILE* fp, std::string_view text);

// The RINEX letter and number of an internal satellite number ("G", 5;
// SBAS numbered PRN - 100); letter 0 for a number outside the table.
struct SatId {
    char letter = 0;
    int number = 0;
};
SatId RinexSat(int sat);

// Calendar time of GPS week and seconds (GetCommonTime). Seconds that are
// not finite or beyond +-1e9 count as 0, so that no field of a date
// outgrows its columns.
struct Calendar {
    int year, month, day, hour, min;
    double sec;
};
Calendar CalendarOf(int week, double t, double rounding);

// Current UTC time of the host.
std::tm UtcNow();
// Month text "JAN" .. "DEC" of a month 1-12.
const char* MonthText(int month);

// Replaces, in place, the lines that follow the header line labelled
// `label` (label in columns 61-80) with `lines`, one each: every new text
// (a trailing newline aside) is fitted to the length of the line it replaces
// and the newlines stay, so no other byte of the file moves. Only header
// lines are replaced: false, with nothing written, when the label is not
// found before END OF HEADER or a line to replace is END OF HEADER itself.
// The file position is left after the last line replaced.
bool RewriteAfterLabel(FILE* fp, std::string_view label, std::initializer_list<std::string_view> lines);

}  // namespace gnss::rinex
