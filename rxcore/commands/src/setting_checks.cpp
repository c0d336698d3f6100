#include "setting_checks.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <limits>

#include "config/rtk_cfg.h"
#include "config/rtk_cfg_keys.h"
#include "controller/gnss_mask.h"
#include "controller/nmea_out.h"
#include "controller/output_ports.h"
#include "controller/self_target.h"
#include "iobase/cutil.h"
#include "number_field.h"

namespace setting_checks {
namespace {

constexpr size_t kStationIdMax = 32;

// ---- What a key's value must be ----

using Rule = bool (*)(std::string_view);

template <class T>
bool IsIntegerOf(std::string_view text) {
    return number_field::Integer(text, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()).has_value();
}
bool IsReal(std::string_view text) { return number_field::Real(text).has_value(); }
bool IsPort(std::string_view text) { return number_field::Port(text).has_value(); }
bool IsBaudRate(std::string_view text) { return number_field::BaudRate(text).has_value(); }
bool IsPeriod(std::string_view text) { return number_field::Period(text).has_value(); }

// The number a key of the key table holds, by the type of its member in
// the store (a port for the 16-bit ones); none for texts.
template <class T>
constexpr Rule kNumberOf = nullptr;
template <>
constexpr Rule kNumberOf<int> = IsIntegerOf<int>;
template <>
constexpr Rule kNumberOf<unsigned int> = IsIntegerOf<unsigned int>;
template <>
constexpr Rule kNumberOf<short> = IsIntegerOf<short>;
template <>
constexpr Rule kNumberOf<long long> = IsIntegerOf<long long>;
template <>
constexpr Rule kNumberOf<unsigned short> = IsPort;
template <>
constexpr Rule kNumberOf<double> = IsReal;

struct KeyRule {
    std::string_view key;
    Rule accepts;
};

#define RX_KEY_RULE(id, KEY, type, def, role) KeyRule{#KEY, kNumberOf<type>},
constexpr std::array kTypedRules{RX_RTK_CFG_KEYS(RX_KEY_RULE)};
#undef RX_KEY_RULE

// The rules of the commands that own a key where they say more than its
// type.
constexpr std::array kCommandRules{
    KeyRule{"WIFI_ADDRSTA", IsIPv4Address},    KeyRule{"WIFI_BCASTSTA", IsIPv4Address},
    KeyRule{"WIFI_MASKSTA", IsIPv4Address},    KeyRule{"WIFI_AP_COUNTRY", IsCountryCode},
    KeyRule{"WIFI_AP_CHANNEL", IsWifiChannel}, KeyRule{"STATION_ID", IsStationId},
    KeyRule{"RTKOUT_BAUD", IsBaudRate},        KeyRule{"SERIALOUT_BAUD", IsBaudRate},
    KeyRule{"TCPCAST_PORT", IsPort},           KeyRule{"NTRIPCAST_PORT", IsPort},
    KeyRule{"TCPPUSH_PORT", IsPort},           KeyRule{"TILTCALIB_DATE", IsIntegerOf<long long>},
};

// The numbers that commands store by name, outside the key table.
constexpr std::array<std::string_view, 15> kIntegersByName{
    "BASE_KEEP", "CHANGE_BAT", "TEST_MODE", "VOICE_ON",   "CALLSIGN_ON", "RTKOUT_SPEED", "RTCM_CUTOFF",  "RTCM_SCATTER",
    "LOG_DUMP",  "DUMP_GNSS",  "DUMP_TILT", "DUMP_NTRIP", "DUMP_RADIO",  kLogoutTiltKey, kLogoutDiffKey,
};
constexpr std::array<std::string_view, 7> kRealsByName{"CORS_VPX",  "NEWBAT_LAT", "NEWBAT_LON", "NEWBAT_ALT",
                                                       "ANGLE_UBX", "ANGLE_UBY",  "ANGLE_UBZ"};

bool Holds(std::span<const std::string_view> keys, std::string_view key) {
    return std::ranges::find(keys, key) != keys.end();
}

// The rule a key's value is held to; none for a text.
Rule RuleOf(std::string_view key) {
    if (const auto rule = std::ranges::find(kCommandRules, key, &KeyRule::key); rule != kCommandRules.end()) {
        return rule->accepts;
    }
    if (Holds(kIntegersByName, key) ||
        std::ranges::any_of(kGnssMaskSystems, [key](const GnssMaskSystem& s) { return key == s.key; })) {
        return IsIntegerOf<int>;
    }
    if (Holds(kRealsByName, key)) {
        return IsReal;
    }
    if (std::ranges::any_of(kNmeaOutSentences, [key](const NmeaOutSentence& s) { return key == s.key; })) {
        return IsPeriod;
    }
    const auto rule = std::ranges::find(kTypedRules, key, &KeyRule::key);
    return rule == kTypedRules.end() ? nullptr : rule->accepts;
}

// ---- Keys no link sets ----

// Settings that decide where the receiver's software comes from, who may
// log in and how soon a silent peer's session is given up: only the local
// rtk.conf sets them.
constexpr std::array<std::string_view, 3> kLocalOnlyKeys{"UPGRADE_URL", "HB_LOGIN_PWD", "PEER_TIMEOUT"};

// The serial devices of the GNSS board, the radio, the user port and the
// modem describe how the receiver is built, not a field setting.
bool IsSerialDeviceKey(std::string_view key) { return key.ends_with("_UART") || key.ends_with("_UART1"); }

bool IsLocalOnlyKey(std::string_view key) {
    return std::ranges::find(kLocalOnlyKeys, key) != kLocalOnlyKeys.end() || IsSerialDeviceKey(key);
}

// ---- The listening outputs ----

// A listening output's switch and port keys.
struct OutputKeys {
    std::string_view on;
    std::string_view port;
};
constexpr OutputKeys kTcpCastKeys{"TCPCAST_ON", "TCPCAST_PORT"};
constexpr OutputKeys kCasterKeys{"NTRIPCAST_ON", "NTRIPCAST_PORT"};

// A listening output as the settings leave the store, and the last of the
// settings that names one of its keys (null: none does).
struct OutputAfter {
    output_ports::Listener listener;
    const Setting* touched;
};

OutputAfter OutputOf(CRtkCfg& cfg, std::span<const Setting> settings, const OutputKeys& keys, const char* name,
                     unsigned (*port)(unsigned)) {
    std::string on = cfg.GetCfg(std::string(keys.on));
    std::string stored = cfg.GetCfg(std::string(keys.port));
    const Setting* touched = nullptr;
    for (const Setting& setting : settings) {
        if (setting.key == keys.on || setting.key == keys.port) {
            (setting.key == keys.on ? on : stored) = setting.value;
            touched = &setting;
        }
    }
    // The settings are storable: an absent or removed key reads as 0.
    const auto number = [](const std::string& text) {
        return static_cast<unsigned>(number_field::Integer(text, 0, std::numeric_limits<unsigned>::max()).value_or(0));
    };
    return {{name, number(on) != 0, port(number(stored))}, touched};
}

// The setting that switches an output on at a port another server has.
const Setting* ListenerClash(CRtkCfg& cfg, std::span<const Setting> settings) {
    const OutputAfter cast =
        OutputOf(cfg, settings, kTcpCastKeys, output_ports::kTcpCastName, output_ports::TcpCastPort);
    const OutputAfter caster =
        OutputOf(cfg, settings, kCasterKeys, output_ports::kCasterName, output_ports::CasterPort);
    const auto clashes = [](const OutputAfter& output, const OutputAfter& other) {
        return output.touched != nullptr && output.listener.on &&
               output_ports::PortHolder(output.listener, other.listener) != nullptr;
    };
    if (clashes(cast, caster)) {
        return cast.touched;
    }
    return clashes(caster, cast) ? caster.touched : nullptr;
}

// ---- Link targets ----

// A value as the settings leave the store.
std::string ValueAfter(CRtkCfg& cfg, std::span<const Setting> settings, const std::string& key) {
    const auto last = std::ranges::find(settings.rbegin(), settings.rend(), key, &Setting::key);
    return last != settings.rend() ? last->value : cfg.GetCfg(key);
}

// The setting that aims a link or output at the receiver itself: one of a
// target's address and port keys ("<link>ADDR" and "<link>PORT") that
// leaves the pair naming one of its own addresses and server ports.
const Setting* SelfTarget(CRtkCfg& cfg, std::span<const Setting> settings) {
    const auto aimsAtSelf = [&](const Setting& setting) {
        if (!setting.key.ends_with("ADDR") && !setting.key.ends_with("PORT")) {
            return false;
        }
        const std::string link = setting.key.substr(0, setting.key.size() - 4);
        const auto port = number_field::Port(ValueAfter(cfg, settings, link + "PORT"));
        return port.has_value() && self_target::IsSelfTarget(ValueAfter(cfg, settings, link + "ADDR"), *port, cfg);
    };
    const auto found = std::ranges::find_if(settings, aimsAtSelf);
    return found != settings.end() ? &*found : nullptr;
}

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
    const Rule rule = RuleOf(key);
    return value.empty() || rule == nullptr || rule(value);
}

const Setting* FirstRefused(CRtkCfg& cfg, std::span<const Setting> settings) {
    const auto refused = std::ranges::find_if(settings, [](const Setting& s) { return !IsStorable(s.key, s.value); });
    if (refused != settings.end()) {
        return &*refused;
    }
    const Setting* clash = ListenerClash(cfg, settings);
    return clash != nullptr ? clash : SelfTarget(cfg, settings);
}

}  // namespace setting_checks
