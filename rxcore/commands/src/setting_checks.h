#pragma once

#include <span>
#include <string>
#include <string_view>

#include "config/rtk_cfg.h"

// Checks of values that client commands store in the settings, where a
// stored value later names a file, a device or a network setting. The
// remote paths that store settings by key (debugcmd config, the web
// application's records) hold every key to the rules of the command that
// owns it, from one table.
namespace setting_checks {

// A station name: at most 32 bytes of printable ASCII, blanks included; the
// empty name (no station name) too. It names no file (recording files are
// named from the device id): it goes into the RINEX marker lines only.
bool IsStationId(std::string_view name);

// A dotted IPv4 address: four all-digit parts of 0..255.
bool IsIPv4Address(std::string_view text);

// A Wi-Fi country code: two ASCII letters, in either case.
bool IsCountryCode(std::string_view text);

// A Wi-Fi channel: a decimal number (an int), in no particular range; the
// access point's configuration file gets it as it is.
bool IsWifiChannel(std::string_view text);

// A text without control bytes or bytes above 0x7E.
bool IsPrintable(std::string_view text);

// A setting key: letters, digits and "_", not empty.
bool IsKey(std::string_view key);

// A key and the value to store under it: the key a key other than those
// only the local rtk.conf sets (the update server's address, the
// field-book login prefix and the serial devices the receiver is built
// with, which no link may set or remove), the value printable and held to
// the rule of the command that owns the key: addresses, the access point's
// country and channel, the station name, and every number read by the
// commands' number reader as the number the key holds (a baud rate, a
// port, a period, an integer or a real number of its type). An empty value
// (which removes the key) passes once the key is such a key.
bool IsStorable(std::string_view key, std::string_view value);

// One setting a remote path stores; an empty value removes the key.
struct Setting {
    std::string key;
    std::string value;
};

// The first of the settings that may not be stored together: one that
// IsStorable refuses, or one that leaves a listening output (the TCP cast
// server, the NTRIP caster) switched on at a port another server has (the
// receiver's own, or the other output's), as the data output command
// refuses it, or one that leaves a link's address and port keys aiming at
// the receiver itself (self_target.h); null when all may be stored.
const Setting* FirstRefused(CRtkCfg& cfg, std::span<const Setting> settings);

}  // namespace setting_checks
