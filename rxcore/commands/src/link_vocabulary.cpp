/*
 * Turns the words of link commands into setting numbers and collects what a line asks to store.
 * The lookups are exact matches against constant tables, so link and format words must arrive in
 * lower case, while protocol words are compared as sent. The Store and Apply functions write only
 * into a CfgChanges, and the list helpers read the present list from the configuration. Nothing
 * reaches the store until Committed runs, so a line refused before that leaves the settings as
 * they were.
 */
#include "link_vocabulary.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include "caster_rows.h"
#include "commands/log_mask.h"
#include "commands/not_saved.h"
#include "config/settings_with_credentials.h"
#include "config/sqlite_store.h"
#include "iobase/cutil.h"
#include "iobase/str_parser.h"

namespace link_words {

namespace {

struct WordValue {
    std::string_view word;
    int value;
};

// The two sides have separate tables because they accept different words: "uart" exists only here,
// while "ntrip" is known only to the rover table and gives 0 on the base side.
constexpr WordValue kBaseLinks[] = {
    {"radio", 1}, {"kcs", 2}, {"korvan", 2}, {"kvnnet", 2},  {"korvannet", 2}, {"cors", 3},
    {"uart", 4},  {"tcp", 5}, {"pda", 7},    {"pdacors", 7}, {"pdakcs", 8},    {"pdakorvan", 8},
};

constexpr WordValue kRoverLinks[] = {
    {"radio", 1},  {"kcs", 2},   {"korvan", 2},   {"kvnnet", 2},  {"korvannet", 2}, {"cors", 3},
    {"ntrip", 3},  {"tcp", 5},   {"pda", 7},      {"pdacors", 7}, {"pdakcs", 8},    {"pdakorvan", 8},
    {"pdatcp", 9}, {"cmcc", 11}, {"pdacmcc", 12}, {"vpx", 13},    {"netvpx", 14},   {"pdavpx", 15},
};

// "cmr" has the value 0, so a miss cannot be reported as 0 here as it is for links; FormatOf
// therefore returns an optional.
constexpr WordValue kFormats[] = {
    {"cmr", 0}, {"cmrplus", 1}, {"scmrx", 2}, {"rtcm2.3", 3}, {"rtcm3", 4}, {"rtcm3.0", 4}, {"rtcm3.2", 5}, {"rtd", 6},
};

// Each protocol's words: lower case, upper case and the number.
struct ProtocolWords {
    int value;
    // The order matters: the number form must stay last, since kNumberWord picks it out by
    // position. It need not equal the value: "26" selects lora, which is stored as 14, and "14"
    // matches nothing.
    std::array<std::string_view, 3> words;
};

constexpr int kKorvanProtocol = 2;
constexpr int kSouthProtocol = 3;
constexpr int kLoraProtocol = 14;
constexpr int kLoraModule = 5;
// The radio module on which the digit 3 is not south in roverlink.
constexpr int kNoDigitSouthModule = 4;

constexpr ProtocolWords kProtocols[] = {
    {0, {"transeot", "TRANSEOT", "0"}},
    {1, {"tt450", "TT450", "1"}},
    {kKorvanProtocol, {"korvan", "KORVAN", "2"}},
    {kSouthProtocol, {"south", "SOUTH", "3"}},
    {4, {"satel", "SATEL", "4"}},
    {5, {"trimmk3", "TRIMMK3", "5"}},
    {6, {"tt450t", "TT450T", "6"}},
    {7, {"pcc4fsk", "PCC4FSK", "7"}},
    {8, {"pccgmsk", "PCCGMSK", "8"}},
    {9, {"pccfst", "PCCFST", "9"}},
    {10, {"8fsk", "8FSK", "10"}},
    {11, {"8fskfec", "8FSKFEC", "11"}},
    {12, {"16fsk", "16FSK", "12"}},
    {13, {"transeo4fsk", "TRANSEOT4FSK", "13"}},
    {kLoraProtocol, {"lora", "LORA", "26"}},
};

// The digit or number form of a protocol: the last of its words.
constexpr size_t kNumberWord = 2;

template <size_t N>
std::optional<int> Lookup(const WordValue (&table)[N], std::string_view word) {
    // A linear search by exact spelling; the first matching row wins.
    const auto row = std::ranges::find(table, word, &WordValue::word);
    return row == std::end(table) ? std::nullopt : std::optional<int>(row->value);
}

// The newest entries of an address list within its bounds: the oldest go
// first, never the last one.
std::string NewestEntries(std::string list) {
    // Evaluated again after each removal, because dropping one entry may cure the count but not
    // yet the text length.
    const auto tooLong = [&list] {
        const auto entries = static_cast<size_t>(std::ranges::count(list, ';')) + 1;
        return entries > kListEntriesMax || list.size() > CRtkCfg::kValueMax;
    };
    // With 12 short entries the loop runs twice and leaves the last 10. The test for ";" ends it
    // at a single entry, which stays even when it alone is longer than kValueMax.
    while (list.find(';') != std::string::npos && tooLong()) {
        list.erase(0, list.find(';') + 1);
    }
    return list;
}

// Accepts 0x21 to 0x7E except ";", so a blank is refused as well as control bytes and anything
// above ASCII.
bool IsStorableByte(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte > 0x20 && byte < 0x7F && c != ';';
}

}  // namespace

std::string LowerCase(std::string_view text) {
    std::string lower(text);
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char above 0x7F can be.
    std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

int BaseLinkOf(std::string_view word) { return Lookup(kBaseLinks, word).value_or(0); }
int RoverLinkOf(std::string_view word) { return Lookup(kRoverLinks, word).value_or(0); }
std::optional<int> FormatOf(std::string_view word) { return Lookup(kFormats, word); }

// No word stands in two rows, so the first hit decides and a barred word ends the search with
// nothing. For example, with radio module 4 roverlink gets nothing for "3" but still gets 3 for
// "south", and "korvan" gives 2 for baselink alone.
std::optional<int> ProtocolOf(std::string_view word, ProtocolUse use, int radioModule) {
    for (const ProtocolWords& protocol : kProtocols) {
        const auto found = std::ranges::find(protocol.words, word);
        if (found == protocol.words.end()) {
            continue;
        }
        const bool numberWord = found == protocol.words.begin() + kNumberWord;
        if ((protocol.value == kKorvanProtocol && use != ProtocolUse::kBaselink) ||
            (protocol.value == kLoraProtocol && radioModule != kLoraModule) ||
            (protocol.value == kSouthProtocol && numberWord && use == ProtocolUse::kRoverlink &&
             radioModule == kNoDigitSouthModule)) {
            return std::nullopt;
        }
        return protocol.value;
    }
    return std::nullopt;
}

int PowerOf(std::string_view field) {
    // front() is undefined on an empty view, so an empty field is switched on as a zero byte and
    // falls to the default. Only the first character counts: "High" gives 2 and "10" gives 1.
    switch (field.empty() ? '\0' : field.front()) {
        case 'M':
        case 'm':
        case '1':
            return 1;
        case 'H':
        case 'h':
        case '2':
            return 2;
        default:
            return 0;
    }
}

CallSignSwitch CallSignSwitchOf(std::string_view word) {
    if (word == "off" || word == "OFF" || word == "0") {
        return CallSignSwitch::kOff;
    }
    if (word == "on" || word == "ON" || word == "1") {
        return CallSignSwitch::kOn;
    }
    return CallSignSwitch::kUnchanged;
}

// Switching off leaves CALLSIGN_ID untouched. Switching on checks the sign before writing, so a
// refusal adds nothing to the changes.
Verdict ApplyCallSign(CfgChanges& changes, const CStrParser& line, unsigned switchField, std::optional<int> interval) {
    switch (CallSignSwitchOf(line.GetField(switchField))) {
        case CallSignSwitch::kOff:
            changes.PutCfg("CALLSIGN_ON", 0);
            return kAccepted;
        case CallSignSwitch::kOn: {
            const std::string& sign = line.GetField(switchField + 1);
            if (sign.empty()) {
                return Refused(kInvalidParam);
            }
            changes.PutCfg("CALLSIGN_ID", sign);
            // CALLSIGN_ON holds the interval as well as the switch: 15 is stored as 15, while a
            // missing, zero or negative interval becomes 1, since 0 would mean off.
            changes.PutCfg("CALLSIGN_ON", interval.value_or(0) > 0 ? *interval : 1);
            return kAccepted;
        }
        case CallSignSwitch::kUnchanged:
            break;
    }
    return kAccepted;
}

std::string WithEntry(std::string list, std::string_view entry) {
    // Trimming before the search means an entry that was only among the dropped ones is added
    // again as the newest. An entry still present keeps its place. Adding to a full list of 10
    // makes 11, and the second trim drops the first.
    list = NewestEntries(std::move(list));
    if (list.find(entry) == std::string::npos) {
        if (!list.empty()) {
            list += ';';
        }
        list += entry;
        list = NewestEntries(std::move(list));
    }
    return list;
}

void AddListEntry(const CRtkCfg& cfg, CfgChanges& changes, CfgText CRtkCfg::*list,
                  void (CfgChanges::*put)(const std::string&), std::string_view entry) {
    (changes.*put)(WithEntry((cfg.*list).Get(), entry));
}

bool HasUnstorableField(const CStrParser& line) {
    // Starts at 1 because field 0 is the command word. Secret fields are exempt, and an empty
    // field passes.
    for (unsigned i = 1; i < line.MaxField(); ++i) {
        if (!rxlog::IsSecretField(line, i) && !std::ranges::all_of(line.GetField(i), IsStorableByte)) {
            return true;
        }
    }
    return false;
}

std::string DecodedPassword(const std::string& field) {
    return CUtil::Base64Decode(reinterpret_cast<const unsigned char*>(field.data()), static_cast<int>(field.size()));
}

CasterCredentials RoverCredentials(const std::string& casterKey, const std::string& user,
                                   const std::string& passwordField) {
    // The base password stays empty, so Committed treats these credentials as the rover's only.
    return {casterKey, {}, user, DecodedPassword(passwordField)};
}

// Settings and credentials go through one call when there is a whole credential set, a caster key
// and a database; otherwise the settings are committed alone. A rover user without a password does
// not block the line, it is just not stored.
Verdict Committed(CRtkCfg& cfg, CSQLite* sqlite, const LinkSettings& settings) {
    if (!settings.save) {
        return kAccepted;
    }
    const CasterCredentials& credentials = settings.credentials;
    const bool base = !credentials.basePassword.empty();
    const bool rover = !credentials.roverUser.empty() && !credentials.roverPassword.empty();
    bool stored = false;
    if (sqlite != nullptr && !credentials.casterKey.empty() && (base || rover)) {
        // Half a rover pair is blanked on both sides, so a base password can be stored without a
        // stray user or password beside it.
        const NtripCfg_t row{"ntrip", credentials.casterKey, credentials.basePassword,
                             rover ? credentials.roverUser : "", rover ? credentials.roverPassword : ""};
        stored = rx::config::StoreWithCredentials(cfg, *sqlite, settings.changes, row);
    } else {
        stored = cfg.Commit(settings.changes);
    }
    return stored ? kAccepted : Refused(kNotSaved);
}

void StoreVpxField(CfgChanges& changes, std::optional<double> vpx) {
    if (vpx) {
        changes.PutCfg("CORS_VPX", *vpx);
    } else {
        // A line without the field resets the setting, so an earlier value does not survive it.
        changes.PutCfg("CORS_VPX", 0);
    }
}

void StoreEndpoint(const CRtkCfg& cfg, CfgChanges& changes, const EndpointKeys& keys, const std::string& address,
                   unsigned short port) {
    (changes.*keys.address)(address);
    (changes.*keys.port)(port);
    // Endpoints that keep no address list have a null list pointer, and putList is then not used.
    if (keys.list != nullptr) {
        AddListEntry(cfg, changes, keys.list, keys.putList, CasterKey(address, std::to_string(port)));
    }
}

std::string StoreCaster(const CRtkCfg& cfg, CfgChanges& changes, const CasterKeys& keys, bool rover,
                        const std::string& address, unsigned short port, const std::string& mount) {
    (changes.*keys.address)(address);
    (changes.*keys.port)(port);
    (changes.*keys.mount)(mount);
    // The list entry is built with the mount point, but the returned key is not, so lines for
    // different mounts on one address and port yield the same credentials key.
    AddListEntry(cfg, changes, rover ? &CRtkCfg::CORS_RLIST : &CRtkCfg::CORS_BLIST,
                 rover ? &CfgChanges::Put_CORS_RLIST : &CfgChanges::Put_CORS_BLIST,
                 CasterEntry(address, std::to_string(port), mount));
    return CasterKey(address, std::to_string(port));
}

}  // namespace link_words
