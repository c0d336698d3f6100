// The supervision step the main thread runs once a second, and the
// stand-alone checks beside it (present, called by nothing).

#include <chrono>
#include <cstring>
#include <ctime>

#include "commands/report_frame.h"
#include "config/korvan_util.h"
#include "controller/korvan_rtk.h"
#include "controller/panel_devices.h"
#include "controller/vision_bridge.h"
#include "controller/wifi_mode.h"
#include "fieldbook/hb_manager.h"
#include "gnss/gnss_imp.h"
#include "gnss/static_recd.h"
#include "iobase/cmd_msg.h"
#include "iobase/cutil.h"
#include "logging/logger_helper.h"
#include "net/cmcc_sdk.h"
#include "net/net_server.h"
#include "net/ntrip_client.h"
#include "net/ntrip_server.h"
#include "radio/radio.h"

namespace {

// A periodic check: the member holding the tick at which it runs next, the
// tick of its first run and its period, in ticks.
struct PeriodicCheck {
    // A pointer to member lets the table stay constant while the changing tick lives in the
    // controller's SupervisionState, so one Due function serves all the checks.
    long SupervisionState::*next;
    long first;
    long period;
};

constexpr PeriodicCheck kBattery{&SupervisionState::batCnt, 0, 60};
constexpr PeriodicCheck kCpuTemp{&SupervisionState::cpuCnt, 0, 10};
constexpr PeriodicCheck kStorage{&SupervisionState::diskCnt, 0, 60};
// The first ticks are spread out so that the slower checks do not all begin at start-up: this one
// runs at ticks 1, 11, 21, while kLinks runs at 6, 12, 18. A new check must also be added to
// kAllChecks, or its first tick is never loaded.
constexpr PeriodicCheck kDataLinks{&SupervisionState::datalinkCnt, 1, 10};
constexpr PeriodicCheck kDisplay{&SupervisionState::uiCnt, 1, 1};
constexpr PeriodicCheck kStaticRecd{&SupervisionState::srecdCnt, 3, 3};
constexpr PeriodicCheck kLinks{&SupervisionState::ntripCnt, 6, 6};
constexpr PeriodicCheck kRadio{&SupervisionState::radioCnt, 10, 10};
constexpr PeriodicCheck kFieldBookServers{&SupervisionState::btdevCnt, 20, 20};
constexpr PeriodicCheck kAllChecks[] = {kBattery,    kCpuTemp, kStorage, kDataLinks,       kDisplay,
                                        kStaticRecd, kLinks,   kRadio,   kFieldBookServers};

// Whether the check runs at this tick; when it does, its next tick is set.
bool Due(SupervisionState& state, const PeriodicCheck& check) {
    long& next = state.*check.next;
    if (state.counter < next) {
        return false;
    }
    // The next tick counts from the present one, not from the one that was due, so missed runs are
    // not made up. A radio check due at tick 20 but held back until 27 runs once at 27 and next at
    // 37.
    next = state.counter + check.period;
    return true;
}

// Status values the links and servers report through GetStat: 5 is a link passing data, -1 a
// server that is closed, and 2 (kConnected) a field-book manager with a connection.
constexpr int kStreaming = 5;
constexpr int kClosedServer = -1;
constexpr int kConnected = 2;
// The limits from here on differ in how they are compared: the position age ends on reaching 119,
// while the satellite, connect and radio limits have to be exceeded. A connect limit of 19
// therefore acts on the 20th attempt.
constexpr int kPosAgeLimit = 119;
constexpr int kNoSatsTicks = 119;
constexpr int kConnectAttempts = 19;
constexpr int kRadioTransmit = 2;
constexpr int kRadioNegativeTicks = 10;
constexpr int kBatteryEmptySum = 5;
constexpr int64_t kLinkLostSeconds = 10;
constexpr int kCmccRoverLink = 11;
constexpr int kVpxRoverLink = 13;
constexpr int kPppFormat = 14;

// The "#rtkdata" name of a correction format.
const char* FormatName(int format) {
    // A format without a case, such as 0 or 3, still yields a name, so the report keeps its last
    // field.
    switch (format) {
        case 1:
            return "rtcm2";
        case 2:
            return "rtcm3";
        case 4:
            return "cmr";
        case kPppFormat:
            return "ppp";
        default:
            return "none";
    }
}

// Writes the framed report to every logged-in field book.
void ReportToFieldBooks(CHbManager& hb, const std::string& text) {
    rxreport::WriteWhenConnected(hb, rxreport::FrameReport(text), HB_CONNID_AUTHED);
}

}  // namespace

