#pragma once

#include <chrono>

#include "gnss/gnss_cmder.h"

// Base of the command sets of other makers' boards (NovAtel, Trimble):
// fixed texts or packets written straight to the channel, paced by short
// pauses, with no packer and no answer matching. Only the mode operations
// and the base position are supported; log requests, commands, static
// recording and UNLOGALL do nothing and return 0.
class CDirectCmder : public CGnssCmder {
public:
    // The pause after each write.
    static constexpr std::chrono::milliseconds kPause{10};

    explicit CDirectCmder(const std::shared_ptr<CGnssCmdSendInterface>& sender);

    int SetOutput(CBaseIo* io, int id, int period, int port, int retry, bool hold) override;
    int SendCommand(CBaseIo* io, int id, int port, int retry, const char* format, ...) override;
    int SetStaticRecd(CBaseIo* io, double interval, int mask) override;
    int Unlogall(CBaseIo* io, int port) override;

protected:
    static bool IsOpen(CBaseIo* io);
    static void Pause(std::chrono::milliseconds pause = kPause);
};
