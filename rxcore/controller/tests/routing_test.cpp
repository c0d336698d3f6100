// The controller as router: which destinations have workers, the three ways
// in, data handed on at once, and the getters.

#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "controller/korvan_rtk.h"
#include "controller_test/controller_probe.h"
#include "controller_test/fake_devices.h"
#include "controller_test/fieldbook_links.h"
#include "controller_test/mode_fakes.h"
#include "fieldbook/hb_types.h"
#include "gnss/gnss_imp.h"
#include "iobase/uart.h"
#include "testkit/heap_in_use.h"
#include "testkit/output_capture.h"
#include "testkit/pty_pair.h"
#include "testkit/rtcm3_msm_frame.h"
#include "testkit/sandbox_root.h"
#include "testkit/temp_dir.h"
#include "testkit/wait_until.h"

using controller_test::FakeFactory;
using controller_test::FakeImuCmdSender;
using controller_test::Journal;

namespace {

class RoutingTest : public ::testing::Test {
protected:
    RoutingTest() { probe.InitThreadNameMap(); }

    std::shared_ptr<Journal> journal = std::make_shared<Journal>();
    CKorvanRTK controller{std::make_unique<FakeFactory>()};
    ControllerProbe probe{controller};
};

std::shared_ptr<CDataMsg> Data(int type, const char* bytes) {
    return std::make_shared<CDataMsg>(bytes, static_cast<int>(std::strlen(bytes)), type, 0, 0);
}
std::shared_ptr<CDataMsg> Data(int type, const std::string& bytes) {
    return std::make_shared<CDataMsg>(bytes.data(), static_cast<int>(bytes.size()), type, 0, 0);
}

TEST_F(RoutingTest, MessagesReachOnlyDestinationsWithAWorker) {
    struct Case {
        int destination;
        bool queued;
    };
    const Case cases[] = {
        {DEVT_COMM, true},   {DEVT_GNSS, true},    {DEVT_RADIO, true}, {DEVT_MODEM, false}, {DEVT_IMU, true},
        {DEVT_TILT, true},   {DEVT_EBUB, true},    {DEVT_DISP, false}, {DEVT_BTN, false},   {DEVT_WEB, false},
        {DEVT_NET, true},    {DEVT_EXUART, false}, {DEVT_BLUE, true},  {DEVT_WIFI, true},   {DEVT_AUDIO, false},
        {DEVT_CAMERA, true}, {DEVT_DISK, true},
    };
    // A command: the field-book worker takes other messages only from a
    // logged-in field book.
    for (const Case& c : cases) {
        EXPECT_EQ(0, controller.SendMsg(std::make_shared<CCmdMsg>(CMD_SYS, 0, nullptr, 0, c.destination, 0)))
            << c.destination;
        EXPECT_EQ(c.queued ? 1U : 0U, probe.msgQueueSize(c.destination)) << "destination " << c.destination;
    }
    for (const int outside : {17, -1, 1000}) {
        EXPECT_EQ(0, controller.SendMsg(std::make_shared<CMsg>(outside, 0))) << outside;
    }
    EXPECT_EQ(0, controller.SendMsg(nullptr));
    EXPECT_EQ(kDevTypeCount, static_cast<int>(probe.threadNameMap().size())) << "look-ups never insert";
}

TEST_F(RoutingTest, TheThreadNameMapNamesEveryDeviceType) {
    const char* const names[] = {"Comm", "Gnss", "Radio",  "Modem", "Imu",  "Tilt",  "EBub",   "Disp", "Btn",
                                 "Web",  "Net",  "ExUart", "Blue",  "WiFi", "Audio", "Camera", "Disk"};
    const auto& map = probe.threadNameMap();
    ASSERT_EQ(17U, map.size());
    for (int devt = 0; devt < kDevTypeCount; ++devt) {
        EXPECT_EQ(names[devt], map.at(devt).name);
    }
}

TEST_F(RoutingTest, CommandsQueueForTheCommandThreadAndNullOnesAreRefused) {
    EXPECT_EQ(-1, controller.SendCmdNB(std::shared_ptr<CCmdMsg>()));
    EXPECT_EQ(-1, controller.SendCmdNB(static_cast<Cmd_t*>(nullptr)));
    EXPECT_EQ(0U, probe.cmdQueueSize());

    char payload[] = "abc";
    Cmd_t record{CMD_SYS, SYS_CMD_INIT_GNSS, 0, 3, payload};
    EXPECT_EQ(0, controller.SendCmdNB(&record));
    EXPECT_EQ(0, controller.SendCmdNB(std::make_shared<CCmdMsg>(CMD_SYS, SYS_CMD_BASE_MODE, nullptr, 0, 0, 0)));
    EXPECT_EQ(2U, probe.cmdQueueSize());
}

TEST_F(RoutingTest, AnUnknownCommandIdRunsNothingAndSaysMinusOne) {
    Cmd_t record{99, 1, 0, 0, nullptr};
    EXPECT_EQ(-1, controller.SendCmd(&record));
    EXPECT_EQ(-1, record.result);
    EXPECT_EQ(-1, controller.SendCmd(nullptr));
}

TEST_F(RoutingTest, ARawBoardWriteSucceedsWithoutABoard) {
    char line[] = "LOG BESTPOSA ONTIME 1\r\n";
    for (const int sub : {1, 2}) {
        Cmd_t record{CMD_GNSS_WRITE, sub, -5, static_cast<int>(sizeof line - 1), line};
        EXPECT_EQ(0, controller.SendCmd(&record));
        EXPECT_EQ(0, record.result);
    }
}

TEST_F(RoutingTest, ARawBoardWriteReachesTheBoardsLineUnchangedOnlyWithSubIdOne) {
    testkit::PtyPair boardLine;
    controller_test::RecordingBoard board(journal);
    auto port = std::make_unique<CUart>(boardLine.slavePath());
    port->Open();
    board.board()->SetDataIo(port.release());
    probe.gnss().store(board.board());
    char line[] = "LOG BESTPOSA\r\n";
    const int size = static_cast<int>(sizeof line - 1);
    struct Case {
        int sub;
        char* payload;
        int size;
    };
    const Case nothingWritten[] = {{2, line, size}, {1, line, 0}, {1, nullptr, size}};
    for (const Case& c : nothingWritten) {
        Cmd_t record{CMD_GNSS_WRITE, c.sub, 0, c.size, c.payload};
        EXPECT_EQ(0, controller.SendCmd(&record));
        EXPECT_EQ(0, record.result);
    }
    Cmd_t record{CMD_GNSS_WRITE, 1, 0, size, line};
    EXPECT_EQ(0, controller.SendCmd(&record));
    EXPECT_EQ(0, record.result);
    EXPECT_EQ("LOG BESTPOSA\r\n", boardLine.Read(sizeof line, std::chrono::milliseconds(500)))
        << "the sub id 1 line alone, byte for byte";
    probe.gnss().store(nullptr);
}

TEST_F(RoutingTest, VersionAnswersGoToTheImuSenderAtOnce) {
    const auto sender = std::make_shared<FakeImuCmdSender>(journal);
    probe.imuCmdSender().store(sender);
    EXPECT_EQ(0, controller.SendData(Data(DATA_TYPE_MCU_VERSION, "v123")));
    EXPECT_EQ(std::vector<std::string>{"v123"}, sender->Versions());
    EXPECT_EQ(std::this_thread::get_id(), sender->Threads().at(0));
    EXPECT_EQ(0U, probe.dataQueueSize());
}

TEST_F(RoutingTest, BoardAnswersOverTheImuLinkGoToTheBoardAtOnce) {
    const testkit::TempDir dumps;
    probe.gnss().store(std::make_shared<CGnssImp>(dumps.path().string()));
    EXPECT_EQ(0, controller.SendData(Data(DATA_TYPE_MCU_GNSS_RSP, "<OK\r\n")));
    EXPECT_EQ(0U, probe.dataQueueSize());
}

TEST_F(RoutingTest, DataWaitsForTheDataThreadWhenNoReceiverTakesItAtOnce) {
    EXPECT_EQ(0, controller.SendData(Data(DATA_TYPE_MCU_VERSION, "v123")));
    EXPECT_EQ(0, controller.SendData(Data(DATA_TYPE_MCU_GNSS_RSP, "OK")));
    EXPECT_EQ(0, controller.SendData(Data(DATA_TYPE_RTCM3, "\xd3")));
    EXPECT_EQ(0, controller.SendData(nullptr));
    EXPECT_EQ(3U, probe.dataQueueSize());
}

TEST_F(RoutingTest, WithoutTiltNoDataThreadTakesDataSoItIsDropped) {
    probe.hasTilt() = 0;
    testkit::OutputCapture console(STDOUT_FILENO);
    for (int i = 0; i < 2500; ++i) {
        controller.SendData(Data(DATA_TYPE_RTCM3, "\xd3"));
    }
    const std::string output = console.Take();
    EXPECT_EQ(0U, probe.dataQueueSize());
    // One line for the first and then for every thousandth dropped.
    for (const char* count :
         {" 1 data messages dropped", " 1001 data messages dropped", " 2001 data messages dropped"}) {
        EXPECT_NE(std::string::npos, output.find(count)) << count;
    }
    EXPECT_EQ(std::string::npos, output.find(" 2 data messages dropped"));
    // A version answer still reaches an IMU sender at once.
    const auto sender = std::make_shared<FakeImuCmdSender>(journal);
    probe.imuCmdSender().store(sender);
    controller.SendData(Data(DATA_TYPE_MCU_VERSION, "v7"));
    EXPECT_EQ(1U, sender->Versions().size());
}

TEST_F(RoutingTest, TheCameraTriggerGoesToTheImuSenderWhenThereIsOne) {
    EXPECT_EQ(0, controller.SetCameraTrigger(1, 10));
    probe.imuCmdSender().store(std::make_shared<FakeImuCmdSender>(journal));
    EXPECT_EQ(110, controller.SetCameraTrigger(1, 10));
}

TEST(ControllerGetters, TheNetworkNameIsTheModelWordAndTheSerialNumber) {
    testkit::SysRoot root;
    testkit::SandboxIdentity unit;
    unit.serial = "A1";
    testkit::WriteDeviceInfo(unit);

    CKorvanRTK controller(std::make_unique<FakeFactory>());
    ControllerProbe probe(controller);
    EXPECT_EQ("", controller.GetSSID()) << "no device information store";
    probe.deviceInfo().store(std::make_shared<CDeviceInfoStore>());
    EXPECT_EQ("MX77GNSS-A1", controller.GetSSID());
}

TEST(ControllerGetters, TheBatteryIsReadFromItsSystemFile) {
    testkit::SysRoot root;
    EXPECT_LE(CKorvanRTK::GetBatPercent(), 0) << "no gauge: no reading";
    const auto file = root.at("/sys/bus/i2c/devices/0-000b/batt_capacity");
    std::filesystem::create_directories(file.parent_path());
    testkit::WriteFile(file, ":87\n");
    EXPECT_EQ(87, CKorvanRTK::GetBatPercent());
}

TEST(ControllerGetters, TheFieldBookGetsItsOwnNmeaPeriodsAtFirst) {
    CKorvanRTK controller(std::make_unique<FakeFactory>());
    ControllerProbe probe(controller);
    const nmeacfg_tag periods = probe.hbNmeaCfg();
    EXPECT_EQ((std::vector<double>{1, 5, 5, 3, 1, 1, 1, 1}),
              (std::vector<double>{periods.gga, periods.gsa, periods.gsv, periods.gst, periods.gll, periods.rmc,
                                   periods.vtg, periods.zda}));
    EXPECT_EQ(1, probe.posInfo().fresh);
    EXPECT_FALSE(controller.IsTimeValid()) << "no time manager";
}

// Command lines take one road from every link: posted as a message (the
// cable's stream parser does), a line goes into the command queue, never
// into the field-book worker's queue, which is emptied of its data when it
// overflows. Other commands go to the worker.
// What a peer's connections post besides command lines is bounded by the
// connections and links it tells of: the end of a client of the receiver's
// own servers and a field-book connection that never logged in post nothing
// (no handler follows them), and a link keeps one event waiting, its newest.
// What a handler follows still waits: the cable's events, the close of a
// logged-in field book.
TEST_F(RoutingTest, ConnectionEventsAreBoundedByTheConnectionsTheyTellOf) {
    for (int i = 0; i < 10000; ++i) {
        const int client = 1 + i % 1000;
        for (const int server : {CONNID_TCP_CAST, CONNID_NTRIP_CAST, CONNID_CMD_PORT}) {
            controller.SendMsg(
                std::make_shared<CCmdMsg>(CMD_NET, NET_CMD_DISCONNECTED, nullptr, 0, DEVT_NET, server + client));
        }
        const HbConnEvent_t arrival{CONNID_HB_WIFI, CONNID_HB_WIFI + client, 0};
        const HbConnEvent_t end{khb::HB_SERVER_WIFI, CONNID_HB_WIFI + client, khb::HB_CLOSE_NO_LOGIN};
        for (const auto& [sub, event] : {std::pair{BT_CMD_CONNECTED, arrival}, std::pair{BT_CMD_DISCONNECTED, end}}) {
            controller.SendMsg(std::make_shared<CCmdMsg>(CMD_BT, sub, reinterpret_cast<const char*>(&event),
                                                         static_cast<int>(sizeof event), DEVT_BLUE, event.connId));
        }
        controller.SendCmdNB(std::make_shared<CCmdMsg>(CMD_NET, i % 2 == 0 ? NET_CMD_CONNECTED : NET_CMD_DISCONNECTED,
                                                       nullptr, 0, DEVT_NET, CONNID_NTRIP_CLIENT));
    }
    EXPECT_EQ(0U, probe.msgQueueSize(DEVT_NET));
    EXPECT_EQ(0U, probe.msgQueueSize(DEVT_BLUE));
    EXPECT_EQ((std::vector<std::pair<int, int>>{{CMD_NET, NET_CMD_DISCONNECTED}}), probe.queuedCommands())
        << "the rover link's newest event";

    const HbConnEvent_t loss{khb::HB_SERVER_WIFI, CONNID_HB_WIFI + 1, khb::HB_CLOSE_READ_FAIL};
    controller.SendMsg(std::make_shared<CCmdMsg>(CMD_BT, BT_CMD_DISCONNECTED, reinterpret_cast<const char*>(&loss),
                                                 static_cast<int>(sizeof loss), DEVT_BLUE, loss.connId));
    controller.SendMsg(std::make_shared<CCmdMsg>(CMD_BT, BT_CMD_CONNECTED, nullptr, 0, DEVT_BLUE, CONNID_HB_SERIAL));
    EXPECT_EQ((std::vector<std::string>{"3/4", "3/2"}), probe.queuedMessageCommands(DEVT_BLUE));
}

TEST_F(RoutingTest, ACommandLinePostedAsAMessageGoesToTheCommandQueueWithItsSource) {
    controller.SendMsg(std::make_shared<CCmdMsg>(CMD_TEXT, 0, "devinfo\r\n", 9, DEVT_BLUE, CONNID_HB_SERIAL));
    ASSERT_EQ(1U, probe.cmdQueueSize());
    EXPECT_EQ(CONNID_HB_SERIAL, probe.cmdQueueItems().front()->MsgSrc());
    controller.SendMsg(std::make_shared<CCmdMsg>(CMD_BT, BT_CMD_CONNECTED, nullptr, 0, DEVT_BLUE, CONNID_HB_SERIAL));
    EXPECT_EQ(1U, probe.cmdQueueSize());
    EXPECT_EQ(1U, probe.msgQueueSize(DEVT_BLUE)) << "the connection event";
}

TEST_F(RoutingTest, WhatAFieldBookSendsBeforeItLogsInNeverReachesTheBoard) {
    controller_test::FieldBookLinks links(controller);
    links.AttachTo(probe);
    const auto client = links.Connect(2);
    testkit::PtyPair boardLine;
    controller_test::RecordingBoard board(journal);
    auto port = std::make_unique<CUart>(boardLine.slavePath());
    port->Open();
    board.board()->SetDataIo(port.release());
    probe.gnss().store(board.board());
    probe.workMode() = WORK_MODE_ROVER;
    probe.gnssBoard() = 0;
    const std::string frame("\xd3\x00\x03\x43\x20\x00\x5a\x0b\x3c", 9);
    const auto rtcm = [&] {
        auto msg = Data(DATA_TYPE_RTCM3, frame);
        msg->SetDst(DEVT_BLUE);
        msg->SetSrc(client.connId);
        msg->SetOrigin(client.origin);
        return msg;
    };
    const auto queuedData = [&] {
        std::vector<std::shared_ptr<CMsg>> data;
        std::ranges::copy_if(probe.msgQueueItems(DEVT_BLUE), std::back_inserter(data),
                             [](const auto& msg) { return msg->MsgType() == MSG_TYPE_DATA; });
        return data;
    };
    testkit::OutputCapture console(STDOUT_FILENO);
    controller.SendMsg(rtcm());
    controller.SendMsg(rtcm());
    const std::string log = console.Take();
    const std::string refusal = "Field book " + std::to_string(client.connId) + " has not logged in";
    EXPECT_EQ(1U, testkit::CountOf(log, refusal)) << log;
    EXPECT_TRUE(queuedData().empty()) << "dropped before the worker's queue, where a flood would crowd out the rest";
    EXPECT_EQ("", boardLine.Read(1, std::chrono::milliseconds(200))) << "nothing reached the board";

    ASSERT_TRUE(links.Login(client.connId));
    controller.SendMsg(rtcm());
    const auto queued = queuedData();
    ASSERT_EQ(1U, queued.size());
    probe.msgHandler(queued.front());
    EXPECT_EQ(frame, boardLine.Read(frame.size() + 1, std::chrono::milliseconds(500))) << "byte for byte, once";
    probe.gnss().store(nullptr);
}

// A command line as a connection's channel hands it on.
std::shared_ptr<CCmdMsg> CommandLine(int cmdId, int source, uint64_t origin, const std::string& text) {
    const std::string line = text + "\r\n";
    auto msg = std::make_shared<CCmdMsg>(cmdId, 0, line.data(), static_cast<int>(line.size()), DEVT_BLUE, source);
    msg->SetOrigin(origin);
    return msg;
}

std::string TextOf(const std::shared_ptr<CCmdMsg>& msg) {
    const Cmd_t* cmd = msg->GetCmd();
    return cmd->payload != nullptr ? std::string(cmd->payload, static_cast<size_t>(cmd->size)) : std::string();
}

bool Queued(ControllerProbe& probe, int source, const std::string& text) {
    return std::ranges::any_of(probe.cmdQueueItems(), [&](const auto& msg) {
        return msg->MsgSrc() == source && TextOf(msg) == text + "\r\n";
    });
}

// Runs every queued command as "CmdProc" does; the lines of each source
// taken, in order.
std::map<int, std::vector<std::string>> RunCommands(ControllerProbe& probe) {
    std::map<int, std::vector<std::string>> taken;
    while (const auto msg = probe.takeCommand()) {
        taken[msg->MsgSrc()].push_back(TextOf(msg));
        probe.cmdHandler(msg);
    }
    return taken;
}

// The acknowledgement lines a field book got until it was quiet.
std::vector<std::string> AcksOf(testkit::FieldBookClient& peer) {
    std::vector<std::string> acks;
    for (const testkit::FieldBookItem& item : peer.ReadUntilQuiet(std::chrono::milliseconds(200))) {
        if (item.kind == testkit::FieldBookItem::Kind::kAck) {
            acks.push_back(item.Line());
        }
    }
    return acks;
}

// The field book writes the bytes and closes in order once the receiver has
// read them (`held` of its lines are held then); the receiver removes it.
void WriteAndClose(ControllerProbe& probe, controller_test::FieldBookLinks& links,
                   const controller_test::FieldBookLinks::Client& book, const std::string& bytes, size_t held) {
    ASSERT_TRUE(book.peer->Send(bytes));
    ASSERT_TRUE(testkit::WaitUntil([&] { return probe.heldCommandLines(book.connId, book.origin) == held; }));
    book.peer->Close();
    ASSERT_TRUE(testkit::WaitUntil([&] { return !links.manager()->IsClientExist(book.connId); }));
}

// No connection crowds out another's commands, and no line of one is lost:
// a connection's command lines wait for the command thread only within its
// share (a few for a connection that has not logged in, more for the
// logged-in field book); the lines beyond are held in order while the
// connection is read on; as the command thread takes lines the held ones
// follow. The receiver's own commands are never held back.
TEST_F(RoutingTest, AConnectionsCommandLinesWaitWithinItsShareAndTheRestFollowInOrder) {
    controller_test::FieldBookLinks links(controller);
    links.AttachTo(probe);
    const auto book = links.Connect(2);
    const auto stranger = links.Connect(3);
    testkit::PtyPair cable;
    links.manager()->CreateSerialClient(cable.slavePath(), 115200);
    const uint64_t cableOrigin = links.manager()->FindClient(CONNID_HB_SERIAL)->Origin();
    ASSERT_TRUE(links.Login(book.connId));
    struct Case {
        int source;
        uint64_t origin;
        int cmdId;
        size_t waiting;
    };
    const Case cases[] = {
        {stranger.connId, stranger.origin, CMD_TEXT, 4},
        {CONNID_HB_SERIAL, cableOrigin, CMD_TEXT, 4},
        {book.connId, book.origin, CMD_TEXT, 32},
        {0, 0, CMD_SYS, 60},
    };
    constexpr int kLines = 60;
    testkit::OutputCapture console(STDOUT_FILENO);
    for (const Case& c : cases) {
        for (int i = 0; i < kLines; ++i) {
            EXPECT_EQ(0, controller.SendCmdNB(CommandLine(c.cmdId, c.source, c.origin, "zzz " + std::to_string(i))));
        }
    }
    const auto items = probe.cmdQueueItems();
    for (const Case& c : cases) {
        EXPECT_EQ(c.waiting, static_cast<size_t>(std::ranges::count_if(
                                 items, [&](const auto& msg) { return msg->MsgSrc() == c.source; })))
            << "source " << c.source;
        EXPECT_EQ(kLines - c.waiting, probe.heldCommandLines(c.source, c.origin)) << "source " << c.source;
    }

    // Held back, the stranger is read on: the line it sends now is held
    // behind the others.
    ASSERT_TRUE(stranger.peer->SendCommand("late"));
    ASSERT_TRUE(testkit::WaitUntil(
        [&] { return probe.heldCommandLines(stranger.connId, stranger.origin) == kLines - 4U + 1; }));

    // The command thread takes them all: each connection's lines in the
    // order sent, the stranger's late line last.
    std::map<int, std::vector<std::string>> taken;
    while (const auto msg = probe.takeCommand()) {
        taken[msg->MsgSrc()].push_back(TextOf(msg));
    }
    for (const Case& c : cases) {
        std::vector<std::string> expected;
        for (int i = 0; i < kLines; ++i) {
            expected.push_back("zzz " + std::to_string(i) + "\r\n");
        }
        if (c.source == stranger.connId) {
            expected.push_back("late\r\n");
        }
        EXPECT_EQ(expected, taken[c.source]) << "source " << c.source;
        EXPECT_EQ(0U, probe.heldCommandLines(c.source, c.origin));
    }
    EXPECT_EQ(std::string::npos, console.Take().find("dropped"));
}

// While its lines wait, a connection is read on and what it sends beside
// them goes on at once: the logged-in field book's corrections do not wait
// for its lines.
TEST_F(RoutingTest, AConnectionWhoseLinesAreHeldIsReadOnAndItsDataGoesOn) {
    controller_test::FieldBookLinks links(controller);
    links.AttachTo(probe);
    const auto book = links.Connect(2);
    ASSERT_TRUE(links.Login(book.connId));
    std::string lines;
    for (int i = 0; i < 40; ++i) {
        lines += "\r\nmask\r\n";
    }
    ASSERT_TRUE(book.peer->Send(lines));
    ASSERT_TRUE(testkit::WaitUntil([&] { return probe.heldCommandLines(book.connId, book.origin) == 8; }));
    ASSERT_TRUE(book.peer->Send(testkit::Rtcm3MsmFrame(1074, 100.0, 60)));
    EXPECT_TRUE(testkit::WaitUntil([&] {
        return std::ranges::any_of(probe.msgQueueItems(DEVT_BLUE),
                                   [](const auto& msg) { return msg->MsgType() == MSG_TYPE_DATA; });
    })) << "the frame is read and queued while the lines wait";
}

// What a connection may hold is bounded: past the bound it is not read,
// its sender waits, until the command thread has taken most of its lines.
TEST_F(RoutingTest, AConnectionThatHoldsTooMuchIsNotReadUntilItsLinesMoveOn) {
    controller_test::FieldBookLinks links(controller);
    links.AttachTo(probe);
    const auto stranger = links.Connect(3);
    constexpr size_t kLines = 400;
    std::string lines;
    for (size_t i = 0; i < kLines; ++i) {
        lines += "zzz " + std::string(1000, 'x') + "\r\n";
    }
    ASSERT_TRUE(stranger.peer->Send(lines + "late\r\n"));
    const auto held = [&] { return probe.heldCommandLines(stranger.connId, stranger.origin); };
    ASSERT_TRUE(testkit::WaitUntil([&] { return held() > 200; }));
    EXPECT_FALSE(testkit::WaitUntil([&] { return held() == kLines - 4 + 1; }, std::chrono::milliseconds(300)))
        << "past its bound the stranger is not read";
    EXPECT_TRUE(testkit::WaitUntil([&] {
        while (!Queued(probe, stranger.connId, "late") && probe.takeCommand()) {
        }
        return Queued(probe, stranger.connId, "late");
    })) << "read again as its lines move on";
}

// A connection closed for room leaves lines waiting and held, and a
// newcomer draws its id: the newcomer's lines are its own, queued within
// its own share, and it is answered its own lines only. The closed
// connection's lines are not run for it.
TEST_F(RoutingTest, ANewcomerThatDrawsTheIdOfAClosedConnectionFindsNothingOfIt) {
    int draws = 0;
    controller_test::FieldBookLinks links(controller, [&draws](int) { return draws++ < 2 ? 7 : draws; });
    links.AttachTo(probe);
    const auto first = links.Connect(3);
    std::string lines;
    for (int i = 0; i < 40; ++i) {
        lines += "\r\na " + std::to_string(i) + "\r\n";
    }
    ASSERT_NO_FATAL_FAILURE(WriteAndClose(probe, links, first, lines, 36));

    const auto newcomer = links.Connect(4);
    ASSERT_EQ(first.connId, newcomer.connId) << "the newcomer drew the same id";
    ASSERT_TRUE(newcomer.peer->SendCommand("b 1"));
    ASSERT_TRUE(testkit::WaitUntil([&] { return Queued(probe, newcomer.connId, "b 1"); }))
        << "queued within its own share, behind nothing of the closed connection";
    RunCommands(probe);
    EXPECT_EQ(std::vector<std::string>{"<b-1 NG Unauthenticated."}, AcksOf(*newcomer.peer));
    EXPECT_EQ(0U, probe.heldCommandLines(first.connId, first.origin)) << "the closed connection's lines went";
}

// The cable has no flow control: it is read on whatever it holds, and each
// line past its bound is held as its refusal and answered in turn, NG with
// its keyword and first field.
TEST_F(RoutingTest, TheCableIsReadOnAndItsLinesPastTheBoundAreAnsweredBusy) {
    controller_test::FieldBookLinks links(controller);
    links.AttachTo(probe);
    testkit::PtyPair cable;
    links.manager()->CreateSerialClient(cable.slavePath(), 115200);
    const uint64_t origin = links.manager()->FindClient(CONNID_HB_SERIAL)->Origin();
    const std::string filler(1000, 'x');
    // Past twice the cable's bound.
    constexpr int kLines = 2200;
    for (int i = 0; i < kLines; ++i) {
        controller.SendCmdNB(
            CommandLine(CMD_TEXT, CONNID_HB_SERIAL, origin, "zzz " + std::to_string(i) + " " + filler));
    }
    EXPECT_EQ(kLines - 4U, probe.heldCommandLines(CONNID_HB_SERIAL, origin)) << "every line is kept, or its refusal";
    std::vector<std::string> refused;
    while (const auto msg = probe.takeCommand()) {
        if (msg->SubId() != 0) {
            refused.push_back(TextOf(msg));
        }
    }
    ASSERT_FALSE(refused.empty());
    const size_t firstRefused = kLines - refused.size();
    EXPECT_GT(firstRefused, 1000U) << "far past an honest burst";
    EXPECT_EQ("zzz " + std::to_string(firstRefused), refused.front()) << "the keyword and the first field";
    EXPECT_EQ("zzz " + std::to_string(kLines - 1), refused.back());

    auto refusal = CommandLine(CMD_TEXT, CONNID_HB_SERIAL, origin, "zzz 7");
    refusal->GetCmd()->subId = CMD_TEXT_BUSY;
    probe.cmdHandler(refusal);
    EXPECT_EQ("<zzz-7 NG Busy.\r\n", cable.Read(17, std::chrono::seconds(5)));
}

// A connection that hangs up while its lines are held leaves them: there is
// no one to answer, long before they would have been served.
TEST_F(RoutingTest, AConnectionThatHangsUpWhileItsLinesAreHeldLeavesThem) {
    controller_test::FieldBookLinks links(controller);
    links.AttachTo(probe);
    const auto stranger = links.Connect(3);
    constexpr int kLines = 40;
    for (int i = 0; i < kLines; ++i) {
        controller.SendCmdNB(CommandLine(CMD_TEXT, stranger.connId, stranger.origin, "zzz " + std::to_string(i)));
    }
    ASSERT_EQ(kLines - 4U, probe.heldCommandLines(stranger.connId, stranger.origin));
    stranger.peer->Close();
    ASSERT_TRUE(testkit::WaitUntil([&] { return !links.manager()->IsClientExist(stranger.connId); }));

    auto taken = RunCommands(probe);
    EXPECT_EQ(0U, probe.heldCommandLines(stranger.connId, stranger.origin));
    EXPECT_GT(12U, taken[stranger.connId].size()) << "the held lines went with the connection";
}

// The lines of a field book that writes and closes at once, as an app
// does when the user leaves it, run as that connection though it has
// closed: with the login it had, or that its own first line gave it; their
// answers go nowhere. At its close, before the command thread takes
// anything, it leaves the lines that can have no effect, queued and held: a
// query (its answer would go nowhere), a line refused for want of a login
// (none with a right code stands before it), a login with nothing behind it
// that needs it.
TEST_F(RoutingTest, AClosedConnectionsLinesRunWithTheLoginItHadOrThatItsLinesGaveIt) {
    struct Case {
        const char* name;
        bool loggedInBefore;
        std::string login;  // its first line, if any
        std::string body;   // its next 40 lines
        size_t run;         // of its lines
        int effect;         // of its last line, "logcast on bt", served once logged in
    };
    const std::string code = controller_test::FieldBookLinks::Code();
    const Case cases[] = {
        {"logged in before it wrote", true, "", "logcast off bt", 41, 1},
        {"its first line logs it in", false, "version " + code, "logcast off bt", 42, 1},
        {"its queries leave", true, "", "mask", 1, 1},
        {"a keyword told by its third field stays", true, "", "start 1 meas", 41, 1},
        {"a keyword's word with another third field leaves", true, "", "start 1 mass", 1, 1},
        {"its queries leave, its login stays for the line behind them", false, "version " + code, "disk", 2, 1},
        {"its first line cannot log it in", false, "version 1", "logcast off bt", 0, 0},
        {"never logged in", false, "", "logcast off bt", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        controller_test::FieldBookLinks links(controller);
        links.AttachTo(probe);
        const auto book = links.Connect(2);
        if (c.loggedInBefore) {
            ASSERT_TRUE(links.Login(book.connId));
        }
        probe.rtkdataReport() = 0;
        std::vector<std::string> lines;
        if (!c.login.empty()) {
            lines.push_back(c.login);
        }
        lines.insert(lines.end(), 40, c.body);
        lines.emplace_back("logcast on bt");
        std::string burst;
        for (const std::string& line : lines) {
            burst += line + "\r\n";
        }
        const size_t share = c.loggedInBefore ? 32 : 4;
        ASSERT_NO_FATAL_FAILURE(WriteAndClose(probe, links, book, burst, lines.size() - share));
        if (c.run < lines.size()) {
            EXPECT_EQ(c.run, probe.cmdQueueItems().size() + probe.heldCommandLines(book.connId, book.origin))
                << "the rest gone at the close, before any take";
        }
        auto taken = RunCommands(probe);
        EXPECT_EQ(c.run, taken[book.connId].size());
        EXPECT_EQ(c.effect, probe.rtkdataReport().load());
        EXPECT_EQ(0U, probe.heldCommandLines(book.connId, book.origin));
    }
}

// While a closed connection's lines wait, no newcomer draws its id; they
// run as it, the newcomer's as the newcomer. Once they have run the id is
// free again.
TEST_F(RoutingTest, AClosedConnectionsIdIsNotDrawnAgainWhileItsLinesWait) {
    std::vector<int> draws{7, 7, 7};
    controller_test::FieldBookLinks links(controller, [&draws](int) {
        const int draw = draws.front();
        draws.erase(draws.begin());
        return draw;
    });
    links.AttachTo(probe);
    const auto first = links.Connect(2);
    ASSERT_TRUE(links.Login(first.connId));
    std::string lines;
    for (int i = 0; i < 40; ++i) {
        lines += "\r\nlogcast off bt\r\n";
    }
    ASSERT_NO_FATAL_FAILURE(WriteAndClose(probe, links, first, lines + "\r\nlogcast on bt\r\n", 9));

    const auto newcomer = links.Connect(3);
    EXPECT_NE(first.connId, newcomer.connId) << "the closed connection's lines still wait";
    ASSERT_TRUE(newcomer.peer->SendCommand("zzz new"));
    ASSERT_TRUE(testkit::WaitUntil([&] { return Queued(probe, newcomer.connId, "zzz new"); }));
    const auto taken = RunCommands(probe);
    EXPECT_EQ(41U, taken.at(first.connId).size());
    EXPECT_EQ(1, probe.rtkdataReport().load()) << "run as the logged-in connection that sent it";
    EXPECT_EQ(std::vector<std::string>{"<zzz-new NG Unauthenticated."}, AcksOf(*newcomer.peer));

    const auto third = links.Connect(4);
    EXPECT_EQ(first.connId, third.connId) << "drawn again once nothing of the closed connection is in use";
}

// While the command thread is held, outsiders connect from 58 addresses,
// each write their lines and close at once. A connection keeps at its close
// only the lines that can still act: an outsider without the code keeps
// nothing, or one line of a kind every other outsider's repeats, so it
// keeps no id, and an app that logs in, writes its page and closes in the
// middle of the churn has every line run. Logins with the code and a save
// behind them are the field book by the code: they are kept up to their
// pool's bound, a quarter of the ids, past which a closing connection's
// lines are dropped, named in a line of their own (the app's among the
// first, within the budget of those lines). Either way ids stay free: a
// newcomer is served after the churn.
TEST_F(RoutingTest, AChurnOfClosedConnectionsLeavesIdsFreeWhileTheCommandThreadIsHeld) {
    struct Case {
        const char* name;
        std::vector<std::string> lines;  // of the outsiders, in turn
        bool pageKept;                   // the app's page, written in the middle of the churn
        size_t mostKept;                 // connections whose lines ran after their close, the newcomer's too
    };
    const std::string login = "version " + controller_test::FieldBookLinks::Code() + "\r\n";
    std::string wrongLogin = "version 1\r\n";
    for (int i = 0; i < 20; ++i) {
        wrongLogin += "logcast off bt\r\n";
    }
    const Case cases[] = {
        {"outsiders without the code",
         {login, "lostwifi " + controller.GetSSID() + "\r\n", login + "disk\r\n", wrongLogin},
         true,
         3},
        {"the field book by the code", {login + "logcast off bt\r\n"}, false, 250 + 2},
    };
    constexpr int kOutsiders = 400;
    constexpr int kAppAfter = 260;  // past the 250 connections a pool keeps
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        controller_test::FieldBookLinks links(controller);
        links.AttachTo(probe);
        probe.rtkdataReport() = 0;
        controller_test::FieldBookLinks::Client app;
        testkit::OutputCapture console(STDOUT_FILENO);
        for (int i = 0; i < kOutsiders; ++i) {
            if (i == kAppAfter) {
                app = links.Connect(2);
                std::string page = login;
                for (int save = 0; save < 10; ++save) {
                    page += "logcast off bt\r\n";
                }
                ASSERT_TRUE(app.peer->Send(page + "logcast on bt\r\n"));
                app.peer->Close();
                ASSERT_TRUE(testkit::WaitUntil([&] { return !links.manager()->IsClientExist(app.connId); }));
            }
            // Each closes before the next comes: a connection whose login with
            // a right code waits keeps its slot while it is read.
            const auto outsider = links.Connect(3 + i % 58);
            ASSERT_TRUE(outsider.peer->Send(c.lines[static_cast<size_t>(i) % c.lines.size()]));
            outsider.peer->Close();
            ASSERT_TRUE(testkit::WaitUntil([&] { return !links.manager()->IsClientExist(outsider.connId); }));
        }
        const auto newcomer = links.Connect(250);
        ASSERT_TRUE(newcomer.peer->SendCommand("zzz new"));
        EXPECT_TRUE(testkit::WaitUntil([&] { return Queued(probe, newcomer.connId, "zzz new"); }))
            << "a newcomer is served after the churn";
        const std::string log = console.Take();
        const auto taken = RunCommands(probe);
        EXPECT_EQ(c.pageKept ? 12U : 0U, taken.contains(app.connId) ? taken.at(app.connId).size() : 0U);
        EXPECT_EQ(c.pageKept ? 1 : 0, probe.rtkdataReport().load()) << "the page's last line ran, logged in";
        const std::string named = "[TextCmd]-" + std::to_string(app.connId) +
                                  ": 127.0.0.2 closed leaving 12 lines, more than closed connections may keep";
        EXPECT_EQ(c.pageKept ? 0U : 1U, testkit::CountOf(log, named)) << "the page dropped, named";
        EXPECT_GE(c.mostKept, taken.size()) << "connections whose lines were kept after their close";
    }
}

// Anyone with the public code fills what closed connections with the code
// keep, and then has each connection it closes named as dropped: those
// lines pass a budget of their own, and a line tells how many it left out,
// so that every drop is either named or counted.
TEST_F(RoutingTest, TheLinesNamingDroppedConnectionsKeepToABudgetAndCountWhatTheyLeaveOut) {
    controller_test::FieldBookLinks links(controller);
    links.AttachTo(probe);
    const std::string page = "version " + controller_test::FieldBookLinks::Code() + "\r\nlogcast off bt\r\n";
    testkit::OutputCapture console(STDOUT_FILENO);
    const auto writeAndClose = [&](int i) {
        const auto book = links.Connect(2 + i % 58);
        ASSERT_TRUE(book.peer->Send(page));
        book.peer->Close();
        ASSERT_TRUE(testkit::WaitUntil([&] { return !links.manager()->IsClientExist(book.connId); }));
    };
    constexpr int kKept = 250;  // the connections the pool with the code keeps
    constexpr int kDropped = 120;
    for (int i = 0; i < kKept + kDropped; ++i) {
        ASSERT_NO_FATAL_FAILURE(writeAndClose(i));
    }
    // The count is told with the next line that passes, once a second at
    // most: one more drop a second after the last count.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    ASSERT_NO_FATAL_FAILURE(writeAndClose(kKept + kDropped));
    const std::string log = console.Take();
    const size_t named = testkit::CountOf(log, " closed leaving 2 lines, more than closed connections may keep");
    size_t leftOut = 0;
    const std::string counted = "Lines naming connections dropped for room: ";
    for (size_t at = log.find(counted); at != std::string::npos; at = log.find(counted, at + 1)) {
        leftOut += std::stoul(log.substr(at + counted.size()));
    }
    std::cout << named << " drops named, " << leftOut << " counted as left out\n";
    EXPECT_LT(named, static_cast<size_t>(kDropped)) << "within a budget";
    EXPECT_EQ(static_cast<size_t>(kDropped + 1), named + leftOut) << "each drop named or counted";
    RunCommands(probe);
}

// A newcomer that finds the three slots taken closes the connection
// accepted first among those that have not logged in (and sent nothing for
// the grace an app's login may take to come); one whose login with
// a right code has been read, and waits for the command thread, keeps its
// slot as if logged in, whatever it sent behind it (a page, queries past
// its first read, nothing yet), so no newcomer closes the field book's
// connection while its login waits.
TEST_F(RoutingTest, AConnectionWhoseLoginWaitsKeepsItsSlot) {
    std::string queries;
    for (int i = 0; i < 40; ++i) {
        queries += "zzz ask\r\n";
    }
    const struct {
        const char* name;
        std::string behind;
    } cases[] = {{"a page", "logcast on bt\r\n"}, {"queries past its first read", queries}, {"nothing", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        controller_test::FieldBookLinks links(controller);
        links.AttachTo(probe);
        const auto app = links.Connect(2);
        ASSERT_TRUE(app.peer->Send("\r\nversion " + controller_test::FieldBookLinks::Code() + "\r\n" + c.behind));
        ASSERT_TRUE(testkit::WaitUntil([&] {
            const auto items = probe.cmdQueueItems();
            return std::ranges::count_if(items, [&](const auto& msg) { return msg->MsgSrc() == app.connId; }) > 0;
        }));
        const auto silent = links.Connect(3);
        const auto second = links.Connect(4);
        // Past the grace a connection that sent nothing has for its login.
        std::this_thread::sleep_for(CHbManager::kFirstReadGrace);
        const auto newcomer = links.Connect(5);
        EXPECT_TRUE(testkit::WaitUntil([&] { return !links.manager()->IsClientExist(silent.connId); }))
            << "the connection accepted first without a login is closed for the newcomer";
        EXPECT_TRUE(links.manager()->IsClientExist(app.connId)) << "the app keeps its slot";
        probe.rtkdataReport() = 0;
        RunCommands(probe);
        EXPECT_TRUE(links.manager()->IsAuthed(app.connId));
        EXPECT_EQ(c.behind.starts_with("logcast") ? 1 : 0, probe.rtkdataReport().load());
    }
}

// What a connection holds is bounded within one read: 32 KiB of the
// shortest command lines, a keyword alone (some six times what it may
// hold), from a connection that never logged in are read no further than
// the bound of what it may hold,
// and the rest follows as its lines move on and the pool of connections
// that have not logged in allows, none lost.
TEST_F(RoutingTest, AConnectionsLinesStayWithinItsBoundWithinOneRead) {
    controller_test::FieldBookLinks links(controller);
    links.AttachTo(probe);
    const auto stranger = links.Connect(3);
    constexpr size_t kBound = size_t{352} << 10;  // what a connection that never logged in may hold
    constexpr size_t kLines = 8192;
    std::string lines;
    for (size_t i = 0; i < kLines; ++i) {
        lines += "end\n";
    }
    // All of it waits in the connection's socket for one read.
    const auto connection = links.manager()->FindClient(stranger.connId);
    connection->SetReading(false);
    ASSERT_TRUE(stranger.peer->Send(lines));
    ASSERT_TRUE(testkit::WaitUntil([&] {
        int unsent = -1;
        return ioctl(stranger.peer->fd(), SIOCOUTQ, &unsent) == 0 && unsent == 0;
    }));
    connection->SetReading(true);
    // Read until it may hold no more: what it holds then stays as it is.
    const auto held = [&] { return probe.heldCommandLines(stranger.connId, stranger.origin); };
    ASSERT_TRUE(testkit::WaitUntil([&] { return held() > 100; }));
    for (size_t before = 0; before != held();) {
        before = held();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const size_t bytes = probe.heldCommandBytes(stranger.connId, stranger.origin);
    EXPECT_GE(kBound, bytes) << held() << " lines held";
    EXPECT_GE(kBound / (4 + CCommandLineFlow::kLineOverhead), held()) << bytes << " bytes held";

    // None lost, however slowly a loaded machine moves them on.
    size_t taken = 0;
    EXPECT_TRUE(testkit::WaitUntil(
        [&] {
            while (const auto msg = probe.takeCommand()) {
                taken += TextOf(msg) == "end\n" ? 1 : 0;
            }
            return taken == kLines;
        },
        std::chrono::seconds(120)))
        << taken << " of " << kLines;
}

// A connection read to its bound fits whole in what closed connections may
// keep: an app's page behind its login, 1000 saves of 90 bytes or 900 of
// 120 (316 to 322 KiB counted, within the 352 KiB a connection that has not
// logged in may hold), written and closed while the command thread is
// held; and the logged-in cable's lines when its session ends at its
// read-on bound, 4 MiB: every line that acts runs (the refusals of what came
// past 2 MiB have no one left to answer).
TEST_F(RoutingTest, AConnectionReadToItsBoundFitsWholeInWhatClosedConnectionsKeep) {
    const std::string login = "version " + controller_test::FieldBookLinks::Code() + "\r\n";
    // "logcast off bt" padded to the save's length, its line end included.
    const auto save = [](size_t bytes) { return "logcast off bt " + std::string(bytes - 17, 'x') + "\r\n"; };
    for (const auto& [saves, bytes] : {std::pair<size_t, size_t>{1000, 90}, {900, 120}}) {
        SCOPED_TRACE(std::to_string(saves) + " saves of " + std::to_string(bytes) + " bytes");
        controller_test::FieldBookLinks links(controller);
        links.AttachTo(probe);
        probe.rtkdataReport() = 0;
        const auto app = links.Connect(2);
        std::string page = login;
        for (size_t i = 0; i < saves; ++i) {
            page += save(bytes);
        }
        ASSERT_TRUE(app.peer->Send(page + "logcast on bt\r\n"));
        app.peer->Close();
        ASSERT_TRUE(testkit::WaitUntil([&] { return !links.manager()->IsClientExist(app.connId); }));
        const auto taken = RunCommands(probe);
        EXPECT_EQ(saves + 2, taken.contains(app.connId) ? taken.at(app.connId).size() : 0U);
        EXPECT_EQ(1, probe.rtkdataReport().load()) << "the page's last line ran, logged in";
    }

    SCOPED_TRACE("the cable");
    controller_test::FieldBookLinks links(controller);
    links.AttachTo(probe);
    probe.rtkdataReport() = 0;
    testkit::PtyPair cable;
    links.manager()->CreateSerialClient(cable.slavePath(), 115200);
    ASSERT_TRUE(links.manager()->CheckAuth(CONNID_HB_SERIAL, "1", 1));
    const uint64_t origin = links.manager()->FindClient(CONNID_HB_SERIAL)->Origin();
    const auto held = [&] { return probe.heldCommandBytes(CONNID_HB_SERIAL, origin); };
    constexpr size_t kBound = size_t{2} << 20;
    size_t saves = 0;
    for (; held() < kBound; ++saves) {
        controller.SendCmdNB(CommandLine(CMD_TEXT, CONNID_HB_SERIAL, origin, save(1000)));
    }
    // Past its bound each line is held as its refusal, up to twice the bound.
    while (held() + CCommandLineFlow::kLongestLine + CCommandLineFlow::kLineOverhead < 2 * kBound) {
        controller.SendCmdNB(CommandLine(CMD_TEXT, CONNID_HB_SERIAL, origin, "logcast on bt"));
    }
    links.manager()->FindClient(CONNID_HB_SERIAL)->Close();  // its session ends
    const auto taken = RunCommands(probe);
    EXPECT_EQ(saves, taken.contains(CONNID_HB_SERIAL) ? taken.at(CONNID_HB_SERIAL).size() : 0U);
    EXPECT_EQ(0, probe.rtkdataReport().load()) << "no refusal ran as its line";
}

// What a closed connection keeps for its lines is counted at what it
// holds: its lines and what runs them, its login. Its channel and stream
// parser go at its close, so a hundred field books that log in, write
// lines and close while the command thread is held cost the heap no more
// than the flow counts them.
TEST_F(RoutingTest, AClosedConnectionKeptForItsLinesIsCountedAtWhatItHolds) {
    controller_test::FieldBookLinks links(controller);
    links.AttachTo(probe);
    std::string lines;
    for (int i = 0; i < 10; ++i) {
        lines += "logcast off bt\r\n";
    }
    const auto writeAndClose = [&](int host) {
        const auto book = links.Connect(host);
        ASSERT_TRUE(links.Login(book.connId));
        ASSERT_TRUE(book.peer->Send(lines));
        book.peer->Close();
        ASSERT_TRUE(testkit::WaitUntil([&] { return !links.manager()->IsClientExist(book.connId); }));
    };
    // What a first connection makes once for good (the reading thread's
    // buffer, the log's) is no closed connection's.
    ASSERT_NO_FATAL_FAILURE(writeAndClose(2));
    RunCommands(probe);
    const size_t before = testkit::HeapInUse();
    constexpr size_t kConnections = 100;
    for (size_t i = 0; i < kConnections; ++i) {
        ASSERT_NO_FATAL_FAILURE(writeAndClose(3 + static_cast<int>(i % 50)));
    }
    const size_t counted = probe.keptCommandBytes();
    EXPECT_LE(kConnections * (CCommandLineFlow::kKeptConnection + 10 * CCommandLineFlow::kLineOverhead), counted)
        << "every connection kept";
    size_t held = 0;
    EXPECT_TRUE(testkit::WaitUntil([&] {
        const size_t now = testkit::HeapInUse();
        held = now > before ? now - before : 0;
        return held <= counted;
    })) << held / kConnections
        << " bytes held for each connection kept, " << counted / kConnections << " counted";
    std::cout << held / kConnections << " bytes held for each closed connection kept, " << counted / kConnections
              << " counted\n";
    EXPECT_EQ(kConnections, RunCommands(probe).size());
}

}  // namespace
