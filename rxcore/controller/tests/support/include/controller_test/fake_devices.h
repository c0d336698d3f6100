/*
 * Stands in for hardware and network links so that a test can check what the controller did, and
 * in what order, by reading text entries. A test makes one Journal and passes it by shared pointer
 * to the fakes it builds; calls worth checking go through a DeletionRecord member, which puts the
 * object's name in front. That member's own destruction writes the closing entry, so the order of
 * teardown shows up next to the order of calls. FakeTiltStatics writes to the journal directly and
 * leaves no deletion entry. FakeFactory knows no journal: a test overrides its creation methods to
 * return these objects, and the rest stay null.
 */
#pragma once

// Fakes of the devices and links the controller owns: each records what it
// is asked to do (closing, deletion, the calls a test looks at) in a shared
// journal under its name. The real link classes are subclassed so that their
// deletion is recorded; the interfaces get whole fakes.

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "config/device_info_store.h"
#include "controller/device_factory.h"
#include "controller_test/journal.h"
#include "fieldbook/hb_manager.h"
#include "gnss/static_recd.h"
#include "iobase/base_io.h"
#include "net/net_server.h"
#include "net/ntrip_client.h"
#include "net/ntrip_server.h"
#include "radio/radio.h"
#include "radio/rtk_serial.h"

namespace controller_test {

// Records its deletion as "<name> deleted".
class DeletionRecord {
public:
    // The journal must not be null, as both Add and the destructor use it unchecked. Sharing
    // ownership keeps the journal alive for an object that is deleted after the test has dropped
    // its own pointer.
    DeletionRecord(std::shared_ptr<Journal> journal, std::string name)
        : journal_(std::move(journal)), name_(std::move(name)) {}
    // As a member, this runs after the holder's destructor body and before the holder's base class
    // destructor. Entries made in that body therefore come first, and whatever the base does while
    // ending comes after "deleted".
    ~DeletionRecord() { journal_->Add(name_ + " deleted"); }
    // A copy would report a second deletion under the same name. With copying deleted there is no
    // implicit move either, so a class that holds a record can't be copied or moved by default.
    DeletionRecord(const DeletionRecord&) = delete;
    DeletionRecord& operator=(const DeletionRecord&) = delete;

    // Puts the name and one space before the text: the display's Add("closed") becomes "display
    // closed". Tests compare these strings, so changing a name or the spacing changes what they
    // must expect.
    void Add(const std::string& what) const { journal_->Add(name_ + " " + what); }

private:
    std::shared_ptr<Journal> journal_;
    std::string name_;
};

// A channel without a descriptor whose Close is recorded.
class FakeChannel : public CBaseIo {
public:
    FakeChannel(std::shared_ptr<Journal> journal, std::string name);
    ~FakeChannel() override;
    int Open() override { return 0; }
    int Close() override;
    int Read(char*, int) override { return 0; }
    // Reports the full length as written and drops the bytes, so a caller that loops until all is
    // sent ends after one pass. Read gives 0 and leaves the caller's buffer untouched.
    int Write(const char*, int length) override { return length; }
    int EventCB(IoEvent) override { return 0; }

private:
    DeletionRecord record_;
};

// The calls answered inline return 0 without a journal entry, so a test can't tell from the
// journal whether they were made.
class FakeLed : public CLedInterface {
public:
    explicit FakeLed(std::shared_ptr<Journal> journal) : record_(std::move(journal), "led") {}
    int GnssUpdStart() override { return 0; }
    int GnssUpdStop() override { return 0; }
    int AppStart() override;
    int AppStop() override;
    int SetAllLedsOn() override { return 0; }
    int SetAllLedsOff() override { return 0; }
    int UpdateBat(unsigned) override { return 0; }
    int UpdateSat(unsigned) override { return 0; }
    int UpdateDiffData(unsigned) override { return 0; }
    int UpdateRtkStat(int) override { return 0; }
    int UpdateTilt(int state) override;
    int UpdateBtStat(int) override { return 0; }
    int UpdateSRecd(int) override { return 0; }

private:
    DeletionRecord record_;
};

// Records its opening and closing, the events and the values start-up
// feeds it.
class FakeMainUI : public IMainUI {
public:
    // The pointer comes by value and is moved on, so a test that passes a copy keeps its own
    // pointer for reading the entries later.
    explicit FakeMainUI(std::shared_ptr<Journal> journal) : record_(std::move(journal), "display") {}
    int Open() override;
    void Close() override { record_.Add("closed"); }
    void SetMsgRouter(CRouter* router) override;
    void UpdateRadioInfo(CRadio* radio) override;
    void UpdateDeviceId(const std::string& id) override { record_.Add("device id " + id); }
    void SetGnssBoard(int type) override { record_.Add("board " + std::to_string(type)); }
    void UpdateCapability(bool base, bool rover, bool staticRecd, bool tilt, bool radio, bool voice) override;
    void UpdateWifiControlledByApp(int byApp) override { record_.Add("wifi by app " + std::to_string(byApp)); }
    void UpdateLang(int) override {}
    void UpdateDiskUsage(int) override {}
    void UpdateDiskFull() override {}
    void ShowMessage(const char*, int, int) override {}
    void DismissMsgBox() override {}
    void MessageBox(const std::string&) override {}
    void UpdateNewSwVer(const std::string&) override {}
    void Clear() override {}
    void Flush() override {}
    void Refresh() override {}
    void UpdateBat(int) override {}
    void UpdateRecdTime(long) override {}
    // The number is written as it comes: SendEvent(5) gives "display event 5". The empty overrides
    // above and below leave no entry, which keeps routine display updates out of a test's
    // comparison.
    void SendEvent(int event) override { record_.Add("event " + std::to_string(event)); }
    void UpdateSats(int) override {}
    void UpdateSolStat(int) override {}
    void UpdateSatVis(int, int, int, int, int, int) override {}
    void UpdateStatic(bool) override {}
    void UpdateWorkMode(int) override {}

