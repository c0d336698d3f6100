// The serial field-book client on a pseudo-terminal.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "manager_fixture.h"
#include "testkit/output_capture.h"
#include "testkit/pty_pair.h"

namespace {

using namespace hb_test;
using testkit::RecordingRouter;

class SerialClient : public ManagerTest {
protected:
    // The port the manager opens: a link to the line's terminal, which a
    // test can point at a new line.
    void CreateOnLink() {
        Relink(line_);
        manager_->CreateSerialClient(link_.string(), 115200);
    }
    void Relink(const testkit::PtyPair& line) {
        std::filesystem::remove(link_);
        std::filesystem::create_symlink(line.slavePath(), link_);
    }
    int Write(const std::string& text, int connId, int flag = 0) {
        return manager_->WriteClient(text.data(), static_cast<int>(text.size()), connId, flag);
    }

    testkit::PtyPair line_;
    const std::filesystem::path link_ = dumps_.path() / "ttyFB";
};

TEST_F(SerialClient, BroadcastsWaitForTheLoginOrTheSwitch) {
    CreateOnLink();
    const std::vector<HbEvent> events = WaitHbEvents(router_, 1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].subId, BT_CMD_CONNECTED);
    EXPECT_EQ(events[0].src, -1);
    EXPECT_FALSE(events[0].payload);
    Write("[all]", HB_CONNID_ALL);
    Write("[direct]", CONNID_HB_SERIAL);
    ASSERT_TRUE(manager_->CheckAuth(CONNID_HB_SERIAL, "x", 1));
    Write("[all+login]", HB_CONNID_ALL);
    Write("[authed]", HB_CONNID_AUTHED);
    manager_->SetSerialTransform(false);
    EXPECT_FALSE(manager_->IsAuthed(CONNID_HB_SERIAL));
    Write("[all-off]", HB_CONNID_ALL);
    manager_->SetSerialTransform(true);
    Write("[all-on]", HB_CONNID_ALL);
    const std::string expected = "[direct][all+login][authed][all-on]";
    EXPECT_EQ(line_.Read(expected.size()), expected);
    EXPECT_EQ(line_.Read(1, 100ms), "");
}

TEST_F(SerialClient, TimedOutWritesEndForwardingAndLoginButKeepThePort) {
    CreateOnLink();
    ASSERT_TRUE(manager_->CheckAuth(CONNID_HB_SERIAL, "x", 1));
    const std::string block(64 * 1024, 's');  // the line is not read
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(Write(block, HB_CONNID_ALL, 1), khb::HB_WRITE_TIMEOUT) << "write " << i + 1;
    }
    EXPECT_FALSE(manager_->IsAuthed(CONNID_HB_SERIAL));
    EXPECT_TRUE(manager_->FindClient(CONNID_HB_SERIAL)->IsOpen());
    EXPECT_EQ(Write(block, HB_CONNID_ALL, 1), 0);  // forwarding is off: nothing written
    EXPECT_EQ(HbEvents(router_).size(), 1u);       // no disconnect
}

TEST_F(SerialClient, DestroyPostsOneDisconnectAndUnregisters) {
    CreateOnLink();
    manager_->DestroySerialClient();
    const std::vector<HbEvent> events = HbEvents(router_);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].subId, BT_CMD_DISCONNECTED);
    EXPECT_EQ(events[1].src, CONNID_HB_SERIAL);
    EXPECT_FALSE(events[1].payload);
    EXPECT_FALSE(manager_->IsClientExist(CONNID_HB_SERIAL));
    manager_->SetSerialTransform(true);  // no serial client: nothing to switch
    EXPECT_EQ(manager_->GetStat(), 0);
}

TEST_F(SerialClient, AHangUpIsReportedTheClientStaysAndOpenReopens) {
    CreateOnLink();
    ASSERT_TRUE(manager_->CheckAuth(CONNID_HB_SERIAL, "x", 1));
    line_.CloseMaster();
    const std::vector<HbEvent> events = WaitHbEvents(router_, 2);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].subId, BT_CMD_DISCONNECTED);
    EXPECT_EQ(events[1].src, CONNID_HB_SERIAL);
    EXPECT_FALSE(events[1].payload);
    EXPECT_TRUE(manager_->IsClientExist(CONNID_HB_SERIAL));
    EXPECT_FALSE(manager_->FindClient(CONNID_HB_SERIAL)->IsOpen());
    EXPECT_FALSE(manager_->IsAuthed(CONNID_HB_SERIAL));
    EXPECT_EQ(manager_->GetStat(), 2);

    testkit::PtyPair next;
    Relink(next);
    manager_->Open();
    EXPECT_TRUE(manager_->FindClient(CONNID_HB_SERIAL)->IsOpen());
    EXPECT_EQ(Write("[back]", CONNID_HB_SERIAL), 0);
    EXPECT_EQ(next.Read(6), "[back]");
    EXPECT_EQ(HbEvents(router_).size(), 2u);  // reopening reports nothing
}

