#include "controller_test/mode_fakes.h"

#include <sstream>

namespace controller_test {

int RecordingCmder::SetBaseMode(CBaseIo*, const GnssBaseModeParam& param) {
    std::ostringstream call;
    call << "SetBaseMode " << param.format << " " << param.fixed << " " << param.latitude << " " << param.longitude
         << " " << param.height << " " << param.antennaHeight << " " << param.level << " " << param.antPosRef;
    return Add(call.str());
}

int RecordingCmder::SetStaticRecd(CBaseIo*, double interval, int) {
    std::ostringstream call;
    call << "SetStaticRecd " << interval;
    return Add(call.str());
}

int RecordingCmder::SetBcastLevel(CBaseIo*, int format, int level) {
    return Add("SetBcastLevel " + std::to_string(format) + " " + std::to_string(level));
}

RecordingBoard::RecordingBoard(std::shared_ptr<Journal> journal)
    : commandPort_(journal, "board port"), board_(std::make_shared<CGnssImp>(".")) {
    board_->SetGnssCmder(new RecordingCmder(std::move(journal)));
    board_->SetCmdIo(&commandPort_);
}

}  // namespace controller_test
