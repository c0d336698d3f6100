#pragma once

// The report of a caster's source table for the field book: the caster and
// the mount points with their data formats, framed with its CRC.

#include <string>
#include <string_view>

namespace srctbl {

// The whole framed report (trailer included) holds at most this many bytes.
inline constexpr size_t kReportMax = 1024;

// "#ntripsrctbl,<address>,<port>" then ",<mount>(<format>)" for every line of
// the table whose first ';'-separated field is "STR" or "str" and whose mount
// point (field 1) and format (field 3) are not empty; framed with "*<crc>"
// and CR LF, the text cut so that the whole stays within kReportMax.
std::string Report(std::string_view address, unsigned short port, std::string_view table);

}  // namespace srctbl
