#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <deque>
#include <iosfwd>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "config/devinfo_format.h"
#include "controller/command_line_flow.h"
#include "controller/device_factory.h"
#include "controller/link_lookups.h"
#include "controller/link_starts.h"
#include "controller/locked_record.h"
#include "controller/owned.h"
#include "controller/slow_lane.h"
#include "controller/work_queue.h"
#include "iobase/router.h"
#include "iobase/rtk_types.h"
#include "logging/line_budget.h"
#include "web/web_records.h"

class CDeviceInfoStore;
class CGnssCmdSenderImp;
class CfgChanges;
class CHbClientAdapter;
class CKorvanMsg;
class CLogbMsg;
class CNmeaMsg;
class CRtkCfg;
class CSQLite;
class CStrParser;
class CTrmbMsg;
class CUncbMsg;
namespace link_words {
struct Verdict;
struct RoverCasterKeys;
struct LinkNumbers;
struct LinkSettings;
}  // namespace link_words
struct CFileStat;
struct DataOutputs;
namespace vc {
struct RoverInfoParam;
}

// The number of device types (eDevType_tag): message destinations 0..16.
inline constexpr int kDevTypeCount = 17;

// An entry of the thread-name map: whether the device type has a worker of
// its own ("MsgProc" followed by the name).
struct ThreadInfo {
    bool ownThread = false;
    std::string name;
};

// The engine settings of an on-board RTK engine: twelve integers that belong
// to the engine (the fifth is its tilt flag), its three callbacks and their
// context (the controller).
struct OnboardRtkCfg_t {
    using Callback = void (*)(void* context, char* data, int length);
    int32_t params[12];
    Callback nmeaCallback;
    Callback logbCallback;
    Callback debugCallback;
    void* context;
};

// The base station as the correction stream and the board's logs report it.
struct ReceivedBase_t {
    double pos[3];  // ECEF X, Y, Z, m
    int posValid;
    int antType;
    float antHeight;
    float antPco[3];  // phase-centre offsets
};

// One whole-second epoch of the GPS time synchronisation.
struct TSyncEpoch_t {
    int32_t seqNo;
    int64_t ppsCounter;   // system counter at the PPS, us
    int64_t procCounter;  // system counter when the log was handled, us
    int32_t gpsTow;       // ms
};

// The GPS time synchronisation filter: GPS time of week in us = system
// counter in us + gpsDifLocal_us. The vision bridge reads the offset from its
// own threads; everything else belongs to the "Gnss" worker.
struct _LocalTSync_t {
    uint8_t stat = 0;  // 0 not synchronised, 1 first valid second, 2 collecting, 3 locked
    uint8_t gnssTValidCnt = 0;
    uint8_t secAmbValidCnt = 0;
    uint8_t biasSampleCnt = 0;
    int32_t prevGpsTow = 0;
    int32_t LocalClockBias = 0;
    int64_t sysCounter = 0;
    std::atomic<int64_t> gpsDifLocal_us{0};
    TSyncEpoch_t epochs[2] = {};
    int32_t epochCnt = 0;
};

// The periodic checks of the supervision step: the tick at which each runs
// next, the retry counters of the links and the battery history (main
// thread only).
struct SupervisionState {
    long counter = 0;
    long batCnt = 0, cpuCnt = 0, diskCnt = 0, datalinkCnt = 0, uiCnt = 0;
    long srecdCnt = 0, ntripCnt = 0, radioCnt = 0, btdevCnt = 0;
    int retryCntNtripCli = 0, retryCntNtripSrv = 0, retryCntNetPush = 0;
    int retryCntNtripTbl = 0, retryCntRadio = 0;
    int batpercent[3] = {100, 100, 100};
    int batplace = 0;
};

// State of the tilt and bubble data path kept between calls ("DataProc"
// and the start-up thread).
struct TiltPathState {
    int getCount = 0;     // attempts of the micro-controller version query
    int calistat = 0;     // tilt status hysteresis: 0 usable, 1 good, 2 not usable
    int sendBtCount = 0;  // alternation of "#tiltdata" to the field book
    int64_t ts = 0;       // time of the last logged bubble sample
    int64_t ts1 = 0;      // time of the last "#baseinfo"
    int cnt = 1;          // seconds counter of the bubble samples
};

// The waits of the GNSS board's initialisation (tests shorten them).
struct GnssInitTimings {
    std::chrono::milliseconds resetWait{5000};  // after a reset and after an upgrade
    std::chrono::milliseconds unlogWait{300};   // between unlogall and the upgrade
};

// The waits of the IMU micro-controller's bring-up (tests shorten them), and
// how many upgrade runs may fail while its version stays unknown before the
// start-up goes on without it.
struct ImuInitTimings {
    std::chrono::milliseconds retryWait{50};     // between two version queries
    std::chrono::milliseconds reinitWait{1000};  // after the re-initialisation at the third
    int upgradeRunsUnknown = 3;
};

// Field-book decimation counters of the NMEA path ("Gnss" worker).
struct NmeaDecimation {
    int gga_bt_count = 0;
    int gsa_bt_count = 0;
    int gll_bt_count = 0;
    int rmc_bt_count = 0;
};

// Reporting of the coordinate transformation records of the correction path.
struct TransReportState {
    int tran_valid = 0;  // validity flags of the last record reported
    int counter = 0;     // consecutive records of lower validity
};

// Satellite counts of the last visibility log per system, for the display.
struct SatVisCounts {
    int ngps = 0, nglo = 0, nsbas = 0, ngal = 0, nbds = 0, nqzss = 0;
};

// The storage figures of the "#disk" report and when they were read.
struct DiskUsageCache {
    unsigned long long available = 0;
    unsigned long long total = 0;
    time_t refreshed = 0;
};