    // The language and model the factory built it with.
    int language = -1;
    // The constructor takes just the journal, so whoever creates the display has to fill in
    // language and model; -1 shows that this was not done.
    int model = -1;
    // A plain pointer that keeps nothing alive: before using it, a test must know that the router
    // still exists.
    CRouter* router = nullptr;

private:
    DeletionRecord record_;
};

class FakeAudio : public IAudioDev {
public:
    explicit FakeAudio(std::shared_ptr<Journal> journal) : record_(std::move(journal), "audio") {}
    // Returns at once, so prompts never hold up the caller. Play(3) gives "audio play 3".
    void Play(int prompt) override { record_.Add("play " + std::to_string(prompt)); }
    void Lang(int code) override { record_.Add("language " + std::to_string(code)); }

private:
    DeletionRecord record_;
};

class FakeTiltCalc : public ITiltCalc {
public:
    explicit FakeTiltCalc(std::shared_ptr<Journal> journal) : record_(std::move(journal), "tilt") {}
    long calLastFusionDataTimeDiffMs() override { return -1; }
    int Open(const TiltCalibData_tag*) override;
    int Close() override;
    // Follows open_: -1 while it is false, as it is from construction, and 0 while it is true.
    int GetStat() override { return open_ ? 0 : -1; }
    void Reset() override {}
    void LogDump(bool) override {}
    void DumpTiltLog(const char*, int) override {}
    void SetHwCfg(const DrHwCfg_tag*) override {}
    int StartCalib(const TiltCalibReq_t*) override { return 0; }
    void SetDrCfgUpdateCallbackFunc(DrCfgUpdateCallback) override {}
    void SetMsgRouter(CRouter*) override {}
    void UpdateCalibData(const TiltCalibData_tag*) override {}
    // Samples passed to this and the other update calls are dropped with no entry, so their number
    // and timing don't affect a test that compares the journal.
    int UpdateFusion(const FusionData_tag*) override { return 0; }
    int UpdateGnss(std::shared_ptr<CLogbMsg>) override { return 0; }
    int UpdateImu2(const ImuRawData_tag*) override { return 0; }
    int UpdateGnss2(const PosRaw_tag*) override { return 0; }
    void UpdateMeasureStat(int) override {}

private:
    DeletionRecord record_;
    // Atomic, so GetStat may be called on one thread while another changes the state.
    std::atomic<bool> open_{false};
};

// Its calls do nothing, so "bubble deleted" is the single trace it leaves.
class FakeBubble : public IBubble {
public:
    explicit FakeBubble(std::shared_ptr<Journal> journal) : record_(std::move(journal), "bubble") {}
    void SetMsgRouter(CRouter*) override {}
    void StartCalib() override {}
    void UpdateCalib(int16_t, int16_t, int16_t, int64_t) override {}
    int UpdateMurataAcc(const MurataAccData_t*, int) override { return 0; }

private:
    DeletionRecord record_;
};

class FakeImuDevice : public IImuDevice {
public:
    explicit FakeImuDevice(std::shared_ptr<Journal> journal);
    // The reference points into this object, so it is valid only while the device lives; whoever
    // keeps it must keep the device too.
    CBaseIo& Channel() override { return channel_; }
    int Open() override { return 0; }
    int Close() override;
    int HwInit() override { return 0; }
    bool CheckUpd(int) override { return false; }
    int GetFwVer() override { return 0; }
    int ImuUpgrade() override { return 0; }
    int logDump(const std::string&) override { return -1; }
    // The callback is dropped and never called, so code that waits for upgrade progress from this
    // device gets none.
    void SetImuUpgradeCallbackFunc(UpgradeStatusCallback) override {}

private:
    DeletionRecord record_;
    // Declared after record_ and so destroyed before it: the channel's deletion entry comes ahead
    // of the device's. Swapping the two members would swap the entries.
    FakeChannel channel_;
};

// Keeps the version answers handed to it, with the thread each came on; it
// counts the calls in progress and records a deletion during one.
class FakeImuCmdSender : public IImuCmdSender {
public:
    // Leaving out callTime gives a duration of zero.
    explicit FakeImuCmdSender(std::shared_ptr<Journal> journal, std::chrono::microseconds callTime = {});
    // The body runs while the members still exist, so anything it records comes before the entry
    // that record_ writes.
    ~FakeImuCmdSender() override;
    int GetVersion() override { return 0; }
    int SetCameraTrigger(int mode, int freq) override;
    int SetVersionData(const char* data, int length) override;

