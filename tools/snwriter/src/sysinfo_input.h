#pragma once

// The factory line's input: one line of twelve words, "mmc para-set 3",
// the eight identity fields and the CRC-32 of the record's data bytes.

#include <string_view>

#include "config/devinfo_format.h"

namespace snwriter {

enum class InputResult {
    kRecord,   // the record's data bytes are filled and their checksum matches
    kQuit,     // "exit" or "skip": nothing to write
    kRefused,  // the reason went to standard error
};

// Fills bytes 8 to 123 of record from the line ("none" leaves a field zero;
// a field of full width has no NUL) and checks the given checksum. Prints
// the checksum comparison on standard output and every refusal on standard
// error.
InputResult ParseSysInfoLine(std::string_view line, SysInfo_tag& record);

}  // namespace snwriter
