// The text command protocol in the controller, with a real field-book link
// manager and field books on loopback: lines and fields, the keyword table
// and its login gate, acknowledgements, report framing, the login commands
// and what the log shows of them.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <string>

#include "command_fixture.h"
#include "config/korvan_util.h"
#include "config/rtk_cfg.h"
#include "controller_test/recording_gnss.h"
#include "iobase/cmd_msg.h"
#include "iobase/rtk_types.h"
#include "taskkit/gcc12_string_warnings.h"
#include "testkit/output_capture.h"
#include "testkit/pty_pair.h"
#include "testkit/wait_until.h"

using commands_test::Lines;
using controller_test::FieldBookLinks;
using testkit::FieldBookItem;
using namespace std::chrono_literals;

namespace {

class TextProtocolTest : public commands_test::CommandTest {
protected:
    // A whole command text from the client and what it got, checksums
    // included.
    Lines Exchange(const std::string& text, FieldBookLinks::Client& client) {
        Send(text, client);
        Send("zzz\r\n", client);
        return Answer(client, true);
    }
};

TEST_F(TextProtocolTest, TheLoginGateAndTheKeywordTable) {
    struct GateCase {
        const char* line;
        bool loggedIn;
        Lines answer;  // before the closing keyword's
    };
    const GateCase cases[] = {
        {"devinfo", false, {"<devinfo NG Unauthenticated."}},
        {"staticfilelist", false, {"<staticfilelist NG Unauthenticated."}},
        {"staticfilelist", true, {}},
        {"serialswitch on", false, {"<serialswitch-on NG Unauthenticated."}},
        {"foo", false, {"<foo NG Unauthenticated."}},
        {"foo", true, {"<foo NG Unsupported."}},
        {"lostwifi", false, {"<lostwifi NG UnMatch"}},
        {"lostwifi", true, {"<lostwifi NG UnMatch"}},
        {"version", false, {"<version NG Auth Required"}},
        {"versionexe", true, {"<versionexe NG Auth Required"}},
        {"versionexe 12345", true, {"<versionexe-12345 NG Auth Failed"}},
        {"start 1 meas", true, {"<start-1 OK"}},
        {"end 1 meas", true, {"<end-1 OK"}},
        {"start 1 MEAS", true, {"<start-1 NG Unsupported."}},
        {"start", true, {"<start NG Unsupported."}},
        {"setstreamfromvrs 1", true, {"<setstreamfromvrs-1 OK"}},
        {"SetStreamFromVRS 1", true, {"<SetStreamFromVRS-1 OK"}},
        {"RtkReset", true, {"<RtkReset OK"}},
        // Fields are split at every blank: field 1 is empty here.
        {"mode  base", false, {"<mode NG Unauthenticated."}},
        {"foo  bar", true, {"<foo NG Unsupported."}},
        {"foo bar baz", true, {"<foo-bar NG Unsupported."}},
    };
    for (const GateCase& c : cases) {
        FieldBookLinks::Client& client = c.loggedIn ? loggedIn : stranger;
        EXPECT_EQ(c.answer, Exchange(std::string(c.line) + "\r\n", client))
            << '"' << c.line << '"' << (c.loggedIn ? " logged in" : " not logged in");
    }
}

RX_GCC12_STRING_WARNINGS_OFF
TEST_F(TextProtocolTest, LinesAreTakenInOrderOnlyWhenALineFeedEndsThem) {
    const std::string tooLong = std::string(1024, 'x') + "\r\n";
    const struct {
        std::string text;
        Lines answer;
    } cases[] = {
        {"foo\r\nbar\r\n", {"<foo NG Unsupported.", "<bar NG Unsupported."}},
        {"foo\r\nbar", {"<foo NG Unsupported."}},
        {"foo", {}},
        {std::string("\0\0foo\r\n", 7), {"<foo NG Unsupported."}},
        {std::string("foo\r\n\0bar\r\n", 11), {"<foo NG Unsupported."}},
        {"\r\n   \r\n\n", {}},
        {tooLong + "foo\r\n", {"<" + std::string(1024, 'x') + " NG Line too long.", "<foo NG Unsupported."}},
        {std::string(1023, 'y') + "\n", {"<" + std::string(1023, 'y') + " NG Unsupported."}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.answer, Exchange(c.text, loggedIn)) << c.text.substr(0, 40);
    }
}
RX_GCC12_STRING_WARNINGS_ON

// A command line of up to 1023 characters, its line end and the blanks
// around it not counted, is served like any other; a longer one is refused
// by its keyword, whoever sent it.
TEST_F(TextProtocolTest, ALineUpTo1023CharactersIsServedALongerOneRefusedByItsKeyword) {
    const auto lineOf = [](const std::string& head, size_t length, const std::string& tail = {}) {
        return head + std::string(length - head.size() - tail.size(), 'x') + tail;
    };
    const struct {
        std::string line;
        bool loggedIn;
        std::string answer;
    } cases[] = {
        {lineOf("debugcmd config FB_NOTE=", 999), true, "<debugcmd-config OK"},
        {lineOf("debugcmd config FB_NOTE=", 1000), true, "<debugcmd-config OK"},
        {lineOf("debugcmd config FB_NOTE=", 1023), true, "<debugcmd-config OK"},
        {"  " + lineOf("debugcmd config FB_NOTE=", 1023) + "  ", true, "<debugcmd-config OK"},
        {lineOf("debugcmd config FB_NOTE=", 1024), true, "<debugcmd-config NG Line too long."},
        {lineOf("debugcmd config FB_NOTE=", 1100), true, "<debugcmd-config NG Line too long."},
        {lineOf("roverlink tcp ", 1023, " 9000"), true, "<roverlink-tcp OK"},
        {lineOf("roverlink tcp ", 1024, " 9000"), true, "<roverlink-tcp NG Line too long."},
        {lineOf("devinfo a ", 1024), false, "<devinfo-a NG Line too long."},
    };
    for (const auto& c : cases) {
        for (const char* end : {"\r\n", "\n"}) {
            FieldBookLinks::Client& client = c.loggedIn ? loggedIn : stranger;
            const Lines answer = Exchange(c.line + end, client);
            EXPECT_EQ(Lines{c.answer}, answer) << c.line.size() << " characters, " << (end[0] == '\r' ? "CR LF" : "LF");
        }
    }
}

// A line holding bytes that are no printable text (a note typed in another
// script, a control byte) is refused whole, whoever sent it, and stores
// nothing: cut at the first such byte, its value would be a wrong one.
TEST_F(TextProtocolTest, ALineThatIsNoPrintableTextIsRefusedAndChangesNothing) {
    const struct {
        std::string line;
        std::string answer;
    } cases[] = {
        {"debugcmd config FB_NOTE=T\xC3\xAAte", "<debugcmd-config NG Unprintable text."},
        {"debugcmd config FB_NOTE=\xD3", "<debugcmd-config NG Unprintable text."},
        {"debugcmd config FB_NOTE=\xE4\xB8\xAD", "<debugcmd-config NG Unprintable text."},
        {"debugcmd config FB_NOTE=a\tb", "<debugcmd-config NG Unprintable text."},
        {"note T\xEAte nord", "<note-T\xEAte NG Unprintable text."},
    };
    for (const auto& c : cases) {
        for (FieldBookLinks::Client* client : {&loggedIn, &stranger}) {
            EXPECT_EQ(Lines{c.answer}, Exchange(c.line + "\r\n", *client)) << c.line;
        }
    }
    EXPECT_EQ("", CRtkCfg::GetInstance()->GetCfg("FB_NOTE"));
}

// A line the stream parser refused as holding bytes of a damaged frame
// (its text behind them) is answered NG, named by that text, whoever sent
// it, and stores nothing.
TEST_F(TextProtocolTest, ALineThatHeldADamagedFramesBytesIsRefusedAndChangesNothing) {
    const std::string text = "debugcmd config FB_NOTE=abc\r\n";
    for (FieldBookLinks::Client* client : {&loggedIn, &stranger}) {
        auto refusal = std::make_shared<CCmdMsg>(CMD_TEXT, CMD_TEXT_DAMAGED, text.data(), static_cast<int>(text.size()),
                                                 DEVT_BLUE, client->connId);
        refusal->SetOrigin(client->origin);
        probe.cmdHandler(refusal);
        EXPECT_EQ(Lines{"<debugcmd-config NG Damaged frame."}, Waiting(*client));
    }
    EXPECT_EQ("", CRtkCfg::GetInstance()->GetCfg("FB_NOTE"));
}

TEST_F(TextProtocolTest, TheDispatcherNeedsTextAndALinkManager) {
    EXPECT_EQ(-1, probe.procTextCmd(nullptr, 5, loggedIn.connId));
    EXPECT_EQ(-1, probe.procTextCmd("foo\r\n", 0, loggedIn.connId));
    EXPECT_EQ(0, probe.procTextCmd("foo\r\n", loggedIn.connId));
    probe.hbManager().store(nullptr);
    testkit::OutputCapture console(STDOUT_FILENO);
    EXPECT_EQ(-1, probe.procTextCmd("foo\r\n", loggedIn.connId));
    EXPECT_NE(std::string::npos, console.Take().find("no device work!"));
    probe.hbManager().store(links.manager());
    EXPECT_EQ(Lines{"<foo NG Unsupported."}, Exchange("", loggedIn)) << "only the first foo was answered";
}

TEST_F(TextProtocolTest, TheVersionReportAfterALoginAndAgainWithoutCode) {
    const std::string code = FieldBookLinks::Code();
    FieldBookLinks::Client second = links.Connect(4);
    // One client may be logged in at a time: the second is refused while
    // the first is.
    EXPECT_EQ(Lines{"<version-" + code + " NG Auth Failed"}, Exchange("version " + code + "\r\n", second));

    const Lines answer = Exchange("VERSION\r\n", loggedIn);
    ASSERT_EQ(3U, answer.size());
    const std::string sw = CKorvanUtil::GetSwVersion().substr(0, 31);
    EXPECT_EQ("#version,zenta,KVN01234,87," + sw + "-0,V1.0,2.0,519-00A1175,0,MX77,0.13,64.25,0.0",
              answer[0].substr(0, answer[0].find('*')));
    EXPECT_EQ("<VERSION OK", answer[1]);
    EXPECT_EQ("#devcap,0*46458d76", answer[2]);
}

class LoginPromptTest : public commands_test::CommandTest {
protected:
    LoginPromptTest() : CommandTest(std::make_unique<controller_test::FakeFactory>(), {DEVT_AUDIO}) {}

