#pragma once

#include <span>
#include <string_view>

#include "gnss/direct_cmder.h"

// The command set of NovAtel boards: ASCII command lines written straight
// to the channel, each followed by a pause. A missing or closed channel
// gets nothing.
class CNovatelCmder : public CDirectCmder {
public:
    using CDirectCmder::CDirectCmder;

    int SetBaseMode(CBaseIo* io, const GnssBaseModeParam& param) override;
    int UpdateFixPos(CBaseIo* io, double lat, double lon, double height) override;
    int SetRoverMode(CBaseIo* io) override;
    int SetIdleMode(CBaseIo* io) override;

    // One command line and the pause after it.
    struct Line {
        std::string_view text;
        std::chrono::milliseconds pause = kPause;
    };

private:
    static void WriteLines(CBaseIo* io, std::span<const Line> lines);
};
