#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

// RTKLIB's programs (Debian package rtklib) as independent readers of what
// we write: convbin decodes the board's binary logs (its NovAtel OEM decoder
// reads the same layouts) and reads RINEX files back; rnx2rtkp decodes
// navigation records. Each returns what the program did; -1 as a status
// when it could not be started.
namespace testkit {

enum class RinexKind { kObservation, kNavigation };

// "3.04" for 304.
std::string RinexVersionText(int version);

// convbin -r rinex: reads one of our RINEX files and writes what it read
// into `out` as RINEX `version`. The exit status.
int ConvbinReadBack(const std::filesystem::path& ours, int version, RinexKind kind, const std::filesystem::path& out);

// convbin -r nov: decodes a file of binary logs into the RINEX observation
// file `obs` of `version`. The exit status; convbin has been seen to crash
// on exit after writing its output on some inputs, so the file it leaves is
// what counts.
int ConvbinDecodeLogs(const std::filesystem::path& logs, int version, const std::filesystem::path& obs);

// rnx2rtkp: the navigation records (GPS-like, GLONASS and SBAS) it decodes
// from `nav` while solving with `obs`, counted in its trace; the solution
// and its trace go to `solution` and `solution`.trace.
size_t Rnx2rtkpDecodedRecords(const std::filesystem::path& obs, const std::filesystem::path& nav,
                              const std::filesystem::path& solution);

}  // namespace testkit
