/*
 * Splits received bytes into requests ended by a blank line, reads the mount point and Basic
 * credentials from a request, and masks credentials in text. Add appends each read; Next hands out
 * one request per call, so a caller repeats it until it returns nothing. Between calls taken_
 * marks how much of pending_ is consumed and scanned_ how far the rest was searched. A request
 * over kMaxRequest is returned cut, after which dropping_ discards input up to its blank line.
 */
#include "net/caster_request.h"

#include <algorithm>
#include <cctype>

namespace rx::net {
namespace {

constexpr std::string_view kGetKeyword = "GET /";
constexpr std::string_view kBasicKeyword = "Authorization: Basic ";
constexpr std::string_view kAuthorizationField = "Authorization:";
constexpr std::string_view kBasicScheme = "Basic";
constexpr std::string_view kMask = "***";
constexpr std::string_view kBlanks = " \t";
constexpr std::string_view kLineEnds = "\r\n";

// The casts matter: tolower is undefined for negative values other than EOF, which a plain char of
// 0x80 or above can be.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           });
}

std::string_view Trim(std::string_view text, std::string_view chars) {
    const size_t first = text.find_first_not_of(chars);
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(chars) - first + 1);
}

// Calls `line` with each LF-separated line (without its LF).
template <class Line>
void ForEachLine(std::string_view text, Line&& line) {
    // A trailing line feed yields no empty last line: "a\n" gives just "a", so MaskCredentials has
    // to add the final line feed back itself.
    while (!text.empty()) {
        const size_t end = text.find('\n');
        line(text.substr(0, end));
        if (end == std::string_view::npos) {
            break;
        }
        text.remove_prefix(end + 1);
    }
}

// The end of the first blank line ("\n\n" or "\n\r\n") at or after `from`;
// npos when there is none.
size_t BlankLineEnd(std::string_view text, size_t from) {
    for (size_t at = text.find('\n', from); at != std::string_view::npos; at = text.find('\n', at + 1)) {
        if (at + 1 < text.size() && text[at + 1] == '\n') {
            return at + 2;
        }
        // In "A\r\n\r\nB" the first line feed is at 2, so the result is 5, the index of B.
        if (at + 2 < text.size() && text[at + 1] == '\r' && text[at + 2] == '\n') {
            return at + 3;
        }
    }
    return std::string_view::npos;
}

}  // namespace

void NtripRequestCollector::Add(std::string_view bytes) {
    // Consumed bytes are erased here, not in Take; scanned_ counts from the first unconsumed byte
    // and so stays valid.
    pending_.erase(0, taken_);
    taken_ = 0;
    pending_.append(bytes);
}

std::optional<std::string> NtripRequestCollector::Next() {
    if (dropping_ && !DropOverlongRest()) {
        return std::nullopt;
    }
    // Line ends before a request belong to none (as in HTTP).
    if (const size_t first = Rest().find_first_not_of(kLineEnds); first != 0) {
        // find_first_not_of gives npos when only line ends remain; the bound then consumes just
        // those.
        Take(std::min(first, Rest().size()));
    }
    const std::string_view rest = Rest();
    size_t end = BlankLineEnd(rest, scanned_);
    if (end == std::string_view::npos || end > kMaxRequest) {
        if (rest.size() < kMaxRequest) {
            // A blank line may still end with the next read's first bytes.
            scanned_ = rest.size() < 2 ? 0 : rest.size() - 2;
            return std::nullopt;
        }
        // An overlong request still comes out, as its first kMaxRequest bytes; the next call
        // starts by dropping the remainder.
        end = kMaxRequest;
        dropping_ = true;
    }
    std::string request(rest.substr(0, end));
    // The blank line that ends an over-long request may begin in its last
    // two bytes.
    Take(dropping_ ? end - 2 : end);
    return request;
}

bool NtripRequestCollector::DropOverlongRest() {
    const size_t end = BlankLineEnd(Rest(), 0);
    if (end == std::string_view::npos) {
        // Only the last two bytes may begin the blank line.
        const size_t rest = Rest().size();
        Take(rest < 2 ? 0 : rest - 2);
        return false;
    }
    Take(end);
    dropping_ = false;
    return true;
}

void NtripRequestCollector::Take(size_t count) {
    taken_ += count;
    scanned_ = 0;
}

void NtripRequestCollector::Clear() {
    pending_.clear();
    taken_ = 0;
    scanned_ = 0;
    dropping_ = false;
}

NtripRequest ReadNtripRequest(std::string_view text) {
    NtripRequest request;
    ForEachLine(text, [&](std::string_view line) {
        if (StartsWithNoCase(line, kGetKeyword)) {
            const std::string_view rest = line.substr(kGetKeyword.size());
            const std::string_view mount = rest.substr(0, rest.find(' '));
            // "GET / HTTP/1.0" names no mount point and leaves the field as it was; among several
            // GET lines the last that names one wins.
            if (!mount.empty()) {
                request.mountPoint.assign(mount);
            }
        } else if (StartsWithNoCase(line, kBasicKeyword)) {
            request.credentials.assign(Trim(line.substr(kBasicKeyword.size()), " \r\n"));
        }
    });
    return request;
}

std::string MaskCredentials(std::string_view text) {
    std::string masked;
    masked.reserve(text.size());
    bool first = true;
    ForEachLine(text, [&](std::string_view line) {
        if (!first) {
            masked += '\n';
        }
        first = false;
        // A line without any non-blank gives npos, on which substr would throw; the bound makes
        // the field empty instead.
        const size_t indent = std::min(line.find_first_not_of(kBlanks), line.size());
        const std::string_view field = line.substr(indent);
        if (!StartsWithNoCase(field, kAuthorizationField)) {
            masked.append(line);
            return;
        }
        masked.append(line.substr(0, indent + kAuthorizationField.size()));
        const std::string_view value = Trim(field.substr(kAuthorizationField.size()), kBlanks);
        masked += ' ';
        // Only the word Basic is kept; another scheme's name is masked too, so "Authorization:
        // Digest x" becomes "Authorization: ***".
        if (StartsWithNoCase(value, kBasicScheme)) {
            masked.append(value.substr(0, kBasicScheme.size()));
            masked += ' ';
        }
        masked.append(kMask);
        if (line.ends_with('\r')) {
            masked += '\r';
        }
    });
    if (text.ends_with('\n')) {
        masked += '\n';
    }
    return masked;
}

}  // namespace rx::net
