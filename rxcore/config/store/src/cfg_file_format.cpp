#include "cfg_file_format.h"

#include <functional>
#include <numeric>

#include "cfg_key_table.h"

namespace rx::config {
namespace {

bool IsDropped(char c) { return c == ' ' || c == '\t' || c == '\r'; }
bool IsCommentMark(char c) { return c == ';' || c == '#'; }
// A comment begins at a ';' or '#' that opens the line (only blanks, tabs
// and CRs before it) or follows a blank or a tab. The store always writes a
// blank before a comment, so a mark inside a value (an address list joined
// by ';', a password holding '#') stays part of the value.
bool StartsComment(std::string_view line, size_t i, bool atLineStart) {
    return IsCommentMark(line[i]) && (atLineStart || line[i - 1] == ' ' || line[i - 1] == '\t');
}
// Outside the C locale's character set: neither printable nor control.
bool IsCorrupt(char c) { return static_cast<unsigned char>(c) >= 0x80; }

// Items of one line, or nothing; false when the line is corrupt.
bool ParseLine(std::string_view line, std::vector<CfgItem_t>& items) {
    std::string body;
    std::string comment;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (StartsComment(line, i, body.empty())) {
            comment = line.substr(i);
            break;
        }
        if (IsCorrupt(c)) {
            return false;
        }
        if (!IsDropped(c)) {
            body += c;
        }
    }
    if (body.empty()) {
        if (!comment.empty()) {
            items.push_back({0, {}, {}, std::move(comment)});
        }
        return true;
    }
    const size_t equals = body.find('=');
    if (equals == 0 || equals == std::string::npos || equals + 1 == body.size()) {
        return true;
    }
    std::string key = body.substr(0, equals);
    const int id = KeyIdOf(key);
    items.push_back({id, std::move(key), body.substr(equals + 1), std::move(comment)});
    return true;
}

// NUL and the other control bytes (CR, LF among them) never reach a key or
// a value: the file could not give them back, and they mean damage.
bool IsControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }

bool FitsSetting(std::string_view text, std::string_view alsoRefused) {
    for (const char c : text) {
        if (IsDropped(c) || IsCorrupt(c) || IsControl(c) || alsoRefused.find(c) != alsoRefused.npos) {
            return false;
        }
    }
    return true;
}

}  // namespace

ParsedCfg ParseCfgText(std::string_view text) {
    ParsedCfg parsed;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end == text.npos ? text.size() : end + 1);
        if (!ParseLine(line, parsed.items)) {
            parsed.corrupt = true;
            break;
        }
    }
    return parsed;
}

std::string RenderCfgText(const std::vector<CfgItem_t>& items) {
    std::string text;
    text.reserve(RenderedSize(items));
    for (const CfgItem_t& item : items) {
        if (!item.key.empty() && !item.value.empty()) {
            text += item.key + '=' + item.value + ' ' + item.comment + '\n';
        } else if (!item.comment.empty()) {
            text += item.comment + '\n';
        }
    }
    return text;
}

size_t RenderedSize(const CfgItem_t& item) {
    if (!item.key.empty() && !item.value.empty()) {
        return item.key.size() + item.value.size() + item.comment.size() + 3;  // '=', ' ' and LF
    }
    return item.comment.empty() ? 0 : item.comment.size() + 1;
}

size_t RenderedSize(const std::vector<CfgItem_t>& items) {
    return std::transform_reduce(items.begin(), items.end(), size_t{0}, std::plus<>(),
                                 [](const CfgItem_t& item) { return RenderedSize(item); });
}

// A key never holds a comment mark: a key beginning with one would read back
// as a comment line.
bool KeyFits(std::string_view key) { return FitsSetting(key, "=;#"); }
bool ValueFits(std::string_view value) { return FitsSetting(value, {}); }
bool CommentFits(std::string_view comment) { return comment.find('\n') == comment.npos; }

}  // namespace rx::config
