// The CMCC and QXWZ correction-service wrappers against recording entry
// points: what they hand the services, and what they make of the services'
// callbacks (correction data to the router and the dump, status, logs).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "config/disk_manager.h"
#include "net/cmcc_sdk.h"
#include "net/qxwz_sdk.h"
#include "net_test_util.h"
#include "service_recording.h"
#include "testkit/output_capture.h"
#include "testkit/recording_router.h"
#include "testkit/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using net_test::RecordingFrames;
using service_recording::Calls;
using testkit::RecordingRouter;
using Via = RecordingRouter::Via;

// The calls made since `from`.
std::vector<std::string> CallsSince(size_t from) {
    // The start is clamped to the number of calls, so a `from` past the end gives an empty list
    // instead of an iterator beyond it: with 3 calls and `from` 5 both ends of the range are the
    // end.
    const std::vector<std::string> calls = Calls();
    return {calls.begin() + static_cast<long>(std::min(from, calls.size())), calls.end()};
}

// The correction frames the router got through one operation, checking
// each message's kind and addresses.
std::vector<std::string> Corrections(const RecordingRouter& router, Via via) {
    std::vector<std::string> frames;
    for (const auto& arrival : router.Arrivals(via)) {
        // The cast is to a reference, so a message of another type throws and fails the test
        // instead of being read as correction data.
        const auto& data = dynamic_cast<const CDataMsg&>(*arrival.msg);
        EXPECT_EQ(DATA_TYPE_RTCM3, data._dataType);
        EXPECT_EQ(DEVT_NET, data.MsgDst());
        EXPECT_EQ(DEVT_COMM, data.MsgSrc());
        // The length is passed along because the frames are binary: a zero byte inside one would
        // end a plain C string early.
        frames.emplace_back(data.GetBuff(), static_cast<size_t>(data.Size()));
    }
    return frames;
}

// A sandbox root with the storage laid out, for the dump files.
class DumpRoot {
public:
    // The sandbox member is constructed before this body runs. The directories are laid out in it
    // first, and only then is the disk manager initialised.
    DumpRoot() {
        fs::create_directories(_root.at("/data/misc/korvan"));
        fs::create_directories(_root.at("/oem"));
        CDiskManager::Init();
    }
    // This body runs before the sandbox member is destroyed, so the disk manager is shut down
    // while its root still exists.
    ~DumpRoot() { CDiskManager::UnInit(); }

    // The dump files of the run, by name.
    std::vector<fs::path> Dumps() const {
        std::vector<fs::path> dumps;
        const fs::path directory = CDiskManager::GetNtripDumpPath();
        // Iterating a directory that does not exist throws, so a missing one counts as no dumps.
        // The order of the result is whatever the file system gives; the tests therefore ask for
        // one file before they use the first entry.
        if (fs::exists(directory)) {
            for (const auto& entry : fs::directory_iterator(directory)) {
                dumps.push_back(entry.path());
            }
        }
        return dumps;
    }

private:
    testkit::SysRoot _root;
};

// Nothing is put between the parts, because a dump has to hold the frames back to back.
std::string Joined(const std::vector<std::string>& parts) {
    std::string joined;
    for (const std::string& part : parts) {
        joined += part;
    }
    return joined;
}

// ---- CMCC ----

TEST(CmccService, StartHandsTheStoredParametersOver) {
    CCmccSdk* cmcc = CCmccSdk::GetCmccSdk();
    EXPECT_EQ(cmcc, CCmccSdk::GetCmccSdk());
    cmcc->SetUserInfo("rover7", "pa55");
    cmcc->SetDeviceId("2231");
    cmcc->SetMountPt("RTCM32_GGB");
    EXPECT_EQ(0, cmcc->Start("120.253.239.161", 8003));
    EXPECT_EQ(1, cmcc->IsStart());
    // The record also fixes the order: the service is started first and given its settings
    // afterwards. Port 8003 is handed over as code 2, the device number 2231 gets the prefix KVN,
    // and with both an account and a device a single login call carries the two.
    EXPECT_EQ((std::vector<std::string>{"startSdk", "setServerIP 120.253.239.161", "setServerPort 2",
                                        "setMountPoint RTCM32_GGB", "setTimeUserInfo rover7 pa55 KVN2231",
                                        "setLogThreshold 1"}),
              Calls());
    // A second start answers 0 like the first but hands nothing over, so the new address and port
    // have no effect and the record stays at six calls.
    EXPECT_EQ(0, cmcc->Start("10.0.0.1", 8001)) << "already started";
    EXPECT_EQ(6u, Calls().size());
}

