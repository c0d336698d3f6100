// The GNSS board's initialisation: board object, data port, ports and
// firmware upgrade.

#include <cstdlib>
#include <string>
#include <thread>

#include "config/disk_manager.h"
#include "config/rtk_cfg.h"
#include "controller/korvan_rtk.h"
#include "gnss/gnss_imp.h"
#include "gnss/gnss_update_adapter.h"
#include "iobase/kvns_parser.h"
#include "iobase/uart.h"
#include "logging/logger_helper.h"
#include "logging/sys_path.h"
#include "panel/led_interface.h"

namespace {

// The data port's speed by board type; other types take GNSS_BAUD.
struct BoardSpeed {
    int board;
    int baud;
};
constexpr BoardSpeed kBoardSpeeds[] = {
    {0, 921600},  {2, 921600},  {5, 921600}, {6, 921600}, {10, 921600},
    {11, 921600}, {12, 921600}, {1, 460800}, {8, 460800}, {9, 460800},
};

constexpr int kDataPort = 2;
constexpr int kAuxPort = 3;
constexpr int kAuxBaud = 460800;
constexpr int kBuildQueries = 10;
// Unicore board 1 builds above this one position themselves correctly.
constexpr int kAdjustPosLastBuild = 21212;

int DataPortSpeed(int board, int configured) {
    for (const BoardSpeed& entry : kBoardSpeeds) {
        if (entry.board == board) {
            return entry.baud;
        }
    }
    return configured;
}

// A key read by name as a base-10 integer; absent, empty or no leading
// digits read as 0.
long NumberByName(CRtkCfg& cfg, const char* key) { return std::strtol(cfg.GetCfg(key).c_str(), nullptr, 10); }

void StoreAndFlush(CRtkCfg& cfg, const char* key, int value) {
    cfg.PutCfg(key, value);
    cfg.Flush();
}

void SetUpPorts(CGnssImp& board, int speed) {
    board.ComInit(kDataPort, speed, 10);
    board.ComInit(kAuxPort, kAuxBaud, 2);
}

}  // namespace

int CKorvanRTK::sysInitGnss(int reinit) {
    CRtkCfg& cfg = *m_rtkCfg;
    const int configuredBaud = cfg.GNSS_BAUD;
    const std::string device = cfg.GNSS_UART.Get();
    const long forceUpdate = NumberByName(cfg, "FORCE_GNSSUPD");
    const long continueUpdate = NumberByName(cfg, "GNSSUPD_CONTINUE");
    if (device.empty()) {
        m_noSatsHandled = false;
        RTK_LOGE("GNSS Initialize Failed");
        return -1;
    }

    const auto board = m_factory->CreateGnss(CDiskManager::GetGnssDumpPath());
    if (!board) {
        RTK_LOGE("GNSS Initialize Failed");
        return -1;
    }
    // The old board lets go of its data port (and the event monitor of it)
    // before the new one opens the device; a user still holding the old
    // board finds its port closed.
    if (const auto old = m_gnss.exchange(board)) {
        old->SetDataIo(nullptr);
    }

    if (reinit != 0) {
        RTK_LOGE("Gnss Hw Reset");
        board->HwDown();
        board->HwInit();
        board->HwReset();
        m_posAgeCnt = -1;
        std::this_thread::sleep_for(m_gnssInitTimings.resetWait);
    }

    const int boardType = m_gnssBoard;
    board->SetGnssCmder(board->CreateCmder(boardType, m_onboardRtk));
    m_boardAnswers.store(board->Sender());
    if (m_stopping) {
        board->StopSend(true);  // the program is ending: no command waits for its answer
    }
    CGnssUpdateAdapter* const updater = board->CreateUpdater(boardType);
    board->SetGnssUpdater(updater);

    const int speed = DataPortSpeed(boardType, configuredBaud);
    const auto imu = m_imuDev.load();
    board->SetCmdIo(imu ? &imu->Channel() : nullptr);
    board->ComInit(kDataPort, speed, 1);

    auto port = std::make_unique<CUart>(rx::SysPath(device));
    port->SetDevt(DEVT_GNSS);
    port->SetName("COM2");
    port->DataLines()->SetLimits(CDataLines::kBoardLimits);
    port->SetSpeed(speed);
    const bool opened = port->Open() == 0;
    port->Flush(3);
    port->MsgParser(new CKvnsParser(DEVT_GNSS));
    port->MsgRouter(this);
    CUart* const dataPort = port.get();
    board->SetDataIo(port.release());
    if (!imu) {
        // Commands go on the data port, so their answers come back there: the
        // event monitor reads it from now on, the one reader of the line.
        dataPort->SetAsync(IO_WAIT_READ, true);
    }
    board->LogDump(m_logDump && m_dumpGnss, "");

    SetUpPorts(*board, speed);
    if (updater != nullptr) {
        updater->SetGnssDevice(board.get());
        updater->SetMsgRouter(this);
    }
    for (int i = 0; i < kBuildQueries; ++i) {
        if (board->GetBuildVer() != 0) {
            m_posAgeCnt = 1;
            break;
        }
    }

    if (updater != nullptr) {
        if (continueUpdate != 0 || forceUpdate != 0 || board->CheckUpdate()) {
            upgradeBoardFirmware(*board, forceUpdate != 0);
        }
        SetUpPorts(*board, speed);
    }

    const int build = board->GetBuildVer();
    dataPort->SetAsync(IO_WAIT_READ, true);
    if (boardType == 1 && build > kAdjustPosLastBuild) {
        m_adjustPos = 0;
    }
    m_noSatsHandled = false;
    board->SetImuMode(true, m_imuModule);
    // A data port that did not open (logged by the port) brings no data.
    if (!opened) {
        RTK_LOGE("GNSS Initialize Failed");
        return -1;
    }
    RTK_LOGI("GNSS Initialized with uart: %s.", device.c_str());
    return 0;
}

void CKorvanRTK::upgradeBoardFirmware(CGnssImp& board, bool forced) {
    CRtkCfg& cfg = *m_rtkCfg;
    const auto display = m_mainUI.load();
    const auto led = m_led.load();
    postPrompt(AUDIO_PROMPT_GNSSUPD);
    if (display) {
        display->ShowMessage("gnssupd", 1, 1);
    }
    m_posAgeCnt = 0;
    if (led) {
        led->GnssUpdStart();
    }
    StoreAndFlush(cfg, "GNSSUPD_CONTINUE", 1);
    board.Unlogall(kDataPort);
    std::this_thread::sleep_for(m_gnssInitTimings.unlogWait);
    if (board.UpdateFirmware() != 0) {
        // GNSSUPD_CONTINUE stays 1: the next initialisation tries again.
        postPrompt(AUDIO_PROMPT_GNSSUPD_FAILED);
    } else {
        if (forced) {
            StoreAndFlush(cfg, "FORCE_GNSSUPD", 0);
        }
        StoreAndFlush(cfg, "GNSSUPD_CONTINUE", 0);
        postPrompt(AUDIO_PROMPT_GNSSUPD_FINISH);
    }
    if (display) {
        display->DismissMsgBox();
    }
    if (led) {
        led->GnssUpdStop();
    }
    std::this_thread::sleep_for(m_gnssInitTimings.resetWait);
    m_posAgeCnt = 1;
}