// The port closes while the cable's lines still wait in the serial driver,
// unread (its reading stopped, as while the lines it holds pass their
// bound): they are lost, and the close says how many bytes.
TEST_F(SerialClient, ACloseThatLeavesBytesUnreadSaysHowMany) {
    CreateOnLink();
    const auto serial = manager_->FindClient(CONNID_HB_SERIAL);
    serial->SetReading(false);
    const std::string lines = "\r\nzzz 1\r\n\r\nzzz 2\r\n";
    line_.Write(lines);
    ASSERT_TRUE(WaitUntil([&] { return line_.PendingForSlave() == lines.size(); })) << "the driver holds them";
    testkit::OutputCapture console(STDOUT_FILENO);
    serial->Close();
    EXPECT_NE(std::string::npos,
              console.Take().find("HbClient[" + std::to_string(CONNID_HB_SERIAL) + "] closed with " +
                                  std::to_string(lines.size()) + " bytes it sent unread: they are lost"));
}

TEST_F(SerialClient, ReceivedLinesGoThroughTheParserAsMessages) {
    CreateOnLink();
    line_.Write("\r\nmode base\r\n");
    ASSERT_TRUE(WaitUntil([&] {
        for (const auto& arrival : router_.Messages()) {
            if (arrival.msg->MsgType() != MSG_TYPE_CMD) {
                continue;
            }
            auto& command = static_cast<CCmdMsg&>(*arrival.msg);
            if (command.CmdId() == CMD_TEXT &&
                std::string(command.GetCmd()->payload, static_cast<size_t>(command.Size())) == "mode base\r\n") {
                EXPECT_EQ(command.MsgSrc(), CONNID_HB_SERIAL);
                EXPECT_EQ(arrival.thread, "BaseIoMonitor");
                return true;
            }
        }
        return false;
    }));
    EXPECT_TRUE(router_.Arrivals(RecordingRouter::Via::kSendCmdNB).empty());
}

// The cable too writes a frame it relays at once: a damaged header (an RTCM
// 3 frame's, of length 1023) holds the line behind it until the frame's
// rest is overdue. Then, with no further byte, that line, within the bytes
// the header claimed, is refused as a damaged frame's, never run, and the
// next line is served.
TEST_F(SerialClient, AFrameStillShortWhenTheCableGoesQuietHoldsNoLineBehindIt) {
    CreateOnLink();
    const auto arrived = [&](const std::string& text, int subId) {
        return WaitUntil([&] {
            for (const auto& arrival : router_.Messages()) {
                auto* command = dynamic_cast<CCmdMsg*>(arrival.msg.get());
                if (command != nullptr && command->CmdId() == CMD_TEXT && command->SubId() == subId &&
                    std::string(command->GetCmd()->payload, static_cast<size_t>(command->Size())) == text) {
                    return true;
                }
            }
            return false;
        });
    };
    line_.Write("\r\n" + std::string("\xD3\x03\xFF", 3) + "\r\ndisk 1\r\n");
    EXPECT_TRUE(arrived("disk 1\r\n", CMD_TEXT_DAMAGED));
    line_.Write("\r\nmode base\r\n");
    EXPECT_TRUE(arrived("mode base\r\n", CMD_TEXT_LINE));
}

TEST_F(SerialClient, ASecondCreateOnlyLogs) {
    CreateOnLink();
    const auto first = manager_->FindClient(CONNID_HB_SERIAL);
    manager_->CreateSerialClient(link_.string(), 9600);
    EXPECT_EQ(manager_->FindClient(CONNID_HB_SERIAL), first);
    EXPECT_EQ(HbEvents(router_).size(), 1u);
}

TEST_F(SerialClient, APortThatCannotOpenStaysRegisteredAndClosed) {
    manager_->CreateSerialClient((dumps_.path() / "no-such-tty").string(), 115200);
    const auto serial = manager_->FindClient(CONNID_HB_SERIAL);
    ASSERT_TRUE(serial);
    EXPECT_FALSE(serial->IsOpen());
    EXPECT_EQ(manager_->GetStat(), 2);
    EXPECT_EQ(Write("x", CONNID_HB_SERIAL), 0);  // skipped: not open
    EXPECT_EQ(serial->TimedWrite("x", 1, 50000), khb::HB_WRITE_INVALID);
}

}  // namespace
