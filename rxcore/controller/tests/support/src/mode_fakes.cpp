/*
 * Sets up a CGnssImp whose commander journals its calls under "board" and whose command port is a
 * fake channel.
 */
#include "controller_test/mode_fakes.h"

namespace controller_test {

RecordingBoard::RecordingBoard(std::shared_ptr<Journal> journal)
    : commandPort_(journal, "board port"), board_(std::make_shared<CGnssImp>(".")) {
    board_->SetGnssCmder(new RecordingCmder(std::move(journal), "board"));
    board_->SetCmdIo(&commandPort_);
}

}  // namespace controller_test