TEST(CmccService, TheSourceNodeIsKeptNotHandedOver) {
    CCmccSdk* cmcc = CCmccSdk::GetCmccSdk();
    // The expected -1 is the value before anything is set, so this test needs a wrapper on which
    // no source node was set earlier in the process.
    EXPECT_EQ(-1, cmcc->SourceNode());
    cmcc->SetSourceNode(3);
    EXPECT_EQ(3, cmcc->SourceNode());
    EXPECT_EQ(0, cmcc->Start("120.253.239.161", 8002));
    // The 3 turns up in no recorded call. Mount point, account and device were not set either, and
    // their calls are left out rather than made with empty text.
    EXPECT_EQ((std::vector<std::string>{"startSdk", "setServerIP 120.253.239.161", "setServerPort 1",
                                        "setLogThreshold 1"}),
              Calls());
}

// A port given to Start and the code expected in the setServerPort call. The code is text because
// it is appended to the expected call as it stands.
struct PortCase {
    int port;
    std::string code;
};

// GoogleTest finds this overload through the argument's namespace and prints the port instead of
// the raw bytes of the struct.
void PrintTo(const PortCase& c, std::ostream* out) { *out << c.port; }

class CmccPort : public ::testing::TestWithParam<PortCase> {};

TEST_P(CmccPort, HasItsCode) {
    // A null address leaves setServerIP out, so three calls remain and the port code is the one
    // part that varies.
    CCmccSdk::GetCmccSdk()->Start(nullptr, GetParam().port);
    EXPECT_EQ((std::vector<std::string>{"startSdk", "setServerPort " + GetParam().code, "setLogThreshold 1"}), Calls());
}

// Four ports have a code of their own, 0 to 3. The last two cases, 2101 and 0, are not among them
// and end up with 1, the same code as 8002. The port also builds the test name, which must be
// unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Ports, CmccPort,
                         ::testing::Values(PortCase{8001, "0"}, PortCase{8002, "1"}, PortCase{8003, "2"},
                                           PortCase{8104, "3"}, PortCase{2101, "1"}, PortCase{0, "1"}),
                         [](const auto& info) { return "Port" + std::to_string(info.param.port); });

TEST(CmccService, TheAccountDecidesTheLoginCall) {
    CCmccSdk* cmcc = CCmccSdk::GetCmccSdk();
    cmcc->SetUserInfo("rover7", "pa55");
    cmcc->Start("", 8002);
    cmcc->Stop();
    // An empty password makes the account incomplete, so the next start logs in with the device
    // alone.
    cmcc->SetUserInfo("rover7", "");
    cmcc->SetDeviceId("2231");
    // Taken after the first start and stop, so it is the index of the next startSdk. The login
    // call follows setServerPort and is therefore at `from` + 2.
    size_t from = Calls().size();
    cmcc->Start(nullptr, 0);
    cmcc->Stop();
    cmcc->SetDeviceId("");
    cmcc->Start(nullptr, 0);
    const std::vector<std::string> calls = Calls();
    EXPECT_EQ("setRtcmUserInfo rover7 pa55", calls.at(2));
    EXPECT_EQ("setDeviceIDInfo KVN2231", calls.at(from + 2));
    // The device start and its stop left five calls: startSdk, setServerPort, setDeviceIDInfo,
    // setLogThreshold and stopSdk. Skipping them leaves just the third start, which has no login
    // call.
    from += 5;
    EXPECT_EQ((std::vector<std::string>{"startSdk", "setServerPort 1", "setLogThreshold 1"}), CallsSince(from))
        << "no account, no device: port 8002 kept";
}