// The receiver controller: the one object that owns every device and link,
// keeps the receiver's settings and run state, and routes every message,
// command and data block of the program to its worker threads.
//
// Threads: producers on any thread only queue (SendMsg, SendCmdNB,
// SendData); "MsgProc<type>" workers, "CmdProc" and "DataProc" run the
// handlers; the main thread runs the start-up, the supervision step and the
// teardown. Owned objects sit in Owned slots: a user loads its own reference
// for one use, a release closes the object under the controller mutex and
// drops the slot's reference. Scalars read across threads are atomics;
// records are copied under a mutex of their own (LockedRecord).
class CKorvanRTK : public CRouter {
public:
    explicit CKorvanRTK(std::unique_ptr<IDeviceFactory> factory = MakeDeviceFactory());
    ~CKorvanRTK() override;
    CKorvanRTK(const CKorvanRTK&) = delete;
    CKorvanRTK& operator=(const CKorvanRTK&) = delete;

    // ---- Routing (any thread) ----
    // Queues the message for the worker of its destination; drops it when the
    // destination has none. A command line goes to "CmdProc" (SendCmdNB)
    // instead, from whatever link. Always 0.
    int SendMsg(std::shared_ptr<CMsg> msg) override;
    // Runs the command at once on the caller's thread; its result.
    int SendCmd(Cmd_t* cmd) override;
    // Queue the command for "CmdProc"; -1 for a null command (both forms).
    // A connection's command line beyond its share waits in order
    // (CCommandLineFlow).
    int SendCmdNB(std::shared_ptr<CCmdMsg> msg) override;
    int SendCmdNB(Cmd_t* cmd) override;
    // Board command answers and IMU version answers go on at once; other
    // data waits for "DataProc" and is dropped on a device without it.
    int SendData(std::shared_ptr<CDataMsg> msg) override;
    using CRouter::SendData;
    // A field-book connection's channel reads no more than its command
    // lines may still hold (CCommandLineFlow::ReadRoom).
    size_t ReadRoom(int source, uint64_t origin) override;
    // A field-book connection has closed: its lines run on, or go when they
    // could only be refused (CCommandLineFlow::End).
    void ConnectionEnded(int source, uint64_t origin) override;

    // ---- Life cycle (main thread) ----
    int Init();
    int Start(int daemon);
    int Stop();
    // The supervision step, once a second; the run status.
    int Process();
    // Teardown before a power action (the display stays) and after a signal.
    int CleanupDevices();
    int CleanupAllDevices();
    int CleanupDisplay();
    // Turns a power-off or reboot request into the run status; 2 or 1.
    int powerOff(bool reboot);

    // ---- Controller mutex ----
    // The tag names the operation, for diagnostics only.
    void lockMutex(const std::string& tag);
    void unlockMutex(const std::string& tag);

    // ---- Getters for the rest of the program ----
    CRtkCfg* GetRtkCfg() const { return m_rtkCfg; }
    std::shared_ptr<CDeviceInfoStore> GetDeviceInfo() const { return m_deviceInfo.load(); }
    int GetPhgMethod() const { return m_phgMethod; }
    bool IsTimeValid() const;
    // Battery charge in percent; 0 or less means no reading.
    static int GetBatPercent();
    // GPS time of week now, in us: the system counter plus the offset the
    // time synchronisation keeps.
    int64_t GetCurGpsTow() const;
    int64_t GetGpsTowAdjustVal() const;
    // The receiver's wireless network name, "MX77GNSS-" and the serial number.
    std::string GetSSID() const;
    int SetCameraTrigger(int mode, int freq);

    // ---- Camera glue callbacks ----
    int StartPhg();
    int StopPhg();
    void GetRoverInfoForVc(vc::RoverInfoParam& info);
    int ChangeConfigForVc();
    int procCameraData(std::shared_ptr<CDataMsg> msg);

    // ---- On-board RTK engine callbacks (context: the controller) ----
    static void ZentaRtkNmeaCallback(void* context, char* data, int length);
    static void ZentaRtkLogbCallback(void* context, char* data, int length);
    static void ZentaRtkDebugCallback(void* context, char* data, int length);

private:
    friend class ControllerProbe;
    // The system command executor: one handler per system command id.
    friend class SysCmdExecutor;
    // The display events and queries, and the web application's messages:
    // one table of handlers each.
    friend class UiEventHandler;
    friend class WebCmdHandler;

    // Holds the controller mutex for one operation, named by its tag.
    class ControllerLock {
    public:
        ControllerLock(CKorvanRTK& controller, const char* tag) : controller_(controller), tag_(tag) {
            controller_.lockMutex(tag_);
        }
        ~ControllerLock() { controller_.unlockMutex(tag_); }
        ControllerLock(const ControllerLock&) = delete;
        ControllerLock& operator=(const ControllerLock&) = delete;

    private:
        CKorvanRTK& controller_;
        const std::string tag_;
    };

