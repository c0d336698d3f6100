#pragma once

// The words of the mode, baselink and roverlink commands and the rules they
// share: link, correction format, radio protocol and power words, the call
// sign switch, field numbers, the address lists and the NTRIP credentials.

#include <optional>
#include <string>
#include <string_view>

#include "config/cfg_changes.h"
#include "config/rtk_cfg.h"

class CSQLite;
class CStrParser;

namespace link_words {

// An accepted command, or its refusal with the acknowledgement's message
// (none for a bare NG).
struct Verdict {
    bool ok = true;
    const char* message = nullptr;
};
inline constexpr Verdict kAccepted{};
inline Verdict Refused(const char* message = nullptr) { return {false, message}; }

inline constexpr const char* kInvalidParam = "Invalid Param";
inline constexpr const char* kRadioNotSupported = "Radio not support";
inline constexpr const char* kProtocolNotSupported = "Protocol not support";
inline constexpr const char* kVpxNotSupported = "Vpx not support";

std::string LowerCase(std::string_view text);

// The link type of a base or rover link word (already lower case); 0 for a
// word outside the side's table.
int BaseLinkOf(std::string_view word);
int RoverLinkOf(std::string_view word);

// BASE_FMT of a correction format word (already lower case).
std::optional<int> FormatOf(std::string_view word);

// Which command looks a protocol word up: value 2 belongs to baselink only,
// and roverlink takes the digit 3 only where the radio module is not type 4.
enum class ProtocolUse { kModeCommand, kBaselink, kRoverlink };
// The air protocol of a word (compared as sent); nothing when the word is
// not in the table or not for this command and radio module.
std::optional<int> ProtocolOf(std::string_view word, ProtocolUse use, int radioModule);

// RADIO_BPOWER of a power field: its first letter or digit, 0 otherwise.
int PowerOf(std::string_view field);

// The call sign switch field: off, on, or any other word (no change).
enum class CallSignSwitch { kOff, kOn, kUnchanged };
CallSignSwitch CallSignSwitchOf(std::string_view word);

// Applies the call sign switch at field `switchField` (the sign after it,
// the interval, read before, after that): CALLSIGN_ON and CALLSIGN_ID.
// Refused without a sign when switched on.
Verdict ApplyCallSign(CfgChanges& changes, const CStrParser& line, unsigned switchField, std::optional<int> interval);

// The entries an address list keeps: the last ones added.
inline constexpr size_t kListEntriesMax = 10;

// An address list with the entry added, kept within its bounds: the oldest
// entries are dropped while the list holds more than kListEntriesMax
// entries or more text than a setting's value may; then, unless the entry
// occurs anywhere in what is left, it is appended, after a ";" when the
// list is not empty, and the bounds kept again. So a list an earlier
// version let grow is cut whenever it is written, and a command naming an
// entry it holds is never refused for the list's length.
std::string WithEntry(std::string list, std::string_view entry);
// Adds the entry to a list of the store (KVNNET_BLIST and its siblings).
void AddListEntry(const CRtkCfg& cfg, CfgChanges& changes, CfgText CRtkCfg::*list,
                  void (CfgChanges::*put)(const std::string&), std::string_view entry);

// A line whose fields the store or the list could not keep as sent: a
// field (other than a password or user) holding a byte outside printable
// ASCII, or a ";", which would add list entries.
bool HasUnstorableField(const CStrParser& line);

// NTRIP credentials of a caster (type "ntrip", address:port); the password
// arrives in Base64.
std::string DecodedPassword(const std::string& field);

// The credentials a line gives a caster: its base password, or its rover
// user and password. They go to the database store (passwords and users go
// nowhere else) once the line's settings are stored.
struct CasterCredentials {
    std::string casterKey;  // address:port; empty: the line gives none
    std::string basePassword;
    std::string roverUser;
    std::string roverPassword;
};
// The rover's user and Base64 password field of a caster.
CasterCredentials RoverCredentials(const std::string& casterKey, const std::string& user,
                                   const std::string& passwordField);
// What a mode or link line stores: its settings, all together or none, and
// the caster credentials that follow them into the database.
struct LinkSettings {
    CfgChanges changes;
    CasterCredentials credentials;
    bool save = true;        // roverlink vpx stores nothing
    bool changeBat = false;  // mode base-keep auto: the battery change starts
};

// Gives an accepted line's settings to the store and its credentials, when
// the database store exists and they are whole (a base password, or a rover
// user with a password), to the database, all together: refused with "Not
// saved", neither changed, when either cannot store them.
Verdict Committed(CRtkCfg& cfg, CSQLite* sqlite, const LinkSettings& settings);

// The VPX field of roverlink: CORS_VPX 0 when empty, else its real value.
void StoreVpxField(CfgChanges& changes, std::optional<double> vpx);

}  // namespace link_words
