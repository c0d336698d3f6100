/*
 * Opens the controller's private state and operations to tests without keeping any state of its
 * own. Settings and devices come back mostly as live references, so a test can plant a fake or a
 * value before it runs a step, while composite records are mostly copied out and stored back
 * whole. Operations are forwarded to the controller and run in the caller's thread, past the
 * queues that would normally lead to them. Queue contents are read under the queue's own mutex and
 * returned as separate vectors, so looking at a queue takes nothing from it; the take functions do
 * remove. A test usually sets state, runs one operation and then reads the queues or the state
 * again.
 */
#pragma once

// Test access to the controller's members and private operations: a friend
// of CKorvanRTK, used only by tests.

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "controller/korvan_rtk.h"
#include "iobase/cmd_msg.h"

// Friendship is neither inherited nor passed on, so a test or a class derived from this one can't
// reach the controller's private members itself. Access to a further member has to be added here
// as a forwarding function.
class ControllerProbe {
public:
    explicit ControllerProbe(CKorvanRTK& controller) : c_(controller) {}

    // ---- Owned devices and links ----
    Owned<CHbManager>& hbManager() { return c_.m_hbManager; }
    // These return the holder itself and not the device, so a test can put its own object in with
    // store() and the controller then works with it.
    Owned<CGnssImp>& gnss() { return c_.m_gnss; }
    // An atomic raw pointer, unlike the Owned holders around it, so storing here hands over no
    // smart pointer. The supervision tests keep the radio in a unique_ptr and store null again
    // before the controller is destroyed.
    std::atomic<CRadio*>& radio() { return c_.m_radio; }
    Owned<CModemAdapter>& modem() { return c_.m_modem; }
    Owned<CNtripClient>& srcTblClient() { return c_.m_srcTblClient; }
    Owned<CNtripClient>& ntripClient() { return c_.m_ntripClient; }
    Owned<CNtripClient>& netPush() { return c_.m_netPush; }
    Owned<CNtripServer>& ntripServer() { return c_.m_ntripServer; }
    // A reference to a plain pointer, neither atomic nor locked, so set it before other threads of
    // the controller run. The supervision fixture does so first, before it sets up the thread map.
    CRtkCfg*& rtkCfg() { return c_.m_rtkCfg; }
    std::atomic<CWebIntf*>& webIntf() { return c_.m_webIntf; }
    Owned<IMainUI>& mainUI() { return c_.m_mainUI; }
    Owned<CBaseIo>& input() { return c_.m_input; }
    Owned<ITiltCalc>& tiltCalc() { return c_.m_tiltCalc; }
    Owned<IBubble>& bubble() { return c_.m_bubble; }
    Owned<CStaticRecd>& staticRecd() { return c_.m_staticRecd; }
    Owned<CLedInterface>& led() { return c_.m_led; }
    Owned<CRtkSerial>& rtkSerial() { return c_.m_rtkSerial; }
    Owned<IAudioDev>& audio() { return c_.m_audio; }
    std::atomic<ITimeManager*>& timeManager() { return c_.m_timeManager; }
    Owned<CDeviceInfoStore>& deviceInfo() { return c_.m_deviceInfo; }
    std::atomic<CCmccSdk*>& cmcc() { return c_.m_cmcc; }
    Owned<CHttpClient>& httpClient() { return c_.m_httpClient; }
    Owned<CNetServer>& tcpCast() { return c_.m_tcpCast; }
    Owned<CNetServer>& ntripCaster() { return c_.m_ntripCaster; }
    Owned<IImuDevice>& imuDev() { return c_.m_imuDev; }
    Owned<IImuCmdSender>& imuCmdSender() { return c_.m_imuCmdSender; }
    Owned<IVisionBridge>& vc() { return c_.m_vc; }

