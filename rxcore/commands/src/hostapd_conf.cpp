#include "hostapd_conf.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "config/durable_file.h"
#include "logging/logger_helper.h"
#include "taskkit/unique_fd.h"

namespace hostapd_conf {
namespace {

// One line (without its line end) as the edit leaves it.
std::string EditedLine(std::string_view line, std::string_view country, const std::string& channel) {
    constexpr std::string_view kCountry = "country_code=";
    constexpr std::string_view kChannel = "channel=";
    if (!country.empty() && line.starts_with(kCountry)) {
        return std::string(kCountry) + std::string(country);
    }
    if (line.starts_with(kChannel)) {
        return std::string(kChannel) + channel;
    }
    return std::string(line);
}

bool ReadRegularFile(const std::string& path, std::string& content, mode_t& mode) {
    aht::UniqueFd fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!fd || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return false;
    }
    mode = st.st_mode & 07777;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            return false;
        }
        if (n == 0) {
            return true;
        }
        content.append(buffer, static_cast<size_t>(n));
    }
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
        if (end == std::string_view::npos) {
            break;
        }
        edited += '\n';
        content.remove_prefix(end + 1);
    }
    return edited;
}

bool EditHostapd(const std::string& path, std::string_view country, int channel) {
    std::string content;
    mode_t mode = 0;
    if (!ReadRegularFile(path, content, mode)) {
        RTK_LOGE("cannot read %s", path.c_str());
        return false;
    }
    const std::string edited = Edited(content, country, channel);
    return edited == content || rx::config::ReplaceFileDurably(path, edited, mode);
}

}  // namespace hostapd_conf
