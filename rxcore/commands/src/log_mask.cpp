// Secret fields of command lines, masked for the log.

#include "commands/log_mask.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <span>

#include "config/rtk_cfg.h"
#include "iobase/str_parser.h"

namespace rxlog {

namespace {

using Words = std::span<const std::string_view>;

constexpr unsigned kNoField = std::numeric_limits<unsigned>::max();
constexpr unsigned kLastField = std::numeric_limits<unsigned>::max();

constexpr std::string_view kBaseWords[] = {"base", "base-keep"};
constexpr std::string_view kRoverWords[] = {"rover"};
constexpr std::string_view kBaseCasterLinks[] = {"cors", "ntrip", "pda", "pdacors"};
constexpr std::string_view kRoverCasterLinks[] = {"cors", "ntrip", "pda", "pdacors", "netvpx", "pdavpx"};
constexpr std::string_view kWifiModes[] = {"sta", "1", "ap", "2"};
constexpr std::string_view kConfigWords[] = {"config"};
constexpr std::string_view kCasterWords[] = {"ntripcast"};

// A field that must hold one of the words (any case of letters); without a
// field the condition always holds.
struct Condition {
    unsigned field = kNoField;
    Words words;
};

enum class Secret {
    kWholeField,       // the field is the secret
    kSecretKeyValues,  // key=value fields: the value of a secret key
    kCasterItem        // an item naming the caster: its ":" parts from the user on
};

// Fields from..to (inclusive) of the keyword's lines are secret when both
// conditions hold.
struct SecretRule {
    std::string_view keyword;
    Condition first;
    Condition second;
    unsigned from;
    unsigned to;
    Secret kind = Secret::kWholeField;
};

// mode base puts the link word at field 4 (after "auto") or 6 (after a
// position), its caster's base password at field 8 or 10; each rule's
// other link field is a port or a height there and never a link word.
constexpr SecretRule kSecretRules[] = {
    {"version", {}, {}, 1, 1},
    {"versionexe", {}, {}, 1, 1},
    {"mode", {1, kBaseWords}, {4, kBaseCasterLinks}, 8, 8},
    {"mode", {1, kBaseWords}, {6, kBaseCasterLinks}, 10, 10},
    {"mode", {1, kRoverWords}, {2, kRoverCasterLinks}, 6, 7},
    {"baselink", {1, kBaseCasterLinks}, {}, 5, 5},
    {"roverlink", {1, kRoverCasterLinks}, {}, 5, 6},
    {"wificfg", {1, kWifiModes}, {}, 3, 3},
    {"modemcfg", {}, {}, 3, 4},
    {"reqsrctbl", {}, {}, 3, 3},
    {"debugcmd", {1, kConfigWords}, {}, 2, kLastField, Secret::kSecretKeyValues},
    {"datacast", {1, kCasterWords}, {}, 5, 6},
    {"datacast", {}, {}, 2, kLastField, Secret::kCasterItem},
};

// Where the user begins in a caster item "ntripcast:port:mount:user:password"
// (any case of letters): after the third ":".
constexpr unsigned kCasterUserPart = 3;

bool SameWord(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b,
                              [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

bool Holds(const Condition& condition, const CStrParser& line) {
    if (condition.field == kNoField) {
        return true;
    }
    const std::string& field = line.GetField(condition.field);
    return std::ranges::any_of(condition.words, [&field](std::string_view word) { return SameWord(field, word); });
}

// The rule that makes the field secret; null when none does.
const SecretRule* RuleFor(const CStrParser& line, unsigned index) {
    for (const SecretRule& rule : kSecretRules) {
        if (index >= rule.from && index <= rule.to && SameWord(line.GetField(0), rule.keyword) &&
            Holds(rule.first, line) && Holds(rule.second, line)) {
            return &rule;
        }
    }
    return nullptr;
}

bool HasRule(std::string_view keyword) {
    return std::ranges::any_of(kSecretRules,
                               [keyword](const SecretRule& rule) { return SameWord(keyword, rule.keyword); });
}

// key=value: the key and a masked value when the key names a secret.
std::string MaskedKeyValue(const std::string& field) {
    const size_t equals = field.find('=');
    if (equals == std::string::npos || !CRtkCfg::IsSecretKey(std::string_view(field).substr(0, equals))) {
        return field;
    }
    return field.substr(0, equals + 1) + std::string(MaskSecret(std::string_view(field).substr(equals + 1)));
}

// A list item of datacast: when it names the caster, whatever follows its
// mount point (the user, the password, which may itself hold ":") is one
// secret.
std::string MaskedCasterItem(const std::string& field) {
    const std::string_view word = kCasterWords[0];
    const bool namesCaster = std::search(field.begin(), field.end(), word.begin(), word.end(), [](char x, char y) {
                                 return std::tolower(static_cast<unsigned char>(x)) == y;
                             }) != field.end();
    size_t userStart = 0;
    for (unsigned part = 0; part < kCasterUserPart && userStart != std::string::npos; ++part) {
        userStart = field.find(':', userStart);
        userStart = userStart == std::string::npos ? userStart : userStart + 1;
    }
    if (!namesCaster || userStart == std::string::npos) {
        return field;
    }
    return field.substr(0, userStart) + std::string(MaskSecret(std::string_view(field).substr(userStart)));
}

}  // namespace

std::string_view MaskSecret(std::string_view value) { return value.empty() ? std::string_view() : kMasked; }

std::string MaskedField(const CStrParser& line, unsigned index) {
    const std::string& field = line.GetField(index);
    const SecretRule* rule = RuleFor(line, index);
    if (rule == nullptr) {
        return field;
    }
    switch (rule->kind) {
        case Secret::kSecretKeyValues:
            return MaskedKeyValue(field);
        case Secret::kCasterItem:
            return MaskedCasterItem(field);
        case Secret::kWholeField:
            break;
    }
    return std::string(MaskSecret(field));
}

bool IsSecretField(const CStrParser& line, unsigned index) {
    const SecretRule* rule = RuleFor(line, index);
    return rule != nullptr && rule->kind == Secret::kWholeField;
}

std::string MaskCommandLine(std::string_view line) {
    // The dispatcher's trimming: blanks, CR and LF at both ends.
    constexpr std::string_view kTrimmed = " \r\n";
    const size_t begin = line.find_first_not_of(kTrimmed);
    if (begin == std::string_view::npos) {
        return std::string(line);
    }
    const size_t end = line.find_last_not_of(kTrimmed) + 1;
    CStrParser parsed;
    parsed.ParseExact(line.substr(begin, end - begin), " ");
    if (!HasRule(parsed.GetField(0))) {
        return std::string(line);
    }
    std::string masked(line.substr(0, begin));
    for (unsigned i = 0; i < parsed.MaxField(); ++i) {
        masked += i == 0 ? "" : " ";
        masked += MaskedField(parsed, i);
    }
    masked += line.substr(end);
    return masked;
}

std::string MaskCommandText(std::string_view text) {
    std::string masked;
    size_t begin = 0;
    for (size_t feed; (feed = text.find('\n', begin)) != std::string_view::npos; begin = feed + 1) {
        masked += MaskCommandLine(text.substr(begin, feed - begin));
        masked += '\n';
    }
    masked += MaskCommandLine(text.substr(begin));
    return masked;
}

}  // namespace rxlog
