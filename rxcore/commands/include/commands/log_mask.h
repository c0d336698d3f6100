#pragma once

#include <string>
#include <string_view>

class CStrParser;

// Secrets kept out of log lines: login codes, passwords and users that the
// field-book command lines carry. Only what is logged is masked; the
// handlers and the field book see every field as it was sent.
//
// Which fields of a command line are secret is one table, by keyword: the
// login code of version and versionexe; the caster passwords and users of
// mode, baselink and roverlink; the Wi-Fi password of wificfg; the data-call
// user and password of modemcfg; the caster login of reqsrctbl; the user
// and password of our own caster in datacast (fields 5 and 6 of its single
// form, and what follows the mount point in a list item naming ntripcast);
// the values of secret keys (names holding PASSWD, PWD or PIN) in debugcmd
// config. Fields are counted as the dispatcher splits the trimmed line: at
// every single blank, field 0 the keyword.
namespace rxlog {

// What a secret is shown as.
inline constexpr std::string_view kMasked = "******";

// A secret value as a log line shows it: kMasked, or nothing when it is
// empty (so the log still tells an empty setting from a set one).
std::string_view MaskSecret(std::string_view value);

// Field `index` of a parsed command line as a log line may show it: kMasked
// for a secret field (for a debugcmd key=value field, the key and a masked
// value; for a caster item of datacast, its text up to the mount point and
// a masked rest), else the field itself.
std::string MaskedField(const CStrParser& line, unsigned index);

// Whether field `index` of a parsed command line is a whole secret (a
// password or user), as MaskedField shows it.
bool IsSecretField(const CStrParser& line, unsigned index);

// One command line, its secret fields masked; the blanks, line ends and
// fields around them stay as they were.
std::string MaskCommandLine(std::string_view line);

// A command text of any number of lines (split at line feeds), each line
// masked as MaskCommandLine does.
std::string MaskCommandText(std::string_view text);

}  // namespace rxlog