int CKorvanRTK::Process() {
    SupervisionState& state = m_supervision;
    // The counter is 0 only on the first step, since each step ends by raising it; the first-run
    // ticks are therefore loaded once, before any check asks Due.
    if (state.counter == 0) {
        for (const PeriodicCheck& check : kAllChecks) {
            state.*check.next = check.first;
        }
    }
    superviseLeds();
    // The run status is read again before nearly every check, so a change made during this step,
    // by a check or by another thread, holds back the checks that follow. It stands before Due in
    // each condition, so a check held back keeps its due tick and runs as soon as the status is 0
    // again.
    if (m_runStatus == 0) {
        watchSatellites();
        dropLateLogins();
        if (m_runStatus == 0 && Due(state, kDataLinks)) {
            superviseOutputServers();
        }
        if (m_runStatus == 0 && Due(state, kFieldBookServers)) {
            ControllerLock lock(*this, "bt check");
            // Only status -1 reopens the field-book servers; any other status is left alone. The
            // lock keeps a release of the manager from running between the test and the opening.
            if (const auto hb = m_hbManager.load(); hb && hb->GetStat() == kClosedServer) {
                hb->Open();
            }
        }
        if (m_runStatus == 0 && Due(state, kRadio)) {
            superviseRadio();
        }
        if (m_runStatus == 0 && Due(state, kLinks)) {
            superviseLinks();
        }
        if (m_runStatus == 0 && Due(state, kDisplay)) {
            ControllerLock lock(*this, "uiCnt check");
            if (const auto display = m_mainUI.load()) {
                display->Refresh();
            }
        }
        if (m_runStatus == 0 && Due(state, kBattery)) {
            superviseBattery();
        }
        if (m_runStatus == 0 && Due(state, kCpuTemp)) {
            // Only the CPU temperature is measured here; the two GNSS values are the last ones
            // stored elsewhere and are merely logged with it.
            m_tempCpu = CKorvanUtil::GetCPUTemp();
            RTK_LOGD("SysTemp-->CPU: %.2f, GNSSAP: %.2f, GNSSBB: %.2f", static_cast<double>(m_tempCpu.load()),
                     static_cast<double>(m_tempGnssAp.load()), static_cast<double>(m_tempGnssBb.load()));
        }
        if (m_runStatus == 0 && Due(state, kStorage)) {
            // The storage check is posted as a command instead of being done here, so that disk
            // work does not hold up the supervision step.
            SendMsg(std::make_shared<CCmdMsg>(CMD_DISK, DISK_CMD_CHECK, nullptr, 0, DEVT_DISK, 0));
        }
        if (m_runStatus == 0 && Due(state, kStaticRecd)) {
            reportStaticRecording();
        }
    }
    // From here on the work is done whatever the run status is.
    reportFieldBookStatus();
    checkFusionData();
    if (const auto vc = m_vc.load()) {
        vc->RunInMainProcess();
    }
    // The counter also advances while the run status is not 0, so the periods keep measuring time
    // rather than completed rounds.
    ++state.counter;
    return m_runStatus;
}

void CKorvanRTK::superviseLeds() {
    {
        ControllerLock lock(*this, "led stat");
        const auto led = m_led.load();
        if (led && m_runStatus == 0) {
            // The lamps get the state as of this step: the correction count covers only what
            // arrived since the previous one, because it is cleared below.
            led->UpdateSat(static_cast<unsigned>(m_satsUsed.load()));
            led->UpdateDiffData(static_cast<unsigned>(m_diffCount.load()));
            led->UpdateRtkStat(m_rtkStat);
            // The recording lamp is a countdown: set to 3, it is switched off in the third step
            // from then. At 0 the condition stops before the decrement, so the value does not go
            // negative and the lamp is switched off only once.
            if (m_srecdLedCnt > 0 && --m_srecdLedCnt == 0) {
                led->UpdateSRecd(0);
            }
            const auto hb = m_hbManager.load();
            led->UpdateBtStat(hb && hb->GetStat() > 0 ? 1 : 0);
        }
    }
    // Cleared even when there is no LED object or the run status is not 0, otherwise the
    // corrections of several steps would add up and be shown as one.
    m_diffCount = 0;
}

