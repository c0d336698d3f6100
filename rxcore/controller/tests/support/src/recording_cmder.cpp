/*
 * A receiver commander that sends nothing: each command becomes one journal line, made of the
 * prefix, the method's name and its arguments, and reports success. The port argument is ignored,
 * so callers may pass null.
 */
#include "controller_test/recording_cmder.h"

#include <sstream>

namespace controller_test {

RecordingCmder::RecordingCmder(std::shared_ptr<Journal> journal, std::string prefix)
    : CGnssCmder(nullptr, nullptr), journal_(std::move(journal)), prefix_(std::move(prefix)) {}

int RecordingCmder::SetBaseMode(CBaseIo*, const GnssBaseModeParam& param) {
    std::ostringstream call;
    call << "SetBaseMode " << param.format << " " << param.fixed << " " << param.latitude << " " << param.longitude
         << " " << param.height << " " << param.antennaHeight << " " << param.level << " " << param.antPosRef;
    return Add(call.str());
}

int RecordingCmder::SetStaticRecd(CBaseIo*, double interval, int mask) {
    std::ostringstream call;
    // The stream drops trailing zeros: an interval of 1.0 with mask 5 reads "SetStaticRecd 1 5".
    call << "SetStaticRecd " << interval << " " << mask;
    return Add(call.str());
}

int RecordingCmder::SetNmeaOut(CBaseIo*, bool on, const nmeacfg_tag* cfg) {
    // Whether a configuration came is noted, not its content: "SetNmeaOut 1 cfg", or "SetNmeaOut
    // 1" for null.
    return Add(std::string("SetNmeaOut ") + (on ? "1" : "0") + (cfg != nullptr ? " cfg" : ""));
}

std::string RecordingCmder::GetUserDatumInfo(CBaseIo*) {
    Add("GetUserDatumInfo");
    // A fixed answer, which a test can look for wherever the datum is passed on.
    return kUserDatum;
}

int RecordingCmder::SetBcastLevel(CBaseIo*, int format, int level) {
    return Add("SetBcastLevel " + std::to_string(format) + " " + std::to_string(level));
}

int RecordingCmder::Add(const std::string& call) {
    journal_->Add(prefix_ + " " + call);
    return 0;
}

}  // namespace controller_test