    // Returns a copy, as Threads does. The two are taken separately, so an answer arriving between
    // them can make their lengths differ; compare them once the calls have stopped.
    std::vector<std::string> Versions() const;
    std::vector<std::thread::id> Threads() const;

private:
    void Use();

    DeletionRecord record_;
    // Fixed at construction, so calling threads can read it without the lock.
    const std::chrono::microseconds callTime_;
    std::atomic<int> inUse_{0};
    // Mutable so that the const readers can lock it.
    mutable std::mutex mutex_;
    std::vector<std::string> versions_;
    std::vector<std::thread::id> threads_;
};

class FakeVisionBridge : public IVisionBridge {
public:
    explicit FakeVisionBridge(std::shared_ptr<Journal> journal) : record_(std::move(journal), "vision") {}
    int InitCamera() override;
    int StopCamera() override;
    void RunInMainProcess() override {}
    void InitVcPhgParam(PhgLibInitOptions&) override {}
    void UpdateVcPhgParam(PhgLibInitOptions&) override {}
    void LogFusionData(int, const void*, int) override {}
    void SetLastFusionGpstow(uint32_t) override {}
    void SetWifiLostMsg() override {}

private:
    DeletionRecord record_;
};

// Records the class-wide tilt and bubble settings it is given.
class FakeTiltStatics : public ITiltStatics {
public:
    explicit FakeTiltStatics(std::shared_ptr<Journal> journal) : journal_(std::move(journal)) {}
    void SetImuMode(int imuType) override { Add("SetImuMode", imuType); }
    void SetGnssMode(int boardType) override { Add("SetGnssMode", boardType); }
    void SetRtkType(int type) override { Add("SetRtkType", type); }
    // Leaves the caller's structure untouched, so the caller sees whatever it held before.
    void GetDrConfig(DrCfg_tag*) override {}
    void SetBubbleImuMode(int type) override { Add("SetBubbleImuMode", type); }

private:
    void Add(const char* call, int value) {
        // The first piece has to be a std::string, since two character pointers can't be added.
        // SetRtkType(2) gives "tilt statics SetRtkType 2".
        journal_->Add(std::string("tilt statics ") + call + " " + std::to_string(value));
    }

