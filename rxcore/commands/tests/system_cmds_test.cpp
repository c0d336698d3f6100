// The system command executor with fakes from the factory: what each id
// asks of the board, the panel, the tilt calculation, the outputs and the
// field-book clients, its guards, and the rules behind it.

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "config/device_info_store.h"
#include "config/disk_manager.h"
#include "config/rtk_cfg.h"
#include "controller/korvan_rtk.h"
#include "controller_test/configure.h"
#include "controller_test/controller_probe.h"
#include "controller_test/fake_devices.h"
#include "controller_test/fieldbook_links.h"
#include "controller_test/open_recording.h"
#include "controller_test/recording_cmder.h"
#include "gnss/gnss_cmder.h"
#include "gnss/gnss_imp.h"
#include "gnss/gnss_update_adapter.h"
#include "net/cmcc_sdk.h"
#include "net/net_server.h"
#include "radio/rtk_serial.h"
#include "system_cmd_rules.h"
#include "testkit/output_capture.h"
#include "testkit/peer_runner.h"
#include "testkit/sandbox_root.h"
#include "testkit/temp_dir.h"
#include "testkit/wait_until.h"

using namespace controller_test;
using testkit::OutputCapture;
using Lines = std::vector<std::string>;

namespace {

// ---- Fakes of this test ----

// A firmware updater whose answer the test chooses.
class JournalingUpdater : public CGnssUpdateAdapter {
public:
    // The base adapter gets a null pointer because both of its operations used here are overridden
    // below. The applies flag is fixed for the updater's life, so a test that wants the other
    // answer builds a new board.
    JournalingUpdater(std::shared_ptr<Journal> journal, bool applies)
        : CGnssUpdateAdapter(nullptr), journal_(std::move(journal)), applies_(applies) {}
    // Each check leaves an entry, even when the answer is false. A test can thus tell a command
    // that asked and was turned down from one that never asked.
    bool CheckUpgrade() override {
        journal_->Add("board CheckUpgrade");
        return applies_;
    }
    // Nothing is written to a board; the entry marks where the upgrade falls between the display
    // entries in the shared journal.
    int Upgrade() override {
        journal_->Add("board Upgrade");
        return 0;
    }

private:
    std::shared_ptr<Journal> journal_;
    bool applies_;
};

// A data port that counts as open and journals its dump switch.
class OpenDataPort : public FakeChannel {
public:
    // The journal is copied to both the base and this class. The base is given the name "data
    // port", while the entries written here start with "board", so Entries("board") finds them
    // beside those of the command set.
    explicit OpenDataPort(std::shared_ptr<Journal> journal) : FakeChannel(journal, "data port"), journal_(journal) {}
    // With this answer the controller treats the board as reachable. A board built without this
    // port stands for the closed case in the system mask test.
    bool IsOpen() override { return true; }
    // The second argument is dropped, so the tests compare the switch and its order and nothing
    // about where the dump goes.
    void LogDump(bool on, std::string) override { journal_->Add(std::string("board dump ") + (on ? "1" : "0")); }

private:
    std::shared_ptr<Journal> journal_;
};

// A panel that writes what it is told into the journal shared with the board, tilt and camera
// fakes. One list then shows the order across devices, such as the message before an upgrade and
// its dismissal after it.
class JournalingDisplay : public FakeMainUI {
public:
    explicit JournalingDisplay(std::shared_ptr<Journal> journal) : FakeMainUI(journal), journal_(journal) {}
    void UpdateLang(int code) override { Add("language " + std::to_string(code)); }
    void UpdateDiskUsage(int) override { Add("disk usage"); }
    // The key alone is recorded, so an entry reads "display message gnssupd"; the two numbers are
    // not checked by any test here.
    void ShowMessage(const char* key, int, int) override { Add(std::string("message ") + key); }
    void DismissMsgBox() override { Add("dismissed"); }
    void MessageBox(const std::string& text) override { Add("box " + text); }

private:
    // The common prefix is what Entries("display") and Entries("display box") select on. Changing
    // it breaks those filters as well as the full journal comparisons.
    void Add(const std::string& what) { journal_->Add("display " + what); }
    std::shared_ptr<Journal> journal_;
};

// A tilt calculation that journals its calls but leaves opening and closing to the base fake, so
// the open state the controller asks about stays real. Close is not overridden here; the "tilt
// closed" entry comes from the base, which shares the journal.
class JournalingTilt : public FakeTiltCalc {
public:
    explicit JournalingTilt(std::shared_ptr<Journal> journal) : FakeTiltCalc(journal), journal_(journal) {}
    int Open(const TiltCalibData_tag* calib) override {
        // Copied before the call returns, so a test can read which calibration the controller
        // opened with. The pointer is read without a check and must not be null.
        opened = *calib;
        journal_->Add("tilt opened");
        // The base call has to stay: a second tilt command is expected to find the calculation
        // open and skip the opening.
        return FakeTiltCalc::Open(calib);
    }
    void Reset() override { journal_->Add("tilt reset"); }
    // std::to_string prints a double with six decimals, which is why the expected text is
    // "1.864250" and not "1.86425".
    void SetHwCfg(const DrHwCfg_tag* cfg) override { journal_->Add("tilt hw " + std::to_string(cfg->z)); }
    void LogDump(bool on) override { journal_->Add(std::string("tilt dump ") + (on ? "1" : "0")); }
    // Recording the count shows that the payload reached the calculation intact: a request with
    // count 7 gives "tilt calib 7".
    int StartCalib(const TiltCalibReq_t* request) override {
        journal_->Add("tilt calib " + std::to_string(request->count));
        return 0;
    }

    // Holds the calibration of the latest Open, and zeros until then.
    TiltCalibData_tag opened{};

private:
    std::shared_ptr<Journal> journal_;
};

// A radio that journals its dump switch under "radio". The dump test hands it to the controller as
// a raw pointer, so the test has to keep it alive and take the pointer back.
class JournalingRadio : public FakeRadio {
public:
    explicit JournalingRadio(std::shared_ptr<Journal> journal) : FakeRadio(journal), journal_(journal) {}
    int LogDump(bool on, std::string) override {
        journal_->Add(std::string("radio dump ") + (on ? "1" : "0"));
        return 0;
    }

private:
    std::shared_ptr<Journal> journal_;
};

// Answers the camera library's questions with idle values (nothing deleted, no path, not
// recording), so a deletion is never held up by it. Clearing the disk is the one notice that is
// journaled.
class JournalingVisionStatics : public IVisionStatics {
public:
    explicit JournalingVisionStatics(std::shared_ptr<Journal> journal) : journal_(std::move(journal)) {}
    long DelVcCurDebugFiles() override { return 0; }
    std::string GetVcKeyframePath() override { return {}; }
    void InformClearDisk() override { journal_->Add("vision clear disk"); }
    void InformRecordDiskFull() override {}
    bool IsVcRecording() override { return false; }

private:
    std::shared_ptr<Journal> journal_;
};

// The factory the controllers of this file are built with. It adds a journaling camera library and
// real network and serial outputs to the fake devices of the base.
class SysFactory : public FakeFactory {
public:
    explicit SysFactory(std::shared_ptr<Journal> journal) : vision_(std::move(journal)) {}
    // The pointer leads to a member of this factory, so it is good for as long as the factory
    // lives; the caller must not delete it.
    IVisionStatics* VisionStatics() override { return &vision_; }
    // Real servers and serial outputs: their set-up is what the data output
    // commands check.
    std::shared_ptr<CNetServer> CreateNetServer(const char* iface, unsigned short port, int kind) override {
        return std::make_shared<CNetServer>(iface, port, kind);
    }
    std::shared_ptr<CRtkSerial> CreateRtkSerial() override { return std::make_shared<CRtkSerial>(); }

private:
    JournalingVisionStatics vision_;
};

// Disk figures of an /oem of the given size with nothing on it.
class FixedDisk : public IDiskStatistics {
public:
    explicit FixedDisk(unsigned long long total) : total_(total) {}
    // Available and total are the same figure for whatever path is asked, which makes the disk
    // look empty. Either pointer may be null, and the figure it would receive is then skipped.
    int GetDiskInfo(const std::string&, unsigned long long* available, unsigned long long* total) override {
        if (available) {
            *available = total_;
        }
        if (total) {
            *total = total_;
        }
        return 0;
    }
    int GetDiskUsage(const std::string&) override { return 0; }
    unsigned long long GetTotalSize(const std::string&) override { return 0; }

private:
    // Wider than 32 bits because the tests use sizes such as 16 GiB, which is 17179869184 bytes.
    unsigned long long total_;
};

// The controller with its messages to device types recorded: the voice
// prompts go to DEVT_AUDIO, which has no worker to see them on. Only for a
// controller no other thread sends to (no field-book links): a message
// arriving while it is destroyed would reach a part already gone.
class RecordingController : public CKorvanRTK {
public:
    // The base is initialised before the member, so the factory copies the journal first and the
    // move afterwards takes the parameter. Moving it in the base call would leave journal_ null.
    explicit RecordingController(std::shared_ptr<Journal> journal)
        : CKorvanRTK(std::make_unique<SysFactory>(journal)), journal_(std::move(journal)) {}
    int SendMsg(std::shared_ptr<CMsg> msg) override {
        // Messages that are not commands fail the cast and pass on without an entry. A command
        // reads "post destination command/sub", for example "post 14 10/2".
        if (const auto cmd = std::dynamic_pointer_cast<CCmdMsg>(msg)) {
            journal_->Add("post " + std::to_string(cmd->MsgDst()) + " " + std::to_string(cmd->CmdId()) + "/" +
                          std::to_string(cmd->SubId()));
        }
        // Forwarding keeps the controller working as usual. The move has to come last, because msg
        // is empty after it and the entry above reads from the same message.
        return CKorvanRTK::SendMsg(std::move(msg));
    }

private:
    std::shared_ptr<Journal> journal_;
};

// 2^30 still fits an int but its multiples do not, so the sizes are written as 16ULL * kGib to
// make the product 64 bits wide.
constexpr int kGib = 1 << 30;

// ---- The fixture ----

class SysCmdTest : public ::testing::Test {
protected:
    // The members, the controller among them, are already built when this body runs, so the store
    // is given to the controller here, after the sandbox root has been filled. Outputs are bound
    // to the loopback interface, which lets tests reach the real servers at 127.0.0.1.
    SysCmdTest() {
        testkit::BuildSandboxRoot(root.path());
        probe.rtkCfg() = CRtkCfg::GetInstance();
        probe.outputIface() = "lo";
    }
    // Runs before the members are destroyed, so the disk manager is shut down while the controller
    // and the sandbox root still exist. Tests that never called InitDisk have nothing to shut
    // down.
    ~SysCmdTest() override {
        if (diskInit) {
            CDiskManager::UnInit();
        }
    }