    // ---- Threads and dispatch ----
    void InitThreadNameMap();
    // The map entry of a device type; null for a type outside the map.
    const ThreadInfo* ThreadEntry(int devt) const;
    void StartWorkers();
    // Clears the run flags and wakes the idle workers.
    void StopWorkers();
    // Ends the threads of the slow network work, interrupting what runs.
    void StopSlowLanes();
    void JoinWorkers();
    void ThreadMsgProc(int devt);
    void ThreadCmdProc();
    void ThreadDataProc();
    // One turn of a worker: the next entry to handle, or null after a
    // time-out or an empty wake-up; data the queue's bound discarded is
    // reported to logOverflow with its count.
    template <class Item, class LogOverflow>
    std::shared_ptr<Item> TakeNext(WorkQueue<Item>& queue, LogOverflow logOverflow);
    // The loop of a worker: hands each entry to handle while run is set.
    template <class Item, class Handle, class LogOverflow>
    void RunWorker(WorkQueue<Item>& queue, const std::atomic<bool>& run, Handle handle, LogOverflow logOverflow);
    int msgHandler(std::shared_ptr<CMsg> msg);
    int cmdHandler(std::shared_ptr<CCmdMsg> msg);
    // Runs a command from the source (a connection id) and origin (the
    // connection itself, CMsg::Origin; 0 for one made inside the program).
    int procCommand(Cmd_t* cmd, int source, uint64_t origin);
    int procDataMsg(std::shared_ptr<CDataMsg> msg);
    int dataHandler(std::shared_ptr<CDataMsg> msg);
    void procTextMsg(const std::shared_ptr<CMsg>& msg);
    // Whether what a field-book connection sent (other than commands) may
    // be queued: only once it has logged in (CHbManager::TakesDataFrom).
    bool fieldBookDataAllowed(const CMsg& msg);
    // How a command other than a command line waits in its queue: not at
    // all when no handler follows it, under a key when it tells a state or
    // asks for one (a newer one of the key takes its place), else as posted.
    struct CommandWait {
        bool queued;
        std::optional<WaitingKey> key;
    };
    static CommandWait commandWait(CCmdMsg& command);
    // Queues the entry, the command other than a command line that it
    // holds, as commandWait says.
    template <class Item>
    static void queueCommand(WorkQueue<Item>& queue, std::shared_ptr<Item> entry, CCmdMsg& command);
    // On "CmdProc" whenever it has taken an entry: held command lines move
    // on.
    void commandTaken(const CCmdMsg& taken);
    // The effect, as it was placed, of the command line "CmdProc" runs.
    std::optional<CCommandLineFlow::LineEffect> commandRunning(const CCmdMsg& line);
    // After a command line has run: what its connection left may go, and
    // what waited for it.
    void commandRan(const CCmdMsg& line);
    // Tells, outside the command queue's lock, the waits that began and the
    // connections cut (CCommandLineFlow::TakeWaits, TakeCuts).
    void tellFlowNews(const std::vector<CCommandLineFlow::Wait>& waits, const std::vector<CCommandLineFlow::Cut>& cuts);
    // Runs a command line taken from the queue as the connection it came
    // from, closed since or not (serveCommandLine), then lets the flow know.
    int runCommandLine(CCmdMsg& msg);
    int serveCommandLine(CCmdMsg& msg);
    // Answers a refused line by its sub id (CmdTextSubIdT): NG "Busy." for
    // one its connection held too much for, NG "Damaged frame." for one that
    // held a damaged frame's bytes.
    void refuseCommandLine(CCmdMsg& refusal);
    // CMD_GNSS_WRITE: sub id 1 writes the payload to the GNSS board; 0.
    int procGnssWrite(int subId, const char* payload, int size);
    void QueueData(std::shared_ptr<CDataMsg> msg);
    // A board answer frame from the data port: handed to the board's command
    // sender (true), or another message (false).
    bool handBoardAnswer(const CMsg& msg);

    // ---- Start-up and teardown ----
    int initSystem();
    int initDevices();
    int cleanupDevices();
    // The release order of both teardowns, with or without the display.
    void Teardown(bool withDisplay);
    // Takes the object out of its slot under the controller mutex (the tag
    // names the operation), lets finish(object) close it there and drops
    // the controller's reference.
    template <class Object, class Finish>
    void Release(Owned<Object>& slot, const char* tag, Finish finish) {
        ControllerLock lock(*this, tag);
        if (const auto object = slot.exchange(nullptr)) {
            finish(*object);
        }
    }
    template <class Object>
    void Release(Owned<Object>& slot, const char* tag) {
        Release(slot, tag, [](Object&) {});
    }
    int cleanupGnss();
    int cleanupNetSrv();
    int cleanupNtripCast();
    int cleanupNetPush();
    int cleanupNtripCli();
    int cleanupNtripSrv();
    int cleanupCmccSdk();
    int cleanupModem(bool keep);
    int cleanupRadio();
    int stopRadio();
    int cleanupAudioDev();
    int cleanupRtkSerial();
    int cleanupStaticRecd();
    int cleanupDeviceInfo();
    int cleanupWebIntf();
    int cleanupInput();
    int cleanupLedStat();
    int cleanupBubble();
    int cleanupTiltCalc();
    int cleanupImuDevice();
    int cleanupBluetooth();
    int cleanupMainUI();
    int cleanupCamera();
    int cleanupKorvanRtk();

    // ---- Supervision checks ----
    int checkGnss();
    int checkRadio();
    int checkNtrip();
    int checkInput();
    int checkModem();
    int checkBtle();
    int checkModemStat();
    int checkSRecdStat();
    int checkNtripStat();

    // ---- Start-up configuration and hardware configuration ----
    int initRxcoreEnv();
    int initRtkConfig();
    // The work mode a start may not keep (serial field-book link, radio link
    // without radio, fixed base position), with BASE_FIX and BASE_KEEP as
    // read; consumes a pending battery change.
    void applyWorkModeFallbacks(int baseFix, int baseKeep);
    // The tilt calibration of the store and of the device information made
    // one, and the tilt standard-deviation bounds.
    void syncTiltCalib();
    int initSQLite();
    int initDevInfo();
    int initSatsInfo();
    int initBtConfig();
    int initEnetConfig();
    int initRadioConfig();
    int initTimeManager();
    int initCamera();
    int loadGnssMask();
    int loadLogDumpCfg();
    int initDeviceInfo();

    // ---- Wireless and field-book bring-up ----
    int initWifiConfig();
    int initWiFi();
    int initHbAdapter();
    // How long a field book or rover may stay silent before its connection
    // is given up: rtk.conf PEER_TIMEOUT (seconds), else kDefaultPeerTimeout.
    std::chrono::seconds peerTimeout();
    int initBluetooth();
    void CreateSerialClient();
    void resetWifi();

    // ---- Local devices and resets ----
    int initLedStat();
    int initInput();
    int initGnss();
    int initStaticRecd();
    int initMainUI(int devmodel);
    int initWebIntf();
    int initAudioDev();
    int initKorvanRtk();
    int startStaticRecd(bool start);
    void sysReset(int kind);
    // The recorder's part of startStaticRecd, under the recorder mutex: the
    // start result, or 0.
    int startRecording();
    int stopRecording();
    // The static configuration and cut-off reports after a start or stop.
    void reportStaticRecording(bool start);
    // sysReset kind 1 (the board's factory reset) and kind 0 (everything).
    void resetGnssBoard();
    void resetAll();

    // ---- Storage maintenance ----
    long deleteCurDumpFile();
    void deleteLogDir(long freeDebug);
    int clearDisk();

