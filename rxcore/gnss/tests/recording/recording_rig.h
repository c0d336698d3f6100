#pragma once

// A static recorder in a sandbox root, the arguments the controller starts
// it with, and the simulated sky's logs cut for Write.

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "gnss/static_recd.h"
#include "testkit/binlog_builder.h"
#include "testkit/sky_log.h"
#include "testkit/temp_dir.h"

namespace recording_test {

namespace fs = std::filesystem;

inline constexpr int kRaw = CStaticRecd::kFormatRaw;
inline constexpr int kRinex211 = CStaticRecd::kFormatRinex211;
inline constexpr int kRinex302 = CStaticRecd::kFormatRinex302;
inline constexpr int kRinex304 = CStaticRecd::kFormatRinex304;

// The day code of a sky recording (SkyRecording): its lead-in epoch at GPS
// week 2200, 345599 s is 2022-03-09 23:59:59, day 68.
inline constexpr char kSkyDayCode[] = "068X59";

struct StartArgs {
    int formats = kRaw | kRinex304;
    long duration = 3600;
    std::array<double, 3> antenna{1.5, 0.0, 0.0};
    double interval = 1.0;
    int receiverKind = 9;
    std::string prefix = "A1";
    std::string marker = "SITE7";
    int antennaRef = 2;
    std::string directory;  // the rig's own directory when empty
    std::string baseName;
};

// Writes each log; the results.
inline std::vector<int> WriteAll(CStaticRecd& recd, std::string_view logs) {
    std::vector<int> results;
    for (const std::string_view log : testkit::SplitLogs(logs)) {
        results.push_back(recd.Write(log.data(), static_cast<int>(log.size())));
    }
    return results;
}

// The sky's logs with one epoch (43, with its ephemerides) a second before
// them: the segment begins there, so the sky's own first ephemerides are
// recorded (those before the segment's first range log never are).
inline std::string SkyRecording(const testkit::SkyOptions& sky) {
    testkit::SkyOptions lead = sky;
    lead.start -= 1.0;
    lead.epochs = 1;
    lead.compressed = false;
    lead.extras = false;
    return testkit::SkyLog(lead) + testkit::SkyLog(sky);
}

// The recorder in a sandbox root, recording into `dir` unless told to use
// the day directory.
struct RecordingRig {
    testkit::SysRoot root;
    fs::path dir = root / "recording";
    CStaticRecd recd;

    int Start(StartArgs args = {}) {
        if (args.directory.empty()) {
            args.directory = dir.string();
        }
        return recd.Start(args.formats, args.duration, args.antenna.data(), args.interval, args.receiverKind,
                          args.prefix, args.marker, args.antennaRef, args.directory, args.baseName);
    }
    // The day directory's recording root in the sandbox.
    fs::path StaticRoot() const { return root.at("/oem/record/static"); }

    fs::path RawFile() const { return dir / "kvn" / (recd.GetLogName() + ".KVN"); }
    // The RINEX file of a letter; the sky's year.
    fs::path RinexFile(char letter, const std::string& version = "rinex3") const {
        return dir / version / (recd.GetLogName() + ".22" + letter);
    }
};

}  // namespace recording_test