    size_t ConnectedPrompts() {
        const auto posted = probe.queuedMessageCommands(DEVT_AUDIO);
        return static_cast<size_t>(
            std::ranges::count(posted, std::to_string(CMD_AUDIO) + "/" + std::to_string(AUDIO_PROMPT_BTCONN)));
    }
};

// A network connection may be anyone's: the field book's is announced when
// it logs in, once, whatever it sends before or after.
TEST_F(LoginPromptTest, AFieldBooksLoginIsAnnouncedOnce) {
    const std::string code = FieldBookLinks::Code();
    Send("version " + code + "\r\n", loggedIn);
    EXPECT_EQ(0U, ConnectedPrompts()) << "logged in before";
    loggedIn.peer->Close();
    ASSERT_TRUE(testkit::WaitUntil([&] { return !links.manager()->IsClientExist(loggedIn.connId); }));
    Send("zzz\r\n", stranger);
    Send("version 12345\r\n", stranger);
    EXPECT_EQ(0U, ConnectedPrompts());
    Send("version " + code + "\r\n", stranger);
    EXPECT_EQ(1U, ConnectedPrompts());
    Send("version " + code + "\r\n", stranger);
    EXPECT_EQ(1U, ConnectedPrompts());
}

// The lines of a connection that has closed run as it (its login stands
// for them), but act on no other connection: each guard of the table stands
// between such lines, which anyone may have sent, and the field book logged
// in now or the cable's next session. The closed connection here is a
// field book back from the logged-in one's address, which a login of its
// own would let replace the old session while it is open. Its login stays
// after its close for the line behind it that needs it, "logcast on bt",
// which acknowledges to every logged-in client.
class ClosedConnectionTest : public LoginPromptTest {
protected:
    enum class Link { kWifi, kCable };
    static constexpr int kSerialFieldBook = 3;  // the serial port's use
    static constexpr int64_t kLinkLost = 1700000000;
    struct Guard {
        const char* name;
        Link link;
        std::vector<std::string> lines;
        // The cable's next session logs in before the closed one's lines run.
        bool nextSessionLoggedIn = false;
        std::function<void()> check;
    };

