/*
 * Rewrites the country and channel lines of a hostapd configuration and leaves the rest alone.
 * EditHostapd reads the whole file, Edited walks its text line by line through EditedLine, and the
 * result replaces the file only when it differs. The functions share no state.
 */
#include "hostapd_conf.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "config/durable_file.h"
#include "logging/logger_helper.h"
#include "taskkit/regular_file.h"

namespace hostapd_conf {
namespace {

// A hostapd configuration is a few KiB of settings and comments.
constexpr size_t kHostapdConfMax = 256 * 1024;

// One line (without its line end) as the edit leaves it.
std::string EditedLine(std::string_view line, std::string_view country, const std::string& channel) {
    constexpr std::string_view kCountry = "country_code=";
    constexpr std::string_view kChannel = "channel=";
    // Only a match at the very start of the line counts, so a commented "#channel=6" or an
    // indented setting passes through unchanged.
    if (!country.empty() && line.starts_with(kCountry)) {
        return std::string(kCountry) + std::string(country);
    }
    if (line.starts_with(kChannel)) {
        return std::string(kChannel) + channel;
    }
    return std::string(line);
}

}  // namespace

std::string Edited(std::string_view content, std::string_view country, int channel) {
    const std::string channelText = std::to_string(channel);
    std::string edited;
    edited.reserve(content.size() + 16);
    while (!content.empty()) {
        const size_t end = content.find('\n');
        const std::string_view line = content.substr(0, end);
        edited += EditedLine(line, country, channelText);
        // A last line without a line end gets none: "channel=6" with channel 11 becomes
        // "channel=11", with no newline added.
        if (end == std::string_view::npos) {
            break;
        }
        edited += '\n';
        content.remove_prefix(end + 1);
    }
    return edited;
}

bool EditHostapd(const std::string& path, std::string_view country, int channel) {
    // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link.
    const aht::RegularFile file = aht::RegularFile::Open(path, O_RDONLY | O_NOFOLLOW);
    const std::optional<std::string> content = file ? file.ReadAll(kHostapdConfMax) : std::nullopt;
    if (!content) {
        RTK_LOGE("cannot read %s: %s", path.c_str(), std::strerror(errno));
        return false;
    }
    const std::string edited = Edited(*content, country, channel);
    // Unchanged text counts as success without a write. The mask keeps the permission bits and
    // drops the file-type bits of st_mode.
    return edited == *content || rx::config::ReplaceFileDurably(path, edited, file.status().st_mode & 07777);
}

}  // namespace hostapd_conf
