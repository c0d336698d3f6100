/*
 * Runs RTKLIB's convbin and rnx2rtkp as child processes, to convert files or to count the
 * ephemeris records that a solution run decodes. The conversions return RunProgram's status; the
 * count instead comes from the trace file the run leaves next to its solution.
 */
#include "testkit/rtklib_programs.h"

#include <cstdio>
#include <sstream>

#include "testkit/run_program.h"
#include "testkit/temp_dir.h"

namespace testkit {

std::string RinexVersionText(int version) {
    char text[16];
    // The version is in hundredths: 304 becomes 3.04.
    std::snprintf(text, sizeof text, "%.2f", version / 100.0);
    return text;
}

int ConvbinReadBack(const std::filesystem::path& ours, int version, RinexKind kind, const std::filesystem::path& out) {
    return RunProgram({"convbin", "-r", "rinex", "-v", RinexVersionText(version), "-od", "-os",
                       kind == RinexKind::kObservation ? "-o" : "-n", out.string(), ours.string()});
}

int ConvbinDecodeLogs(const std::filesystem::path& logs, int version, const std::filesystem::path& obs) {
    return RunProgram(
        {"convbin", "-r", "nov", "-v", RinexVersionText(version), "-od", "-os", "-o", obs.string(), logs.string()});
}

size_t Rnx2rtkpDecodedRecords(const std::filesystem::path& obs, const std::filesystem::path& nav,
                              const std::filesystem::path& solution) {
    RunProgram({"rnx2rtkp", "-x", "4", "-o", solution.string(), obs.string(), nav.string()});
    std::istringstream trace(ReadFile(solution.string() + ".trace"));
    size_t decoded = 0;
    for (std::string line; std::getline(trace, line);) {
        // The combined test adds 0 or 1 per line; the leading 4 is the trace level asked for with
        // -x.
        decoded += line.starts_with("4 decode_eph:") || line.starts_with("4 decode_geph:") ||
                   line.starts_with("4 decode_seph:");
    }
    return decoded;
}

}  // namespace testkit