    // ---- Settings and run state ----
    std::atomic<int>& runStatus() { return c_.m_runStatus; }
    std::atomic<int>& hasTilt() { return c_.m_hasTilt; }
    std::atomic<int>& hasVoice() { return c_.m_hasVoice; }
    std::atomic<int>& voiceOn() { return c_.m_voiceOn; }
    std::atomic<int>& hasRadio() { return c_.m_hasRadio; }
    std::atomic<int>& gnssBoard() { return c_.m_gnssBoard; }
    std::atomic<int>& serialMode() { return c_.m_serialMode; }
    // Storing a mode here changes just the number the controller reads. It does not go through
    // setWorkMode, so no board or link is set up for the new mode.
    std::atomic<int>& workMode() { return c_.m_workMode; }
    std::atomic<int>& daemon() { return c_.m_daemon; }
    std::atomic<int>& wifiByApp() { return c_.m_wifiByApp; }
    std::atomic<int>& phgMethod() { return c_.m_phgMethod; }
    std::atomic<int>& changeBat() { return c_.m_changeBat; }
    std::atomic<int>& baseLink() { return c_.m_baseLink; }
    // Storing a link type starts no link. The supervision reads it for the restart command it
    // posts, with 3 giving a payload of 3, and for the status report, where 13 gives "ppp".
    std::atomic<int>& roverLink() { return c_.m_roverLink; }
    std::atomic<int>& radioModule() { return c_.m_radioModule; }
    std::atomic<int>& imuModule() { return c_.m_imuModule; }
    std::atomic<int>& devModel() { return c_.m_devModel; }
    std::atomic<int>& modemModule() { return c_.m_modemModule; }
    std::atomic<int>& hbProtocol2() { return c_.m_hbProtocol2; }
    std::atomic<int>& wifiMode() { return c_.m_wifiMode; }
    std::atomic<bool>& modemCfgPending() { return c_.m_modemCfgPending; }
    // Seconds of the system clock at which the field book was lost, or 0 when no loss is pending.
    // Tests set it back, for example to now minus 11, to get past the ten-second wait without
    // sleeping.
    std::atomic<int64_t>& linkLostTime() { return c_.m_linkLostTime; }
    std::atomic<uint32_t>& gnssMask() { return c_.m_gnssMask; }
    std::atomic<double>& tiltStdMin() { return c_.m_tiltStdMin; }
    std::atomic<double>& tiltStdMax() { return c_.m_tiltStdMax; }
    // The two overloads read and write the whole record. Changing the returned copy has no effect
    // on the controller until it is stored, and a change made by another thread between the copy
    // and the store would be overwritten.
    TiltCalibData_tag tiltCalib() const { return c_.m_tiltCalib.Copy(); }
    void tiltCalib(const TiltCalibData_tag& calib) { c_.m_tiltCalib.Store(calib); }
    wificfg_tag wifiCfg() const { return c_.m_wifiCfg.Copy(); }
    devinfo_tag devInfoRec() const { return c_.m_devInfoRec.Copy(); }
    // Grows by one with each supervision step, so after 61 Process calls on a new controller it is
    // 61.
    long supervisionTicks() const { return c_.m_supervision.counter; }
    // The live state and not a copy, reached without a lock. Setting one of its due counts, such
    // as batCnt or radioCnt, to supervisionTicks() makes that check run in the next Process call.
    SupervisionState& supervisionState() { return c_.m_supervision; }
    nmeacfg_tag hbNmeaCfg() const { return c_.m_hbNmeaCfg.Copy(); }
    posinfo_tag posInfo() const { return c_.m_posInfo.Copy(); }

