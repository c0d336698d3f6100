#pragma once

// The board device as the controller sets it up, against the simulated
// board: the data port a serial channel on the simulator's data line whose
// stream parser hands the board's logs to a recording router, and, when
// asked for, the command port a serial channel on the command line whose
// 999 answers go to the device's SendCmdRspMsg.

#include <memory>
#include <string>

#include "board_rig.h"
#include "gnss/gnss_imp.h"
#include "testkit/recording_router.h"
#include "testkit/temp_dir.h"

namespace gnss_test {

// A serial channel on `path`, open, with the multi-protocol parser and the
// router, read by the event monitor.
inline std::unique_ptr<CUart> OpenPort(const std::string& path, int devt, CRouter* router) {
    auto port = std::make_unique<CUart>(path);
    port->SetDevt(devt);
    port->Open();
    port->MsgParser(new CKvnsParser(devt));
    port->MsgRouter(router);
    port->SetAsync(IO_WAIT_READ, true);
    return port;
}

struct DeviceRig {
    struct Options {
        int board = 0;
        Sim::Family family = Sim::Family::kMaker;
        bool commandPort = true;
        GnssSendTunables tunables = AnsweredTunables();
    };

    explicit DeviceRig(const Options& options)
        : sim(SimOf(options.family)),
          device(std::make_unique<CGnssImp>((dumps / "gnss").string(), options.tunables)),
          answers([this](const char* text, unsigned length) { device->SendCmdRspMsg(text, length); }) {
        std::unique_ptr<CUart> data = OpenPort(sim.dataPath(), DEVT_GNSS, &dataRouter);
        dataPort = data.get();
        device->SetDataIo(data.release());
        if (options.commandPort) {
            commandPort = OpenPort(sim.commandPath(), DEVT_IMU, &answers);
            device->SetCmdIo(commandPort.get());
        }
        device->SetGnssCmder(device->CreateCmder(options.board, 0));
    }

    // The command line's entries, or the data line's frames.
    std::vector<std::string> Commands(Sim::Line line = Sim::Line::kCommand) const { return sim.Commands(line); }

    testkit::TempDir dumps;
    Sim sim;
    testkit::RecordingRouter dataRouter;
    std::unique_ptr<CGnssImp> device;
    CUart* dataPort = nullptr;  // the device's
    testkit::BoardAnswerRouter answers;
    // Declared last, so that it stops handing answers to the device first.
    std::unique_ptr<CUart> commandPort;
};

}  // namespace gnss_test
