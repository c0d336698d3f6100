#pragma once

// The board command path as the receiver builds it, against the simulated
// board: a serial channel on the simulator's command line whose stream
// parser cuts out the board's 999 frames and whose router hands their text
// to the sender, as the controller does.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "gnss/gnss_cmd_sender.h"
#include "iobase/kvns_parser.h"
#include "iobase/rtk_types.h"
#include "iobase/uart.h"
#include "testkit/board_answer_router.h"
#include "testkit/gnss_board_sim.h"

namespace gnss_test {

using namespace std::chrono_literals;
using Sim = testkit::GnssBoardSim;

// Answers come quickly from the simulator: a window this long is only ever
// waited out by a silent board.
inline GnssSendTunables AnsweredTunables() { return {std::chrono::milliseconds(2000), std::chrono::milliseconds(50)}; }
// For a silent board: every try waits out a short window.
inline GnssSendTunables SilentTunables() { return {std::chrono::milliseconds(20), std::chrono::milliseconds(10)}; }

inline Sim::Options SimOf(Sim::Family family) {
    Sim::Options options;
    options.family = family;
    return options;
}

// The simulator, the sender of a board number, and the command channel.
struct BoardRig {
    explicit BoardRig(int board = 0, GnssSendTunables tunables = AnsweredTunables(),
                      Sim::Family family = Sim::Family::kMaker)
        : sim(SimOf(family)),
          sender(std::make_shared<CGnssCmdSenderImp>(board, tunables)),
          router([s = sender](const char* text, unsigned length) { s->SendRspMsg(text, length); }),
          uart(sim.commandPath()) {
        uart.SetName("IMU");
        uart.SetDevt(DEVT_IMU);
        uart.Open();
        uart.MsgParser(new CKvnsParser(DEVT_IMU));
        uart.MsgRouter(&router);
        uart.SetAsync(IO_WAIT_READ, true);
    }

    // The board answers nothing: every try waits out the answer window.
    void Silence() {
        Sim::Script silent;
        silent.reply = Sim::Reply::kSilent;
        sim.SetDefaultScript(silent);
    }

    // What reached the board on its command line.
    std::vector<std::string> Commands() const { return sim.Commands(Sim::Line::kCommand); }

    Sim sim;
    std::shared_ptr<CGnssCmdSenderImp> sender;
    testkit::BoardAnswerRouter router;
    CUart uart;
};

// Occurrences of `what` in `text`.
inline size_t CountOf(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++count;
    }
    return count;
}

}  // namespace gnss_test