TEST(CmccService, LogsShowTheUserNameOnly) {
    CCmccSdk* cmcc = CCmccSdk::GetCmccSdk();
    testkit::OutputCapture out(STDOUT_FILENO);
    EXPECT_EQ(0, cmcc->SetUndecodedUserInfo("rover7@S3cretPw"));
    cmcc->Start("1.2.3.4", 8001);
    // Without this stop the second start would be ignored as already started, and the login with
    // account and device would never reach the log.
    cmcc->Stop();
    cmcc->SetDeviceId("2231");
    cmcc->Start("1.2.3.4", 8001);
    const std::string log = out.Take();
    EXPECT_NE(std::string::npos, log.find("setRtcmUserInfo:rover7")) << log;
    EXPECT_NE(std::string::npos, log.find("setTimeUserInfo:rover7")) << log;
    EXPECT_NE(std::string::npos, log.find("UndecodedUserInfo:rover7")) << log;
    // Searching for the first part of the password also catches a log line that shows it cut
    // short.
    EXPECT_EQ(std::string::npos, log.find("S3cret")) << log;
}

TEST(CmccService, AccountTextNeedsUserAndPassword) {
    CCmccSdk* cmcc = CCmccSdk::GetCmccSdk();
    EXPECT_EQ(0, cmcc->SetUndecodedUserInfo("rover7@pa55"));
    // In turn: no separator, no user, no password, no text at all, and the separator alone. Each
    // is refused without touching the account stored before, which the start below shows.
    for (const char* text : {"rover7pa55", "@pa55", "rover7@", "", "@"}) {
        EXPECT_EQ(-1, cmcc->SetUndecodedUserInfo(text)) << text;
    }
    cmcc->Start("", 0);
    EXPECT_EQ("setRtcmUserInfo rover7 pa55", Calls().at(2)) << "the good account stays";
}

TEST(CmccService, GgaGoesOutOnlyWhileStarted) {
    CCmccSdk* cmcc = CCmccSdk::GetCmccSdk();
    const std::string gga = "$GPGGA,020000.00,3101.0,N,12128.0,E,1,12,0.9,10.0,M,8.0,M,,*6B\r\n";
    EXPECT_EQ(-1, cmcc->UpdateGGA(gga));
    cmcc->Start("", 0);
    // Neither the sentence before the start nor this empty one reaches the service: the count at
    // the end finds three sentences for the three later calls.
    EXPECT_EQ(-1, cmcc->UpdateGGA(""));
    service_recording::SetExpireDate("2027-06-30");
    // The service answers 0 here and the expiry date stays empty, although one is already set on
    // the recording side. It becomes available after the answer 5, and the second 5 does not lead
    // to another query, so the whole test records one.
    EXPECT_EQ(0, cmcc->UpdateGGA(gga));
    EXPECT_STREQ("", cmcc->GetExpire()) << "asked only after an accepted sentence";
    service_recording::SetGgaAnswer(5);
    EXPECT_EQ(5, cmcc->UpdateGGA(gga));
    EXPECT_EQ(5, cmcc->UpdateGGA(gga));
    EXPECT_STREQ("2027-06-30", cmcc->GetExpire());
    const std::vector<std::string> calls = Calls();
    EXPECT_EQ(1, std::count(calls.begin(), calls.end(), "getExpireDate 256"));
    EXPECT_EQ(3, std::count(calls.begin(), calls.end(), "sendGGA " + gga));
}

TEST(CmccService, StopClearsTheStatusAndResetRestarts) {
    CCmccSdk* cmcc = CCmccSdk::GetCmccSdk();
    RecordingRouter router;
    // The router has to be attached before the status callbacks below, because the wrapper ignores
    // a status while it has none.
    cmcc->MsgRouter(&router);
    // Stopping a stopped service records nothing, and the reset after it only starts. That start
    // passes no address, port or log threshold, unlike one made through Start.
    cmcc->Stop();
    cmcc->Reset();
    EXPECT_EQ((std::vector<std::string>{"startSdk"}), Calls()) << "a stopped service starts bare";
    service_recording::CmccStatusCallback()(2001);
    EXPECT_EQ(2001, cmcc->Status());
    cmcc->Reset();
    // Resetting a running service is a stop followed by a start, and the status from before does
    // not survive it.
    EXPECT_EQ((std::vector<std::string>{"startSdk", "stopSdk", "startSdk"}), Calls());
    EXPECT_EQ(0, cmcc->Status());
    service_recording::CmccStatusCallback()(2001);
    cmcc->Stop();
    EXPECT_EQ(0, cmcc->Status());
    EXPECT_EQ(0, cmcc->IsStart());
    EXPECT_EQ("stopSdk", Calls().back());
}

