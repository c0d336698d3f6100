// Bytes from the GNSS board's data port into the controller's handlers of
// binary logs, Unicore logs, the maker's frames and NMEA: once through the
// stream parser (which keeps what carries a valid CRC) and once cut at every
// sync as messages of their own, so that logs of any length and content
// reach the handlers. The first byte picks the work mode, the board family
// and the field-book format. The handlers must not crash nor read past a
// log; the sanitizers see every byte read.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "controller/korvan_rtk.h"
#include "controller_test/controller_probe.h"
#include "fuzz_check.h"
#include "fuzz_sandbox.h"
#include "iobase/frame_msg.h"
#include "iobase/kvns_parser.h"
#include "iobase/logb_msg.h"
#include "iobase/nmea_msg.h"
#include "logging/logger_helper.h"

namespace {

struct Receiver {
    fuzz::SandboxRoot root{"board_logs"};  // before the controller exists
    logger_helper logger{"RTK_LOG"};
    CKorvanRTK controller;  // the program's factory: the handlers create no device
    ControllerProbe probe{controller};

    Receiver() {
        logger.Init(nullptr, 0, 0, logger_helper::OUT_SYNC, logger_helper::OUT_CONSOLE, logger_helper::OUT_OFF);
    }
};

// Each piece of the input from one sync to the next as a message of the
// sync's kind, NMEA from each "$".
void HandlePieces(ControllerProbe& probe, std::string_view bytes) {
    auto starts = [](std::string_view rest) { return rest.starts_with("\xAA\x44") || rest.starts_with('$'); };
    for (size_t at = 0; at < bytes.size();) {
        size_t next = at + 1;
        while (next < bytes.size() && !starts(bytes.substr(next))) {
            ++next;
        }
        const std::string_view piece = bytes.substr(at, next - at);
        const int length = static_cast<int>(piece.size());
        if (piece.starts_with("\xAA\x44\x12")) {
            auto log = std::make_shared<CLogbMsg>(piece.data(), length, DEVT_GNSS);
            log->SetSrc(DEVT_GNSS);
            probe.msgHandler(log);
            probe.procLogbRange(log);
            probe.procLogbSatvisAll(log);
        } else if (piece.starts_with("\xAA\x44\xB5")) {
            probe.msgHandler(std::make_shared<CUncbMsg>(piece.data(), length, DEVT_GNSS));
        } else if (piece.starts_with("\xAA\x44\xCC")) {
            probe.msgHandler(std::make_shared<CKorvanMsg>(piece.data(), length, DEVT_GNSS));
        } else if (piece.starts_with('$')) {
            probe.msgHandler(std::make_shared<CNmeaMsg>(piece.data(), length, DEVT_GNSS));
        }
        at = next;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Receiver receiver;
    if (size < 1) {
        return 0;
    }
    ControllerProbe& probe = receiver.probe;
    const uint8_t options = data[0];
    constexpr int kBoards[] = {0, 1, 8, 9};
    probe.workMode() = options & 0x03;
    probe.gnssBoard() = kBoards[(options >> 2) & 0x03];
    probe.hbProtocol2() = (options >> 4) & 1;
    probe.adjustPos() = (options >> 5) & 1;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

    CKvnsParser parser(DEVT_GNSS);
    parser.PutData(bytes.data(), static_cast<int>(bytes.size()));
    fuzz::Require(parser.Steps() <= CKvnsParser::StepBound(bytes.size()));
    while (auto msg = parser.GetMsg()) {
        probe.msgHandler(std::move(msg));
    }
    HandlePieces(probe, bytes);
    probe.refreshSatsInfo();
    return 0;
}
