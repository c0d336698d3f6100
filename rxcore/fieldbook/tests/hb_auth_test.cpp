// Logging in with the codes a field-book application computes (testkit's
// own CRC-32): one logged-in client, one auxiliary device, no code in the log.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "manager_fixture.h"
#include "testkit/output_capture.h"
#include "testkit/pty_pair.h"

namespace {

using namespace hb_test;
using testkit::LoginCode;

// One login attempt and its expected outcome. The last two fields default to the fixture's values,
// so a row names them only to change the setting or the adapter's address.
struct AuthCase {
    const char* name;
    khb::HB_SERVER_ID kind;
    std::string code;
    bool accepted;
    std::string prefix = kPrefix;        // the setting in force
    std::string btAddress = kBtAddress;  // what the adapter reports
};

// GoogleTest finds this by its name and prints the row's name in place of its raw bytes.
void PrintTo(const AuthCase& c, std::ostream* os) { *os << c.name; }

class LoginCodes : public ManagerTest, public ::testing::WithParamInterface<AuthCase> {};

// Runs each row against a new client and checks that the result, the client's state and the count
// of logged-in clients agree.
TEST_P(LoginCodes, AcceptsOnlyTheCodesOfTheBase) {
    const AuthCase& c = GetParam();
    // These two values are given to the manager at its start, so a row that changes them needs a
    // new one; the old one is destroyed first.
    if (c.prefix != kPrefix || c.btAddress != kBtAddress) {
        manager_.reset();
        Start(c.prefix, c.btAddress);
    }
    SocketPair pair;
    const int id = AddClient(pair, c.kind, c.kind == khb::HB_SERVER_BT ? "11:22:33:44:55:66" : "127.0.0.9");
    EXPECT_EQ(manager_->CheckAuth(id, c.code.data(), static_cast<int>(c.code.size())), c.accepted);
    EXPECT_EQ(manager_->IsAuthed(id), c.accepted);
    EXPECT_EQ(manager_->NumAuth(), c.accepted ? 1 : 0);
    EXPECT_TRUE(manager_->IsClientExist(id));  // a refused client stays, free to try again
    // A refused client can still log in with the right code, and an accepted one is simply
    // confirmed. With an empty adapter address there is no base and so no right code, which the
    // second condition allows for.
    EXPECT_TRUE(Login(id, c.kind == khb::HB_SERVER_BT ? c.btAddress : kSsid) || c.btAddress.empty());
}

const std::string kSsidCode = LoginCode(kSsid);

// The refused rows each break one rule. AboveUint32 has ten digits but would become 0 if cut to 32
// bits. ElevenDigits puts zeros before the right code, so its value is right and only its length
// is wrong. The lower-case address fails because the CRC is taken over the exact bytes. A trailing
// "" in a row empties the prefix setting, after which the plain code still works and the prefixed
// one does not.
INSTANTIATE_TEST_SUITE_P(
    Codes, LoginCodes,
    ::testing::Values(
        AuthCase{"Ssid", khb::HB_SERVER_WIFI, kSsidCode, true},
        AuthCase{"PrefixAndSsid", khb::HB_SERVER_WIFI, LoginCode(kSsid, kPrefix), true},
        AuthCase{"BtAddress", khb::HB_SERVER_BT, LoginCode(kBtAddress), true},
        AuthCase{"PrefixAndBtAddress", khb::HB_SERVER_BT, LoginCode(kBtAddress, kPrefix), true},
        AuthCase{"BtAddressInLowerCase", khb::HB_SERVER_BT, LoginCode("00:1a:7d:da:71:13"), false},
        AuthCase{"SsidCodeOnBluetooth", khb::HB_SERVER_BT, kSsidCode, false},
        AuthCase{"Wrong", khb::HB_SERVER_WIFI, "987654321", false},
        AuthCase{"ZeroOnEmptyBase", khb::HB_SERVER_BT, "0", false, kPrefix, ""},
        AuthCase{"WordOnEmptyBase", khb::HB_SERVER_BT, "abc", false, kPrefix, ""},
        AuthCase{"TrailingLetter", khb::HB_SERVER_WIFI, kSsidCode + "x", false},
        AuthCase{"DigitsAndLetter", khb::HB_SERVER_WIFI, "12x", false},
        AuthCase{"Empty", khb::HB_SERVER_WIFI, "", false},
        AuthCase{"AboveUint32", khb::HB_SERVER_WIFI, "4294967296", false},
        AuthCase{"ElevenDigits", khb::HB_SERVER_WIFI, std::string(11 - kSsidCode.size(), '0') + kSsidCode, false},
        AuthCase{"LeadingBlank", khb::HB_SERVER_WIFI, " " + kSsidCode, false},
        AuthCase{"LeadingPlus", khb::HB_SERVER_WIFI, "+" + kSsidCode, false},
        AuthCase{"PrefixedCodeWithoutPrefixSetting", khb::HB_SERVER_WIFI, LoginCode(kSsid, kPrefix), false, ""},
        AuthCase{"PlainCodeWithoutPrefixSetting", khb::HB_SERVER_WIFI, kSsidCode, true, ""}),
    [](const ::testing::TestParamInfo<AuthCase>& info) { return std::string(info.param.name); });

// The logged-in place is shared by the servers: a Bluetooth client with the right code is refused
// while a Wi-Fi client holds it, yet stays connected.
TEST_F(ManagerTest, OnlyOneClientIsLoggedInAtATime) {
    SocketPair a;
    SocketPair b;
    const int first = AddClient(a, khb::HB_SERVER_WIFI, "127.0.0.2");
    const int second = AddClient(b, khb::HB_SERVER_BT, "11:22:33:44:55:66");
    ASSERT_TRUE(Login(first, kSsid));
    EXPECT_FALSE(Login(second, kBtAddress));
    EXPECT_TRUE(manager_->IsClientExist(second));
    EXPECT_TRUE(manager_->CheckAuth(first, "1", 1));  // logged in already: no comparison
    // The place has to be free by the time Close returns, as the next login is tried without
    // waiting.
    manager_->FindClient(first)->Close();
    EXPECT_TRUE(Login(second, kBtAddress));
    EXPECT_FALSE(manager_->CheckAuth(0x5999, "1", 1));  // no such client
}

// The auxiliary place is separate from the logged-in one: taking it does not log the client in,
// nor does it stop another client from logging in.
TEST_F(ManagerTest, OneAuxiliaryDeviceOutsideTheBroadcasts) {
    SocketPair a;
    SocketPair b;
    SocketPair c;
    const int aux = AddClient(a, khb::HB_SERVER_WIFI, "127.0.0.2");
    const int other = AddClient(b, khb::HB_SERVER_WIFI, "127.0.0.3");
    const int main = AddClient(c, khb::HB_SERVER_WIFI, "127.0.0.4");
    const std::string code = LoginCode(kSsid, kPrefix);
    const int length = static_cast<int>(code.size());
    // A code that does not parse must leave the place free, which the next check relies on.
    EXPECT_FALSE(manager_->CheckAuxAuth(aux, "12x", 3));
    ASSERT_TRUE(manager_->CheckAuxAuth(aux, code.data(), length));
    EXPECT_FALSE(manager_->IsAuthed(aux));
    EXPECT_TRUE(manager_->CheckAuxAuth(aux, "1", 1));  // already the auxiliary device
    // The code is right, so the refusal can only come from the place being taken.
    EXPECT_FALSE(manager_->CheckAuxAuth(other, code.data(), length));
    ASSERT_TRUE(Login(main, kSsid));
    EXPECT_EQ(manager_->WriteAux("[aux]", 5), 0);
    EXPECT_EQ(manager_->WriteClient("[all]", 5, HB_CONNID_ALL, 0), 0);
    // The broadcast was written before this read, so an exact match shows that it did not reach
    // the auxiliary device.
    EXPECT_EQ(Drain(a.peer), "[aux]");
    // Logged in as well: reached by writes to the logged-in clients, still
    // left out of broadcasts.
    manager_->FindClient(main)->Close();
    // Possible only now that the main client's close has freed the logged-in place.
    ASSERT_TRUE(manager_->CheckAuth(aux, code.data(), length));
    manager_->WriteClient("[authed]", 8, HB_CONNID_AUTHED, 0);
    manager_->WriteClient("[all]", 5, HB_CONNID_ALL, 0);
    EXPECT_EQ(Drain(a.peer), "[authed]");
}

// The serial client needs some code but not a matching one, and it still has to wait for the one
// logged-in place. A pseudo-terminal stands in for the cable.
TEST_F(ManagerTest, TheSerialClientLogsInWithAnyCodeWhileNoOtherIs) {
    testkit::PtyPair line;
    manager_->CreateSerialClient(line.slavePath(), 115200);
    // The place is free here, so it is the empty code that is refused.
    EXPECT_FALSE(manager_->CheckAuth(CONNID_HB_SERIAL, "", 0));
    // Refused as auxiliary device although the code is not empty: the serial client's easier rule
    // covers the ordinary login only.
    EXPECT_FALSE(manager_->CheckAuxAuth(CONNID_HB_SERIAL, "1", 1));
    SocketPair pair;
    const int wifi = AddClient(pair, khb::HB_SERVER_WIFI, "127.0.0.2");
    ASSERT_TRUE(Login(wifi, kSsid));
    // The same code succeeds below once the Wi-Fi client is closed, so only the taken place
    // matters here.
    EXPECT_FALSE(manager_->CheckAuth(CONNID_HB_SERIAL, "anything", 8));
    manager_->FindClient(wifi)->Close();
    EXPECT_TRUE(manager_->CheckAuth(CONNID_HB_SERIAL, "anything", 8));
    EXPECT_TRUE(manager_->IsAuthed(CONNID_HB_SERIAL));
}

TEST_F(ManagerTest, TheLogHoldsNoCodeAndNoPrefix) {
    SocketPair a;
    SocketPair b;
    const int wifi = AddClient(a, khb::HB_SERVER_WIFI, "127.0.0.2");
    const int bt = AddClient(b, khb::HB_SERVER_BT, "11:22:33:44:55:66");
    // Holds the wrong code as well as the right ones: a refused attempt must not put what was
    // typed into the log either.
    const std::vector<std::string> secrets = {LoginCode(kSsid),      LoginCode(kSsid, kPrefix),
                                              LoginCode(kBtAddress), LoginCode(kBtAddress, kPrefix),
                                              "987654321",           kPrefix};
    testkit::OutputCapture capture(STDOUT_FILENO);
    // Covers the paths that handle a code: refused logins on both servers, then an auxiliary login
    // and a prefixed one.
    for (const int id : {bt, wifi}) {
        manager_->CheckAuth(id, "987654321", 9);
    }
    const std::string auxCode = LoginCode(kBtAddress);
    manager_->CheckAuxAuth(bt, auxCode.data(), static_cast<int>(auxCode.size()));
    Login(wifi, kSsid, kPrefix);
    const std::string log = capture.Take();
    // Shows that the log was really captured; on empty output the search for secrets below would
    // pass without proving anything.
    EXPECT_NE(log.find("Auth Check Failure"), std::string::npos);
    EXPECT_NE(log.find("Auth Check Succeed"), std::string::npos);
    for (const std::string& secret : secrets) {
        EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in\n" << log;
    }
}

// How often a line of the log names the connection id.
size_t LinesNaming(const std::string& log, int connId) {
    // The marks around the number keep an id from being found inside a longer one: id 12 matches
    // "[12]" and "=12," but not "[123]". Matches are counted, so a line that names the id in two
    // of these forms counts twice.
    const std::string id = std::to_string(connId);
    return testkit::CountOf(log, "[" + id + "]") + testkit::CountOf(log, "=" + id + ",") +
           testkit::CountOf(log, "=" + id + "\n") + testkit::CountOf(log, "callback: " + id + "\n");
}

// Anyone may connect and drop connections without end: a client that never
// logs in leaves one line, at its end, naming its peer. A logged-in
// client's lines are logged whole.
TEST_F(ManagerTest, AClientThatNeverLogsInLeavesOneLineAtItsEnd) {
    testkit::OutputCapture capture(STDOUT_FILENO);
    // Waits until the router has the disconnect event whose source is this client. The BT_CMD name
    // is used for Wi-Fi clients too.
    const auto closed = [this](int id) {
        return WaitUntil([&] {
            const std::vector<HbEvent> events = HbEvents(router_);
            return std::ranges::any_of(
                events, [id](const HbEvent& e) { return e.subId == BT_CMD_DISCONNECTED && e.src == id; });
        });
    };
    int strangerId = 0;
    ConnectWifi(2, &strangerId)->Close();
    ASSERT_TRUE(closed(strangerId));
    int bookId = 0;
    auto book = ConnectWifi(3, &bookId);
    ASSERT_TRUE(Login(bookId, kSsid, kPrefix));
    book->Close();
    ASSERT_TRUE(closed(bookId));
    // The disconnect event alone does not show that the last lines are written, so the log is
    // taken only after the final one has come.
    ASSERT_TRUE(capture.WaitFor("destroy finish"));
    const std::string log = capture.Take();
    EXPECT_EQ(1u, LinesNaming(log, strangerId)) << log;
    EXPECT_NE(std::string::npos, log.find("HbClient[" + std::to_string(strangerId) +
                                          "] closed before it logged in, reason: 1, peer: 127.0.0.2"))
        << log;
    EXPECT_EQ(1u, testkit::CountOf(log, "close fd:")) << "the field book's alone\n" << log;
    EXPECT_EQ(1u, testkit::CountOf(log, "destroy finish")) << log;
    // The logged-in client's lines, from its login to its removal from the list, must all be
    // there.
    for (const std::string& line :
         {std::string("authenticated: 1, peer: 127.0.0.3"), std::string("disconnect by client"),
          "receive client Close callback: " + std::to_string(bookId),
          "hb client remove from list: connId=" + std::to_string(bookId)}) {
        EXPECT_NE(std::string::npos, log.find(line)) << line << " in\n" << log;
    }
}

// What an outsider causes at one server spends that server's budget alone:
// while the wrong logins of a Bluetooth client are left out of the log, a
// wrong login at the Wi-Fi server is logged.
TEST_F(ManagerTest, EachServerHasItsOwnBudgetOfLinesAboutClientsNotLoggedIn) {
    SocketPair a;
    SocketPair b;
    const int bt = AddClient(a, khb::HB_SERVER_BT, "11:22:33:44:55:66");
    const int wifi = AddClient(b, khb::HB_SERVER_WIFI, "127.0.0.2");
    constexpr int kTries = 200;
    {
        testkit::OutputCapture flood(STDOUT_FILENO);
        for (int i = 0; i < kTries; ++i) {
            manager_->CheckAuth(bt, "1", 1);
        }
        // Fewer than 100 of the 200 refusals may be logged. Without this check the Wi-Fi line
        // below could appear simply because no limit was reached.
        EXPECT_GT(kTries / 2, testkit::CountOf(flood.Take(), "Auth Check Failure")) << "the budget is spent";
    }
    // A new capture, begun after the flood, so that it holds only what the Wi-Fi attempt logs.
    testkit::OutputCapture refusal(STDOUT_FILENO);
    manager_->CheckAuth(wifi, "1", 1);
    EXPECT_EQ(1u, testkit::CountOf(refusal.Take(), "HbClient[" + std::to_string(wifi) + "]: Auth Check Failure."));
}

}  // namespace