TEST(CmccService, StatusNeedsARouter) {
    CCmccSdk* cmcc = CCmccSdk::GetCmccSdk();
    cmcc->Start("", 0);
    service_recording::CmccStatusCallback()(2001);
    // The code 2001 was delivered, but without a router the wrapper does not even keep it.
    EXPECT_EQ(0, cmcc->Status());
}

TEST(CmccService, CorrectionsGoToTheRouterAndTheDump) {
    DumpRoot root;
    CCmccSdk* cmcc = CCmccSdk::GetCmccSdk();
    RecordingRouter router;
    cmcc->MsgRouter(&router);
    cmcc->LogDump(true, "ignored");
    // Switching the dump on before the start creates no file yet; the wrapper opens it when the
    // service starts.
    EXPECT_TRUE(root.Dumps().empty()) << "opened at the start";
    cmcc->Start("", 0);
    const cmcc_data_cb deliver = service_recording::CmccDataCallback();
    const std::vector<std::string>& frames = RecordingFrames();
    // Each frame is copied, which gives the callback a writable buffer and keeps the shared
    // recording unchanged for the comparisons below.
    for (std::string frame : frames) {
        EXPECT_EQ(0, deliver(frame.data(), static_cast<int>(frame.size())));
    }
    // A null buffer is answered with 0 as well, but adds nothing to the router or the dump,
    // whatever length comes with it.
    EXPECT_EQ(0, deliver(nullptr, 5));
    EXPECT_EQ(frames, Corrections(router, Via::kSendData));
    // The dump is ended before the file is read back, since the comparison needs all frames
    // written out.
    cmcc->LogDump(false, "");
    const std::vector<fs::path> dumps = root.Dumps();
    ASSERT_EQ(1u, dumps.size());
    EXPECT_TRUE(std::regex_match(dumps[0].filename().string(), std::regex(R"(CMCC_\d{8}-\d{6}\.bin)"))) << dumps[0];
    // Compared inside EXPECT_TRUE so that a mismatch does not print the binary frames.
    EXPECT_TRUE(Joined(frames) == testkit::ReadFile(dumps[0]));
}

TEST(CmccService, WithoutRouterCorrectionsAreDropped) {
    DumpRoot root;
    CCmccSdk* cmcc = CCmccSdk::GetCmccSdk();
    cmcc->Start("", 0);
    cmcc->LogDump(true, "");
    std::string frame = RecordingFrames().front();
    // The answer is 1 instead of 0 and the frame is dropped before the dump. The file exists,
    // since the dump was switched on while the service ran, but it stays empty. The QXWZ wrapper
    // differs: it dumps without a router too.
    EXPECT_EQ(1, service_recording::CmccDataCallback()(frame.data(), static_cast<int>(frame.size())));
    ASSERT_EQ(1u, root.Dumps().size());
    EXPECT_EQ("", testkit::ReadFile(root.Dumps()[0]));
    EXPECT_EQ(-1, cmcc->DumpData(nullptr, 3));
}

// ---- QXWZ ----

TEST(QxwzService, StartConfiguresAuthenticatesAndStarts) {
    CQxwzSdk* qxwz = CQxwzSdk::GetSdkInst();
    EXPECT_EQ(0, qxwz->SetKeyInfo(2, "A48k2", "c0ffee"));
    EXPECT_EQ(0, qxwz->SetDeviceId("RX-5", "KVN2231"));
    // Key type 3 is refused as a whole: the configuration read below still has type 2 with the
    // first key and secret.
    EXPECT_EQ(-1, qxwz->SetKeyInfo(3, "other", "other"));
    EXPECT_EQ(0, qxwz->Start());
    EXPECT_EQ(1, qxwz->IsStart());
    EXPECT_EQ((std::vector<std::string>{"qxwz_sdk_config 2 0", "qxwz_sdk_init", "qxwz_sdk_auth", "qxwz_sdk_start 1"}),
              Calls());
    const qxwz_sdk_config_t config = service_recording::QxwzConfig();
    EXPECT_EQ(2, config.key_type);
    EXPECT_STREQ("A48k2", config.key);
    EXPECT_STREQ("c0ffee", config.secret);
    EXPECT_STREQ("KVN2231", config.dev_id);
    EXPECT_STREQ("RX-5", config.dev_type);
    // The service gets plain functions as callbacks. The tests further down call these same
    // functions directly to play the service's part.
    EXPECT_EQ(&qxwzDataUpdate, config.data_cb);
    EXPECT_EQ(&qxwzStatusUpdate, config.status_cb);
    EXPECT_EQ(&qxwzAuthUpdate, config.auth_cb);
    EXPECT_EQ(&qxwzStartUpdate, config.start_cb);
    EXPECT_EQ(0, qxwz->Start());
    EXPECT_EQ(4u, Calls().size());
}

