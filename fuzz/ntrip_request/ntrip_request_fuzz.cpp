// Drives the caster's request collector and reader with any bytes in any
// split: the first byte seeds the piece sizes. The requests must be the same
// whether the bytes come in pieces or at once, come from the input in its
// order, begin with no line end, be no longer than 4096 bytes and end with
// a blank line unless cut at that length, with less than 4096 bytes kept
// after them; and the log text of every request must keep its lines and
// hide every Authorization value.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "net/caster_request.h"

namespace {

using fuzz::Require;
using rx::net::NtripRequestCollector;

struct Collected {
    std::vector<std::string> requests;
    size_t pending = 0;
    bool operator==(const Collected&) const = default;
};

Collected Collect(std::string_view bytes, uint32_t seed, bool whole) {
    NtripRequestCollector collector;
    Collected out;
    for (size_t at = 0; at < bytes.size();) {
        seed = seed * 1103515245u + 12345u;
        const size_t piece = whole ? bytes.size() : std::min<size_t>(bytes.size() - at, 1 + (seed >> 16) % 700);
        collector.Add(bytes.substr(at, piece));
        while (std::optional<std::string> request = collector.Next()) {
            out.requests.push_back(std::move(*request));
        }
        at += piece;
    }
    out.pending = collector.Pending();
    return out;
}

bool EndsWithBlankLine(std::string_view request) { return request.ends_with("\n\n") || request.ends_with("\n\r\n"); }

std::string Lower(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

// Every Authorization line of the log text ends in the mask.
void CheckMasked(const std::string& request) {
    const std::string masked = rx::net::MaskCredentials(request);
    Require(std::count(masked.begin(), masked.end(), '\n') == std::count(request.begin(), request.end(), '\n'));
    std::string_view rest = masked;
    while (!rest.empty()) {
        const size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        line.remove_prefix(std::min(line.find_first_not_of(" \t"), line.size()));
        if (Lower(line.substr(0, 14)) == "authorization:") {
            if (line.ends_with('\r')) {
                line.remove_suffix(1);
            }
            Require(line.ends_with("***"));
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    const Collected pieces = Collect(bytes, data[0], false);
    Require(pieces == Collect(bytes, data[0], true));
    size_t from = 0;
    for (const std::string& request : pieces.requests) {
        Require(!request.empty() && request.size() <= NtripRequestCollector::kMaxRequest);
        Require(request.front() != '\r' && request.front() != '\n');
        Require(EndsWithBlankLine(request) || request.size() == NtripRequestCollector::kMaxRequest);
        const size_t at = bytes.find(request, from);
        Require(at != std::string_view::npos);
        from = at + request.size();
        const rx::net::NtripRequest read = rx::net::ReadNtripRequest(request);
        Require(read.mountPoint.find(' ') == std::string::npos && read.mountPoint.find('\n') == std::string::npos);
        CheckMasked(request);
    }
    Require(pieces.pending < NtripRequestCollector::kMaxRequest);
    CheckMasked(std::string(bytes));
    return 0;
}