void CKorvanRTK::watchSatellites() {
    // A positive age grows by one per step and turns into -1, meaning expired, when it would reach
    // 119: an age of 1 expires after 118 steps. The values 0 and -1 are left as they are.
    if (const int age = m_posAgeCnt; age > 0) {
        m_posAgeCnt = age + 1 >= kPosAgeLimit ? -1 : age + 1;
    }
    refreshSatsInfo();
    // The recovery needs all three: a fresh count above 119, an expired position age and no
    // earlier handling. The last one keeps the board from being re-initialised on every step while
    // the sky stays blocked.
    if (m_posInfo.Copy().fresh <= kNoSatsTicks || m_posAgeCnt != -1 || m_noSatsHandled) {
        return;
    }
    RTK_LOGE("[PROCESS]:long time no sats");
    // An empty position replaces the stale one, and its fresh value of 1 is well below the limit
    // tested above.
    posinfo_tag cleared{};
    cleared.fresh = 1;
    m_posInfo.Store(cleared);
    m_noSatsHandled = true;
    // The mode is saved first, because it has to be set again once the re-initialisation has been
    // posted from single mode. The recording command comes last, behind the re-initialisation and
    // the restored mode.
    const int mode = m_workMode;
    setWorkMode(WORK_MODE_SINGLE);
    SendCmdNB(std::make_shared<CCmdMsg>(CMD_SYS, SYS_CMD_REINIT_GNSS, nullptr, 0, 0, 0));
    setWorkMode(mode);
    SendCmdNB(std::make_shared<CCmdMsg>(CMD_SYS, SYS_CMD_STATIC_RECD, nullptr, 0, 0, 0));
}

void CKorvanRTK::dropLateLogins() {
    // The loaded reference keeps the caster alive through the call, so no controller lock is taken
    // for this step's work.
    if (const auto caster = m_ntripCaster.load()) {
        caster->DropLateLogins(std::chrono::steady_clock::now());
    }
}

void CKorvanRTK::superviseOutputServers() {
    // With Wi-Fi off the output servers are not reopened. With it on, a server is opened again
    // only if its output is enabled and its status is -1. The correction service below does not
    // depend on the Wi-Fi mode.
    if (m_wifiMode != kWifiOff) {
        const auto reopen = [](const std::shared_ptr<CNetServer>& server) {
            if (server && server->GetStat() == kClosedServer) {
                server->Open();
            }
        };
        if (m_outTcpCast) {
            reopen(m_tcpCast.load());
        }
        if (m_outNtripCast) {
            reopen(m_ntripCaster.load());
        }
    }
    // The start is posted on each run in rover mode with link 11, without asking here whether a
    // session already exists, so the command's handler has to cope with repeats.
    if (m_roverLink == kCmccRoverLink && m_workMode == WORK_MODE_ROVER) {
        SendMsg(std::make_shared<CCmdMsg>(CMD_SYS, SYS_CMD_CMCC_START, nullptr, 0, DEVT_NET, 0));
    }
}

void CKorvanRTK::superviseRadio() {
    ControllerLock lock(*this, "radio check");
    CRadio* const radio = m_radio;
    // The transmit status matters only for a base whose radio is sending. In any other state the
    // function leaves before touching the retry count.
    if (m_workMode != WORK_MODE_BASE || radio == nullptr || radio->GetRxTx() != kRadioTransmit) {
        return;
    }
    int& retries = m_supervision.retryCntRadio;
    const int status = radio->GetTxStat();
    // A positive status is an overrun: more data is given to the radio than it can send. The
    // board's broadcast level is lowered by one step to reduce the load, and the transmitter and
    // its status are reset so that the next check starts afresh.
    if (status > 0) {
        RTK_LOGD("Radio Overrun...");
        if (const auto gnss = m_gnss.load()) {
            gnss->BcastLevelAdjust(-1);
        }
        radio->ResetTx();
        radio->ResetTxStat();
        retries = 0;
    } else if (status == 0) {
        retries = 0;
    } else {
        radio->ResetTxStat();
        // With a limit of 10, the eleventh negative reading without a zero or positive one between
        // is logged, 100 ticks after the first at one check every 10 ticks. The count then starts
        // over, so a lasting fault is logged again rather than on every check.
        if (++retries > kRadioNegativeTicks && m_gnss.load()) {
            RTK_LOGE("Radio transmit state stays negative");
            retries = 0;
        }
    }
}