    // ---- IMU, tilt and bubble ----
    int initImuDevice();
    int initTiltCalc();
    int initBubbleStat();
    int procImuData(std::shared_ptr<CDataMsg> msg);
    int procTiltData(std::shared_ptr<CDataMsg> msg);
    int procBubbleData(std::shared_ptr<CDataMsg> msg);
    int procMcuData(std::shared_ptr<CDataMsg> msg);
    int procImuResetHandle(int state);
    bool syncNmeaTilt(std::shared_ptr<CMsg> msg);
    int NmeaTiltTimeChk(double ggaTime, uint32_t tiltTimeMs);
    void checkFusionData();
    int procTiltCalib(int step, const char* data, int length);
    // The version queries of the bring-up: the version, or a non-positive
    // one from the tenth attempt on.
    int queryImuVersion(IImuDevice& device);
    // The tilt report to the field book (every second one), the data
    // outputs and the tilt log.
    void sendTiltReport(const std::string& framed);
    void writeTiltOutputs(const std::string& framed);
    // "#baseinfo" by the base link, counted as sent corrections.
    void sendBaseInfo(int16_t x, int16_t y, int16_t z);

    // ---- Work modes and GNSS board initialisation ----
    int setWorkMode(int mode);
    int setBaseMode();
    int setRoverMode();
    int setSingleMode();
    int setIdleMode();
    int sysInitGnss(int reinit);
    // The board's firmware upgrade during its initialisation: prompts,
    // display, LEDs and the resume key around UpdateFirmware.
    void upgradeBoardFirmware(CGnssImp& board, bool forced);
    // Steps the switches share.
    void stopCorrectionLinks();
    void forgetReceivedBase();
    void openModemFor(bool needsCellular);
    // Posts a network link start to the "Net" worker; the radio goes down
    // first when it is powered.
    void postNetLinkStart(int subId, int link);
    CRadio* powerRadioLink();
    void updateTiltLed();
    void applyNmeaOut(CGnssImp& gnss);
    void applyBoardOutputs(CGnssImp& gnss, int maskElev, int staticMode);
    void startStaticRecdIfWanted(int staticMode);
    void startSerialOutput();
    void postPrompt(int prompt);
    void showWorkMode(int mode);

    // ---- Network correction links, data outputs, radio and modem ----
    // Each replaces its link, connects the new one and hands its stream's
    // start to the start thread: 0 once handed, -1 when the link waits for
    // its host name or its connect (or failed).
    int initNtripCli(int linkType);
    int initNtripSrv(int linkType);
    int initNetPush(int linkType);
    int startSrcTblReq(unsigned short port, const std::string& address, const std::string& credential);
    int updateSrcTable(std::string& table);
    int initCmccSdk();
    // Loads the data outputs from the store, or stores them; the mask.
    uint32_t updateDataOutCfg(bool load);
    // The data outputs as they run, and switched as given.
    DataOutputs dataOutputs() const;
    void applyDataOutputs(const DataOutputs& outputs);
    int initNetSrv();
    int initNtripCast();
    int initRtkSerial(unsigned baud, unsigned speed);
    int initDataOut();
    // The server in the slot when it already listens on the port (null
    // returned), else a new one on the outputs' interface in the slot (the
    // old one closed). Under the controller mutex.
    std::shared_ptr<CNetServer> keepOrReplaceServer(Owned<CNetServer>& slot, unsigned short port, int kind);
    int initRadio();
    int openRadio();
    int initRadioIn();
    int initRadioOut();
    int initModem();
    void openModem();
    void closeModem();
    int sendModemCmdMsg(int subId);
    // The radio port's device and baud for a set-up (the radio module's
    // own baud stored over RADIO_BAUD); the driver, null without port or
    // driver.
    CRadio* radioPortFor(std::string& device, int& baud);
    // The modem adapter, created on first use.
    std::shared_ptr<CModemAdapter> modemAdapter();

    // ---- GNSS data path ----
    int procNmeaMsg(std::shared_ptr<CNmeaMsg> msg);
    int procNmeaGGA(std::shared_ptr<CNmeaMsg> msg);
    int procNmeaGLL(std::shared_ptr<CNmeaMsg> msg);
    int procNmeaGRS(std::shared_ptr<CNmeaMsg> msg);
    int procNmeaGSA(std::shared_ptr<CNmeaMsg> msg);
    int procNmeaGST(std::shared_ptr<CNmeaMsg> msg);
    int procNmeaGSV(std::shared_ptr<CNmeaMsg> msg);
    int procNmeaRMB(std::shared_ptr<CNmeaMsg> msg);
    int procNmeaRMC(std::shared_ptr<CNmeaMsg> msg);
    int procNmeaVTG(std::shared_ptr<CNmeaMsg> msg);
    int procNmeaZDA(std::shared_ptr<CNmeaMsg> msg);
    int procNmeaHDT(std::shared_ptr<CNmeaMsg> msg);
    int procNmeaNTR(std::shared_ptr<CNmeaMsg> msg);
    int procNmeaRMA(std::shared_ptr<CNmeaMsg> msg);
    int procLogbMsg(std::shared_ptr<CLogbMsg> msg);
    int procLogbBestpos(std::shared_ptr<CLogbMsg> msg);
    int syncRtkStatus(std::shared_ptr<CLogbMsg> msg);
    int syncBestPos(std::shared_ptr<CLogbMsg> bestpos, std::shared_ptr<CLogbMsg> rtkdata);
    int procLogbAssertMsg(std::shared_ptr<CLogbMsg> msg);
    int procLogbZentaCfg(int id, const char* data);
    int procLogbKvnZenta(std::shared_ptr<CLogbMsg> msg);
    // Rover on a Unicore-family board with the position rewrite on and no
    // on-board engine: best positions wait for their RTK data log.
    bool pairingApplies() const;
    // Log 140: recorded; every fifth second decoded and passed on.
    int procLogbRangeLog(const std::shared_ptr<CLogbMsg>& msg);
    int TimeSyncProcGpstow(std::shared_ptr<CLogbMsg> msg);
    int64_t GetTimeSyncGpsSyscounterAdjVal() const;
    static void InitTimeSyncData(_LocalTSync_t& sync);
    int procUncbMsg(std::shared_ptr<CUncbMsg> msg);
    int procUncbBaseinfo(std::shared_ptr<CUncbMsg> msg);
    int procUncbAgric(std::shared_ptr<CUncbMsg> msg);
    int procUncbVersion(std::shared_ptr<CUncbMsg> msg);
    int procTrmbMsg(std::shared_ptr<CTrmbMsg> msg);
    int procTrmbResp07(std::shared_ptr<CTrmbMsg> msg);
    int procTrmbResp4B(std::shared_ptr<CTrmbMsg> msg);
    int procTrmbResp55(std::shared_ptr<CTrmbMsg> msg);
    int procTrmbResp57(std::shared_ptr<CTrmbMsg> msg);
    int procTrmbResp64(std::shared_ptr<CTrmbMsg> msg);
    int procTrmbResp67(std::shared_ptr<CTrmbMsg> msg);
    int procTrmbResp82(std::shared_ptr<CTrmbMsg> msg);
    int procTrmbResp6E(std::shared_ptr<CTrmbMsg> msg);
    int procKorvanMsg(std::shared_ptr<CKorvanMsg> msg);
    int procKorvanPPPData(std::shared_ptr<CKorvanMsg> msg);
    int requestVpxTrackInfo();
    int procDiffData(std::shared_ptr<CDataMsg> msg);
    int inputStaticData(const char* data, int length);
    // ---- The differential data path ----
    void countDiff(int length);
    // Rover: the station messages decoded on the way, the frame to the board.
    void diffIntoBoard(const std::shared_ptr<CDataMsg>& msg);
    void decodeTransformation(int number, const char* frame);
    // The decoder's record after a station message it decoded.
    std::optional<Rtcm_tag> decodeStation(int number, const char* frame);
    void decodeStationAntenna(const CDataMsg& frame);
    void decodeAntennaDescriptor(const CDataMsg& frame);
    // Base: the board's corrections out over the base link and the outputs.
    void diffOutOfBase(std::shared_ptr<CDataMsg>& msg);
    // STATIC_MODE stored and the configuration flushed.
    void storeStaticMode(int mode);
    // The board's logs for recording off, its systems mask restored.
    void stopBoardStaticLogs();

