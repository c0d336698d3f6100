/*
 * Splits a text at each of a set of delimiter characters into fields read by index. Both parse
 * calls store the text and pass it to Split, which appends to the field list, so Clear is what
 * empties the list between two parses.
 */
#include "iobase/str_parser.h"

#include <cstring>

#include "iobase/cutil_text.h"

namespace {

const std::string kNoField;

}  // namespace

CStrParser::CStrParser(const char* text, int length, const char* delims) { ParseString(text, length, delims); }

int CStrParser::ParseString(const char* text, int length, const char* delims) {
    if (text != nullptr) {
        _text.assign(text, length <= 0 ? std::strlen(text) : static_cast<size_t>(length));
    } else if (length <= 0) {
        _text.clear();
    }
    CUtilText::TrimString(_text, " ");
    if (_text.empty()) {
        return 0;
    }
    Split(delims);
    return 0;
}

int CStrParser::ParseExact(std::string_view text, const char* delims) {
    _text.assign(text);
    if (!_text.empty()) {
        Split(delims);
    }
    return 0;
}

void CStrParser::Split(const char* delims) {
    if (delims == nullptr || *delims == '\0') {
        _fields.push_back(_text);
        return;
    }
    size_t begin = 0;
    // Adjacent delimiters give empty fields: "a,,b" split at "," gives "a", "" and "b". The rest
    // after the last delimiter is added below, even when empty.
    for (size_t found; (found = _text.find_first_of(delims, begin)) != std::string::npos; begin = found + 1) {
        _fields.push_back(_text.substr(begin, found - begin));
    }
    _fields.push_back(_text.substr(begin));
}

void CStrParser::Clear() {
    _text.clear();
    _fields.clear();
}

const std::string& CStrParser::GetField(unsigned int i) const { return i < _fields.size() ? _fields[i] : kNoField; }