// One correction link's check: closed -> restarted; streaming -> its
// retries cleared; else counted, and restarted after the 20th attempt.
template <class Link>
void CKorvanRTK::superviseLink(Owned<Link>& slot, const LinkSupervision& link) {
    ControllerLock lock(*this, link.lockTag);
    // An empty slot means that the link is not in use, and nothing is restarted. The lock is held
    // to the end, so the object is not released between its status and its closing.
    const auto client = slot.load();
    if (!client) {
        return;
    }
    int& retries = m_supervision.*link.retries;
    const int status = client->GetStat();
    if (status <= 0) {
        // The rover and base links feed the byte total of the "#rtkdata" report, which starts
        // again from 0 with the new connection; the push client leaves it alone.
        if (link.resetsBytes) {
            m_diffBytes = 0;
        }
        RTK_LOGD("%s", link.closed);
        // The old connection is closed before the restart is posted, so the command does not meet
        // it still half open.
        client->Close();
        postLinkRestart(link);
    } else if (status == kStreaming) {
        retries = 0;
    } else {
        ++retries;
        RTK_LOGD("%s", link.connecting);
        // One check every 6 ticks and a restart on the 20th count give a connection about two
        // minutes to reach streaming. Clearing the count afterwards gives the new attempt the same
        // time.
        if (retries > kConnectAttempts) {
            RTK_LOGD("%s", link.timedOut);
            client->Close();
            postLinkRestart(link);
            retries = 0;
        }
    }
}

void CKorvanRTK::postLinkRestart(const LinkSupervision& link) {
    // Without a link type the command goes out with no data. With one, the value current at this
    // moment travels as a 4-byte integer, so the restart uses the link type selected now and not
    // the one the closed link was started with.
    if (link.linkType == nullptr) {
        SendMsg(std::make_shared<CCmdMsg>(CMD_SYS, link.command, nullptr, 0, link.destination, 0));
        return;
    }
    const int32_t type = (this->*link.linkType).load();
    SendMsg(std::make_shared<CCmdMsg>(CMD_SYS, link.command, reinterpret_cast<const char*>(&type),
                                      static_cast<int>(sizeof type), link.destination, 0));
}

void CKorvanRTK::superviseLinks() {
    // The three descriptions hold all that differs between the links: the retry counter, the
    // texts, the restart command and its destination. They refer to members, not objects, so they
    // can be built once and stay valid when a client is replaced.
    static const LinkSupervision kRover{"ntripcli check",
                                        &SupervisionState::retryCntNtripCli,
                                        true,
                                        "Ntrip client is closed, reset.",
                                        "Ntrip client connecting...",
                                        "Ntrip client connect timedout, reset...",
                                        SYS_CMD_INIT_NTRIP_CLI,
                                        &CKorvanRTK::m_roverLink,
                                        DEVT_NET};
    static const LinkSupervision kServer{"ntripsrv check",
                                         &SupervisionState::retryCntNtripSrv,
                                         true,
                                         "Ntrip server closed, reset.",
                                         "Ntrip server connecting...",
                                         "Ntrip server connect timedout, reset...",
                                         SYS_CMD_INIT_NTRIP_SRV,
                                         &CKorvanRTK::m_baseLink,
                                         DEVT_NET};
    static const LinkSupervision kPush{"tcppusher check",
                                       &SupervisionState::retryCntNetPush,
                                       false,
                                       "Net push client is closed, reset.",
                                       "Net push client connecting...",
                                       "Net push client connect timedout, reset...",
                                       SYS_CMD_NETPUSH_SET,
                                       nullptr,
                                       DEVT_COMM};
    // Each call takes and releases the controller lock by itself, so other threads can get in
    // between two links.
    superviseLink(m_ntripClient, kRover);
    superviseLink(m_ntripServer, kServer);
    superviseLink(m_netPush, kPush);
    superviseSrcTable();
}