    // The lines of a connection, queued for the command thread one by one;
    // the connection ends; then they run, as the command thread runs them.
    void SendCloseAndRun(const Guard& guard) {
        const auto send = [&](int source, const std::function<void(const std::string&)>& write) {
            for (size_t i = 0; i < guard.lines.size(); ++i) {
                write("\r\n" + guard.lines[i] + "\r\n");
                ASSERT_TRUE(testkit::WaitUntil([&] {
                    return static_cast<size_t>(std::ranges::count_if(probe.cmdQueueItems(), [&](const auto& msg) {
                               return msg->MsgSrc() == source;
                           })) == i + 1;
                }));
            }
        };
        if (guard.link == Link::kWifi) {
            const FieldBookLinks::Client closing = links.Connect(2);
            ASSERT_NO_FATAL_FAILURE(send(closing.connId, [&](const std::string& line) { closing.peer->Send(line); }));
            closing.peer->Close();
            ASSERT_TRUE(testkit::WaitUntil([&] { return !links.manager()->IsClientExist(closing.connId); }));
        } else {
            // The cable logs in only while no other client is logged in.
            links.manager()->FindClient(loggedIn.connId)->SetAuth(false);
            const uint64_t session = links.manager()->FindClient(CONNID_HB_SERIAL)->Origin();
            ASSERT_NO_FATAL_FAILURE(send(CONNID_HB_SERIAL, [&](const std::string& line) { cable.Write(line); }));
            links.manager()->FindClient(CONNID_HB_SERIAL)->Close();  // its session ends
            links.manager()->Open();                                 // the next one's port
            ASSERT_NE(session, links.manager()->FindClient(CONNID_HB_SERIAL)->Origin());
            ASSERT_TRUE(links.manager()->IsConnected(CONNID_HB_SERIAL));
            if (guard.nextSessionLoggedIn) {
                ASSERT_TRUE(links.manager()->CheckAuth(CONNID_HB_SERIAL, "1", 1));
            }
        }
        while (const auto msg = probe.takeCommand()) {
            probe.cmdHandler(msg);
        }
    }