    // ---- Output switches and state of the system commands ----
    std::atomic<int>& outSerial() { return c_.m_outSerial; }
    std::atomic<int>& outHb() { return c_.m_outHb; }
    std::atomic<int>& outTcpPush() { return c_.m_outTcpPush; }
    std::atomic<int>& outTcpCast() { return c_.m_outTcpCast; }
    std::atomic<int>& outNtripCast() { return c_.m_outNtripCast; }
    // ---- Data outputs and the NMEA path ----
    std::string& outputIface() { return c_.m_outputIface; }
    GnssInitTimings& gnssInitTimings() { return c_.m_gnssInitTimings; }
    // Set once the commands for lost satellites are queued. While it is true, further ticks queue
    // no second round.
    std::atomic<bool>& noSatsHandled() { return c_.m_noSatsHandled; }
    int sysInitGnss(int reinit) { return c_.sysInitGnss(reinit); }
    std::atomic<uint32_t>& outMask() { return c_.m_outMask; }
    nmeacfg_tag nmeaCfg() const { return c_.m_nmeaCfg.Copy(); }
    void nmeaCfg(const nmeacfg_tag& periods) { c_.m_nmeaCfg.Store(periods); }
    void hbNmeaCfg(const nmeacfg_tag& periods) { c_.m_hbNmeaCfg.Store(periods); }
    // The message is taken by value and moved on. A caller who passes a copy of its shared pointer
    // can still look at the message afterwards; one who moves it in can't.
    int procNmeaMsg(std::shared_ptr<CNmeaMsg> msg) { return c_.procNmeaMsg(std::move(msg)); }
    uint32_t updateDataOutCfg(bool load) { return c_.updateDataOutCfg(load); }
    int initNetSrv() { return c_.initNetSrv(); }
    int initNtripCast() { return c_.initNtripCast(); }
    int initRtkSerial(unsigned baud, unsigned speed) { return c_.initRtkSerial(baud, speed); }
    int initDataOut() { return c_.initDataOut(); }
    std::atomic<int>& tiltElim() { return c_.m_tiltElim; }
    std::atomic<int>& rtcmCutoff() { return c_.m_rtcmCutoff; }
    std::atomic<int>& onboardRtk() { return c_.m_onboardRtk; }
    std::atomic<bool>& diskFull() { return c_.m_diskFull; }
    // This is the live configuration, so a write through it takes effect at once, while hwCfg
    // below returns a copy.
    OnboardRtkCfg_t& onboardRtkCfg() { return c_.m_onboardRtkCfg; }
    DrHwCfg_tag hwCfg() const { return c_.m_hwCfg.Copy(); }

    // ---- Queues and threads ----
    const std::map<int, ThreadInfo>& threadNameMap() const { return c_.m_threadNameMap; }
    // Has to run before keepMessagesFor, which marks entries of the map that is set up here.
    void InitThreadNameMap() { c_.InitThreadNameMap(); }
    // The device type is used as an index. A negative one turns into a very large number in the
    // cast, and at() throws for an index outside the range instead of reading past the end.
    size_t msgQueueSize(int devt) { return QueueSize(c_.m_msgQueue.at(static_cast<size_t>(devt))); }
    // The number is exact while the lock is held and may be out of date on return if controller
    // threads are running.
    size_t cmdQueueSize() { return QueueSize(c_.m_cmdQueue); }
    size_t dataQueueSize() { return QueueSize(c_.m_dataQueue); }

    // ---- Private operations ----
    int procCommand(Cmd_t* cmd, int source, uint64_t origin = 0) { return c_.procCommand(cmd, source, origin); }
    // Handles the message at once in the caller's thread, as the worker would after taking it. It
    // doesn't look at the queue, so a message read with msgQueueItems and handled here still waits
    // there.
    int msgHandler(std::shared_ptr<CMsg> msg) { return c_.msgHandler(std::move(msg)); }
    int initRxcoreEnv() { return c_.initRxcoreEnv(); }
    int initDeviceInfo() { return c_.initDeviceInfo(); }
    int initRtkConfig() { return c_.initRtkConfig(); }
    int initSQLite() { return c_.initSQLite(); }
    int initDevInfo() { return c_.initDevInfo(); }
    int initWifiConfig() { return c_.initWifiConfig(); }
    int initWiFi() { return c_.initWiFi(); }
    int initHbAdapter() { return c_.initHbAdapter(); }
    void resetWifi() { c_.resetWifi(); }
    // Passes the length from size(), so a zero byte inside the text doesn't cut the command short.
    // The line ending isn't added: callers write it themselves, as in "version ...\r\n".
    int procTextCmd(const std::string& text, int client) {
        return c_.procTextCmd(text.data(), static_cast<int>(text.size()), client);
    }
    // Takes the length apart from the text, so a test can give one that differs from the string's
    // own, such as a part of a line. The string overload can't do that.
    int procTextCmd(const char* text, int length, int client) { return c_.procTextCmd(text, length, client); }
    int sendToHb(const std::stringstream& report, int client) { return c_.sendToHb(report, client); }
    int procTextResponse(const std::stringstream& report, int client) { return c_.procTextResponse(report, client); }
    int procStatusMsg(unsigned status, int client) { return c_.procStatusMsg(status, client); }
    int initTimeManager() { return c_.initTimeManager(); }
    int initLedStat() { return c_.initLedStat(); }
    int initInput() { return c_.initInput(); }
    int initMainUI(int devmodel) { return c_.initMainUI(devmodel); }
    int initAudioDev() { return c_.initAudioDev(); }
    int initWebIntf() { return c_.initWebIntf(); }
    // Static recording and the resets.
    int initGnss() { return c_.initGnss(); }
    int initStaticRecd() { return c_.initStaticRecd(); }
    int initKorvanRtk() { return c_.initKorvanRtk(); }
    int startStaticRecd(bool start) { return c_.startStaticRecd(start); }
    void sysReset(int kind) { c_.sysReset(kind); }
    std::atomic<int>& srecdLedCnt() { return c_.m_srecdLedCnt; }
    std::atomic<int64_t>& srecdStartTime() { return c_.m_srecdStartTime; }
    int checkGnss() { return c_.checkGnss(); }
    int checkRadio() { return c_.checkRadio(); }
    int checkNtrip() { return c_.checkNtrip(); }
    int checkInput() { return c_.checkInput(); }
    int cleanupAudioDev() { return c_.cleanupAudioDev(); }
    int cleanupRadio() { return c_.cleanupRadio(); }
    int stopRadio() { return c_.stopRadio(); }
    int cleanupImuDevice() { return c_.cleanupImuDevice(); }
    int cleanupTiltCalc() { return c_.cleanupTiltCalc(); }
    int cleanupGnss() { return c_.cleanupGnss(); }