void CKorvanRTK::superviseSrcTable() {
    ControllerLock lock(*this, "ntriptbl check");
    const auto client = m_srcTblClient.load();
    if (!client) {
        return;
    }
    int& retries = m_supervision.retryCntNtripTbl;
    const int status = client->GetStat();
    // The source-table client is not closed here as the links above are. A closed one goes through
    // postSrcTableReset, and one that is still connecting at the 20th check is passed to the
    // link-start lane, which resets it away from this thread.
    if (status <= 0) {
        postSrcTableReset(client);
        retries = 0;
    } else if (status == kStreaming) {
        retries = 0;
    } else if (++retries > kConnectAttempts) {
        m_linkStarts.Reset(client, CONNID_SRCTBL);
        retries = 0;
    }
}

void CKorvanRTK::superviseBattery() {
    // The battery is read before the lock is taken, so a slow reading does not keep other threads
    // waiting for the controller.
    const int percent = GetBatPercent();
    ControllerLock lock(*this, "bat check");
    // A reading of 0 or less counts as failed: it is neither shown nor entered in the ring, so it
    // cannot bring about a power-off by itself.
    if (percent <= 0) {
        RTK_LOGE("batcap = %d", percent);
        return;
    }
    if (const auto display = m_mainUI.load()) {
        display->UpdateBat(percent);
    }
    if (const auto led = m_led.load()) {
        led->UpdateBat(static_cast<unsigned>(percent));
    }
    const auto hb = m_hbManager.load();
    const bool connected = hb && hb->GetStat() == kConnected;
    if (connected) {
        ReportToFieldBooks(*hb, "#BAT," + std::to_string(percent));
    }
    SupervisionState& state = m_supervision;
    // The last three valid readings are kept in a ring, batplace running 0, 1, 2 and back to 0.
    state.batpercent[state.batplace] = percent;
    state.batplace = (state.batplace + 1) % 3;
    const int* ring = state.batpercent;
    RTK_LOGI("new batcap:%d batcap:%d %d %d", percent, ring[0], ring[1], ring[2]);
    // The sum of three readings decides, so a single low one among normal ones does not switch the
    // receiver off: 2, 2 and 1 give 5 and power off, while 2, 2 and 2 give 6 and do not.
    if (ring[0] + ring[1] + ring[2] <= kBatteryEmptySum) {
        if (connected) {
            // The field book is told first, since nothing can be reported once the power-off is
            // under way.
            ReportToFieldBooks(*hb, "#BAT,0");
        }
        powerOff(false);
    }
}

void CKorvanRTK::reportStaticRecording() {
    ControllerLock lock(*this, "static stat");
    const auto recorder = m_staticRecd.load();
    if (!recorder || !recorder->IsOpen()) {
        return;
    }
    const long seconds = recorder->GetLogTime();
    // The flush comes before the tests for a display and a field book, so the recording is written
    // out at each check even when nobody is watching.
    recorder->Flush();
    if (const auto display = m_mainUI.load()) {
        display->UpdateRecdTime(seconds);
    }
    const auto hb = m_hbManager.load();
    if (!hb || hb->GetStat() != kConnected) {
        return;
    }
    const std::string name = recorder->GetLogName();
    // The fields of the report are separated by commas; Base64 contains none, so a comma in the
    // file name cannot shift the fields behind it. An empty name gives an empty field.
    const std::string encoded = name.empty() ? std::string()
                                             : CUtil::Base64Encode(reinterpret_cast<const unsigned char*>(name.data()),
                                                                   static_cast<int>(name.size()));
    char text[512];
    // snprintf cuts a text that is too long for the buffer and still ends it with a zero. The time
    // is sent in whole minutes: 150 seconds become 2.
    std::snprintf(text, sizeof text, "#STATICFILEA,%s,%lu,%ld", encoded.c_str(),
                  static_cast<unsigned long>(recorder->GetLogSize()), seconds / 60);
    ReportToFieldBooks(*hb, text);
}