TEST(QxwzService, TextsAreFixedFields) {
    CQxwzSdk* qxwz = CQxwzSdk::GetSdkInst();
    const std::string longKey(200, 'k');
    qxwz->SetKeyInfo(1, longKey.c_str(), "s");
    qxwz->SetDeviceId("t", nullptr);
    qxwz->Start();
    const qxwz_sdk_config_t config = service_recording::QxwzConfig();
    // The 200 characters are cut to the 128 of the field, which leaves no room for a terminating
    // zero. Hence the comparison by field size and not as a C string.
    EXPECT_EQ(std::string(128, 'k'), std::string(config.key, sizeof config.key));
    EXPECT_STREQ("s", config.secret);
    // A null device id blanks the type as well, although "t" was given for it. Comparing all 128
    // bytes shows that nothing is left behind either.
    EXPECT_EQ(std::string(128, '\0'), std::string(config.dev_id, sizeof config.dev_id));
    EXPECT_EQ(std::string(128, '\0'), std::string(config.dev_type, sizeof config.dev_type));
    // The texts reach the service with a start, and a running service ignores Start, so it has to
    // be stopped before the new key can show.
    qxwz->Stop();
    qxwz->SetKeyInfo(1, "k", nullptr);
    qxwz->Start();
    EXPECT_EQ(std::string(128, '\0'), std::string(service_recording::QxwzConfig().key, 128));
}

TEST(QxwzService, RefusedStartsStayStopped) {
    CQxwzSdk* qxwz = CQxwzSdk::GetSdkInst();
    // The first answer is for init, the second for authentication and the third for a GGA
    // sentence. With -2 from init the start ends there and reports -1, so the record shows no
    // authentication for the first try. The second try begins again at the configuration and ends
    // at the refused authentication.
    service_recording::SetQxwzAnswers(-2, 0, 0);
    EXPECT_EQ(-1, qxwz->Start());
    service_recording::SetQxwzAnswers(0, -1, 0);
    EXPECT_EQ(-1, qxwz->Start());
    EXPECT_EQ(0, qxwz->IsStart());
    EXPECT_EQ((std::vector<std::string>{"qxwz_sdk_config 2 0", "qxwz_sdk_init", "qxwz_sdk_config 2 0", "qxwz_sdk_init",
                                        "qxwz_sdk_auth"}),
              Calls());
}

TEST(QxwzService, GgaStopAndReset) {
    CQxwzSdk* qxwz = CQxwzSdk::GetSdkInst();
    service_recording::SetQxwzAnswers(0, 0, 3);
    // Before the start a sentence is answered with 0 and not sent, where the CMCC wrapper answers
    // -1. The empty sentence after the start is treated the same way.
    EXPECT_EQ(0, qxwz->UpdateGGA("$GPGGA,1*00\r\n"));
    EXPECT_TRUE(Calls().empty());
    qxwz->Start();
    EXPECT_EQ(0, qxwz->UpdateGGA(""));
    EXPECT_EQ(3, qxwz->UpdateGGA("$GPGGA,1*00\r\n"));
    // No router is attached here: unlike the CMCC wrapper, this one keeps the status without it.
    qxwzStatusUpdate(3);
    EXPECT_EQ(3, qxwz->Status());
    const size_t from = Calls().size();
    qxwz->Reset();
    EXPECT_EQ(0, qxwz->Status());
    EXPECT_EQ(1, qxwz->IsStart());
    qxwz->Stop();
    qxwz->Stop();
    // A reset stops and starts but does not configure, initialise or authenticate again. Of the
    // two stops after it only the first reaches the service.
    EXPECT_EQ((std::vector<std::string>{"qxwz_sdk_stop 1", "qxwz_sdk_start 1", "qxwz_sdk_stop 1"}), CallsSince(from));
    EXPECT_EQ(0, qxwz->IsStart());
}

TEST(QxwzService, ACallbackCreatesTheWrapper) {
    // Nothing in this test asked for the wrapper before, so the callback must work before its
    // first regular use and leave the status for whoever asks later.
    qxwzStatusUpdate(1000);
    EXPECT_EQ(1000, CQxwzSdk::GetSdkInst()->Status());
}

