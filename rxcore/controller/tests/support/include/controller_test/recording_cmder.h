#pragma once

// A GNSS board command set that sends nothing: each call is journaled as
// "<prefix> <Operation>[ <arguments>]" and succeeds. The user datum query
// answers kUserDatum.

#include <memory>
#include <string>

#include "controller_test/journal.h"
#include "gnss/gnss_cmder.h"

namespace controller_test {

class RecordingCmder : public CGnssCmder {
public:
    static constexpr const char* kUserDatum = "USERDATUM 6378137.000 298.257 0.5";

    // prefix: how the journal names the board ("board", "gnss").
    RecordingCmder(std::shared_ptr<Journal> journal, std::string prefix);

    // Base: the record's format, fixed flag, position, antenna height,
    // broadcast level and antenna reference, in this order.
    int SetBaseMode(CBaseIo* io, const GnssBaseModeParam& param) override;
    int UpdateFixPos(CBaseIo*, double, double, double) override { return Add("UpdateFixPos"); }
    int SetRoverMode(CBaseIo*) override { return Add("SetRoverMode"); }
    int SetIdleMode(CBaseIo*) override { return Add("SetIdleMode"); }
    int SetSingleMode(CBaseIo*) override { return Add("SetSingleMode"); }
    int SetStaticRecd(CBaseIo* io, double interval, int mask) override;
    int SetRtkQual(CBaseIo*, int level) override { return Add("SetRtkQual", level); }
    int UpdateStreamFromVRS(CBaseIo*, bool on) override { return Add("UpdateStreamFromVRS", on ? 1 : 0); }
    int FactoryRst(CBaseIo*) override { return Add("FactoryRst"); }
    int SetMaskElev(CBaseIo*, int degrees) override { return Add("SetMaskElev", degrees); }
    int SetRTCMMaskElev(CBaseIo*, int degrees) override { return Add("SetRTCMMaskElev", degrees); }
    int SetMaskGnss(CBaseIo*, unsigned mask) override { return Add("SetMaskGnss " + std::to_string(mask)); }
    // "SetNmeaOut 1 cfg" on with the output periods, "SetNmeaOut 0" off
    // without them.
    int SetNmeaOut(CBaseIo* io, bool on, const nmeacfg_tag* cfg) override;
    int PPPSolutionOut(CBaseIo*, int mode) override { return Add("PPPSolutionOut", mode); }
    int ResetRTK(CBaseIo*) override { return Add("ResetRTK"); }
    int FlushDebug(CBaseIo*) override { return Add("FlushDebug"); }
    std::string GetUserDatumInfo(CBaseIo*) override;
    int SetBcastLevel(CBaseIo*, int format, int level) override;
    int Unlogall(CBaseIo*, int) override { return Add("Unlogall"); }

private:
    int Add(const std::string& call);
    int Add(const std::string& call, int value) { return Add(call + " " + std::to_string(value)); }

    std::shared_ptr<Journal> journal_;
    const std::string prefix_;
};

}  // namespace controller_test