void CKorvanRTK::reportFieldBookStatus() {
    const auto hb = m_hbManager.load();
    if (hb && hb->GetStat() == kConnected) {
        const int mode = m_workMode;
        // A receiver in single mode neither takes nor gives corrections, so it has nothing to
        // report here even when the report is switched on.
        if (m_rtkdataReport && (mode == WORK_MODE_BASE || mode == WORK_MODE_ROVER)) {
            int status = 0;
            // The status field is taken from the correction service only for a rover on link 11;
            // for all other links it stays 0.
            if (CCmccSdk* cmcc = m_cmcc; mode == WORK_MODE_ROVER && m_roverLink == kCmccRoverLink && cmcc != nullptr) {
                status = cmcc->Status();
            }
            // On link 13 the format is set here, before the text is built, so that the report
            // names it "ppp". The value is stored in the member and remains after this step.
            if (mode == WORK_MODE_ROVER && m_roverLink == kVpxRoverLink) {
                m_diffFormat = kPppFormat;
            }
            char text[128];
            std::snprintf(text, sizeof text, "#rtkdata,%d,%llu,%s", status,
                          static_cast<unsigned long long>(m_diffBytes.load()), FormatName(m_diffFormat));
            const std::string report = rxreport::FrameReport(text);
            RTK_LOGD("%s", rxreport::ForLog(report).c_str());
            rxreport::WriteWhenConnected(*hb, report, HB_CONNID_AUTHED);
        }
        static constexpr char kConnectState[] = "#connectstate\r\n";
        // The length leaves out the terminating zero of the array. This line is sent on every step
        // with a connection, whether or not the correction report is switched on.
        hb->WriteAux(kConnectState, static_cast<int>(sizeof kConnectState - 1));
    }
    // Anyone may hold a connection open: only a field book logged in, or
    // whose page waits behind its login with a right code, holds off the
    // restart for the one that lost its link.
    if (hb && hb->FieldBookOnTheLink()) {
        return;
    }
    // A lost time of 0 means that no loss is pending. The lock covers the test and the clearing
    // together, so a loss noted by another thread in between is not wiped out.
    std::lock_guard lock(m_linkLostMutex);
    const int64_t lost = m_linkLostTime;
    // The limit has to be exceeded: a link lost at second 1000 leads to a Wi-Fi reset at 1011, not
    // at 1010. Clearing the time afterwards makes it one reset per loss.
    if (lost != 0 && static_cast<int64_t>(time(nullptr)) - lost > kLinkLostSeconds) {
        SendMsg(std::make_shared<CCmdMsg>(CMD_WIFI, WIFI_CMD_RESET, nullptr, 0, DEVT_WIFI, 0));
        m_linkLostTime = 0;
    }
}

// Any board status other than 0 leads to a reset, made directly under the controller lock and not
// through the command queue.
int CKorvanRTK::checkGnss() {
    ControllerLock lock(*this, "checkGnss");
    if (const auto gnss = m_gnss.load(); gnss && gnss->GetStat() != 0) {
        gnss->Reset();
    }
    return 0;
}

int CKorvanRTK::checkRadio() {
    ControllerLock lock(*this, "checkRadio");
    if (CRadio* radio = m_radio; radio != nullptr && !radio->IsOpen()) {
        radio->Reset();
    }
    return 0;
}

// Both links are examined under one lock, but their resets are handed to the link-start lane. Only
// the closed status counts here; a link stuck while connecting is left alone, unlike in
// superviseLink.
int CKorvanRTK::checkNtrip() {
    ControllerLock lock(*this, "checkNtrip");
    if (const auto client = m_ntripClient.load(); client && client->GetStat() == NTRIP_STAT_CLOSED) {
        m_linkStarts.Reset(client, CONNID_NTRIP_CLIENT);
    }
    if (const auto server = m_ntripServer.load(); server && server->GetStat() == NTRIP_STAT_CLOSED) {
        m_linkStarts.Reset(server, CONNID_NTRIP_SERVER);
    }
    return 0;
}

// A channel's reset: closed and opened again.
int CKorvanRTK::checkInput() {
    ControllerLock lock(*this, "checkInput");
    if (const auto input = m_input.load(); input && !input->IsOpen()) {
        input->Close();
        input->Open();
    }
    return 0;
}

// These checks examine nothing and report 0, so their result says nothing about the state of the
// device.
int CKorvanRTK::checkModem() { return 0; }
int CKorvanRTK::checkBtle() { return 0; }
int CKorvanRTK::checkModemStat() { return 0; }
int CKorvanRTK::checkSRecdStat() { return 0; }
int CKorvanRTK::checkNtripStat() { return 0; }