    // ---- Command handlers and reports, called as another caller would ----
    int procMaskReq(CStrParser& line, int client) { return c_.procMaskReq(line, client); }
    int procEcutoffReq(CStrParser& line, int client) { return c_.procEcutoffReq(line, client); }
    int updateRtcmTransParam(const RtcmTransParam_tag* param, int client) {
        return c_.updateRtcmTransParam(param, client);
    }
    int updateRtcmOffsetParam(const RtcmTransParam_tag* param, int client) {
        return c_.updateRtcmOffsetParam(param, client);
    }
    int loadGnssMask() { return c_.loadGnssMask(); }
    // A reference to the pointer itself, so a test can exchange the database object and not just
    // use it.
    CSQLite*& sqlite() { return c_.m_sqlite; }
    // The (command id, sub id) of each command waiting for "CmdProc".
    std::vector<std::pair<int, int>> queuedCommands() {
        std::vector<std::pair<int, int>> commands;
        // Items copies the queue under its mutex, so the loop runs without the lock. The shared
        // pointers in the copy keep the messages alive even if a thread takes them from the queue
        // meanwhile.
        for (const auto& msg : Items(c_.m_cmdQueue)) {
            commands.emplace_back(msg->CmdId(), msg->SubId());
        }
        return commands;
    }
    // The "<command id>/<sub id>" of each command posted to a worker.
    std::vector<std::string> queuedMessageCommands(int devt) {
        std::vector<std::string> commands;
        for (const auto& msg : msgQueueItems(devt)) {
            // Messages of other kinds are passed over, so this list can be shorter than the queue
            // and its positions need not match those of msgQueueItems.
            if (const auto command = std::dynamic_pointer_cast<CCmdMsg>(msg)) {
                commands.push_back(std::to_string(command->CmdId()) + "/" + std::to_string(command->SubId()));
            }
        }
        return commands;
    }
    // ---- Board logs, satellite tables, time synchronisation ----
    std::atomic<int>& adjustPos() { return c_.m_adjustPos; }
    std::atomic<int>& rtkdataReport() { return c_.m_rtkdataReport; }
    std::atomic<int>& rtkStat() { return c_.m_rtkStat; }
    std::atomic<int>& posAgeCnt() { return c_.m_posAgeCnt; }
    std::atomic<int>& lastPosType() { return c_.m_lastPosType; }
    std::atomic<int>& debugRtk() { return c_.m_debugRtk; }
    std::atomic<double>& baseAntDelta() { return c_.m_baseAntDelta; }
    std::atomic<float>& tempGnssAp() { return c_.m_tempGnssAp; }
    std::atomic<float>& tempGnssBb() { return c_.m_tempGnssBb; }
    std::atomic<float>& tempCpu() { return c_.m_tempCpu; }
    long& rtkDebugLimit() { return c_.m_rtkDebugLimit; }
    svinfo_tag satTables() const { return c_.m_satTables.Copy(); }
    ReceivedBase_t receivedBase() const { return c_.m_receivedBase.Copy(); }
    void receivedBase(const ReceivedBase_t& base) { c_.m_receivedBase.Store(base); }
    void posInfo(const posinfo_tag& pos) { c_.m_posInfo.Store(pos); }
    // Returns the controller's own record and not a copy: later changes show through the
    // reference, and nothing locks it.
    const _LocalTSync_t& timeSync() const { return c_.m_timeSync; }
    size_t logbSyncQueueSize() {
        // The synchronisation queue has a mutex of its own beside it, so it is locked here
        // directly and not through QueueSize, which expects the mutex inside the queue.
        std::lock_guard lock(c_.m_logbSyncMutex);
        return c_.m_logbSyncQueue.size();
    }
    int procLogbMsg(std::shared_ptr<CLogbMsg> msg) { return c_.procLogbMsg(std::move(msg)); }
    int procLogbBestpos(std::shared_ptr<CLogbMsg> msg) { return c_.procLogbBestpos(std::move(msg)); }
    int syncBestPos(std::shared_ptr<CLogbMsg> bestpos, std::shared_ptr<CLogbMsg> rtkdata) {
        return c_.syncBestPos(std::move(bestpos), std::move(rtkdata));
    }
    int procLogbSatvisAll(std::shared_ptr<CLogbMsg> msg) { return c_.procLogbSatvisAll(std::move(msg)); }
    int procLogbRange(std::shared_ptr<CLogbMsg> msg) { return c_.procLogbRange(std::move(msg)); }
    int procUncbMsg(std::shared_ptr<CUncbMsg> msg) { return c_.procUncbMsg(std::move(msg)); }
    int procTrmbMsg(std::shared_ptr<CTrmbMsg> msg) { return c_.procTrmbMsg(std::move(msg)); }
    int procKorvanMsg(std::shared_ptr<CKorvanMsg> msg) { return c_.procKorvanMsg(std::move(msg)); }
    int procBaseBUB(std::shared_ptr<CDataMsg> msg) { return c_.procBaseBUB(std::move(msg)); }
    int refreshSatsInfo() { return c_.refreshSatsInfo(); }
    // What waits in the command and data queues, in order.
    std::vector<std::shared_ptr<CCmdMsg>> cmdQueueItems() { return Items(c_.m_cmdQueue); }
    // The command lines held for the connection, beyond its share.
    size_t heldCommandLines(int client, uint64_t origin) {
        // The held lines have no mutex of their own and are guarded by that of the command queue.
        // The key is the client together with its origin, so the same client number with another
        // origin is counted apart.
        std::lock_guard lock(c_.m_cmdQueue.mutex);
        return c_.m_commandLines.HeldBy({client, origin});
    }
    // What those lines hold in memory (CCommandLineFlow::kLineOverhead
    // each beside their text).
    size_t heldCommandBytes(int client, uint64_t origin) {
        std::lock_guard lock(c_.m_cmdQueue.mutex);
        return c_.m_commandLines.HeldBytesOf({client, origin});
    }
    // What the closed connections kept for their lines hold, as the flow
    // counts it.
    size_t keptCommandBytes() {
        std::lock_guard lock(c_.m_cmdQueue.mutex);
        return c_.m_commandLines.KeptBytes();
    }
    int cmdHandler(std::shared_ptr<CCmdMsg> msg) { return c_.cmdHandler(std::move(msg)); }
    // Takes the next command as "CmdProc" does (held lines move on); null
    // when none waits.
    std::shared_ptr<CCmdMsg> takeCommand() {
        std::shared_ptr<CCmdMsg> taken;
        {
            // The inner block ends the lock as soon as the command is out, so commandTaken runs
            // with the mutex free. An empty queue returns before that, and commandTaken gets a
            // real command each time.
            std::lock_guard lock(c_.m_cmdQueue.mutex);
            taken = c_.m_cmdQueue.TakeFront();
            if (!taken) {
                return nullptr;
            }
        }
        // This step lets held lines move on into the queue. Taking a command without it would
        // leave them where they are.
        c_.commandTaken(*taken);
        return taken;
    }
    // Takes the next message waiting for the worker of the device type, as
    // the worker does; null when none waits.
    std::shared_ptr<CMsg> takeMessage(int devt) {
        // Has to be a reference: the lock must be on the mutex of the queue in the controller, and
        // each device type has its own.
        auto& queue = c_.m_msgQueue.at(static_cast<size_t>(devt));
        std::lock_guard lock(queue.mutex);
        return queue.TakeFront();
    }
    std::vector<std::shared_ptr<CDataMsg>> dataQueueItems() { return Items(c_.m_dataQueue); }
    std::vector<std::shared_ptr<CMsg>> msgQueueItems(int devt) {
        return Items(c_.m_msgQueue.at(static_cast<size_t>(devt)));
    }
    int updateBaseAntenna(int client) { return c_.updateBaseAntenna(client); }
    // ---- Work modes and the mode and link commands ----
    int setWorkMode(int mode) { return c_.setWorkMode(mode); }
    int setBaseMode() { return c_.setBaseMode(); }
    int setRoverMode() { return c_.setRoverMode(); }
    int setSingleMode() { return c_.setSingleMode(); }
    int setIdleMode() { return c_.setIdleMode(); }
    std::atomic<int>& rtcmScatter() { return c_.m_rtcmScatter; }
    // The format 2 is reported to the field book as "rtcm3", unless the rover link is 13.
    std::atomic<int>& diffFormat() { return c_.m_diffFormat; }
    // ---- Radio and cellular links ----
    int initRadio() { return c_.initRadio(); }
    int openRadio() { return c_.openRadio(); }
    int initRadioIn() { return c_.initRadioIn(); }
    int initRadioOut() { return c_.initRadioOut(); }
    int initModem() { return c_.initModem(); }
    void openModem() { c_.openModem(); }
    void closeModem() { c_.closeModem(); }
    // What is posted to a device type without worker waits in its queue
    // instead of being dropped (call after InitThreadNameMap).
    void keepMessagesFor(int devt) { c_.m_threadNameMap[devt].ownThread = true; }
    // ---- Storage maintenance and the dump switches ----
    std::atomic<int>& logDump() { return c_.m_logDump; }
    std::atomic<int>& dumpGnss() { return c_.m_dumpGnss; }
    std::atomic<int>& dumpTilt() { return c_.m_dumpTilt; }
    std::atomic<int>& dumpNtrip() { return c_.m_dumpNtrip; }
    std::atomic<int>& dumpRadio() { return c_.m_dumpRadio; }
    long deleteCurDumpFile() { return c_.deleteCurDumpFile(); }
    void deleteLogDir(long freeDebug) { c_.deleteLogDir(freeDebug); }
    int clearDisk() { return c_.clearDisk(); }
    int procDisplayReq(CStrParser& line, int client) { return c_.procDisplayReq(line, client); }
    // ---- Display events and queries, web application messages ----
    int procUICmd(int id, char* buffer, int size) { return c_.procUICmd(id, buffer, size); }
    int procWebCmd(int id, char* datagram, int length) { return c_.procWebCmd(id, datagram, length); }
    void wifiCfg(const wificfg_tag& record) { c_.m_wifiCfg.Store(record); }
    void satTables(const svinfo_tag& tables) { c_.m_satTables.Store(tables); }
    // Empties the command queue of a controller whose "CmdProc" does not run.
    void dropQueuedCommands() {
        // Takes the waiting commands out in one go without running them. Unlike takeCommand it
        // doesn't call commandTaken, so this makes no step for lines held back for a connection.
        std::lock_guard lock(c_.m_cmdQueue.mutex);
        c_.m_cmdQueue.Clear();
    }