    // Runs one system command directly on the test's thread, past the controller's queue, and
    // returns the handler's own result. Journal entries and probe values can therefore be checked
    // on the next line, without waiting. The payload is lent for the call; the cast is there
    // because Cmd_t takes a plain char pointer.
    int Sys(int id, const void* payload = nullptr, int size = 0) {
        Cmd_t cmd{CMD_SYS, id, 0, size, static_cast<char*>(const_cast<void*>(payload))};
        return probe.procCommand(&cmd, 0);
    }
    // A board of the given number with a journaling command set; its data
    // port open or not.
    std::shared_ptr<CGnssImp> Board(int number, bool open = false, bool upgrade = false) {
        // The number is set in the controller before the board is stored, since several commands
        // choose by number: the quality level reaches board 0 but not board 1, and the log
        // download flushes on board 0 alone of the two tried.
        probe.gnssBoard() = number;
        auto board = std::make_shared<CGnssImp>(root.at("/oem/debug/gnss").string());
        board->SetGnssCmder(new RecordingCmder(journal, "board"));
        // The port belongs to the fixture, not to the board, and is shared by every board a test
        // builds.
        board->SetCmdIo(&commandPort);
        // Without a data port the board counts as closed, which is the default; tests that need
        // the mask or the dumps to arrive ask for an open one.
        if (open) {
            board->SetDataIo(new OpenDataPort(journal));
        }
        board->SetGnssUpdater(new JournalingUpdater(journal, upgrade));
        // Replaces the board of an earlier call. The journal is not cleared by this, so a test
        // that switches boards clears it itself where old entries would matter.
        probe.gnss().store(board);
        return board;
    }
    // A field book connected and logged in (reports go to logged-in clients).
    FieldBookLinks::Client ConnectFieldBook() {
        // The link set is attached to the controller before the client connects, and the login
        // follows because reports are sent to logged-in clients. Tests call this halfway through
        // to compare the same command without and with a listener.
        links = std::make_unique<FieldBookLinks>(controller);
        links->AttachTo(probe);
        FieldBookLinks::Client client = links->Connect(2);
        // EXPECT and not ASSERT, since a fatal gtest assertion needs a function that returns void.
        // A failed login is reported and the test goes on.
        EXPECT_TRUE(links->Login(client.connId));
        return client;
    }
    Lines Entries(const std::string& prefix) const { return journal->EntriesStartingWith(prefix); }
    // Storage figures of an /oem of `total` bytes; the main log stays on the
    // console (written asynchronously from then on).
    void InitDisk(unsigned long long total) {
        setenv("LOG_POSITION", "1", 1);
        CDiskManager::Init(std::make_unique<FixedDisk>(total));
        // Tells the destructor that there is a disk manager to take down.
        diskInit = true;
    }
    // What the console showed once `last` appeared.
    static std::string LogThrough(OutputCapture& console, const std::string& last) {
        // Once InitDisk has run, log lines arrive after the call that caused them. Waiting for a
        // line known to come last makes the text complete before a test looks for lines that must
        // be present or absent.
        EXPECT_TRUE(console.WaitFor(last)) << last;
        return console.Take();
    }

