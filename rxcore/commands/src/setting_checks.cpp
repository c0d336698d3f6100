#include "setting_checks.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <string>

#include "iobase/cutil.h"

namespace setting_checks {
namespace {

constexpr size_t kStationIdMax = 32;

// A serial device: a name directly or further below /dev, no "..".
bool IsDevicePath(std::string_view value) {
    return value.starts_with("/dev/") && value.size() > 5 && value.find("..") == std::string_view::npos &&
           value.find("//") == std::string_view::npos;
}

struct KeyRule {
    std::string_view key;
    bool (*accepts)(std::string_view);
};
constexpr std::array kKeyRules{
    KeyRule{"WIFI_ADDRSTA", IsIPv4Address},    KeyRule{"WIFI_BCASTSTA", IsIPv4Address},
    KeyRule{"WIFI_MASKSTA", IsIPv4Address},    KeyRule{"WIFI_AP_COUNTRY", IsCountryCode},
    KeyRule{"WIFI_AP_CHANNEL", IsWifiChannel}, KeyRule{"STATION_ID", IsStationId},
};

bool IsUartKey(std::string_view key) { return key.ends_with("_UART") || key.ends_with("_UART1"); }

// Settings that decide where the receiver's software comes from and who may
// log in: only the local rtk.conf sets them, never a link.
constexpr std::array<std::string_view, 2> kLocalOnlyKeys{"UPGRADE_URL", "HB_LOGIN_PWD"};

bool IsLocalOnlyKey(std::string_view key) { return std::ranges::find(kLocalOnlyKeys, key) != kLocalOnlyKeys.end(); }

}  // namespace

bool IsIPv4Address(std::string_view text) { return CUtil::IsIPAddress(std::string(text)); }

bool IsCountryCode(std::string_view text) {
    return text.size() == 2 &&
           std::ranges::all_of(text, [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
}

bool IsWifiChannel(std::string_view text) {
    int channel = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), channel);
    return !text.empty() && error == std::errc() && end == text.data() + text.size();
}

bool IsStationId(std::string_view name) { return name.size() <= kStationIdMax && IsPrintable(name); }

bool IsPrintable(std::string_view text) {
    return std::ranges::all_of(text, [](char c) { return c >= 0x20 && c < 0x7f; });
}

bool IsKey(std::string_view key) {
    return !key.empty() &&
           std::ranges::all_of(key, [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

bool IsStorable(std::string_view key, std::string_view value) {
    if (!IsKey(key) || IsLocalOnlyKey(key) || !IsPrintable(value)) {
        return false;
    }
    if (value.empty()) {
        return true;
    }
    if (IsUartKey(key)) {
        return IsDevicePath(value);
    }
    const auto rule = std::ranges::find(kKeyRules, key, &KeyRule::key);
    return rule == kKeyRules.end() || rule->accepts(value);
}

}  // namespace setting_checks
