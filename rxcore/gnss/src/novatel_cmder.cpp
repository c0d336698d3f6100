/*
 * Sends NovAtel text commands over a CBaseIo to make a receiver idle, a rover or a base. Every
 * mode starts with UNLOGALL, so logs requested earlier stop before new ones are asked for. The
 * public calls check the link through IsOpen first and return 0 either way, so the result does not
 * tell whether anything was sent.
 */
#include "gnss/novatel_cmder.h"

#include <cstdio>
#include <string>

#include "iobase/base_io.h"
#include "logging/logger_helper.h"

namespace {

using Line = CNovatelCmder::Line;
using namespace std::chrono_literals;

constexpr std::string_view kUnlogAll = "UNLOGALL\r\n";

constexpr Line kRoverLines[] = {
    {kUnlogAll},
    {"FIX NONE\r\n"},
    {"INTERFACEMODE RTCMV3  NOVATEL ON\r\n"},
    {"LOG GPGGA ONTIME 1\r\n", 20ms},
};

// The base's lines before and after its position.
constexpr Line kBaseHead[] = {
    {kUnlogAll},
    {"INTERFACEMODE NOVATEL RTCMV3 ON\r\n"},
};
constexpr Line kBaseTail[] = {
    {"LOG RTCM1074 ONTIME 1\r\n"},
    {"LOG RTCM1084 ONTIME 1\r\n"},
    {"LOG RTCM1124 ONTIME 1\r\n"},
    {"LOG RTCM1005 ONTIME 10\r\n", 20ms},
};

// The eighth decimal of a degree is about a millimetre on the ground, so the text keeps the
// position to that step.
std::string FixPosition(double lat, double lon, double height) {
    char text[128];
    std::snprintf(text, sizeof text, "FIX POSITION %.8lf %.8lf %.8lf\r\n", lat, lon, height);
    return text;
}

}  // namespace

// Sends the lines in order and waits each line's own pause after it, the last one included.
void CNovatelCmder::WriteLines(CBaseIo* io, std::span<const Line> lines) {
    for (const Line& line : lines) {
        io->Write(line.text.data(), static_cast<int>(line.text.size()));
        Pause(line.pause);
    }
}

int CNovatelCmder::UpdateFixPos(CBaseIo* io, double lat, double lon, double height) {
    if (IsOpen(io)) {
        const std::string fix = FixPosition(lat, lon, height);
        io->Write(fix.data(), static_cast<int>(fix.size()));
    }
    return 0;
}

int CNovatelCmder::SetIdleMode(CBaseIo* io) {
    if (IsOpen(io)) {
        io->Write(kUnlogAll.data(), static_cast<int>(kUnlogAll.size()));
    }
    return 0;
}

int CNovatelCmder::SetRoverMode(CBaseIo* io) {
    if (IsOpen(io)) {
        RTK_LOGD("Set Rover Mode");
        WriteLines(io, kRoverLines);
    }
    return 0;
}

int CNovatelCmder::SetBaseMode(CBaseIo* io, const GnssBaseModeParam& param) {
    if (!IsOpen(io)) {
        return 0;
    }
    RTK_LOGD("Set Base Mode");
    WriteLines(io, kBaseHead);
    const std::string fix = FixPosition(param.latitude, param.longitude, param.height);
    RTK_LOGD("%s", fix.c_str());
    // The line only views the text of fix, which therefore has to live until WriteLines returns.
    const Line position{fix};
    WriteLines(io, std::span(&position, 1));
    WriteLines(io, kBaseTail);
    return 0;
}
