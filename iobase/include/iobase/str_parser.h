#pragma once

#include <string>
#include <string_view>
#include <vector>

// Splits a line of text into fields at any of a set of delimiter characters;
// the command handlers read the fields by index.
class CStrParser {
public:
    CStrParser() = default;
    // An empty tokeniser on which ParseString(text, length, delims) is run.
    CStrParser(const char* text, int length, const char* delims);
    virtual ~CStrParser() = default;

    // Takes the first length characters of text (all of a NUL-terminated
    // text when length is 0 or less; a null text with such a length empties
    // the text, a null text with a positive length keeps the held one), trims
    // blanks at both ends, reduces runs of blanks to one and appends the
    // fields found. A null or empty delimiter set gives one field. The field
    // list is not emptied first: call Clear() between lines. Returns 0.
    int ParseString(const char* text, int length, const char* delims);
    // Takes the text as it is, trims and reduces nothing, and appends its
    // fields split at every delimiter character, so two delimiters in a row
    // give an empty field (what the field-book command lines need; runs of
    // blanks there are empty fields). An empty text gives no field. A null
    // or empty delimiter set gives one field. Returns 0.
    int ParseExact(std::string_view text, const char* delims);
    void Clear();
    const std::string& GetText() const { return _text; }
    unsigned int MaxField() const { return static_cast<unsigned int>(_fields.size()); }
    // An empty string for a field that does not exist.
    const std::string& GetField(unsigned int i) const;

private:
    // Appends the fields of the held text (not empty).
    void Split(const char* delims);

    std::string _text;
    std::vector<std::string> _fields;
};