    // ---- IMU, tilt and bubble path ----
    int initImuDevice() { return c_.initImuDevice(); }
    int initTiltCalc() { return c_.initTiltCalc(); }
    int initBubbleStat() { return c_.initBubbleStat(); }
    int procImuData(std::shared_ptr<CDataMsg> msg) { return c_.procImuData(std::move(msg)); }
    int procTiltData(std::shared_ptr<CDataMsg> msg) { return c_.procTiltData(std::move(msg)); }
    int procBubbleData(std::shared_ptr<CDataMsg> msg) { return c_.procBubbleData(std::move(msg)); }
    int procMcuData(std::shared_ptr<CDataMsg> msg) { return c_.procMcuData(std::move(msg)); }
    bool syncNmeaTilt(std::shared_ptr<CMsg> msg) { return c_.syncNmeaTilt(std::move(msg)); }
    int NmeaTiltTimeChk(double ggaTime, uint32_t tiltTimeMs) { return c_.NmeaTiltTimeChk(ggaTime, tiltTimeMs); }
    void checkFusionData() { c_.checkFusionData(); }
    int procTiltCalib(int step, const char* data, int length) { return c_.procTiltCalib(step, data, length); }
    int updateTiltStat(int client) { return c_.updateTiltStat(client); }
    int updateTiltCalibStat(int client) { return c_.updateTiltCalibStat(client); }
    ImuInitTimings& imuInitTimings() { return c_.m_imuInitTimings; }
    TiltPathState& tiltPath() { return c_.m_tiltPath; }
    TiltStat_tag lastTilt() const { return c_.m_lastTilt.Copy(); }
    std::atomic<int>& imuRawActive() { return c_.m_imuRawActive; }
    std::atomic<int>& satsUsed() { return c_.m_satsUsed; }
    std::atomic<int>& diffCount() { return c_.m_diffCount; }
    // Appears as the byte count in the #rtkdata report, and goes back to 0 when the supervision
    // restarts a closed rover client.
    std::atomic<uint64_t>& diffBytes() { return c_.m_diffBytes; }

