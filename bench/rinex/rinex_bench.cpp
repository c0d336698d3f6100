// The RINEX writers against RTKLIB's convbin: both turn the same large raw
// log (1 Hz, 34 satellites of four systems, four hours, made by the log
// builder in a temporary directory) into RINEX 3.04 observation and
// navigation files, each as a whole process; the best of a few rounds
// counts. Then the observations of the two files are compared.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "testkit/rinex_reader.h"
#include "testkit/run_program.h"
#include "testkit/sky_log.h"
#include "testkit/temp_dir.h"

namespace {

constexpr int kHours = 4;
constexpr int kRounds = 3;
constexpr double kTargetSpeedUp = 2.0;

// Wall time of one run of a program, s; negative when it failed.
double Seconds(const std::vector<std::string>& argv) {
    const auto start = std::chrono::steady_clock::now();
    const int status = testkit::RunProgram(argv);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    if (status != 0) {
        std::fprintf(stderr, "%s exited with %d\n", argv[0].c_str(), status);
    }
    return status == 0 ? elapsed.count() : -1.0;
}

}  // namespace

int main() {
    testkit::TempDir dir;
    const std::filesystem::path input = dir / "sky.bin";
    testkit::SkyOptions sky;
    sky.epochs = kHours * 3600;
    testkit::WriteFile(input, testkit::SkyLog(sky));
    const std::filesystem::path ours = dir / "ours", theirs = dir / "convbin";
    const std::vector<std::string> oursArgs = {RINEX_CONVERT_PATH, "-v", "304", input.string(), ours.string()};
    const std::vector<std::string> theirsArgs = {"convbin",
                                                 "-r",
                                                 "nov",
                                                 "-v",
                                                 "3.04",
                                                 "-od",
                                                 "-os",
                                                 "-o",
                                                 theirs.string() + ".obs",
                                                 "-n",
                                                 theirs.string() + ".nav",
                                                 input.string()};
    double best = 1e9, bestTheirs = 1e9;
    for (int round = 0; round < kRounds; ++round) {
        best = std::min(best, Seconds(oursArgs));
        bestTheirs = std::min(bestTheirs, Seconds(theirsArgs));
    }
    const testkit::ObsAgreement agreement =
        testkit::CompareWithConvbin(ours.string() + ".obs", theirs.string() + ".obs", testkit::SkyConvbinLabels());
    const double speedUp = bestTheirs / best;
    std::printf("raw log %.1f MB, %d epochs\n", std::filesystem::file_size(input) / 1e6, sky.epochs);
    std::printf("%-40s ours %8.3f s   %-10s %8.3f s   speed-up %5.2f (target >= %.1f) %s\n",
                "raw log to RINEX 3.04 (whole process)", best, "convbin", bestTheirs, speedUp, kTargetSpeedUp,
                best > 0 && speedUp >= kTargetSpeedUp ? "ok" : "OVER");
    std::printf("observations: %zu epochs, %zu values compared, %zu differ%s%s\n", agreement.epochs, agreement.compared,
                agreement.differences.size(), agreement.differences.empty() ? "" : ", first: ",
                agreement.differences.empty() ? "" : agreement.differences.front().c_str());
    return agreement.differences.empty() && agreement.epochs == static_cast<size_t>(sky.epochs) ? 0 : 1;
}
