#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace rx::net {

// Cuts what a connection sends into NTRIP requests, each up to and
// including its blank line; line ends before a request are dropped. A
// request that has no blank line within kMaxRequest bytes is taken as those
// bytes, and the rest of it, up to its blank line, is dropped.
class NtripRequestCollector {
public:
    static constexpr size_t kMaxRequest = 4096;

    // Adds what one read brought.
    void Add(std::string_view bytes);
    // The next complete request, else nothing (its bytes so far are kept).
    std::optional<std::string> Next();
    // Drops everything held.
    void Clear();
    size_t Pending() const { return pending_.size() - taken_; }

private:
    std::string_view Rest() const { return std::string_view(pending_).substr(taken_); }
    // Takes `count` bytes off the front.
    void Take(size_t count);
    // Drops the rest of an over-long request as far as it came; true once
    // its blank line was dropped too.
    bool DropOverlongRest();

    std::string pending_;
    size_t taken_ = 0;       // bytes at the front of pending_ already handed out or dropped
    size_t scanned_ = 0;     // bytes after taken_ known to hold no blank line end
    bool dropping_ = false;  // in the rest of an over-long request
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
