#pragma once

#include <string_view>

// Checks of values that client commands store in the settings, where a
// stored value later names a file, a device or a network setting.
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
// only the local rtk.conf sets (the update server's address and the
// field-book login prefix, which no link may set or remove), the value
// printable, and the keys with a command of their own held to that
// command's rules (addresses, the access point's country and channel, the
// station name, the serial device paths). An empty value (which removes the
// key) passes once the key is such a key.
bool IsStorable(std::string_view key, std::string_view value);

}  // namespace setting_checks
