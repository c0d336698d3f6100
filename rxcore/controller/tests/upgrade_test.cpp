// The firmware upgrade against python3's http.server on loopback: the
// version check, the download with its checksum, where the package goes
// and what runs it.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "config/rtk_cfg.h"
#include "controller/korvan_rtk.h"
#include "controller_test/configure.h"
#include "controller_test/controller_probe.h"
#include "controller_test/fake_devices.h"
#include "controller_test/fieldbook_links.h"
#include "iobase/cmd_msg.h"
#include "iobase/text_msg.h"
#include "net/http_client.h"
#include "testkit/fieldbook_client.h"
#include "testkit/file_attack.h"
#include "testkit/http_file_server.h"
#include "testkit/peer_runner.h"
#include "testkit/run_program.h"
#include "testkit/sandbox_root.h"
#include "testkit/tcp_peers.h"
#include "testkit/temp_dir.h"
#include "testkit/wait_until.h"

namespace fs = std::filesystem;
using controller_test::Configure;
using controller_test::FieldBookLinks;

namespace {

constexpr const char* kInstalled = "v1.5.tar";
constexpr const char* kPackageBytes = "upgrade package bytes\n";

// Counts the HTTP clients it makes.
class HttpFactory : public controller_test::FakeFactory {
public:
    std::shared_ptr<CHttpClient> CreateHttpClient(const std::string&) override {
        ++created;
        return std::make_shared<CHttpClient>();
    }
    std::atomic<int> created{0};
};

// md5sum's line for the file.
std::string Md5Line(const fs::path& file) {
    const fs::path line = file.string() + ".sum";
    testkit::RunProgram({"md5sum", file.string()}, line);
    std::string text = testkit::ReadFile(line);
    fs::remove(line);
    return text;
}

class UpgradeTest : public ::testing::Test {
protected:
    UpgradeTest() {
        testkit::BuildSandboxRoot(root.path());
        fs::create_directories(root.at("/tmp"));
        testkit::WriteFile(root.at("/data/misc/korvan/version.txt"), std::string(kInstalled) + "\n");
        probe.rtkCfg() = CRtkCfg::GetInstance();
        probe.InitThreadNameMap();
        links.AttachTo(probe);
        client = links.Connect(2);
        EXPECT_TRUE(links.Login(client.connId));
        // The update script journals its arguments.
        const fs::path script = root.at("/opt/korvan/check_update.sh");
        fs::create_directories(script.parent_path());
        testkit::WriteFile(script, "#!/bin/sh\necho \"$@\" > \"$(dirname \"$0\")/ran\"\n");
        fs::permissions(script, fs::perms::owner_all);
        // No server listens there unless the test starts one.
        Configure({{"UPGRADE_URL", UpdateUrl(testkit::FreeTcpPort())}});
        fs::create_directories(site.path() / "fw");
    }

    // The update server offers `name`; the package and its checksum file
    // (the right one unless told otherwise) are there.
    void Offer(const std::string& name, bool md5 = true) {
        testkit::WriteFile(site.path() / "fw" / "version.txt", name + "\n");
        const fs::path package = site.path() / "fw" / name;
        if (name.find('/') == std::string::npos && name.find('\r') == std::string::npos) {
            testkit::WriteFile(package, kPackageBytes);
            if (md5 && name.rfind('.') != std::string::npos) {
                testkit::WriteFile(site.path() / "fw" / (name.substr(0, name.rfind('.')) + ".md5"), Md5Line(package));
            }
        }
    }
    void StartServer() {
        server = std::make_unique<testkit::HttpFileServer>(site.path(), logs.path() / "http.log");
        ASSERT_TRUE(server->Ready()) << server->Log();
        Configure({{"UPGRADE_URL", UpdateUrl(server->port())}});
    }
    static std::string UpdateUrl(int port) { return "http://127.0.0.1:" + std::to_string(port) + "/fw"; }

    // The request as its handler takes it, and the work it hands to its own
    // thread done.
    int Net(int id) {
        const int result = probe.procNetCmd(id, CONNID_HTTP, nullptr, 0);
        EXPECT_TRUE(testkit::WaitUntil([&] { return probe.slowWorkIdle(); }, std::chrono::seconds(60)));
        return result;
    }

    // The "#upgrade" reports the field book got, up to a closing status
    // message.
    std::vector<std::string> Reports() { return controller_test::LinesUpToStatus(probe, *client.peer); }
    // The progress values posted as failures.
    int FailuresPosted() {
        int failures = 0;
        for (const auto& command : probe.cmdQueueItems()) {
            if (command->CmdId() == CMD_SYS && command->SubId() == SYS_CMD_UPGRADE_PROGRESS &&
                command->Size() == sizeof(int)) {
                int value = 0;
                std::memcpy(&value, command->GetCmd()->payload, sizeof value);
                failures += value == -1 ? 1 : 0;
            }
        }
        return failures;
    }
    std::string ScriptRan() const {
        const fs::path ran = root.at("/opt/korvan/ran");
        return fs::exists(ran) ? testkit::ReadFile(ran) : std::string();
    }