    // ---- Network correction links ----
    // Asks the Net worker to resolve a link's host name (source: its
    // connection id).
    void postResolve(const std::string& address, int connId);
    // Fetches the table over a connected request client, reports it and lets
    // the client go; the request's result.
    int fetchSrcTable(const std::shared_ptr<CNtripClient>& client);
    // The same on the source-table thread: a caster may take long to send
    // its table. A fetch asked while another waits takes its place.
    void postSrcTableFetch(const std::shared_ptr<CNtripClient>& client);
    // The supervision's retry of a request client that closed, there too:
    // connected anew and asked again, its table (if any) reported.
    void postSrcTableReset(const std::shared_ptr<CNtripClient>& client);
    // Reports the table, disconnects the client and lets it go.
    void finishSrcTable(const std::shared_ptr<CNtripClient>& client, std::string& table);
    // Acknowledges reqsrctbl to every logged-in field book.
    void ackSrcTblReq(bool ok, const char* message);

    // ---- The supervision step ----
    // How the step watches one correction link: its lock tag, retry counter,
    // log lines and the restart command (with the link type as payload when
    // linkType is set).
    struct LinkSupervision {
        const char* lockTag;
        int SupervisionState::*retries;
        bool resetsBytes;
        const char* closed;
        const char* connecting;
        const char* timedOut;
        int command;
        std::atomic<int> CKorvanRTK::*linkType;
        int destination;
    };
    void superviseLeds();
    void watchSatellites();
    void superviseOutputServers();
    // Closes the caster connections whose login is overdue.
    void dropLateLogins();
    void superviseRadio();
    void superviseLinks();
    template <class Link>
    void superviseLink(Owned<Link>& slot, const LinkSupervision& link);
    void postLinkRestart(const LinkSupervision& link);
    void superviseSrcTable();
    void superviseBattery();
    void reportStaticRecording();
    void reportFieldBookStatus();

    // ---- Network events and the firmware upgrade ----
    // A link's host name to look up on the link's look-up thread; its
    // answer comes as NET_CMD_RESOLVED from the link (source). Without a
    // name, the link fails as if its look-up had.
    void netResolve(int source, const char* payload, int size);
    // A look-up's answer, to the link that asked (source) alone and only
    // while it still waits for that name: connected, its stream started on
    // the start thread; when the look-up failed, disconnected.
    void netResolved(int source, const char* payload, int size);
    // Hands a look-up's answer to "CmdProc" (NET_CMD_RESOLVED).
    void postLookUpAnswer(int connId, const LookUpAnswer& answer);
    // The link (source) whose look-up failed disconnected, while it waits
    // for that name (for any, without one): the rover link, the source-table
    // client or the base output (the TCP push is left).
    void disconnectUnresolved(int source, const std::optional<std::string>& name);
    // Connects a link waiting for the name's address and hands its stream's
    // start to the start thread.
    template <class Link>
    void connectResolved(const std::shared_ptr<Link>& link, const LookUpAnswer& answer, const char* what, int connId);
    // A link's connection event acts on the link (source) only while the
    // connection it came from (origin) is the link's connection now: an
    // event of a socket the link has closed or replaced since, or of the
    // channel of a link replaced since, is left.
    void netConnected(int source, uint64_t origin);
    void netDisconnected(int source, uint64_t origin);
    // The HTTP client, created once.
    std::shared_ptr<CHttpClient> httpClient();
    // The update server's URL of a file (UPGRADE_URL, a slash, the file);
    // empty without UPGRADE_URL.
    std::string upgradeUrl(const std::string& file) const;
    // The package name the update server offers; empty when the request
    // failed or the name is not a plain file name.
    std::string offeredPackage();
    // The check, answering `requests` requests.
    void upgradeCheck(int requests);
    // Queues the download unless one was asked for already.
    void requestUpgradeDownload();
    void upgradeDownload();
    // The package and its checksum file fetched into the directory and the
    // package checked against it; a package that fails is deleted.
    bool fetchVerifiedPackage(const std::string& package, const std::string& directory);
    // The failure progress posted, the running flag cleared.
    void upgradeFailed();
    int procLogbSatvis(std::shared_ptr<CLogbMsg> msg);
    int procLogbRangeCMP(std::shared_ptr<CLogbMsg> msg);
    int procLogbVersion(std::shared_ptr<CLogbMsg> msg);
    int procLogbTempSensor(std::shared_ptr<CLogbMsg> msg);
    int procLogbRefstation(std::shared_ptr<CLogbMsg> msg);
    int procLogbPPPSolution(std::shared_ptr<CLogbMsg> msg);
    int procLogbPPPTrackInfo(std::shared_ptr<CLogbMsg> msg);
    int procLogbPPPBeamTable(std::shared_ptr<CLogbMsg> msg);
    int procLogbBaseAntenna(std::shared_ptr<CLogbMsg> msg);
    int procLogbSatvisAll(std::shared_ptr<CLogbMsg> msg);
    int procLogbRange(std::shared_ptr<CLogbMsg> msg);
    int refreshSatsInfo();
    // The report of the base's antenna; a line about it passes the lines of
    // the channel whose message caused it, when one did.
    int updateBaseAntenna(int client, const CMsg* cause = nullptr);
    int procBaseBUB(std::shared_ptr<CDataMsg> msg);