    std::shared_ptr<Journal> journal_;
};

// A radio driver that records what it is asked to do; its port opens and
// closes with Reset and Close.
class FakeRadio : public CRadio {
public:
    explicit FakeRadio(std::shared_ptr<Journal> journal) : record_(std::move(journal), "radio") {}
    int SetRxTx(int role) override;
    int HwDown() override;
    void Close() override;
    int StopTransmit() override;
    bool IsOpen() override { return open_; }
    void Reset() override;

private:
    DeletionRecord record_;
    // A new radio counts as closed until Reset. Atomic, so IsOpen can be asked from another
    // thread.
    std::atomic<bool> open_{false};
};

// The real link classes, their deletion (and the servers' closing) recorded.
class JournalingNtripClient : public CNtripClient {
public:
    // The name is the caller's choice, so several clients can share a journal and still be told
    // apart; classes here with a fixed name can't be.
    JournalingNtripClient(std::shared_ptr<Journal> journal, std::string name) : record_(std::move(journal), name) {}

private:
    DeletionRecord record_;
};

class JournalingNtripServer : public CNtripServer {
public:
    explicit JournalingNtripServer(std::shared_ptr<Journal> journal) : record_(std::move(journal), "ntrip server") {}

private:
    DeletionRecord record_;
};

class JournalingNetServer : public CNetServer {
public:
    JournalingNetServer(std::shared_ptr<Journal> journal, std::string name, int kind);
    ~JournalingNetServer() override;
    // Once CNetServer's own destructor runs, a virtual call to Close no longer reaches this
    // override, so a closing made there is not recorded here.
    int Close() override;

private:
    DeletionRecord record_;
};

// Records at its deletion whether a recording file was still open.
class JournalingStaticRecd : public CStaticRecd {
public:
    explicit JournalingStaticRecd(std::shared_ptr<Journal> journal)
        : journal_(std::move(journal)), record_(journal_, "recorder") {}
    // The recorder's base part and both members are still whole in the body, so its state can be
    // read and noted ahead of "recorder deleted".
    ~JournalingStaticRecd() override;

private:
    // Must stay declared before record_, which is built from this member because the constructor's
    // parameter has already been moved from.
    std::shared_ptr<Journal> journal_;
    DeletionRecord record_;
};

class JournalingRtkSerial : public CRtkSerial {
public:
    explicit JournalingRtkSerial(std::shared_ptr<Journal> journal) : record_(std::move(journal), "serial out") {}

private:
    DeletionRecord record_;
};

class JournalingHbManager : public CHbManager {
public:
    // The base is given "." whatever string a factory's CreateHbManager receives.
    explicit JournalingHbManager(std::shared_ptr<Journal> journal)
        : CHbManager("."), record_(std::move(journal), "fieldbook") {}

private:
    DeletionRecord record_;
};

class JournalingDeviceInfo : public CDeviceInfoStore {
public:
    // Adds just the deletion entry; the rest is the real store's behaviour.
    explicit JournalingDeviceInfo(std::shared_ptr<Journal> journal) : record_(std::move(journal), "device info") {}

private:
    DeletionRecord record_;
};

// A device factory without devices: every object comes back null. Tests
// derive from it and hand out the fakes they need.
class FakeFactory : public IDeviceFactory {
public:
    std::shared_ptr<CGnssImp> CreateGnss(const std::string&) override { return nullptr; }
    std::shared_ptr<CStaticRecd> CreateStaticRecd() override { return nullptr; }
    std::shared_ptr<CNtripClient> CreateNtripClient() override { return nullptr; }
    std::shared_ptr<CNtripServer> CreateNtripServer() override { return nullptr; }
    std::shared_ptr<CNetServer> CreateNetServer(const char*, unsigned short, int) override { return nullptr; }
    std::shared_ptr<CModemAdapter> CreateModem() override { return nullptr; }
    std::shared_ptr<CHttpClient> CreateHttpClient(const std::string&) override { return nullptr; }
    // Unlike the Create methods, this one, the other Get methods, TiltStatics, PpsCounter and
    // VisionStatics return plain pointers. A test that overrides one must keep the object alive as
    // long as the controller may use it.
    CCmccSdk* GetCmccSdk() override { return nullptr; }
    CRadio* GetRadio(int) override { return nullptr; }
    std::shared_ptr<CRtkSerial> CreateRtkSerial() override { return nullptr; }
    std::shared_ptr<CHbManager> CreateHbManager(const std::string&) override { return nullptr; }
    CWebIntf* GetWebIntf() override { return nullptr; }
    std::shared_ptr<IImuDevice> CreateImuDevice() override { return nullptr; }
    std::shared_ptr<IImuCmdSender> CreateImuCmdSender(IImuDevice&) override { return nullptr; }
    std::shared_ptr<ITiltCalc> CreateTiltCalc(const std::string&, int) override { return nullptr; }
    std::shared_ptr<IBubble> CreateBubble() override { return nullptr; }
    ITiltStatics* TiltStatics() override { return nullptr; }
    std::shared_ptr<CLedInterface> CreateLedAdapter() override { return nullptr; }
    std::shared_ptr<CBaseIo> CreateInput(const std::string&) override { return nullptr; }
    // An override returning a FakeMainUI can copy the two arguments into its language and model
    // for the test to check.
    std::shared_ptr<IMainUI> CreateMainUI(int, int) override { return nullptr; }
    std::shared_ptr<IAudioDev> CreateAudioDev(bool) override { return nullptr; }
    ITimeManager* GetTimeManager() override { return nullptr; }
    IPpsCounter* PpsCounter() override { return nullptr; }
    std::shared_ptr<IVisionBridge> CreateVisionBridge(CKorvanRTK&) override { return nullptr; }
    IVisionStatics* VisionStatics() override { return nullptr; }
};

}  // namespace controller_test