    testkit::SysRoot root;
    testkit::TempDir site;
    testkit::TempDir logs;
    std::unique_ptr<testkit::HttpFileServer> server;
    HttpFactory* factory = new HttpFactory;
    CKorvanRTK controller{std::unique_ptr<HttpFactory>(factory)};
    ControllerProbe probe{controller};
    FieldBookLinks links{controller};
    FieldBookLinks::Client client;
};

TEST_F(UpgradeTest, TheCheckReportsANewerPackageNoneOrAFailure) {
    Offer("v1.6.tar");
    StartServer();
    Net(NET_CMD_UPGRADE_CHECK);
    Offer(kInstalled);
    Net(NET_CMD_UPGRADE_CHECK);
    // Compared as text: "v1.10" sorts below "v1.5".
    Offer("v1.10.tar");
    Net(NET_CMD_UPGRADE_CHECK);
    Offer("../x.tar");
    Net(NET_CMD_UPGRADE_CHECK);
    Configure({{"UPGRADE_URL", "http://127.0.0.1:" + std::to_string(testkit::FreeTcpPort())}});
    Net(NET_CMD_UPGRADE_CHECK);
    EXPECT_EQ(
        (std::vector<std::string>{"#upgrade,new", "#upgrade,none", "#upgrade,none", "#upgrade,fail", "#upgrade,fail"}),
        Reports());
    EXPECT_EQ(1, factory->created.load()) << "one HTTP client for every request";
}

TEST_F(UpgradeTest, WithoutUpdateServerTheCheckFails) {
    CRtkCfg::GetInstance()->RemoveCfg("UPGRADE_URL");
    Net(NET_CMD_UPGRADE_CHECK);
    EXPECT_EQ(std::vector<std::string>{"#upgrade,fail"}, Reports());
}

TEST_F(UpgradeTest, AVerifiedPackageInTmpIsHandedToTheUpdateScript) {
    Offer("v1.6.tar");
    StartServer();
    Net(NET_CMD_UPGRADE_DOWNLOAD);
    EXPECT_EQ(kPackageBytes, testkit::ReadFile(root.at("/tmp/v1.6.tar")));
    EXPECT_EQ("webpanel\n", ScriptRan());
    EXPECT_EQ(0, FailuresPosted());
    EXPECT_EQ(0, probe.runStatus().load());
    // The flag stays set: a second download returns at once.
    fs::remove(root.at("/tmp/v1.6.tar"));
    Net(NET_CMD_UPGRADE_DOWNLOAD);
    EXPECT_FALSE(fs::exists(root.at("/tmp/v1.6.tar")));
}

TEST_F(UpgradeTest, NoLinkPointsTheUpdateAtAnotherServerOrChangesTheLoginPrefix) {
    // A logged-in field book's own update server offers a newer package.
    Offer("v1.6.tar");
    server = std::make_unique<testkit::HttpFileServer>(site.path(), logs.path() / "http.log");
    ASSERT_TRUE(server->Ready()) << server->Log();
    CRtkCfg* const cfg = CRtkCfg::GetInstance();
    const std::string url = cfg->GetCfg("UPGRADE_URL");
    const std::string prefix = cfg->GetCfg("HB_LOGIN_PWD");
    ASSERT_FALSE(prefix.empty()) << "the sandbox has a login prefix";
    for (const std::string& setting : {"UPGRADE_URL=" + UpdateUrl(server->port()), std::string("UPGRADE_URL"),
                                       std::string("HB_LOGIN_PWD=mine"), std::string("HB_LOGIN_PWD")}) {
        probe.procTextCmd("debugcmd config " + setting + "\r\n", client.connId);
        EXPECT_EQ(std::vector<std::string>{"<debugcmd-config NG Invalid Param"}, Reports()) << setting;
    }
    EXPECT_EQ(url, cfg->GetCfg("UPGRADE_URL"));
    EXPECT_EQ(prefix, cfg->GetCfg("HB_LOGIN_PWD"));
    // What "upgrade start" posts: the configured server, where none listens.
    Net(NET_CMD_UPGRADE_DOWNLOAD);
    EXPECT_EQ("", ScriptRan());
    EXPECT_EQ(1, FailuresPosted());
}

TEST_F(UpgradeTest, APackageOnTheUsbDiskRebootsTheDevice) {
    fs::create_directories(root.at("/run/media/udisk"));
    Offer("v1.6.tar");
    StartServer();
    Net(NET_CMD_UPGRADE_DOWNLOAD);
    EXPECT_TRUE(fs::exists(root.at("/run/media/udisk/v1.6.tar")));
    EXPECT_EQ(2, probe.runStatus().load()) << "a reboot request";
    EXPECT_EQ("", ScriptRan());
}

// Anyone may put a link on the USB disk where the download writes: it is
// replaced, never written through.
TEST_F(UpgradeTest, ALinkPlantedAtThePartFileIsNotWrittenThrough) {
    const fs::path disk = root.at("/run/media/udisk");
    fs::create_directories(disk);
    const fs::path victim = root.at("/oem/victim");
    fs::create_directories(victim.parent_path());
    testkit::WriteFile(victim, "kept\n");
    fs::create_symlink(victim, disk / "v1.6.tar.part");
    fs::create_symlink(root.at("/oem/created"), disk / "v1.6.md5.part");
    Offer("v1.6.tar");
    StartServer();
    Net(NET_CMD_UPGRADE_DOWNLOAD);
    EXPECT_EQ("kept\n", testkit::ReadFile(victim));
    EXPECT_FALSE(fs::exists(root.at("/oem/created")));
    EXPECT_EQ(kPackageBytes, testkit::ReadFile(disk / "v1.6.tar"));
    EXPECT_FALSE(fs::is_symlink(disk / "v1.6.tar.part"));
    EXPECT_EQ(2, probe.runStatus().load()) << "a reboot request";
}

// A checksum file already in the save directory never stands in for one
// whose fetch fails, whatever it is: the right checksum, a FIFO (which held
// the worker for good) or a link to the right checksum.
TEST_F(UpgradeTest, NoChecksumFileLeftInTheSaveDirectoryStandsInForAFailedFetch) {
    Offer("v1.6.tar", false);
    StartServer();
    const std::string right = Md5Line(site.path() / "fw" / "v1.6.tar");
    testkit::WriteFile(logs.path() / "right.md5", right);
    const fs::path stale = root.at("/tmp/v1.6.md5");
    const std::pair<const char*, std::function<void()>> cases[] = {
        {"the right checksum", [&] { testkit::WriteFile(stale, right); }},
        {"a FIFO", [&] { testkit::Plant(stale, testkit::Planted::kFifo); }},
        {"a link to the right checksum", [&] { fs::create_symlink(logs.path() / "right.md5", stale); }},
    };
    for (const auto& [what, leave] : cases) {
        leave();
        Net(NET_CMD_UPGRADE_DOWNLOAD);
        EXPECT_EQ("", ScriptRan()) << what;
        EXPECT_FALSE(fs::exists(fs::symlink_status(stale))) << what;
    }
    EXPECT_EQ(3, FailuresPosted());
}

// Whoever can write the save directory plants directories where the
// downloads' part files go and, once the old files are removed, a package of
// their own with its checksum. Against an honest server, a download that
// could not be saved fetched nothing: the planted package is not checked,
// nothing runs and the upgrade fails.
TEST_F(UpgradeTest, ADownloadThatCouldNotBeSavedFetchedNothing) {
    const fs::path tmp = root.at("/tmp");
    fs::create_directory(tmp / "v1.6.tar.part");
    fs::create_directory(tmp / "v1.6.md5.part");
    const fs::path planted = logs.path() / "v1.6.tar";
    testkit::WriteFile(planted, "planted package\n");
    Offer("v1.6.tar");
    // The server answers each request once the test has seen it arrive.
    testkit::ScriptedCaster server;
    Configure({{"UPGRADE_URL", "http://127.0.0.1:" + std::to_string(server.port()) + "/fw"}});
    const auto answer = [&server](const fs::path& file) {
        const std::string body = testkit::ReadFile(file);
        return server.Send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    };
    const auto requested = [&server](const std::string& name) {
        return server.Received().find("GET /fw/" + name + " ") != std::string::npos;
    };
    std::atomic<bool> done{false};
    std::jthread upgrade([&] {
        Net(NET_CMD_UPGRADE_DOWNLOAD);
        done = true;
    });

    ASSERT_TRUE(server.WaitForReceived("GET /fw/version.txt "));
    EXPECT_TRUE(answer(site.path() / "fw" / "version.txt"));
    // The old files are gone once the checksum is asked for.
    ASSERT_TRUE(server.WaitForReceived("GET /fw/v1.6.md5 "));
    fs::copy_file(planted, tmp / "v1.6.tar", fs::copy_options::overwrite_existing);
    testkit::WriteFile(tmp / "v1.6.md5", Md5Line(tmp / "v1.6.tar"));
    EXPECT_TRUE(answer(site.path() / "fw" / "v1.6.md5"));
    ASSERT_TRUE(testkit::WaitUntil([&] { return done || requested("v1.6.tar"); }));
    if (requested("v1.6.tar")) {
        EXPECT_TRUE(answer(site.path() / "fw" / "v1.6.tar"));
    }
    upgrade.join();

    EXPECT_EQ("", ScriptRan());
    EXPECT_EQ(1, FailuresPosted());
}

// Under a root URL the files save as "index.html"; the failed check leaves
// none of them.
TEST_F(UpgradeTest, AFailedCheckLeavesNothingOfTheDownload) {
    testkit::WriteFile(site.path() / "version.txt", "v1.6.tar\n");
    testkit::WriteFile(site.path() / "v1.6.tar", kPackageBytes);
    testkit::WriteFile(site.path() / "v1.6.md5", Md5Line(site.path() / "v1.6.tar"));
    StartServer();
    Configure({{"UPGRADE_URL", "http://127.0.0.1:" + std::to_string(server->port())}});
    Net(NET_CMD_UPGRADE_DOWNLOAD);
    EXPECT_EQ("", ScriptRan());
    EXPECT_EQ(1, FailuresPosted());
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(root.at("/tmp"))) {
        left.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(std::vector<std::string>{}, left);
}

struct BadOffer {
    const char* name;
    std::string offered;
    bool md5;
    std::string md5Text;  // replaces the right checksum when not empty
};

void PrintTo(const BadOffer& offer, std::ostream* out) { *out << offer.name; }

class UpgradeRefusal : public UpgradeTest, public ::testing::WithParamInterface<BadOffer> {};

TEST_P(UpgradeRefusal, NothingRunsNoPackageStaysAndTheFailureIsPosted) {
    const BadOffer& bad = GetParam();
    Offer(bad.offered, bad.md5);
    if (!bad.md5Text.empty()) {
        const std::string name = bad.offered.substr(0, bad.offered.rfind('.')) + ".md5";
        testkit::WriteFile(site.path() / "fw" / name, bad.md5Text);
    }
    StartServer();
    Net(NET_CMD_UPGRADE_DOWNLOAD);
    EXPECT_EQ("", ScriptRan());
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(root.at("/tmp"), ignored)) {
        ADD_FAILURE() << "left behind: " << entry.path();
    }
    EXPECT_EQ(1, FailuresPosted());
    EXPECT_EQ(0, probe.runStatus().load());