    // ---- Text command protocol ----
    int procTextCmd(const char* text, int length, int client);
    // One line of a command text (line end excluded): the keyword table and
    // the login gate.
    void dispatchTextLine(std::string_view line, int client);
    // A row of the keyword table, and the row of a line's keyword (lower
    // case) and third field; null for a keyword not in the table.
    struct TextKeyword;
    static const TextKeyword* findKeyword(std::string_view keyword, std::string_view third);
    // What a command line of the sender can still do once its connection
    // has gone: a query's answer would go nowhere, a line refused for want
    // of a login does nothing, a login with a right code lets the lines
    // behind it run. A refusal does nothing.
    CCommandLineFlow::LineEffect lineEffect(const CCmdMsg& line, const CCommandLineFlow::Sender& sender) const;
    // The reports the keyword devinfo asks for, in order.
    int procDevinfoSequence(CStrParser& line, int client);
    int procTextCmdAck(CStrParser& line, bool ok, int client, const char* message);
    // Stores a command's settings in one step; when they are not stored
    // (refused, or rtk.conf not written) answers NG "Not saved" and gives
    // false.
    bool commitSettings(const CfgChanges& changes, CStrParser& line, int client);
    int sendToHb(const std::stringstream& report, int client);
    int procTextResponse(const std::stringstream& report, int client);
    int procStatusMsg(unsigned status, int client);
    int reportDevCap(int client);

    // ---- Text command handlers: (parsed line, client connection id) ----
    int procVersionReq(CStrParser& line, int client);
    int procVersionExeReq(CStrParser& line, int client);
    int procDevinfoReq(CStrParser& line, int client);
    int procModemStatReq(CStrParser& line, int client);
    int procSysDiagReq(CStrParser& line, int client);
    int procFileDownReq(CStrParser& line, int client);
    int procFileDeleteReq(CStrParser& line, int client);
    int procLogCastReq(CStrParser& line, int client);
    int procLogDownReq(CStrParser& line, int client);
    int procDiskManage(CStrParser& line, int client);
    std::string serializeFileInfo(const std::string& directory, const CFileStat& entry);
    int procStaticRecd(CStrParser& line, int client);
    int procStaticReq(CStrParser& line, int client, int mode);
    int procStopGoReq(CStrParser& line, int client);
    int procMeasureReq(CStrParser& line, int client);
    int procLangSet(CStrParser& line, int client);
    int procChangeBatReq(CStrParser& line, int client);
    int procFactoryRst(CStrParser& line, int client);
    int procShutdown(CStrParser& line, int client);
    int procUpgradeReq(CStrParser& line, int client);
    int procStreamVRSReq(CStrParser& line, int client);
    int procDisplayReq(CStrParser& line, int client);
    int procVersionUpdate(CStrParser& line, int client);
    int procModeCfg(CStrParser& line, int client);
    int procBaselink(CStrParser& line, int client);
    int procRoverlink(CStrParser& line, int client);
    // Stores the settings of a mode or link line its verdict accepts, all
    // together; then the acknowledgement (NG when refused or not stored)
    // and, once stored, the caster credentials. 0 when stored.
    int answerLinkLine(CStrParser& line, int client, link_words::Verdict verdict,
                       const link_words::LinkSettings& settings);
    // The settings of a mode base, mode rover, baselink or roverlink line,
    // gathered for the store.
    link_words::Verdict storeModeBase(const CStrParser& line, link_words::LinkSettings& settings);
    link_words::Verdict storeModeRover(const CStrParser& line, link_words::LinkSettings& settings);
    link_words::Verdict storeBaselink(const CStrParser& line, link_words::LinkSettings& settings);
    link_words::Verdict storeRoverlink(const CStrParser& line, link_words::LinkSettings& settings);
    link_words::Verdict storeRoverlinkCaster(const CStrParser& line, const link_words::RoverCasterKeys& keys,
                                             const link_words::LinkNumbers& numbers,
                                             link_words::LinkSettings& settings);
    // A radio module is fitted and its driver exists.
    bool radioFitted() const;
    int procNmeaoutReq(CStrParser& line, int client);
    int procDataCastReq(CStrParser& line, int client);
    int procNmeaoutStat(int client);
    int procDataCastStat(int client);
    int procRadioCfgReq(CStrParser& line, int client);
    int procRadioFreqList(CStrParser& line, int client);
    int procRadioFreqReq(int client);
    int procModemCfgReq(CStrParser& line, int client);
    int procMaskReq(CStrParser& line, int client);
    int procMaskStat(int client);
    int procEcutoffReq(CStrParser& line, int client);
    int procRtkQualCfg(CStrParser& line, int client);
    int updateRtkQualStat(int client);
    int procRtkReset(CStrParser& line, int client);
    int procGnssRst(CStrParser& line, int client);
    // The GNSS board's factory reset, then single mode, the board's
    // re-initialisation, the old work mode and the recording restart
    // posted in that order (gnssrst and the display's reset event).
    void resetAndReinitGnss();
    // Single mode, the board's re-initialisation, the old work mode and the
    // recording restart, posted in that order (also after a board assertion).
    void reinitGnssInMode();
    int procThisAntennaReq(CStrParser& line, int client);
    int procThisAntennaStat(int client);
    int procRtkAntReq(CStrParser& line, int client);
    int procRtkAntennaStat(int client);
    int procUserdatumCmd(CStrParser& line, int client);
    int updateRtcmTransParam(const RtcmTransParam_tag* param, int client);
    int updateRtcmOffsetParam(const RtcmTransParam_tag* param, int client);
    int procTiltCfg(CStrParser& line, int client);
    int updateTiltStat(int client);
    int updateTiltCalibStat(int client);
    int procBubbleCfg(CStrParser& line, int client);
    int procVoiceCfg(CStrParser& line, int client);
    int updateVoiceStat(int client);
    int procWifiCfgReq(CStrParser& line, int client);
    int procWifiStat(int client);
    int procLostWifiReq(CStrParser& line, int client);
    int procSerialModeReq(CStrParser& line, int client);
    int procSerialSwitchReq(CStrParser& line, int client);
    int procSrcTblReq(CStrParser& line, int client);
    int procDebugCmd(CStrParser& line, int client);
    int procLogDumpReq(CStrParser& line, int client);

