/*
 * Reads integer settings from the environment, accepting a value only if the whole text parses:
 * "30" gives 30, while "30fps", " 30", "+30" and an empty text keep the default.
 */
#include "camera_env.h"

#include <charconv>
#include <cstdlib>
#include <string_view>

#include "logging/logger_helper.h"

namespace camera {

int EnvInt(const char* name, int fallback) {
    const char* text = std::getenv(name);
    if (text == nullptr) {
        return fallback;
    }
    const std::string_view value(text);
    int parsed = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), parsed);
    if (value.empty() || error != std::errc{} || end != value.data() + value.size()) {
        RTK_LOGW("%s=\"%s\" is not a whole number, default %d kept", name, text, fallback);
        return fallback;
    }
    return parsed;
}

}  // namespace camera