    testkit::SysRoot root;
    std::shared_ptr<Journal> journal = std::make_shared<Journal>();
    // Declared before the controller, and so destroyed after it: a board held by the controller
    // keeps a plain pointer to this port.
    FakeChannel commandPort{journal, "command port"};
    CKorvanRTK controller{std::make_unique<SysFactory>(journal)};
    ControllerProbe probe{controller};
    // Holds a reference to the controller, so it stands after it and is destroyed first.
    std::unique_ptr<FieldBookLinks> links;
    bool diskInit = false;
};

bool Has(const std::string& log, const std::string& text) { return log.find(text) != std::string::npos; }
// Whether the texts stand in the log in this order.
bool InOrder(const std::string& log, const Lines& texts) {
    // Each search begins where the last match ended. Other text may stand between the matches, and
    // a text listed twice has to occur twice, which the serial output test uses. An empty list
    // counts as in order.
    size_t at = 0;
    for (const std::string& text : texts) {
        at = log.find(text, at);
        if (at == std::string::npos) {
            return false;
        }
        at += text.size();
    }
    return true;
}

// ---- The rules ----

TEST(SysCmdRules, ElevationMasksFoldIntoZeroToNinety) {
    // Angles past 90 fold back: 100 becomes 180 - 100 = 80, 200 becomes 200 - 180 = 20, and 359
    // becomes 360 - 359 = 1. A negative angle is not folded but turned into -1, the one result
    // outside 0 to 90.
    struct Case {
        int in, out;
    };
    for (const Case c : {Case{-5, -1}, Case{0, 0}, Case{45, 45}, Case{90, 90}, Case{100, 80}, Case{200, 20},
                         Case{270, 90}, Case{359, 1}}) {
        EXPECT_EQ(c.out, syscmd::NormaliseElevMask(c.in)) << c.in;
    }
}

// The mode decides which of the two links is looked at: a rover's prompts follow the rover link
// and a base's the base link, so each row gives the other link a value that must not matter. A
// link without a prompt of its own, such as 4 or 11 here, leaves the mode prompt alone.
TEST(SysCmdRules, VoicePromptsByModeAndLink) {
    struct Case {
        int mode, baseLink, roverLink;
        std::vector<int> prompts;
    };
    const Case cases[] = {
        {WORK_MODE_SINGLE, 1, 1, {}},
        {WORK_MODE_IDLE, 1, 1, {}},
        {WORK_MODE_ROVER, 1, 4, {AUDIO_PROMPT_ROVER}},
        {WORK_MODE_ROVER, 0, 1, {AUDIO_PROMPT_ROVER, AUDIO_PROMPT_RADIO}},
        {WORK_MODE_BASE, 6, 1, {AUDIO_PROMPT_BASE, AUDIO_PROMPT_DEVNET}},
        {WORK_MODE_BASE, 8, 1, {AUDIO_PROMPT_BASE, AUDIO_PROMPT_PDANET}},
        {WORK_MODE_BASE, 11, 1, {AUDIO_PROMPT_BASE}},
    };
    for (const Case& c : cases) {
        const auto voice = syscmd::PromptsForModeAndLink(c.mode, c.baseLink, c.roverLink);
        // The prompts sit in storage of a fixed size and count says how many are set, so the
        // comparison stops there and ignores the unused places.
        EXPECT_EQ(c.prompts, std::vector<int>(voice.prompts.begin(), voice.prompts.begin() + voice.count))
            << "mode " << c.mode << " links " << c.baseLink << "/" << c.roverLink;
    }
}

TEST(SysCmdRules, CalibrationAxesCountOnlyBetweenTheBounds) {
    const std::array<double, 3> stored{1.0, 2.0, 3.0};
    EXPECT_FALSE(syscmd::CalibAxesDiffer({1.0, 2.0, 3.00005}, stored, 10)) << "within 0.0001";
    EXPECT_TRUE(syscmd::CalibAxesDiffer({1.0, 2.5, 3.0}, stored, 10));
    EXPECT_FALSE(syscmd::CalibAxesDiffer({13.0, 2.0, 3.0}, stored, 10)) << "12 away does not count";
    EXPECT_FALSE(syscmd::CalibAxesDiffer({1.0, 2.2, 3.0}, stored, 0.1)) << "angles: 0.1 bound";
}

TEST(SysCmdRules, SourceTableRequestsAreReadWithinTheirFields) {
    std::array<char, syscmd::kSrcTblReqSize> payload{};
    // 0x70835 is 7 * 65536 + 2101, so the expected port also shows that the upper half of the four
    // bytes is dropped. The bytes are copied in the machine's own order.
    const uint32_t port = 0x70835;  // low half 2101
    std::memcpy(payload.data(), &port, sizeof port);
    // The address takes 128 bytes from offset 4 and the credential 32 bytes from offset 196.
    // Filled to the brim, neither has room for a terminator, so its length has to come from the
    // field size.
    std::memset(payload.data() + 4, 'a', 128);   // no terminator inside the address field
    std::memset(payload.data() + 196, 'k', 32);  // nor inside the credential
    const auto request = syscmd::DecodeSrcTblReq(payload.data(), payload.size());
    ASSERT_TRUE(request);
    EXPECT_EQ(2101, request->port);
    EXPECT_EQ(std::string(128, 'a'), request->address);
    EXPECT_EQ(std::string(32, 'k'), request->credential);

    // One missing byte refuses the whole request, even though the port and the address would be
    // complete.
    EXPECT_FALSE(syscmd::DecodeSrcTblReq(payload.data(), payload.size() - 1)) << "short";
    EXPECT_FALSE(syscmd::DecodeSrcTblReq(nullptr, payload.size()));
    // A single zero at the start of the field is enough to make the address empty, whatever
    // follows it.
    payload[4] = '\0';
    EXPECT_FALSE(syscmd::DecodeSrcTblReq(payload.data(), payload.size())) << "empty address";
    // Put back so that the port is the only thing wrong in the last case.
    payload[4] = 'a';
    std::memset(payload.data(), 0, 4);
    EXPECT_FALSE(syscmd::DecodeSrcTblReq(payload.data(), payload.size())) << "port 0";
}

// ---- Work modes (2-5) ----

TEST_F(SysCmdTest, ModeSwitchesReportDevinfoOnlyWhileAFieldBookIsConnected) {
    // The base switch runs before a field book connects and the other three after it, so the same
    // kind of command is seen both with and without a report.
    OutputCapture console(STDOUT_FILENO);
    EXPECT_EQ(0, Sys(SYS_CMD_BASE_MODE));
    EXPECT_FALSE(Has(console.Peek(), "[DEVINFO]")) << "no client: no report";
    auto client = ConnectFieldBook();
    for (const int id : {SYS_CMD_ROVER_MODE, SYS_CMD_SINGLE_MODE, SYS_CMD_IDLE_MODE}) {
        EXPECT_EQ(0, Sys(id));
        // Each switch sends two messages, the report and then its acknowledgement. Both have to be
        // read in every pass, or the next pass would read a leftover of this one.
        const auto report = client.peer->Next();
        ASSERT_TRUE(report) << "switch " << id;
        EXPECT_TRUE(report->checked);
        // rfind with position 0 can match at the very start only, so this tests that the body
        // begins with the text.
        EXPECT_EQ(0U, report->Body().rfind("devinfo,", 0)) << report->Body();
        const auto ack = client.peer->Next();  // the report's own acknowledgement follows it
        ASSERT_TRUE(ack);
        EXPECT_EQ("devinfo OK", ack->Body());
    }
    const std::string log = console.Take();
    EXPECT_TRUE(InOrder(log, {"Sys Cmd 2", "Set Base Mode", "Sys Cmd 3", "start set rover mode", "Set Rover Mode",
                              "finish set rover mode", "[DEVINFO]", "Sys Cmd 4", "Set Single Mode", "[DEVINFO]",
                              "Sys Cmd 5", "Set Idle Mode", "[DEVINFO]"}))
        << log;
}

TEST_F(SysCmdTest, ModeSwitchesPostedTogetherRunInPostingOrder) {
    OutputCapture console(STDOUT_FILENO);
    // The commands are to go through the controller's queue here, so its own processing has to
    // run; Sys would bypass the order under test.
    controller.Start(0);
    for (const int id : {SYS_CMD_IDLE_MODE, SYS_CMD_BASE_MODE, SYS_CMD_SINGLE_MODE, SYS_CMD_ROVER_MODE}) {
        Cmd_t cmd{CMD_SYS, id, 0, 0, nullptr};
        controller.SendCmdNB(&cmd);
    }
    // The rover switch is posted last, so its closing line shows that all four have run. Stopping
    // earlier could cut off commands still waiting.
    EXPECT_TRUE(console.WaitFor("finish set rover mode"));
    controller.Stop();
    const std::string log = console.Take();
    // The ids run 5, 2, 4, 3, neither rising nor falling, so an order by number would not pass.
    EXPECT_TRUE(InOrder(log, {"Sys Cmd 5", "setIdleMode", "Sys Cmd 2", "setBaseMode", "Sys Cmd 4", "setSingleMode",
                              "Sys Cmd 3", "setRoverMode"}))
        << log;
}

// ---- Static recording (6) ----

TEST_F(SysCmdTest, StaticStartSetsTheNormalisedMaskThenSystemsThenIntervalAndStarts) {
    // 16 GiB free lets the start through, and the disk-full flag set beforehand must be cleared by
    // it. The mask 0x40 shows up in the journal as decimal 64.
    InitDisk(16ULL * kGib);
    Board(0);
    probe.gnssMask() = 0x40;
    probe.diskFull() = true;
    for (const auto& [elevation, expected] :
         std::vector<std::pair<int, int>>{{-5, -1}, {100, 80}, {200, 20}, {270, 90}}) {
        // The elevation is stored unfolded, and the board is expected to get the folded value: 200
        // goes out as 20. The interval 2 comes back as the first number of SetStaticRecd.
        Configure({{"STATIC_MODE", "1"}, {"MASK_ELEV", std::to_string(elevation)}, {"STATIC_FREQ", "2"}});
        journal->Clear();
        OutputCapture console(STDOUT_FILENO);
        EXPECT_EQ(0, Sys(SYS_CMD_STATIC_RECD));
        // The whole list is compared, so the order elevation, systems, interval is fixed: both
        // masks are in place before the board starts its recording logs.
        EXPECT_EQ((Lines{"board SetMaskElev " + std::to_string(expected), "board SetMaskGnss 64",
                         "board SetStaticRecd 2 64"}),
                  Entries("board"))
            << elevation;
        EXPECT_TRUE(console.WaitFor("Static record set stat:1"));
    }
    EXPECT_FALSE(probe.diskFull());
}

TEST_F(SysCmdTest, AFullDiskRefusesTheStaticStart) {
    // 2 GiB free is refused where 16 GiB in the test above is accepted, though the disk is empty:
    // what counts is the room left.
    InitDisk(2ULL * kGib);
    Board(0);
    Configure({{"STATIC_MODE", "2"}});
    probe.diskFull() = true;
    // A recording already under way shows that the refusal does more than skip the start: it also
    // ends what is running.
    const auto recorder = OpenRecording(root.at("/oem/record/static/run"));
    probe.staticRecd().store(recorder);
    OutputCapture console(STDOUT_FILENO);
    EXPECT_EQ(0, Sys(SYS_CMD_STATIC_RECD));
    const std::string log = LogThrough(console, "Stop static data recording...");
    EXPECT_TRUE(InOrder(log, {"static start fail because of disk full", "Stop static data recording..."})) << log;
    EXPECT_FALSE(recorder->IsStarted()) << "a running recording is stopped";
    EXPECT_EQ(Lines{}, Entries("board")) << "the board is not told";
    EXPECT_TRUE(probe.diskFull());
}

// A receiver switched off right after "staticrecd off" keeps finished
// files: the recording ends at once, not at the board's next log.
TEST_F(SysCmdTest, AnyOtherStaticModeFinishesTheRecordingAtOnce) {
    // Three states meet the same command: no recorder at all, a recorder that was never started,
    // and a running one. The board is told to stop in the last case alone.
    Board(0);
    probe.gnssMask() = 0x40;
    Configure({{"STATIC_MODE", "0"}});
    OutputCapture console(STDOUT_FILENO);
    EXPECT_EQ(0, Sys(SYS_CMD_STATIC_RECD));
    probe.staticRecd().store(std::make_shared<CStaticRecd>());
    EXPECT_EQ(0, Sys(SYS_CMD_STATIC_RECD));
    EXPECT_EQ(Lines{}, Entries("board")) << "nothing was recording";

    const auto recorder = OpenRecording(root.at("/oem/record/static/run"));
    probe.staticRecd().store(recorder);
    EXPECT_EQ(0, Sys(SYS_CMD_STATIC_RECD));
    EXPECT_TRUE(Has(LogThrough(console, "Stop static data recording..."), "Static record set stat:0"));
    EXPECT_FALSE(recorder->IsStarted());
    // Started and open are checked apart: a recorder that has stopped taking data could still hold
    // files that are not finished.
    EXPECT_FALSE(recorder->IsOpen()) << "every file finished and closed";
    EXPECT_EQ((Lines{"board SetMaskGnss 64", "board SetStaticRecd 0 64"}), Entries("board"))
        << "the board stops its recording logs";
}

// ---- Tilt (13, 14, 43-45, 50, 51) ----

TEST_F(SysCmdTest, TiltInBaseModeOnlyTakesTheEliminationAndReports) {
    // In base mode the calculation must be neither reset nor opened, though TILT_ON is 1. The
    // elimination value 3 is still taken over and appears as the last field of the report.
    auto tilt = std::make_shared<JournalingTilt>(journal);
    probe.tiltCalc().store(tilt);
    probe.workMode() = WORK_MODE_BASE;
    Configure({{"TILT_ON", "1"}, {"TILT_ELIM", "3"}});
    OutputCapture console(STDOUT_FILENO);
    EXPECT_EQ(0, Sys(SYS_CMD_SET_IMU));
    EXPECT_FALSE(Has(console.Peek(), "updateTiltStat")) << "no client";
    auto client = ConnectFieldBook();
    EXPECT_EQ(0, Sys(SYS_CMD_SET_IMU));
    EXPECT_TRUE(Has(console.Take(), "[TILT]: #tilt,on,0,3*")) << "the tilt report";
    EXPECT_EQ(3, probe.tiltElim());
    EXPECT_EQ(Lines{}, Entries("tilt"));
}

TEST_F(SysCmdTest, TiltOnInRoverOpensAClosedCalculationAndOffClosesIt) {
    auto tilt = std::make_shared<JournalingTilt>(journal);
    probe.tiltCalc().store(tilt);
    probe.led().store(std::make_shared<FakeLed>(journal));
    probe.workMode() = WORK_MODE_ROVER;
    // The test pairs board 8 with the onboard engine switched on and then reads the tilt flag from
    // that engine's configuration.
    probe.gnssBoard() = 8;
    probe.onboardRtk() = 1;
    Configure({{"TILT_ON", "1"}, {"POLE_HEIGHT", "1.8"}});
    EXPECT_EQ(0, Sys(SYS_CMD_SET_IMU));
    // The height handed over is the pole height plus 0.06425: 1.8 becomes 1.86425. Reset and
    // height come before the opening, and the lamp follows once the calculation is open.
    EXPECT_EQ((Lines{"tilt reset", "tilt hw 1.864250", "tilt opened", "led UpdateTilt 1"}), journal->Entries());
    EXPECT_EQ(1, probe.onboardRtkCfg().params[4]) << "the engine's tilt flag";
    EXPECT_EQ(100, probe.onboardRtkCfg().params[10]);

    // Sending the command again must not reopen: the reset and the height are repeated, while the
    // opening and the lamp entry are missing.
    journal->Clear();
    EXPECT_EQ(0, Sys(SYS_CMD_SET_IMU));
    EXPECT_EQ((Lines{"tilt reset", "tilt hw 1.864250"}), journal->Entries()) << "open: reset and set up only";

    journal->Clear();
    Configure({{"TILT_ON", "0"}});
    EXPECT_EQ(0, Sys(SYS_CMD_SET_IMU));
    EXPECT_EQ((Lines{"tilt closed", "led UpdateTilt 0"}), journal->Entries());
    EXPECT_EQ(0, probe.onboardRtkCfg().params[4]);
}

TEST_F(SysCmdTest, TiltCalibrationTakesNewerBiasesButNotAnAxisTwelveAway) {
    // A device information block whose system configuration checks out.
    probe.initDeviceInfo();
    const auto deviceInfo = probe.deviceInfo().load();
    ASSERT_NE(nullptr, deviceInfo);
    // A block with a valid mark makes CheckSysCfg pass. With a valid system configuration the
    // configured values are compared against bounds; the next test shows what happens without one.
    SysCfg_tag system{};
    devinfo::SetMagic(system.magic);
    ASSERT_EQ(0, deviceInfo->UpdateSysCfg(&system));
    ASSERT_TRUE(deviceInfo->CheckSysCfg());
    auto tilt = std::make_shared<JournalingTilt>(journal);
    probe.tiltCalc().store(tilt);
    probe.workMode() = WORK_MODE_ROVER;
    // The fields are the date, three gyro biases and three angles, so the stored calibration has
    // date 100, biases 0.1, 0.2, 0.3 and angles 1, 2, 3.
    probe.tiltCalib(TiltCalibData_tag{100, 0.1, 0.2, 0.3, 1.0, 2.0, 3.0});
    // Date 200 is newer than 100, and both the X bias and the X angle are 0.05 off, within their
    // bounds. The biases are looked at first and take the date with them, after which 200 is no
    // longer newer when the angles are looked at.
    Configure({{"TILT_ON", "1"},
               {"TILTCALIB_DATE", "200"},
               {"BIAS_GYROX", "0.15"},
               {"BIAS_GYROY", "0.2"},
               {"BIAS_GYROZ", "0.3"},
               {"ANGLE_UBX", "1.05"},
               {"ANGLE_UBY", "2"},
               {"ANGLE_UBZ", "3"}});
    EXPECT_EQ(0, Sys(SYS_CMD_SET_IMU));
    TiltCalibData_tag calib = probe.tiltCalib();
    EXPECT_EQ(200U, calib.date);
    EXPECT_DOUBLE_EQ(0.15, calib.gyroBiasX);
    EXPECT_DOUBLE_EQ(1.0, calib.angleX) << "the date is already taken: the angles stay";
    EXPECT_DOUBLE_EQ(0.15, tilt->opened.gyroBiasX) << "opened with the calibration kept";
    TiltCalibData_tag stored{};
    ASSERT_EQ(0, deviceInfo->GetTiltCalibData(&stored));
    EXPECT_EQ(200U, stored.date) << "and stored in the device information";

    // Closed so that the next command goes through the opening again, as the first one did.
    tilt->Close();
    // The bias is now 12.15 - 0.15 = 12 away and is refused, which leaves the date at 200. Date
    // 300 is therefore still newer when the angles are compared, and the 1.05 configured earlier
    // is 0.05 from 1.0 and is taken.
    Configure({{"TILTCALIB_DATE", "300"}, {"BIAS_GYROX", "12.15"}});
    EXPECT_EQ(0, Sys(SYS_CMD_SET_IMU));
    calib = probe.tiltCalib();
    EXPECT_DOUBLE_EQ(0.15, calib.gyroBiasX) << "12 away is left alone";
    EXPECT_EQ(300U, calib.date) << "the angles (0.05 away) were taken instead";
    EXPECT_DOUBLE_EQ(1.05, calib.angleX);
}

// The date equals the stored one and the values are far outside the bounds of the test above, yet
// they are taken: without a valid system configuration neither check applies. The whole
// calibration is replaced, so an angle with no key becomes 0 instead of keeping its 2.0.
TEST_F(SysCmdTest, ABadSystemConfigurationTakesTheConfiguredCalibration) {
    auto tilt = std::make_shared<JournalingTilt>(journal);
    probe.tiltCalc().store(tilt);
    probe.workMode() = WORK_MODE_SINGLE;
    probe.tiltCalib(TiltCalibData_tag{100, 0.1, 0.2, 0.3, 1.0, 2.0, 3.0});
    Configure({{"TILT_ON", "1"}, {"TILTCALIB_DATE", "100"}, {"BIAS_GYROX", "40"}, {"ANGLE_UBX", "9"}});
    EXPECT_EQ(0, Sys(SYS_CMD_SET_IMU));
    const TiltCalibData_tag calib = probe.tiltCalib();
    EXPECT_DOUBLE_EQ(40, calib.gyroBiasX) << "no device information to check against";
    EXPECT_DOUBLE_EQ(9, calib.angleX);
    EXPECT_DOUBLE_EQ(0, calib.angleY) << "an absent key reads 0";
}

// A start is accepted in rover mode with the calculation open. Otherwise a field book gets an
// error, and with no field book connected nothing is sent or logged.
TEST_F(SysCmdTest, ACalibrationStartOutsideARoverWithOpenTiltAnswersError) {
    auto tilt = std::make_shared<JournalingTilt>(journal);
    probe.tiltCalc().store(tilt);
    probe.workMode() = WORK_MODE_BASE;
    TiltCalibReq_t request{};
    request.count = 7;
    OutputCapture console(STDOUT_FILENO);
    EXPECT_EQ(0, Sys(SYS_CMD_TILT_CALIB_START, &request, sizeof request));
    EXPECT_FALSE(Has(console.Peek(), "[TILT]")) << "no client: nothing";

    auto client = ConnectFieldBook();
    EXPECT_EQ(0, Sys(SYS_CMD_TILT_CALIB_START, &request, sizeof request));
    const auto report = client.peer->Next();
    ASSERT_TRUE(report);
    EXPECT_TRUE(report->checked);
    EXPECT_EQ("tilt,calib,error", report->Body());
    EXPECT_TRUE(Has(console.Peek(), "[TILT]: #tilt,calib,error*"));

    probe.workMode() = WORK_MODE_ROVER;
    TiltCalibData_tag none{};
    // Opened directly on the fake, so no tilt command has to run first and the calibration can be
    // all zeros.
    tilt->Open(&none);
    EXPECT_EQ(0, Sys(SYS_CMD_TILT_CALIB_START, &request, 16)) << "short: nothing";
    EXPECT_EQ(0, Sys(SYS_CMD_TILT_CALIB_START, &request, sizeof request));
    // The short request and the whole one were both sent, so a single entry proves that the 16
    // bytes were dropped.
    EXPECT_EQ(Lines{"tilt calib 7"}, Entries("tilt calib"));
    EXPECT_TRUE(Has(console.Take(), "Start Tilt IMU Calibration..."));
    // Waits 200 ms for a message that must not come; neither the short request nor the accepted
    // one may add a second error.
    EXPECT_FALSE(client.peer->Next(std::chrono::milliseconds(200))) << "one error report only";
}

TEST_F(SysCmdTest, CalibrationResultsGoToTheirHandler) {
    const double angles[3] = {0.5, 0, 0};
    EXPECT_EQ(0, Sys(SYS_CMD_TILT_CALIB_DONE, angles, sizeof angles));
    // Read back from the store as a number, because the text may carry more decimals than "0.5".
    EXPECT_DOUBLE_EQ(0.5, std::stod(CRtkCfg::GetInstance()->GetCfg("ANGLE_UBX")));
}

// ---- Language and the ids without effect (15, 17, 42, 99) ----

TEST_F(SysCmdTest, LanguageGoesToDisplayAndVoiceAndOtherIdsDoNothing) {
    Configure({{"LANG_SET", "1"}});
    EXPECT_EQ(0, Sys(SYS_CMD_SET_LANG)) << "neither device: skipped";
    probe.mainUI().store(std::make_shared<JournalingDisplay>(journal));
    probe.audio().store(std::make_shared<FakeAudio>(journal));
    EXPECT_EQ(0, Sys(SYS_CMD_SET_LANG));
    EXPECT_EQ((Lines{"display language 1", "audio language 1"}), journal->Entries());
    journal->Clear();
    // An open board is present so that an id which did act on it would leave an entry.
    Board(0, true);
    // int{} gives the named ids the type of the plain numbers, since a braced list of mixed types
    // cannot be deduced. 99, 0 and -1 are ids without a handler and still answer 0.
    for (const int id : {int{SYS_CMD_UPGRADE}, int{SYS_CMD_DISPLAY_OFF}, 99, 0, -1}) {
        EXPECT_EQ(0, Sys(id, "x", 1)) << id;
    }
    EXPECT_EQ(Lines{}, journal->Entries());
}

// ---- Correction links and outputs (18-20, 25-30) ----

TEST_F(SysCmdTest, LinkRequestsNeedTheirWholePayload) {
    // Bad payloads are answered with 0 like good ones, so the result tells nothing. The test looks
    // for the line each operation logs first: missing after the bad requests, present after the
    // good ones.
    OutputCapture console(STDOUT_FILENO);
    std::array<char, syscmd::kSrcTblReqSize> request{};
    // The address begins after the four port bytes. Those are still zero, so this request is
    // complete but for its port.
    std::strcpy(request.data() + 4, "10.77.0.2");
    EXPECT_EQ(0, Sys(SYS_CMD_SRCTBL_REQ, request.data(), static_cast<int>(request.size()))) << "port 0";
    const uint32_t link = 3;
    EXPECT_EQ(0, Sys(SYS_CMD_INIT_NTRIP_CLI, &link, 3)) << "short";
    EXPECT_EQ(0, Sys(SYS_CMD_INIT_NTRIP_SRV, nullptr, 4)) << "null";
    // What each operation logs first.
    const char* const started[] = {"Source table client Init...", "NTrip Client Init...", "Ntrip caster: "};
    std::string log = console.Peek();
    for (const char* operation : started) {
        EXPECT_FALSE(Has(log, operation)) << operation;
    }
    const uint32_t port = 2101;
    // Filling in the port is the one change needed to turn the refused request into an accepted
    // one.
    std::memcpy(request.data(), &port, sizeof port);
    EXPECT_EQ(0, Sys(SYS_CMD_SRCTBL_REQ, request.data(), static_cast<int>(request.size())));
    EXPECT_EQ(0, Sys(SYS_CMD_INIT_NTRIP_CLI, &link, 4));
    EXPECT_EQ(0, Sys(SYS_CMD_INIT_NTRIP_SRV, &link, 4));
    log = console.Take();
    for (const char* operation : started) {
        EXPECT_TRUE(Has(log, operation)) << operation;
    }
}

TEST_F(SysCmdTest, OutputSwitchesAreReadFromTheirKeys) {
    struct Case {
        int id;
        const char* key;
        // A pointer to the probe's accessor, which returns the controller's own switch, so one
        // loop can both set and read a different switch in each row.
        std::atomic<int>& (ControllerProbe::*member)();
        const char* onOperation;
    };
    const Case cases[] = {
        {SYS_CMD_NETPUSH_INIT, "TCPPUSH_ON", &ControllerProbe::outTcpPush, "initNetPush"},
        {SYS_CMD_NETPUSH_SET, "TCPPUSH_ON", &ControllerProbe::outTcpPush, "initNetPush"},
        {SYS_CMD_TCP_CAST, "TCPCAST_ON", &ControllerProbe::outTcpCast, "initNetSrv"},
        {SYS_CMD_NTRIP_CAST, "NTRIPCAST_ON", &ControllerProbe::outNtripCast, "initNtripCast"},
    };
    for (const Case& c : cases) {
        // The stored key says off while the running switch is preset to on, so a 0 afterwards must
        // have been written by the command.
        Configure({{c.key, "0"}});
        (probe.*c.member)() = 1;
        EXPECT_EQ(0, Sys(c.id));
        EXPECT_EQ(0, (probe.*c.member)()) << c.key;
    }
    OutputCapture console(STDOUT_FILENO);
    probe.wifiMode() = 0;
    // Real servers will listen on these ports later in the test, so free ones are asked for
    // instead of fixed numbers.
    const int castPort = testkit::FreeTcpPort();
    const int casterPort = testkit::FreeTcpPort();
    Configure({{"TCPCAST_PORT", std::to_string(castPort)}, {"NTRIPCAST_PORT", std::to_string(casterPort)}});
    for (const Case& c : cases) {
        // A stored value other than 0 counts as on and is brought to 1: the key holds 7, the
        // switch reads 1.
        Configure({{c.key, "7"}});
        EXPECT_EQ(0, Sys(c.id));
        EXPECT_EQ(1, (probe.*c.member)()) << c.key;
    }
    std::string log = console.Peek();
    EXPECT_TRUE(Has(log, "Net Push Init...")) << "the push ignores the wireless";
    EXPECT_TRUE(Has(log, "TCP Broadcast: 1"));
    EXPECT_TRUE(Has(log, "NTRIP Caster: 1"));
    EXPECT_FALSE(probe.tcpCast().load()) << "wireless off: casts unchanged";
    EXPECT_FALSE(probe.ntripCaster().load());
    // With the wireless on, the same commands and the same stored ports now open the two servers
    // that were held back above.
    probe.wifiMode() = 2;
    EXPECT_EQ(0, Sys(SYS_CMD_TCP_CAST));
    EXPECT_EQ(0, Sys(SYS_CMD_NTRIP_CAST));
    const auto cast = probe.tcpCast().load();
    const auto caster = probe.ntripCaster().load();
    ASSERT_TRUE(cast && caster);
    EXPECT_EQ(castPort, cast->SrvPort());
    EXPECT_EQ(casterPort, caster->SrvPort());
    EXPECT_TRUE(testkit::WaitForTcpPort("127.0.0.1", castPort, std::chrono::seconds(10)));
    EXPECT_TRUE(testkit::WaitForTcpPort("127.0.0.1", casterPort, std::chrono::seconds(10)));
    EXPECT_EQ(0, Sys(SYS_CMD_TCP_CAST));
    // Compares the object and not just the port, so a server closed and opened again on the same
    // port would fail; that would drop its clients.
    EXPECT_EQ(cast, probe.tcpCast().load()) << "the same port keeps the running server";
    log = console.Take();
    EXPECT_TRUE(Has(log, "Netserver initialized."));
    EXPECT_TRUE(Has(log, "Ntrip Cast initialized."));
}

// An output whose stored port is none of 16 bits, or one another server
// has (one of the receiver's own, or the other output's while it runs), is
// not opened, and the log says so: of two outputs on one port the one
// opened first keeps it.
TEST_F(SysCmdTest, AnOutputOnAPortAnotherServerHasIsNotOpened) {
    probe.wifiMode() = 2;
    OutputCapture console(STDOUT_FILENO);
    // Both ports are taken by servers of the receiver itself: the log names the field-book server
    // for 8777 and the vision link for 8776.
    Configure({{"TCPCAST_ON", "1"}, {"TCPCAST_PORT", "8777"}, {"NTRIPCAST_ON", "1"}, {"NTRIPCAST_PORT", "8776"}});
    EXPECT_EQ(0, Sys(SYS_CMD_TCP_CAST));
    EXPECT_EQ(0, Sys(SYS_CMD_NTRIP_CAST));
    // Edited by hand: 8777 and 8776 in their low 16 bits.
    Configure({{"TCPCAST_PORT", "74313"}, {"NTRIPCAST_PORT", "74312"}});
    // 74313 - 65536 = 8777, so a port cut to 16 bits first would be reported as the field-book
    // server's. The log must name 74313 as out of range, which shows the check is made on the
    // whole stored number.
    EXPECT_EQ(0, Sys(SYS_CMD_TCP_CAST));
    EXPECT_EQ(0, Sys(SYS_CMD_NTRIP_CAST));
    EXPECT_FALSE(probe.tcpCast().load());
    EXPECT_FALSE(probe.ntripCaster().load());
    const int free = testkit::FreeTcpPort();
    const std::string port = std::to_string(free);
    Configure({{"TCPCAST_PORT", port}, {"NTRIPCAST_PORT", port}});
    // The order of these two commands decides who gets the shared port; the caster comes second
    // and is refused.
    EXPECT_EQ(0, Sys(SYS_CMD_TCP_CAST));
    EXPECT_EQ(0, Sys(SYS_CMD_NTRIP_CAST));
    const auto cast = probe.tcpCast().load();
    ASSERT_TRUE(cast) << "the output opened first keeps the port";
    EXPECT_EQ(free, cast->SrvPort());
    EXPECT_FALSE(probe.ntripCaster().load());
    const std::string log = console.Take();
    EXPECT_TRUE(InOrder(log, {"TCP cast server not opened: port 8777 belongs to the field-book server.",
                              "NTRIP caster not opened: port 8776 belongs to the vision link.",
                              "TCP cast server not opened: port 74313 is out of range.",
                              "NTRIP caster not opened: port 74312 is out of range.",
                              "NTRIP caster not opened: port " + port + " belongs to the TCP cast server."}))
        << log;
    // The lines above show that the caster was refused; this one makes sure the cast was not
    // refused on that port as well.
    EXPECT_FALSE(Has(log, "TCP cast server not opened: port " + port)) << log;
}

TEST_F(SysCmdTest, SerialOutputOnAFieldBookPortFailsWithTheSwitchAlreadySet) {
    Configure({{"SERIALOUT_ON", "1"}});
    // In serial mode 3 the field book has the port, so opening the output fails with -1. The
    // switch is written before that check and stays at 1.
    probe.serialMode() = 3;
    auto client = ConnectFieldBook();
    OutputCapture console(STDOUT_FILENO);
    EXPECT_EQ(-1, Sys(SYS_CMD_SERIAL_OUT));
    EXPECT_EQ(1, probe.outSerial());
    EXPECT_FALSE(Has(console.Peek(), "initRtkSerial"));
    probe.serialMode() = 0;
    EXPECT_EQ(0, Sys(SYS_CMD_SERIAL_OUT));
    const std::string log = console.Take();
    // The switch line is listed twice on purpose: once for the failed command and once for the one
    // that succeeds after the mode is set to 0.
    EXPECT_TRUE(
        InOrder(log, {"[SYC_CMD]Serial Out: 1", "[SYC_CMD]Serial Out: 1", "RTK serial initialized with uart port"}))
        << log;
    EXPECT_TRUE(probe.rtkSerial().load());
}

TEST_F(SysCmdTest, DataOutputsAreReappliedAndReported) {
    Board(0);
    OutputCapture console(STDOUT_FILENO);
    Configure({{"BTOUT_ON", "0"}, {"SERIALOUT_ON", "0"}, {"TCPCAST_ON", "0"}, {"TCPPUSH_ON", "0"}});
    EXPECT_EQ(0, Sys(SYS_CMD_DATAOUT_CFG));
    EXPECT_EQ(Lines{"board SetNmeaOut 0"}, Entries("board")) << "the switches come from the store";
    Configure({{"BTOUT_ON", "1"}, {"SERIALOUT_ON", "1"}});
    probe.workMode() = WORK_MODE_BASE;
    // With base link 4 the serial port is busy with the corrections. The switch still becomes 1
    // and the board still gets its NMEA setting, but the port is not opened.
    probe.baseLink() = 4;
    EXPECT_EQ(0, Sys(SYS_CMD_DATAOUT_CFG));
    EXPECT_EQ(1, probe.outSerial());
    // The journal was not cleared, so the first entry is that of the command before.
    EXPECT_EQ((Lines{"board SetNmeaOut 0", "board SetNmeaOut 1 cfg"}), Entries("board"));
    EXPECT_FALSE(Has(console.Peek(), "RTK serial initialized")) << "the serial port carries the base's corrections";
    // Another base link frees the serial port, so the same stored switches now open it.
    probe.baseLink() = 1;
    auto client = ConnectFieldBook();
    EXPECT_EQ(0, Sys(SYS_CMD_DATAOUT_CFG));
    const std::string log = console.Take();
    EXPECT_TRUE(InOrder(log, {"Datacast<<<BT : 1, Serial: 1", "RTK serial initialized with uart port",
                              "[NMEAOUT]: #nmeaout,on", "[DATACAST]: #datacast,on,serial"}))
        << log;
}

// ---- Storage (21-23) ----

TEST_F(SysCmdTest, DeletionsUpdateTheDisplayUsageAndTellTheCameraLibrary) {
    InitDisk(16ULL * kGib);
    const auto staticFile = root.at("/oem/record/static/a.kvn");
    std::filesystem::create_directories(staticFile.parent_path());
    std::ofstream(staticFile) << "x";
    OutputCapture console(STDOUT_FILENO);
    EXPECT_EQ(0, Sys(SYS_CMD_DEL_STATIC)) << "no display: no update";
    EXPECT_FALSE(std::filesystem::exists(staticFile));
    probe.mainUI().store(std::make_shared<JournalingDisplay>(journal));
    probe.staticRecd().store(std::make_shared<CStaticRecd>());  // not recording
    EXPECT_EQ(0, Sys(SYS_CMD_DEL_STATIC));
    EXPECT_EQ(0, Sys(SYS_CMD_DEL_LOGS));
    // This file lies beside the static folder and not in it, so it shows that deleting everything
    // reaches further than the two commands before.
    const auto kept = root.at("/oem/record/kept.txt");
    std::ofstream(kept) << "x";
    EXPECT_EQ(0, Sys(SYS_CMD_DEL_ALL));
    EXPECT_EQ((Lines{"display disk usage", "display disk usage", "vision clear disk", "display disk usage"}),
              journal->Entries());
    const std::string log = LogThrough(console, "clear disk - current dump files");
    EXPECT_FALSE(Has(log, "stop static because of delete static record data"));
    EXPECT_TRUE(InOrder(log, {"get delete all cmd", "clear disk - except"})) << log;
    EXPECT_FALSE(std::filesystem::exists(kept));
    // The folder has to be there after the clearing, because recordings are written into it.
    EXPECT_TRUE(std::filesystem::is_directory(root.at("/oem/record/static")));
    EXPECT_FALSE(Has(log, "Stop static data recording")) << "no recording to stop";
}

TEST_F(SysCmdTest, DeletingRecordingsStopsARunningRecordingFirst) {
    InitDisk(16ULL * kGib);
    probe.staticRecd().store(OpenRecording(root.at("/oem/record/static/run")));
    OutputCapture console(STDOUT_FILENO);
    EXPECT_EQ(0, Sys(SYS_CMD_DEL_STATIC));
    // The file system work must not meet open files, so the log has to show the stop, with its
    // reason given first.
    const std::string log = LogThrough(console, "Stop static data recording...");
    EXPECT_TRUE(InOrder(log, {"stop static because of delete static record data", "Stop static data recording..."}))
        << log;
    EXPECT_FALSE(probe.staticRecd().load()->IsStarted());
}

TEST_F(SysCmdTest, DeletingEverythingStopsClearsAndRestartsARunningRecording) {
    InitDisk(16ULL * kGib);
    probe.staticRecd().store(OpenRecording(root.at("/oem/record/static/run")));
    probe.mainUI().store(std::make_shared<JournalingDisplay>(journal));
    OutputCapture console(STDOUT_FILENO);
    EXPECT_EQ(0, Sys(SYS_CMD_DEL_ALL));
    const std::string log = LogThrough(console, "Start static data recording...");
    // The stop comes before the clearing and the start after it; a recording kept running would
    // lose its files beneath it, and one started early would be cleared too.
    EXPECT_TRUE(InOrder(log, {"get delete all cmd", "Stop static data recording...", "clear disk - except",
                              "Start static data recording..."}))
        << log;
    // The recorder is loaded afresh, so the test holds whether the controller restarts the old
    // object or puts a new one in its place.
    EXPECT_TRUE(probe.staticRecd().load()->IsStarted()) << "restarted";
    EXPECT_EQ((Lines{"vision clear disk", "display disk usage"}), journal->Entries());
}

// ---- Log download (24) ----

class LogDownloadTest : public SysCmdTest {
protected:
    // The path member is set before this body runs, so it can be used here. The old file gives
    // each test something that must be gone afterwards.
    LogDownloadTest() {
        InitDisk(16ULL * kGib);
        std::filesystem::create_directories(inner / "old");
        std::ofstream(inner / "old" / "x.kvn") << "old";
    }
    const std::filesystem::path inner = root.at("/oem/INNER");
};

TEST_F(LogDownloadTest, AFailedMountIsLoggedAndNothingIsCopied) {
    Board(0);
    probe.mainUI().store(std::make_shared<JournalingDisplay>(journal));
    OutputCapture console(STDOUT_FILENO);
    EXPECT_EQ(0, Sys(SYS_CMD_LOG_DOWNLOAD));
    // ASSERT, because the checks below read the journal and the folder and make sense only after
    // the download has finished.
    ASSERT_TRUE(console.WaitFor("KVN Data Sync Finished..."));
    const std::string log = console.Peek();
    EXPECT_TRUE(
        InOrder(log, {"Flushing GNSS Debug Data...", "Flush GNSS Debug Data Failed.", "KVN Data Sync Finished..."}))
        << log;
    EXPECT_TRUE(std::filesystem::is_directory(inner)) << "made again";
    EXPECT_TRUE(std::filesystem::is_empty(inner)) << "the old data went, nothing came";
    // Board and display entries are picked separately, so the test fixes the order of the two
    // messages but not where the flush falls between them.
    EXPECT_EQ((Lines{"board FlushDebug", "display message downloading", "display message finished"}),
              (Lines{Entries("board")[0], Entries("display")[0], Entries("display")[1]}));

    journal->Clear();
    EXPECT_EQ(0, Sys(SYS_CMD_LOG_DOWNLOAD));
    EXPECT_EQ(1U, testkit::CountOf(LogThrough(console, "Request for log download too frequently..."),
                                   "Request for log download too frequently..."));
    EXPECT_EQ(Lines{}, journal->Entries()) << "the second request within 60 s only logs";
}

// On board 1 the inner folder is removed and not made again, with no flush and no copying; on
// board 0 it is left behind empty.
TEST_F(LogDownloadTest, OtherBoardsOnlyDeleteTheInnerData) {
    Board(1);
    OutputCapture console(STDOUT_FILENO);
    EXPECT_EQ(0, Sys(SYS_CMD_LOG_DOWNLOAD));
    EXPECT_FALSE(std::filesystem::exists(inner));
    EXPECT_FALSE(Has(LogThrough(console, "Sys Cmd 24"), "Flushing"));
    EXPECT_EQ(Lines{}, Entries("board"));
}

// ---- GNSS board maintenance (1, 31-33, 36, 40, 49) ----

TEST_F(SysCmdTest, BoardInitialisationsGoToTheirOperation) {
    OutputCapture console(STDOUT_FILENO);
    const auto board = Board(0);
    EXPECT_EQ(0, Sys(SYS_CMD_INIT_GNSS));
    EXPECT_TRUE(Has(console.Take(), "GNSS Initialize Failed")) << "this test's factory has no board";
    // An initialisation that fails must not take away the board already in use.
    EXPECT_EQ(board, probe.gnss().load()) << "the running board stays";
}

TEST_F(SysCmdTest, FirmwareUpgradeRunsBetweenTheDisplayMessageAndItsDismissal) {
    probe.mainUI().store(std::make_shared<JournalingDisplay>(journal));
    // Leaves no entry: the comparison below lists two checks for the three commands sent so far.
    EXPECT_EQ(0, Sys(SYS_CMD_GNSS_UPGRADE)) << "no board";
    // The updater answers that nothing applies, so both ids end after the check and the display is
    // left alone.
    Board(0, false, false);
    EXPECT_EQ(0, Sys(SYS_CMD_GNSS_UPGRADE));
    EXPECT_EQ(0, Sys(SYS_CMD_GNSS_UPD_CHECK));
    EXPECT_EQ((Lines{"board CheckUpgrade", "board CheckUpgrade"}), journal->Entries());
    journal->Clear();
    // A new board with an updater that agrees. The dismissal has to follow the upgrade, or the
    // message would stay on the panel.
    Board(0, false, true);
    EXPECT_EQ(0, Sys(SYS_CMD_GNSS_UPGRADE));
    EXPECT_EQ((Lines{"board CheckUpgrade", "display message gnssupd", "board Upgrade", "display dismissed"}),
              journal->Entries());
}

TEST_F(SysCmdTest, RtkQualityReachesARoverBoardOnlyAndIsReportedInEveryMode) {
    Board(0);
    // 255 is not a level the board is sent: it goes out as 1, while 3 further down goes out
    // unchanged.
    Configure({{"RTK_QUAL", "255"}});
    probe.workMode() = WORK_MODE_BASE;
    OutputCapture console(STDOUT_FILENO);
    EXPECT_EQ(0, Sys(SYS_CMD_RTK_QUAL));
    EXPECT_EQ(0, Sys(SYS_CMD_RTK_RESET));
    EXPECT_EQ(Lines{}, Entries("board"));
    EXPECT_FALSE(Has(console.Peek(), "RTKQUAL")) << "no client";
    auto client = ConnectFieldBook();
    EXPECT_EQ(0, Sys(SYS_CMD_RTK_QUAL));
    const auto report = client.peer->Next();
    ASSERT_TRUE(report);
    EXPECT_EQ(0U, report->Body().rfind("rtkqual,", 0)) << report->Body();
    EXPECT_EQ(Lines{}, Entries("board")) << "base: the report only";

    probe.workMode() = WORK_MODE_ROVER;
    EXPECT_EQ(0, Sys(SYS_CMD_RTK_QUAL));
    EXPECT_EQ(0, Sys(SYS_CMD_RTK_RESET));
    Configure({{"RTK_QUAL", "3"}});
    EXPECT_EQ(0, Sys(SYS_CMD_RTK_QUAL));
    // The reset stands between the two levels because all three commands share one journal. None
    // of the base mode commands above left an entry.
    EXPECT_EQ((Lines{"board SetRtkQual 1", "board ResetRTK", "board SetRtkQual 3"}), Entries("board"));
    EXPECT_TRUE(Has(console.Take(), "Set RTK quality level to: 1"));
    Board(1);
    journal->Clear();
    EXPECT_EQ(0, Sys(SYS_CMD_RTK_QUAL));
    EXPECT_EQ(Lines{}, Entries("board")) << "board 1 takes no quality level";
}

TEST_F(SysCmdTest, TheSystemMaskSkipsABoardWhosePortIsClosed) {
    Configure({{"MASK_GLO", "1"}});
    Board(0, false);
    EXPECT_EQ(0, Sys(SYS_CMD_GNSS_MASK));
    EXPECT_EQ(Lines{}, Entries("board"));
    // The mask is loaded into the controller even though the closed board was skipped. Reading it
    // back gives the expected value without writing its bits into the test.
    const uint32_t loaded = probe.gnssMask();
    Board(0, true);
    EXPECT_EQ(0, Sys(SYS_CMD_GNSS_MASK));
    EXPECT_EQ(Lines{"board SetMaskGnss " + std::to_string(loaded)}, Entries("board"));
}

// ---- Battery change, dumps, voice (34, 35, 41) ----

TEST_F(SysCmdTest, ABatteryChangeOfAnAveragingBaseClearsTheNewPosition) {
    Configure({{"CHANGE_BAT", "1"}, {"BASE_FIX", "0"}});
    probe.workMode() = WORK_MODE_BASE;
    EXPECT_EQ(0, Sys(SYS_CMD_CHANGE_BAT));
    EXPECT_EQ(1, probe.changeBat());
    // The file is read and not the store, since the point is that the zeros are on disk when the
    // battery is taken out.
    std::ifstream file(root.at("/data/misc/korvan/rtk.conf"));
    const std::string saved((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    for (const char* key : {"NEWBAT_LAT=", "NEWBAT_LON=", "NEWBAT_ALT="}) {
        EXPECT_TRUE(Has(saved, std::string(key) + "0.0000000000")) << key << " flushed";
    }
    for (const auto& change :
         std::vector<std::pair<const char*, const char*>>{{"BASE_FIX", "1"}, {"CHANGE_BAT", "0"}}) {
        probe.changeBat() = 1;
        // The last pair repeats a key from earlier in the list and replaces its value, so each
        // pass changes one condition and keeps the other.
        Configure({{"CHANGE_BAT", "1"}, {"BASE_FIX", "0"}, {change.first, change.second}});
        EXPECT_EQ(0, Sys(SYS_CMD_CHANGE_BAT));
        EXPECT_EQ(0, probe.changeBat()) << change.first;
    }
    probe.changeBat() = 1;
    Configure({{"CHANGE_BAT", "1"}, {"BASE_FIX", "0"}});
    probe.workMode() = WORK_MODE_ROVER;
    EXPECT_EQ(0, Sys(SYS_CMD_CHANGE_BAT));
    EXPECT_EQ(0, probe.changeBat());
}

TEST_F(SysCmdTest, DumpSwitchesGoOutInOrderAndAllOffWithTheMasterSwitch) {
    Board(0, true);
    probe.tiltCalc().store(std::make_shared<JournalingTilt>(journal));
    JournalingRadio radio(journal);
    probe.radio() = &radio;
    // DUMP_NTRIP is on but adds no entry, as no device in the journal takes that switch.
    Configure({{"LOG_DUMP", "1"}, {"DUMP_GNSS", "1"}, {"DUMP_TILT", "0"}, {"DUMP_RADIO", "1"}, {"DUMP_NTRIP", "1"}});
    EXPECT_EQ(0, Sys(SYS_CMD_LOGDUMP_CFG));
    EXPECT_EQ((Lines{"board dump 1", "tilt dump 0", "radio dump 1"}), journal->Entries());
    journal->Clear();
    // The single switches keep their stored values, DUMP_GNSS still being 1; the master switch
    // alone sends 0 to all three devices.
    Configure({{"LOG_DUMP", "0"}});
    EXPECT_EQ(0, Sys(SYS_CMD_LOGDUMP_CFG));
    EXPECT_EQ((Lines{"board dump 0", "tilt dump 0", "radio dump 0"}), journal->Entries());
    // The radio is a local of this test while the controller belongs to the fixture and outlives
    // it, so the pointer has to be taken back before the radio goes.
    probe.radio() = nullptr;
}

// Builds its own root and controller because the prompts can be seen only in the messages, which
// needs the recording controller in place of the fixture's. No field book connects, as that class
// requires.
TEST(SysCmdVoice, AnnouncesModeAndLinkAsPrompts) {
    testkit::SysRoot root;
    testkit::BuildSandboxRoot(root.path());
    const auto journal = std::make_shared<Journal>();
    RecordingController controller(journal);
    ControllerProbe probe(controller);
    probe.rtkCfg() = CRtkCfg::GetInstance();
    const auto voiceStatus = [&] {
        Cmd_t cmd{CMD_SYS, SYS_CMD_VOICE_STATUS, 0, 0, nullptr};
        return probe.procCommand(&cmd, 0);
    };
    probe.audio().store(std::make_shared<FakeAudio>(journal));
    probe.hasVoice() = 1;
    probe.voiceOn() = 1;
    Configure({{"ROVER_LINK", "4"}, {"BASE_LINK", "1"}});
    probe.workMode() = WORK_MODE_SINGLE;
    EXPECT_EQ(0, voiceStatus());
    EXPECT_EQ(Lines{}, journal->EntriesStartingWith("post"));
    probe.workMode() = WORK_MODE_ROVER;
    EXPECT_EQ(0, voiceStatus());
    // Destination 14 gets command 10 with sub-id 2, the rover prompt. Rover link 4 has no prompt,
    // so nothing follows.
    EXPECT_EQ(Lines{"post 14 10/2"}, journal->EntriesStartingWith("post"));
    journal->Clear();
    probe.workMode() = WORK_MODE_BASE;
    EXPECT_EQ(0, voiceStatus());
    // The base prompt goes out first and that of base link 1 second; the order is the order in
    // which they are spoken.
    EXPECT_EQ((Lines{"post 14 10/1", "post 14 10/6"}), journal->EntriesStartingWith("post"));
    journal->Clear();
    probe.voiceOn() = 0;
    EXPECT_EQ(0, voiceStatus());
    EXPECT_EQ(Lines{}, journal->EntriesStartingWith("post"));
}

// ---- Firmware download progress (46) ----

TEST_F(SysCmdTest, DownloadProgressShowsAndReportsPercentOrFailure) {
    probe.mainUI().store(std::make_shared<JournalingDisplay>(journal));
    auto client = ConnectFieldBook();
    // Up to 100 the number is a percentage; 101 is past it and is shown and reported as a failure.
    for (const uint32_t percent : {100U, 101U}) {
        EXPECT_EQ(0, Sys(SYS_CMD_UPGRADE_PROGRESS, &percent, sizeof percent));
    }
    // Two bytes cannot hold the four-byte number, so neither a box nor a report may come of it.
    EXPECT_EQ(0, Sys(SYS_CMD_UPGRADE_PROGRESS, "\x01\x02", 2)) << "short: nothing";
    EXPECT_EQ((Lines{"display box Upgrade 100%", "display box Upgrade failed!"}), Entries("display box"));
    for (const char* expected : {"upgrade,download,100", "upgrade,fail"}) {
        const auto report = client.peer->Next();
        ASSERT_TRUE(report);
        EXPECT_TRUE(report->checked);
        EXPECT_EQ(expected, report->Body());
    }
    EXPECT_FALSE(client.peer->Next(std::chrono::milliseconds(200)));
}

// ---- CMCC (47, 48) ----

TEST_F(SysCmdTest, TheCmccServiceNeedsAModemWithALinkAndAWrapper) {
    // No wrapper is set here. The log gets as far as the modem state and must stop there, before
    // any start, stop or account request.
    OutputCapture console(STDOUT_FILENO);
    EXPECT_EQ(0, Sys(SYS_CMD_CMCC_START));
    EXPECT_EQ(0, Sys(SYS_CMD_CMCC_STOP));
    const std::string log = console.Take();
    EXPECT_TRUE(InOrder(log, {"check CMCC SDK status...", "modem_on: 1"})) << log;
    EXPECT_FALSE(Has(log, "CMCC SDK start"));
    EXPECT_FALSE(Has(log, "CMCC SDK stop"));
    EXPECT_EQ(nullptr, probe.httpClient().load()) << "no account request";
}

TEST_F(SysCmdTest, AStoppedCmccServiceIsNotStoppedAgain) {
    // Now the wrapper is present but its service has not been started, which leaves the running
    // state as the only reason not to stop it.
    probe.cmcc() = CCmccSdk::GetCmccSdk();
    OutputCapture console(STDOUT_FILENO);
    EXPECT_EQ(0, Sys(SYS_CMD_CMCC_STOP));
    EXPECT_FALSE(Has(console.Take(), "CMCC SDK stop..."));
}

// ---- RTCM cut-off (52, 53) ----

TEST_F(SysCmdTest, RtcmCutoffStepsStopAtTheBoundsAndAreNotFlushed) {
    Board(0);
    struct Case {
        int id;
        const char* from;
        int to;
        Lines board;
    };
    // The range is 0 to 15 in steps of one. At a bound the value stays and the board is not told;
    // inside it the new value is sent, 7 becoming 8 or 6.
    const Case cases[] = {
        {SYS_CMD_RTCM_CUTOFF_UP, "15", 15, {}},
        {SYS_CMD_RTCM_CUTOFF_DOWN, "0", 0, {}},
        {SYS_CMD_RTCM_CUTOFF_UP, "7", 8, {"board SetRTCMMaskElev 8"}},
        {SYS_CMD_RTCM_CUTOFF_DOWN, "7", 6, {"board SetRTCMMaskElev 6"}},
    };
    const auto conf = root.at("/data/misc/korvan/rtk.conf");
    for (const Case& c : cases) {
        Configure({{"RTCM_CUTOFF", c.from}});
        // Taken after Configure, so a write made by the set-up is not mistaken for one made by the
        // command.
        const auto saved = std::filesystem::last_write_time(conf);
        journal->Clear();
        EXPECT_EQ(0, Sys(c.id));
        EXPECT_EQ(c.to, probe.rtcmCutoff()) << c.from;
        EXPECT_EQ(c.board, Entries("board")) << c.from;
        // The store already holds the new step while the file's time is unchanged, so the value is
        // kept in memory and waits for a later save.
        EXPECT_EQ(std::to_string(c.to), CRtkCfg::GetInstance()->GetCfg("RTCM_CUTOFF"));
        EXPECT_EQ(saved, std::filesystem::last_write_time(conf)) << "not flushed";
    }
}

}  // namespace