    // ---- Event command handlers: (sub id, payload, payload length) ----
    int procSysCmd(int id, char* data, int size);
    int procUICmd(int id, char* buffer, int size);
    int procWebCmd(int id, char* datagram, int length);
    int procNetCmd(int id, int source, uint64_t origin, char* payload, int size);
    int procBtCmd(int id, char* payload, int size);
    // Whether procBtCmd acts on the field-book connection event: not on a
    // network connection's arrival (only a login counts), nor on the end of
    // one that never logged in.
    static bool btEventActs(int id, const char* payload, int size);
    int procWifiCmd(int id, char* payload, int size);
    int procBtnCmd(int id, char* payload, int size);
    int procAudioCmd(int id, char* payload, int size);
    int procCellCmd(int id, char* payload, int size);
    int procRadioCmd(int id, char* payload, int size);
    int procDiskCmd(int id, char* payload, int size);
    int procTestCmd(int id, char* payload, int size);
    // A field book logged in on that client: over Wi-Fi, its link is back,
    // so a pending link loss is cleared.
    void fieldBookLoggedIn(int client);

    const std::unique_ptr<IDeviceFactory> m_factory;

    // ---- Owned devices and links ----
    Owned<CHbManager> m_hbManager;
    Owned<CGnssImp> m_gnss;
    // The current board's command sender, for its answers on the data port.
    Owned<CGnssCmdSenderImp> m_boardAnswers;
    std::atomic<CRadio*> m_radio{nullptr};  // a vendor singleton: closed, never deleted
    Owned<CModemAdapter> m_modem;
    Owned<CNtripClient> m_srcTblClient;
    Owned<CNtripClient> m_ntripClient;
    Owned<CNtripClient> m_netPush;
    Owned<CNtripServer> m_ntripServer;
    CRtkCfg* m_rtkCfg = nullptr;                // process-wide, set at start-up
    std::atomic<CWebIntf*> m_webIntf{nullptr};  // process-wide: closed, never deleted
    Owned<IMainUI> m_mainUI;
    Owned<CBaseIo> m_input;
    Owned<ITiltCalc> m_tiltCalc;
    Owned<IBubble> m_bubble;
    Owned<CStaticRecd> m_staticRecd;
    Owned<CLedInterface> m_led;
    Owned<CRtkSerial> m_rtkSerial;
    Owned<IAudioDev> m_audio;
    std::atomic<ITimeManager*> m_timeManager{nullptr};  // process-wide
    CSQLite* m_sqlite = nullptr;                        // process-wide, set at start-up
    Owned<CDeviceInfoStore> m_deviceInfo;
    std::atomic<CCmccSdk*> m_cmcc{nullptr};  // process-wide: stopped, never deleted
    Owned<CHttpClient> m_httpClient;
    Owned<CNetServer> m_tcpCast;
    Owned<CNetServer> m_ntripCaster;
    Owned<IImuDevice> m_imuDev;
    Owned<IImuCmdSender> m_imuCmdSender;
    Owned<IVisionBridge> m_vc;

    // ---- Settings and capabilities ----
    std::atomic<int> m_daemon{0};
    std::atomic<int> m_workMode{WORK_MODE_SINGLE};
    std::atomic<int> m_baseLink{0};
    std::atomic<int> m_roverLink{0};
    std::atomic<int> m_hasTilt{1};
    std::atomic<int> m_hasRadio{0};
    std::atomic<int> m_hasVoice{0};
    std::atomic<int> m_voiceOn{0};
    std::atomic<int> m_serialMode{0};  // 3: the external serial port is a field-book link
    std::atomic<int> m_devModel{1};
    std::atomic<int> m_gnssBoard{8};
    std::atomic<int> m_imuModule{0};
    std::atomic<int> m_radioModule{0};
    std::atomic<int> m_modemModule{0};
    std::atomic<int> m_outSerial{0};
    std::atomic<int> m_outHb{1};
    std::atomic<int> m_outTcpCast{0};
    std::atomic<int> m_outNtripCast{0};
    std::atomic<int> m_outTcpPush{0};
    std::atomic<uint32_t> m_outMask{0};  // 1 << NMEA type, LOGOUT_DIFF, LOGOUT_TILT
    std::atomic<int> m_phgMethod{0};
    std::atomic<int> m_rtkdataReport{1};
    std::atomic<int> m_hbProtocol2{0};
    std::atomic<int> m_wifiByApp{1};
    std::atomic<int> m_changeBat{0};
    std::atomic<int> m_onboardRtk{0};
    std::atomic<int> m_debugRtk{0};
    std::atomic<int> m_adjustPos{1};
    std::atomic<int> m_rtcmCutoff{5};
    std::atomic<int> m_rtcmScatter{0};
    std::atomic<int> m_tiltElim{0};
    std::atomic<double> m_tiltStdMin{0.012};
    std::atomic<double> m_tiltStdMax{0.024};
    std::atomic<uint32_t> m_gnssMask{0};  // a set bit masks a system
    std::atomic<int> m_logDump{1};
    std::atomic<int> m_dumpGnss{0};
    std::atomic<int> m_dumpTilt{1};
    std::atomic<int> m_dumpNtrip{0};
    std::atomic<int> m_dumpRadio{0};
    std::atomic<int> m_wifiMode{0};  // the mode of m_wifiCfg (controller/wifi_mode.h)
    std::atomic<bool> m_modemCfgPending{false};
    // The network interface the TCP cast server and the NTRIP caster listen
    // on; set before any output starts.
    std::string m_outputIface = "wlan0";