    // ---- The differential data path ----
    int procDiffData(std::shared_ptr<CDataMsg> msg) { return c_.procDiffData(std::move(msg)); }
    int inputStaticData(const char* data, int length) { return c_.inputStaticData(data, length); }
    // ---- Network correction links and events ----
    int initNtripCli(int type) { return c_.initNtripCli(type); }
    int initNtripSrv(int type) { return c_.initNtripSrv(type); }
    int initNetPush(int type) { return c_.initNetPush(type); }
    // The port comes before the address here, the reverse of the usual host and port order.
    int startSrcTblReq(unsigned short port, const std::string& address, const std::string& credential) {
        return c_.startSrcTblReq(port, address, credential);
    }
    // Takes the table by non-const reference, so the caller has to pass a named string and can't
    // count on finding it unchanged.
    int updateSrcTable(std::string& table) { return c_.updateSrcTable(table); }
    // Passes a fixed 0 for the controller's third argument, so tests that use this can't vary it.
    int procNetCmd(int id, int source, char* payload, int size) { return c_.procNetCmd(id, source, 0, payload, size); }
    // Whether the threads of the slow network work (look-ups, table
    // fetches, upgrades) have nothing running or waiting.
    bool slowWorkIdle() const {
        // The four are asked one after the other and not under a common lock, so the answer holds
        // for the moment of each question. A test waiting for work it has started should ask
        // repeatedly until this is true.
        return c_.m_lookups.Idle() && c_.m_tableFetches.Idle() && c_.m_upgrades.Idle() && c_.m_linkStarts.Idle();
    }

private:
    // The return type follows the element type of the queue, so the one template serves the
    // command, data and device queues. It needs a queue with items, a mutex and Snapshot().
    template <class Queue>
    static std::vector<typename decltype(Queue::items)::value_type> Items(Queue& queue) {
        // The lock is taken here, so the calling functions pass the queue unlocked. The result is
        // complete before the lock is released at return.
        std::lock_guard lock(queue.mutex);
        return queue.Snapshot();
    }
    template <class Queue>
    static size_t QueueSize(Queue& queue) {
        // Size() is read under the same mutex as changes to the queue, so a count is not read
        // halfway through an insertion or removal.
        std::lock_guard lock(queue.mutex);
        return queue.Size();
    }

    // A reference without ownership: the controller has to outlive the probe. Fixtures therefore
    // declare the controller first and the probe after it.
    CKorvanRTK& c_;
};