TEST(QxwzService, CorrectionsGoToTheRouterAndTheDump) {
    DumpRoot root;
    CQxwzSdk* qxwz = CQxwzSdk::GetSdkInst();
    qxwz->LogDump(true, "ignored");
    ASSERT_EQ(1u, root.Dumps().size()) << "opened at once";
    EXPECT_TRUE(std::regex_match(root.Dumps()[0].filename().string(), std::regex(R"(QXWZ_\d{8}-\d{6}\.bin)")));
    const std::vector<std::string>& frames = RecordingFrames();
    // The first frame comes before a router is attached. It goes to the dump alone, which is why
    // the router's list is compared from the second frame on.
    qxwzDataUpdate(QXWZ_SDK_DATA_TYPE_RAW_NOSR, frames[0].data(), static_cast<unsigned>(frames[0].size()));
    RecordingRouter router;
    qxwz->MsgRouter(&router);
    for (size_t i = 1; i < frames.size(); ++i) {
        qxwzDataUpdate(QXWZ_SDK_DATA_TYPE_RAW_NOSR, frames[i].data(), static_cast<unsigned>(frames[i].size()));
    }
    // Data of another type and a frame of length 0 are dropped on both ways; either one, if kept,
    // would upset the comparison with the router or the dump.
    qxwzDataUpdate(static_cast<qxwz_sdk_data_type_e>(2), frames[0].data(), static_cast<unsigned>(frames[0].size()));
    qxwzDataUpdate(QXWZ_SDK_DATA_TYPE_RAW_NOSR, frames[0].data(), 0);
    EXPECT_EQ(std::vector<std::string>(frames.begin() + 1, frames.end()), Corrections(router, Via::kSendMsg));
    qxwz->LogDump(false, "");
    EXPECT_TRUE(Joined(frames) == testkit::ReadFile(root.Dumps()[0])) << "dumped also without router";
}

// All slots of the array are filled whatever the count says. With 12 the structure therefore
// claims more entries than the log may show, which tests the limit of eight.
qxwz_sdk_cap_info_t Capabilities(int count) {
    qxwz_sdk_cap_info_t caps{};
    caps.caps_num = count;
    for (int i = 0; i < QXWZ_SDK_MAX_CAPS; ++i) {
        caps.caps[i] = {static_cast<uint32_t>(1001 + i), 1, 2, {}, 1798761600000ull + static_cast<uint64_t>(i), {}};
    }
    return caps;
}

TEST(QxwzService, AuthenticationLogsEachCapability) {
    qxwz_sdk_cap_info_t three = Capabilities(3);
    qxwz_sdk_cap_info_t many = Capabilities(12);
    testkit::OutputCapture out(STDOUT_FILENO);
    qxwzAuthUpdate(201, &three);
    const std::string log = out.Take();
    EXPECT_NE(std::string::npos, log.find("Qxwz total capabilities: 3")) << log;
    // The log counts from 1 while the slots count from 0. Entry 2 is slot 1, with cap_id 1002 and
    // expire_time 1798761600001.
    for (int i = 1; i <= 3; ++i) {
        EXPECT_NE(std::string::npos, log.find("Qxwz idx: " + std::to_string(i) + ", cap_id: " +
                                              std::to_string(1000 + i) + ", state: 1, act_method: 2, expire_time: " +
                                              std::to_string(1798761600000ull + static_cast<uint64_t>(i - 1))))
            << log;
    }
    EXPECT_EQ(std::string::npos, log.find("Qxwz idx: 4")) << log;

    testkit::OutputCapture again(STDOUT_FILENO);
    qxwzAuthUpdate(201, &many);
    // Code 401 fails even though capabilities come with it, and code 201 fails when they are
    // missing, so success takes both.
    qxwzAuthUpdate(401, &three);
    qxwzAuthUpdate(201, nullptr);
    const std::string second = again.Take();
    EXPECT_NE(std::string::npos, second.find("Qxwz idx: 8,")) << "at most eight";
    EXPECT_EQ(std::string::npos, second.find("Qxwz idx: 9,"));
    EXPECT_NE(std::string::npos, second.find("Qxwz auth failed, code=401"));
    EXPECT_NE(std::string::npos, second.find("Qxwz auth failed, code=201"));
}

}  // namespace
