#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// The command words of the field book's text protocol, lower case: the
// keywords a command line begins with. The stream parser knows a line by
// them where its start cannot be told by a line end (behind a damaged
// frame's bytes); the command table checks at compile time that it serves
// exactly these.
namespace fieldbook {

inline constexpr std::string_view kCommandWords[] = {
    "version",    "versionexe",
    "lostwifi",   "serialswitch",
    "mode",       "baselink",
    "roverlink",  "tilt",
    "voice",      "rtkqual",
    "staticrecd", "stopgo",
    "devinfo",    "rtkreset",
    "reqsrctbl",  "ebubble",
    "staticcfg",  "staticfilelist",
    "modemcfg",   "modemstat",
    "radiocfg",   "radiofreq",
    "wificfg",    "debugcmd",
    "userdatum",  "factoryrst",
    "gnssrst",    "shutdown",
    "ecutoff",    "mask",
    "nmeaout",    "datacast",
    "disk",       "lang",
    "sysdiag",    "logdump",
    "logdown",    "upgrade",
    "changebat",  "thisantenna",
    "start",      "end",
    "rtkantenna", "setstreamfromvrs",
    "filedown",   "filedel",
    "logcast",    "serialmode",
};

// The longest of them.
inline constexpr size_t kLongestCommandWord = [] {
    size_t longest = 0;
    for (const std::string_view word : kCommandWords) {
        longest = word.size() > longest ? word.size() : longest;
    }
    return longest;
}();

// The shortest of them.
inline constexpr size_t kShortestCommandWord = [] {
    size_t shortest = SIZE_MAX;
    for (const std::string_view word : kCommandWords) {
        shortest = word.size() < shortest ? word.size() : shortest;
    }
    return shortest;
}();

// They are made of ASCII letters alone.
constexpr bool IsWordLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Every line is asked: the first letters tell most words apart without a
// comparison of the whole word.
constexpr bool IsCommandWordLowerCase(std::string_view word) {
    for (const std::string_view known : kCommandWords) {
        if (known.size() == word.size() && known.front() == word.front() && known == word) {
            return true;
        }
    }
    return false;
}

// Whether the word, in any case, is one of the protocol's command words.
bool IsCommandWord(std::string_view word);

}  // namespace fieldbook