    // Whether a broadcast of the receiver reaches the cable.
    bool CableForwarded() {
        cable.Read(4096, 100ms);  // what came before
        links.manager()->WriteClient("$all\r\n", 6, HB_CONNID_ALL, 0);
        return cable.Read(6, 500ms) == "$all\r\n";
    }

    testkit::PtyPair cable;
};

TEST_F(ClosedConnectionTest, ItsLinesActOnNoOtherConnection) {
    const std::string code = FieldBookLinks::Code();
    probe.serialMode() = kSerialFieldBook;
    links.manager()->CreateSerialClient(cable.slavePath(), 115200);
    ASSERT_TRUE(links.manager()->IsConnected(CONNID_HB_SERIAL));
    const Guard guards[] = {
        {"its login replaces no session and logs no one out (CheckAuth)",
         Link::kWifi,
         {"version " + code, "logcast on bt"},
         false,
         [this] {
             EXPECT_EQ(1, probe.rtkdataReport().load()) << "the line behind its login ran";
             EXPECT_TRUE(links.manager()->IsConnected(loggedIn.connId));
             EXPECT_TRUE(links.manager()->IsAuthed(loggedIn.connId));
         }},
        {"its login sounds no prompt and clears no Wi-Fi loss (procVersionReq)",
         Link::kWifi,
         {"version " + code, "logcast on bt"},
         false,
         [this] {
             EXPECT_EQ(1, probe.rtkdataReport().load()) << "the line behind its login ran";
             EXPECT_EQ(0U, ConnectedPrompts());
             EXPECT_EQ(kLinkLost, probe.linkLostTime().load());
         }},
        {"its answers to the logged-in clients go nowhere (WriteClient)",
         Link::kWifi,
         {"version " + code, "logcast on bt"},
         false,
         [this] {
             EXPECT_EQ(1, probe.rtkdataReport().load()) << "the line behind its login ran";
             EXPECT_EQ(Lines{}, Waiting(loggedIn));
         }},
        {"a cable session's login leaves the next session out (CheckAuth)",
         Link::kCable,
         {"version 1", "logcast on bt"},
         false,
         [this] {
             EXPECT_EQ(1, probe.rtkdataReport().load()) << "the line behind its login ran";
             EXPECT_FALSE(links.manager()->IsAuthed(CONNID_HB_SERIAL));
             EXPECT_FALSE(CableForwarded());
         }},
        {"a cable session's serialswitch on leaves the next session out (SetSerialTransform)",
         Link::kCable,
         {"serialswitch on"},
         false,
         [this] { EXPECT_FALSE(CableForwarded()); }},
        {"a cable session's serialswitch off leaves the next session logged in (SetSerialTransform)",
         Link::kCable,
         {"serialswitch off"},
         true,
         [this] {
             EXPECT_TRUE(links.manager()->IsAuthed(CONNID_HB_SERIAL));
             EXPECT_TRUE(CableForwarded());
         }},
    };
    for (const Guard& guard : guards) {
        SCOPED_TRACE(guard.name);
        probe.linkLostTime() = kLinkLost;
        probe.rtkdataReport() = 0;
        ASSERT_NO_FATAL_FAILURE(SendCloseAndRun(guard));
        guard.check();
    }
}

TEST_F(TextProtocolTest, TheVersionReportCarriesTheBoardsBuildTwice) {
    probe.gnss().store(
        std::make_shared<controller_test::RecordingGnss>(std::make_shared<controller_test::Journal>(), 21212));
    const Lines answer = Exchange("version\r\n", loggedIn);
    ASSERT_FALSE(answer.empty());
    const std::string sw = CKorvanUtil::GetSwVersion().substr(0, 31);
    EXPECT_EQ(0U, answer[0].rfind("#version,zenta,KVN01234,87," + sw + "-21212,V1.0,2.21212,", 0)) << answer[0];
}

TEST_F(TextProtocolTest, AWrongCodeStillSwitchesTheDataFormat) {
    EXPECT_EQ(0, probe.hbProtocol2());
    EXPECT_EQ(Lines{"<version-99 NG Auth Failed"}, Exchange("version 99 2\r\n", stranger));
    EXPECT_EQ(1, probe.hbProtocol2());
}

TEST_F(TextProtocolTest, ReportsAreFramedAndClampedTo1012Characters) {
    // A report of n characters reaches the client as its first 1012 at most,
    // with the CRC-32 of what was sent after the '#'.
    for (const size_t n : {1011U, 1012U, 1013U}) {
        std::stringstream report;
        report << '#' << std::string(n - 1, 'r');
        EXPECT_EQ(0, probe.sendToHb(report, loggedIn.connId));
        const auto item = loggedIn.peer->Next();
        ASSERT_TRUE(item) << n;
        EXPECT_EQ(FieldBookItem::Kind::kReport, item->kind) << n;
        EXPECT_TRUE(item->checked) << n;
        EXPECT_EQ(std::min<size_t>(n, 1012) + 11, item->bytes.size()) << n;
    }
    // The file listing has no limit.
    std::stringstream listing;
    listing << "#filelist," << std::string(3000, 'f');
    EXPECT_EQ(0, probe.procTextResponse(listing, loggedIn.connId));
    const auto item = loggedIn.peer->Next();
    ASSERT_TRUE(item);
    EXPECT_TRUE(item->checked);
    EXPECT_EQ(3010U + 11, item->bytes.size());
}

TEST_F(TextProtocolTest, TheStatusMessageGoesToEveryLoggedInClient) {
    EXPECT_EQ(0, probe.procStatusMsg(1, HB_CONNID_AUTHED));
    EXPECT_EQ("#statusmsg,1*f5d991c1\r\n", loggedIn.peer->ReadBytes(23));
    EXPECT_TRUE(stranger.peer->ReadUntilQuiet(100ms).empty());
}

TEST_F(TextProtocolTest, NoAnswerIsWrittenWhileNoClientIsConnected) {
    links.manager()->Close();
    testkit::OutputCapture console(STDOUT_FILENO);
    probe.procTextCmd("foo\r\n", loggedIn.connId);
    std::stringstream report;
    report << "#devcap,0";
    EXPECT_EQ(-1, probe.sendToHb(report, loggedIn.connId));
    EXPECT_NE(std::string::npos, console.Take().find("[ACK]: fail, btdev not work"));
}

TEST_F(TextProtocolTest, TheLogShowsNoSecret) {
    const std::string code = FieldBookLinks::Code();
    const char* const secrets[] = {"Zr0verUser", "cGFzc3dvcmQ=", "wifiSecret", "cellSecret",
                                   "9876543",    "CastUser",     "castSecret", "listSecret"};
    testkit::OutputCapture console(STDOUT_FILENO);
    Exchange("version " + code + "\r\n", loggedIn);
    Exchange("versionexe 9876543\r\n", loggedIn);
    Exchange("mode rover cors 10.1.2.3 2101 M1 Zr0verUser cGFzc3dvcmQ= vrson\r\n", loggedIn);
    Exchange("wificfg sta HomeNet wifiSecret dhcp\r\nmodemcfg cmnet on user cellSecret\r\n", loggedIn);
    Exchange("debugcmd config CELL_PWD=cellSecret\r\n", loggedIn);
    Exchange("datacast ntripcast on 2101 MNT CastUser castSecret\r\n", loggedIn);
    Exchange("datacast on ntripcast:2101:MNT:caster:listSecret\r\n", loggedIn);
    const std::string log = console.Take();
    EXPECT_NE(std::string::npos, log.find("[TextCmd]-" + std::to_string(loggedIn.connId) + ": version ******"));
    EXPECT_NE(std::string::npos, log.find("[ACK]: <version-****** OK"));
    EXPECT_NE(std::string::npos, log.find("[ACK]: <versionexe-****** NG Auth Failed"));
    EXPECT_NE(std::string::npos, log.find("CELL_PWD=******"));
    EXPECT_EQ(std::string::npos, log.find(code)) << log;
    for (const char* secret : secrets) {
        EXPECT_EQ(std::string::npos, log.find(secret)) << secret;
    }
}

}  // namespace