    // ---- Run state ----
    std::atomic<int> m_runStatus{0};      // 0 run, 1 power off, 2 reboot, 4 end after a factory reset
    std::atomic<bool> m_stopping{false};  // Stop has begun: board commands no longer wait for answers
    std::atomic<int> m_posAgeCnt{-1};
    std::atomic<bool> m_noSatsHandled{false};
    std::atomic<int> m_satsUsed{0};
    std::atomic<int> m_diffCount{0};
    std::atomic<int> m_rtkStat{0};
    std::atomic<int> m_srecdLedCnt{0};
    std::atomic<int> m_diffFormat{0};
    std::atomic<uint64_t> m_diffBytes{0};
    std::atomic<float> m_tempGnssAp{0};
    std::atomic<float> m_tempGnssBb{0};
    std::atomic<float> m_tempCpu{0};
    std::atomic<int64_t> m_linkLostTime{0};  // s; 0 while no Wi-Fi field-book loss is pending
    std::mutex m_linkLostMutex;
    std::atomic<int64_t> m_srecdStartTime{0};  // s; 0 while no recording runs
    std::atomic<bool> m_diskFull{false};
    std::atomic<double> m_baseAntDelta{0};
    std::atomic<int> m_imuRawActive{0};
    std::atomic<int> m_lastPosType{0};

    // ---- Records, each under a lock of its own ----
    // The received base position and antenna (m_basePos, m_basePosValid,
    // m_baseAntType, m_baseAntHeight, m_baseAntPco), one lock for all.
    LockedRecord<ReceivedBase_t> m_receivedBase;
    LockedRecord<TiltCalibData_tag> m_tiltCalib;
    LockedRecord<nmeacfg_tag> m_nmeaCfg;    // the board's NMEA periods
    LockedRecord<nmeacfg_tag> m_hbNmeaCfg;  // the field book's NMEA periods
    // The position for the web application; its first field is the age
    // counter (m_satsRefreshCnt).
    LockedRecord<posinfo_tag> m_posInfo;
    LockedRecord<svinfo_tag> m_satTables;
    LockedRecord<wificfg_tag> m_wifiCfg;
    LockedRecord<devinfo_tag> m_devInfoRec;
    LockedRecord<DrHwCfg_tag> m_hwCfg;
    LockedRecord<Rtcm_tag> m_rtcmDecoder;
    LockedRecord<TiltStat_tag> m_lastTilt;  // the tilt status GGA is rewritten with (lastTilt)
    LockedRecord<TransReportState> m_transReport;
    btconfig_tag m_btCfgRec{};
    enetcfg_tag m_enetCfgRec{};
    DevcfgRadio_t m_radioCfgRec{};
    OnboardRtkCfg_t m_onboardRtkCfg{};

    // ---- State the handlers keep between calls ----
    SupervisionState m_supervision;
    TiltPathState m_tiltPath;
    NmeaDecimation m_nmeaDecimation;
    GnssInitTimings m_gnssInitTimings;
    ImuInitTimings m_imuInitTimings;
    _LocalTSync_t m_timeSync;
    int m_timeSyncSeqNo = 0;
    SatVisCounts m_satVisCounts;
    DiskUsageCache m_diskUsage;
    time_t m_lastLogDownload = 0;
    std::atomic<bool> m_upgradeRunning{false};
    std::once_flag m_httpClientOnce;
    int m_diskCheckCount = 0;
    FILE* m_rtkDebugFile = nullptr;     // the engine's debug stream, one file at a time
    long m_rtkDebugLimit = 1073741823;  // bytes of one engine debug file (1 GiB - 1)

    // ---- Queues, threads and locks ----
    std::map<int, ThreadInfo> m_threadNameMap;  // filled before any thread starts
    std::array<WorkQueue<CMsg>, kDevTypeCount> m_msgQueue;
    std::array<std::thread, kDevTypeCount> m_msgThread;
    std::atomic<bool> m_msgRun{false};
    WorkQueue<CCmdMsg> m_cmdQueue;
    std::thread m_cmdThread;
    std::atomic<bool> m_cmdRun{false};
    WorkQueue<CDataMsg> m_dataQueue;
    std::thread m_dataThread;
    std::atomic<bool> m_dataRun{false};
    std::atomic<uint64_t> m_dataDropped{0};  // data messages dropped without "DataProc"
    std::mutex m_ctrlMutex;
    // Serialises the static recording's start and stop; taken after the
    // controller mutex (the full factory reset), never before it.
    std::mutex m_srecdMutex;
    std::deque<std::shared_ptr<CLogbMsg>> m_logbSyncQueue;
    std::mutex m_logbSyncMutex;
    CCommandLineFlow m_commandLines;  // under m_cmdQueue's mutex
    // The lines naming a connection with the code whose lines were dropped
    // for room: anyone with the public code adds one per connection it
    // closes, so they pass a budget of their own, no peer's, and tell what
    // they left out.
    CLineBudget m_droppedPageLines{"Lines naming connections dropped for room", CLineBudget::kOutsiderLimits};
    // The network work that may block for long, each kind on a thread of
    // its own, so that none waits for another and no worker waits for any:
    // the links' host-name look-ups (each link's on its own), the
    // source-table fetches, the upgrade check and download, the links'
    // stream starts. Last: they end first, before what their jobs use.
    CLinkLookups m_lookups{[this](const std::string& name) { return m_factory->ResolveHost(name); },
                           [this](int connId, const LookUpAnswer& answer) { postLookUpAnswer(connId, answer); }};
    CSlowLane m_tableFetches{"NetSrcTable"};
    CSlowLane m_upgrades{"NetUpgrade"};
    CLinkStarts m_linkStarts;
};