    // The flag is clear again: a good offer now goes through.
    Offer("v1.7.tar");
    Net(NET_CMD_UPGRADE_DOWNLOAD);
    EXPECT_EQ("webpanel\n", ScriptRan());
}

INSTANTIATE_TEST_SUITE_P(
    Offers, UpgradeRefusal,
    ::testing::Values(BadOffer{"WrongChecksum", "v1.6.tar", true, "0123456789abcdef0123456789abcdef  v1.6.tar\n"},
                      BadOffer{"NoChecksumFile", "v1.6.tar", false, ""}, BadOffer{"NoDotNoChecksum", "v16", true, ""},
                      BadOffer{"ParentDirectory", "../x.tar", true, ""},
                      BadOffer{"CarriageReturnInside", "v1.6\r.tar", true, ""},
                      BadOffer{"SameVersion", kInstalled, true, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpgradeTest, ConcurrentRequestsShareOneHttpClient) {
    Offer("v1.6.tar");
    StartServer();
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&] { Net(NET_CMD_UPGRADE_CHECK); });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(1, factory->created.load());
    EXPECT_EQ(4U, Reports().size());
}

// A check whose server answers late (it would in 30 s) holds no worker: the
// Net worker takes what comes meanwhile, and the stop interrupts the check
// instead of waiting for it.
TEST_F(UpgradeTest, ACheckAnsweredLateHoldsNoWorkerAndTheStopEndsIt) {
    testkit::ScriptedCaster silent;  // accepts and never answers
    Configure({{"UPGRADE_URL", "http://127.0.0.1:" + std::to_string(silent.port()) + "/fw"}});
    controller.Start(0);
    controller.SendMsg(std::make_shared<CCmdMsg>(CMD_NET, NET_CMD_UPGRADE_CHECK, nullptr, 0, DEVT_NET, CONNID_HTTP));
    ASSERT_TRUE(silent.WaitForReceived("GET /fw/version.txt "));
    controller.SendMsg(std::make_shared<CTextMsg>("beside the check", 0, DEVT_NET, 0));
    EXPECT_TRUE(testkit::WaitUntil([&] { return probe.msgQueueSize(DEVT_NET) == 0; }, std::chrono::seconds(5)))
        << "the Net worker took it";
    const auto stopping = std::chrono::steady_clock::now();
    controller.Stop();
    const auto took = std::chrono::steady_clock::now() - stopping;
    EXPECT_LT(took, std::chrono::seconds(10))
        << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms to stop";
}

}  // namespace
