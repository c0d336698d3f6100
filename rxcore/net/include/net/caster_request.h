#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace rx::net {

// Gathers the one NTRIP request of a connection from its reads: everything
// up to and including the first blank line, or the first 4096 bytes when no
// blank line comes before them. A connection is answered once: whatever
// comes after its request is dropped.
class NtripRequestCollector {
public:
    static constexpr size_t kMaxRequest = 4096;

    // Adds what one read brought; the request once this read completed it,
    // else nothing (also for every read after it).
    std::optional<std::string> Add(std::string_view bytes);
    size_t Pending() const { return pending_.size(); }

private:
    std::string pending_;
    size_t scanned_ = 0;  // bytes of pending_ known to hold no blank line end
    bool complete_ = false;
};

// What a request asks for. Lines are split at LF; the keywords "GET /" and
// "Authorization: Basic " are matched at the start of a line without regard
// to case.
struct NtripRequest {
    // The text after "GET /" up to the first blank or line end; a later GET
    // line with a non-empty mount point replaces an earlier one.
    std::string mountPoint;
    // The rest of the last Authorization line, blanks, CR and LF trimmed.
    std::string credentials;
};

NtripRequest ReadNtripRequest(std::string_view text);

// The text for the log: every line that begins (after blanks) with
// "Authorization:" is cut after its scheme and ends in "***".
std::string MaskCredentials(std::string_view text);

}  // namespace rx::net
