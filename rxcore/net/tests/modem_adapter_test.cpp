// The cellular modem adapter against the RIL library stand-in: what it asks
// the module, what it makes of the answers, and that every record it is
// handed is freed (AddressSanitizer's leak check).
#include "net/modem_adapter.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cellril/ril_standin.h"
#include "testkit/output_capture.h"
#include "testkit/wait_until.h"

namespace {

using ril_standin::Call;
using ril_standin::CallsOf;

// Every adapter in these tests is built with these two one-millisecond pauses, so cases that drive
// it through repeated failures do not wait at length.
constexpr ModemPauses kQuick{std::chrono::milliseconds(1), std::chrono::milliseconds(1)};
// A complete "off" reply: a value line closed by its own line end, then OK. The CfunReply cases
// show that dropping either part makes the reply count as on, so shortening this text would flip
// every test that starts from off.
constexpr const char* kCfunOff = "\r\n+CFUN: 0\r\n\r\nOK\r\n";

// The names of the calls made so far.
std::vector<std::string> CallNames() {
    // AT commands all go through one library call, so its name alone would not tell them apart.
    // The command text is added behind an "AT " prefix: sending AT+CFUN? is listed as "AT
    // AT+CFUN?".
    std::vector<std::string> names;
    for (const Call& call : ril_standin::Calls()) {
        names.push_back(call.front() == "QLRIL_SendAT" ? "AT " + call[1] : call.front());
    }
    return names;
}

// Gives the bare command texts in the order sent, without the prefix that CallNames adds. Tests on
// radio switching compare against this list, so other library calls in between do not disturb
// them.
std::vector<std::string> AtCommands() {
    std::vector<std::string> commands;
    for (const Call& call : CallsOf("QLRIL_SendAT")) {
        commands.push_back(call[1]);
    }
    return commands;
}

QLRIL_SignalStrength NoSignal() {
    // The base for the signal cases: with this report no part applies and the adapter keeps its
    // old value. The cases change single fields of it, so another value here shifts the meaning of
    // all of them.
    return {99, 99, 0, 0, 0, 0, 0, 99, 0x7FFFFFFF, 0, 0, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF};
}

TEST(ModemAdapter, StartsWithTheRadioCountedOnAndNothingKnown) {
    CModemAdapter modem(kQuick);
    // The radio counts as on before anything was asked. A test that wants to see a reply turn it
    // on must therefore first bring it to -1, as CfunReply does.
    EXPECT_EQ(2, modem.GetStat());
    EXPECT_EQ(-1, modem.GetSIMStat());
    EXPECT_EQ(-1, modem.GetRegStat());
    EXPECT_EQ(-1, modem.GetDatalinkStat());
    EXPECT_EQ(-1, modem.GetSignal());
    EXPECT_EQ("", modem.GetIMEI());
    EXPECT_EQ("", modem.GetSysMode());
    EXPECT_TRUE(ril_standin::Calls().empty());
}

TEST(ModemAdapter, StatusRefreshReadsEveryValueInsideOneHandle) {
    CModemAdapter modem(kQuick);
    ASSERT_TRUE(modem.RequestAllStatus());
    // The order matters as well as the content. The slot id comes before AT+CGACT?, because the
    // adapter picks the context line by that id, and the single Init and Exit show that one handle
    // spans all the reads.
    const std::vector<std::string> expected = {"QLRIL_Init",
                                               "QLRIL_GetVersion",
                                               "QLRIL_GetIMEI",
                                               "QLRIL_GetSimCardSlotId",
                                               "AT AT+CFUN?",
                                               "QLRIL_GetIccCardStatus",
                                               "QLRIL_GetDataRegistrationState",
                                               "AT AT+CGACT?",
                                               "QLRIL_GetSignalStrength",
                                               "QLRIL_Exit"};
    EXPECT_EQ(expected, CallNames());
    EXPECT_FALSE(ril_standin::HandleOpen());
    EXPECT_EQ("867530091234567", modem.GetIMEI());
    EXPECT_EQ(2, modem.GetStat());
    EXPECT_EQ(1, modem.GetSIMStat());
    EXPECT_EQ(1, modem.GetRegStat());
    EXPECT_EQ(1, modem.GetDatalinkStat());
    EXPECT_EQ(22, modem.GetSignal());
    EXPECT_EQ("LTE", modem.GetSysMode());
}

TEST(ModemAdapter, ReadsTheImeiOnce) {
    CModemAdapter modem(kQuick);
    ASSERT_TRUE(modem.RequestAllStatus());
    // The new number makes a second read visible: if the refresh asked again, both the call count
    // and the stored IMEI below would change.
    ril_standin::SetImei(0, "111111111111111");
    ASSERT_TRUE(modem.RequestAllStatus());
    EXPECT_EQ(1u, CallsOf("QLRIL_GetIMEI").size());
    EXPECT_EQ("867530091234567", modem.GetIMEI());
}

TEST(ModemAdapter, AFailedStepFailsTheRefreshButNotTheOthers) {
    // Two early steps fail here, the IMEI and the slot id. The SIM state and the system mode come
    // from later steps, so their values show that the refresh carries on and only its result turns
    // false.
    ril_standin::SetSlotId(-3, 0);
    ril_standin::SetImei(-1, "");
    CModemAdapter modem(kQuick);
    EXPECT_FALSE(modem.RequestAllStatus());
    EXPECT_EQ("", modem.GetIMEI());
    EXPECT_EQ(1, modem.GetSIMStat());
    EXPECT_EQ("LTE", modem.GetSysMode());
    EXPECT_EQ(0, modem.GetDatalinkStat()) << "no slot id: no context line can match";
}

// One "AT+CFUN?" reply and the radio state it leaves, starting from off.
struct CfunCase {
    const char* name;
    // The result of the exchange: 0 means a reply came, a negative value means it failed and the
    // reply text is not looked at.
    int result;
    const char* reply;
    // The expected GetStat value, 2 for on and -1 for off.
    int stat;
};

// GoogleTest finds PrintTo through the namespace of the type, so it has to stay beside the struct.
// Without it a failing case is printed as raw bytes.
void PrintTo(const CfunCase& c, std::ostream* out) { *out << c.name; }

class CfunReply : public ::testing::TestWithParam<CfunCase> {};

TEST_P(CfunReply, SetsTheRadioState) {
    CModemAdapter modem(kQuick);
    // A new adapter already reports 2, so a case that expects 2 would pass even if its reply were
    // ignored. Going to off first, with an ASSERT, makes the second refresh prove the change.
    ril_standin::SetAtReply("AT+CFUN?", 0, kCfunOff);
    modem.RequestAllStatus();
    ASSERT_EQ(-1, modem.GetStat());
    ril_standin::SetAtReply("AT+CFUN?", GetParam().result, GetParam().reply);
    modem.RequestAllStatus();
    EXPECT_EQ(GetParam().stat, modem.GetStat());
}

// Only a full reply whose value line reads 0 turns the radio off. Any other reply of a working
// exchange counts as on: "+CFUN: 0" without OK gives 2, and so does "+CFUN: x" with OK. A failed
// exchange says nothing and leaves the earlier -1. The last argument builds the test names, which
// must be unique and hold no blanks or punctuation.
INSTANTIATE_TEST_SUITE_P(Replies, CfunReply,
                         ::testing::Values(CfunCase{"On", 0, "\r\n+CFUN: 1\r\n\r\nOK\r\n", 2},
                                           CfunCase{"Off", 0, kCfunOff, -1},
                                           CfunCase{"WithoutOkCountsAsOn", 0, "\r\n+CFUN: 0\r\n", 2},
                                           CfunCase{"WithoutValueLineCountsAsOn", 0, "\r\nOK\r\n", 2},
                                           CfunCase{"WithoutLineEndCountsAsOn", 0, "OK +CFUN: 0", 2},
                                           CfunCase{"NotANumberCountsAsOn", 0, "\r\n+CFUN: x\r\n\r\nOK\r\n", 2},
                                           CfunCase{"FailedExchangeKeepsOff", -1, "", -1}),
                         [](const auto& info) { return std::string(info.param.name); });

// One "AT+CGACT?" reply, with the slot id the module reports.
struct CgactCase {
    const char* name;
    // What the slot id query returns. When it is negative, slotId is not taken over and the
    // adapter has no id to match a context line with.
    int slotResult;
    int slotId;
    int result;
    const char* reply;
    // The expected link state: 1 active, 0 not active, -1 still unknown as in a new adapter.
    int datalink;
};

void PrintTo(const CgactCase& c, std::ostream* out) { *out << c.name; }

class CgactReply : public ::testing::TestWithParam<CgactCase> {};

TEST_P(CgactReply, SetsTheDataLinkState) {
    const CgactCase& c = GetParam();
    ril_standin::SetSlotId(c.slotResult, c.slotId);
    ril_standin::SetAtReply("AT+CGACT?", c.result, c.reply);
    // Each case has its own adapter, because a slot id or link state kept from an earlier refresh
    // would hide what this reply does.
    CModemAdapter modem(kQuick);
    modem.RequestAllStatus();
    EXPECT_EQ(c.datalink, modem.GetDatalinkStat());
}

// The slot id selects the context line. With id 2 the reply "1,0" and "2,1" gives 1, since only
// the second line is read. With id 1 the line "11,1" gives 0, so the whole number has to match and
// not just its first digit. An answer without OK counts as inactive, while a failed exchange
// leaves the state at -1.
INSTANTIATE_TEST_SUITE_P(
    Replies, CgactReply,
    ::testing::Values(CgactCase{"OwnContextActive", 0, 1, 0, "\r\n+CGACT: 1,1\r\n\r\nOK\r\n", 1},
                      CgactCase{"OnlyAnotherContext", 0, 1, 0, "\r\n+CGACT: 2,1\r\n\r\nOK\r\n", 0},
                      CgactCase{"SlotTwoReadsContextTwo", 0, 2, 0, "\r\n+CGACT: 1,0\r\n+CGACT: 2,1\r\n\r\nOK\r\n", 1},
                      CgactCase{"ContextElevenIsNotOne", 0, 1, 0, "\r\n+CGACT: 11,1\r\n\r\nOK\r\n", 0},
                      CgactCase{"UnknownSlotMatchesNothing", -1, 0, 0, "\r\n+CGACT: 1,1\r\n\r\nOK\r\n", 0},
                      CgactCase{"WithoutOk", 0, 1, 0, "\r\n+CGACT: 1,1\r\n", 0},
                      CgactCase{"FailedExchangeKeepsUnknown", 0, 1, -5, "", -1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ModemAdapter, DataLinkBeforeAnySlotIdIsNeverActive) {
    CModemAdapter modem(kQuick);
    // This request does not read the slot id itself, so on a new adapter no line can match and the
    // state goes from unknown to 0. The false result stems from the missing id, not from the
    // inactive link: the next test also ends at 0 and gets true.
    EXPECT_FALSE(modem.RequestDatalinkStat());
    EXPECT_EQ(0, modem.GetDatalinkStat());
}

TEST(ModemAdapter, DataLinkRequestAsksTheContextOnly) {
    CModemAdapter modem(kQuick);
    // The full refresh comes first because it is what fetches the slot id, which the short request
    // then reuses.
    ASSERT_TRUE(modem.RequestAllStatus());
    ril_standin::SetAtReply("AT+CGACT?", 0, "\r\n+CGACT: 1,0\r\n\r\nOK\r\n");
    // The record still holds the calls of the full refresh. Their number is kept so that the
    // comparison below covers only what the second request adds.
    const size_t before = ril_standin::Calls().size();
    ASSERT_TRUE(modem.RequestDatalinkStat());
    EXPECT_EQ(0, modem.GetDatalinkStat());
    const std::vector<std::string> names = CallNames();
    EXPECT_EQ((std::vector<std::string>{"QLRIL_Init", "QLRIL_GetVersion", "AT AT+CGACT?", "QLRIL_Exit"}),
              std::vector<std::string>(names.begin() + static_cast<long>(before), names.end()));
}

// The leading 1 asks for the radio to be on, where the switch-off tests pass 0. The flag after it
// decides whether a data call follows.
ModemInitData OpenLink(bool dataCall) { return {1, dataCall, "cmnet", "user", "pw", 0}; }

TEST(ModemAdapter, SwitchOffWhileOffSendsNoRadioCommand) {
    ril_standin::SetAtReply("AT+CFUN?", 0, kCfunOff);
    CModemAdapter modem(kQuick);
    EXPECT_TRUE(modem.Switch({0, false, "", "", "", 0}));
    // The first AT+CFUN? finds the radio already off, so no AT+CFUN=0 follows. The other two
    // commands belong to the status refresh that ends Switch.
    EXPECT_EQ((std::vector<std::string>{"AT+CFUN?", "AT+CFUN?", "AT+CGACT?"}), AtCommands());
    EXPECT_EQ(-1, modem.GetStat());
}

TEST(ModemAdapter, SwitchOnWithoutDataCallPowersTheRadioOnly) {
    ril_standin::SetAtReply("AT+CFUN?", 0, kCfunOff);
    CModemAdapter modem(kQuick);
    EXPECT_TRUE(modem.Switch(OpenLink(false)));
    // Compared with the test above, AT+CFUN=1 now stands between the first query and the refresh,
    // because the state found differs from the one asked for.
    EXPECT_EQ((std::vector<std::string>{"AT+CFUN?", "AT+CFUN=1", "AT+CFUN?", "AT+CGACT?"}), AtCommands());
    EXPECT_TRUE(CallsOf("QLRIL_SetupDataCall").empty());
}

TEST(ModemAdapter, SwitchOnSetsUpTheDataCallAndRefreshes) {
    CModemAdapter modem(kQuick);
    EXPECT_TRUE(modem.Switch(OpenLink(true)));
    EXPECT_EQ((std::vector<std::string>{"AT+CFUN?", "AT+CFUN?", "AT+CGACT?"}), AtCommands()) << "already on";
    EXPECT_EQ((std::vector<Call>{{"QLRIL_SetupDataCall", "14", "0", "cmnet", "user", "pw", "0", "IPV4V6"}}),
              CallsOf("QLRIL_SetupDataCall"));
    EXPECT_EQ((std::vector<Call>{{"QLRIL_SetDNSByInterface", "rmnet_data0", "10.64.0.1 10.64.0.2"}}),
              CallsOf("QLRIL_SetDNSByInterface"));
    EXPECT_EQ((std::vector<Call>{{"QLRIL_SetRouteForIPV4V6", "rmnet_data0"}}), CallsOf("QLRIL_SetRouteForIPV4V6"));
    EXPECT_EQ("LTE", modem.GetSysMode());
    // SetupDataCall and RequestAllStatus each open the library when called alone. Inside Switch
    // they have to share the handle that is already open, which leaves a single Init.
    EXPECT_EQ(1u, CallsOf("QLRIL_Init").size());
    EXPECT_FALSE(ril_standin::HandleOpen());
}

TEST(ModemAdapter, SwitchOffNeverSetsUpADataCall) {
    CModemAdapter modem(kQuick);
    // The data call flag is set on purpose, to show that switching off takes precedence over it.
    EXPECT_TRUE(modem.Switch({0, true, "cmnet", "", "", 0}));
    // Entry 0 is the state query, so the command is expected at entry 1. With at() a shorter list
    // throws and fails the test instead of reading past its end.
    EXPECT_EQ("AT+CFUN=0", AtCommands().at(1));
    EXPECT_TRUE(CallsOf("QLRIL_SetupDataCall").empty());
}

TEST(ModemAdapter, SwitchSucceedsWhenTheDataCallFails) {
    ril_standin::SetDataCall(-1, std::nullopt);
    CModemAdapter modem(kQuick);
    // The result of Switch does not include the data call, so a caller cannot tell from it whether
    // the link came up.
    EXPECT_TRUE(modem.Switch(OpenLink(true)));
}

// A data call answer and what the adapter installs for it.
struct DataCallCase {
    const char* name;
    // Here 1 means that the call was accepted, unlike the AT exchanges, where 0 is the good
    // result.
    int result;
    // Without a value the library hands out no record at all. A record may also come with a
    // refusal, and the adapter has to free it then too.
    std::optional<ril_standin::DataCall> answer;
    bool up;
    // The DNS call goes first and the route second, because the test collects them in that order.
    std::vector<Call> installed;
};

ril_standin::DataCall Answer(std::function<void(ril_standin::DataCall&)> change) {
    ril_standin::DataCall call;
    change(call);
    return call;
}

void PrintTo(const DataCallCase& c, std::ostream* out) { *out << c.name; }

class DataCallAnswer : public ::testing::TestWithParam<DataCallCase> {};

TEST_P(DataCallAnswer, InstallsWhatTheNetworkGave) {
    const DataCallCase& c = GetParam();
    ril_standin::SetDataCall(c.result, c.answer);
    CModemAdapter modem(kQuick);
    EXPECT_EQ(c.up, modem.SetupDataCall("", "", "", 1));
    // The empty access point name reaches the library as a null pointer, shown as "(null)", while
    // the empty user and password arrive as empty texts.
    EXPECT_EQ((Call{"QLRIL_SetupDataCall", "14", "0", "(null)", "", "", "1", "IPV4V6"}),
              CallsOf("QLRIL_SetupDataCall").at(0));
    // The calls are gathered by kind, DNS first and then routes. The comparison therefore checks
    // what was installed and with which arguments, but not which kind was called first.
    std::vector<Call> installed = CallsOf("QLRIL_SetDNSByInterface");
    for (Call& route : CallsOf("QLRIL_SetRouteForIPV4V6")) {
        installed.push_back(std::move(route));
    }
    EXPECT_EQ(c.installed, installed);
    EXPECT_FALSE(ril_standin::HandleOpen());
}

// Two IPv4 and two IPv6 servers in one text, separated by blanks, which suits a call set up as
// IPV4V6. It is compared whole, so it has to equal the adapter's own list in order and spacing.
const char* const kFallback = "8.8.8.8 1.1.1.1 2001:4860:4860::8888 2606:4700:4700::1111";

// The result and the active flag both have to be good: result 1 with active 0 gives false and
// installs nothing. A missing interface name still leaves the call up, with DNS set for an empty
// name and no route. The cases named "StillFreed" rest on the leak check as much as on the
// expected values, since they cover null texts and a record that comes with a refusal.
INSTANTIATE_TEST_SUITE_P(
    Answers, DataCallAnswer,
    ::testing::Values(
        DataCallCase{"Active",
                     1,
                     ril_standin::DataCall{},
                     true,
                     {{"QLRIL_SetDNSByInterface", "rmnet_data0", "10.64.0.1 10.64.0.2"},
                      {"QLRIL_SetRouteForIPV4V6", "rmnet_data0"}}},
        DataCallCase{
            "WithoutDnsGetsTheFallback",
            1,
            Answer([](auto& call) { call.dnses = std::nullopt; }),
            true,
            {{"QLRIL_SetDNSByInterface", "rmnet_data0", kFallback}, {"QLRIL_SetRouteForIPV4V6", "rmnet_data0"}}},
        DataCallCase{
            "EmptyDnsGetsTheFallback",
            1,
            Answer([](auto& call) { call.dnses = ""; }),
            true,
            {{"QLRIL_SetDNSByInterface", "rmnet_data0", kFallback}, {"QLRIL_SetRouteForIPV4V6", "rmnet_data0"}}},
        DataCallCase{"WithoutInterfaceNoRoute",
                     1,
                     Answer([](auto& call) { call.ifname = std::nullopt; }),
                     true,
                     {{"QLRIL_SetDNSByInterface", "", "10.64.0.1 10.64.0.2"}}},
        DataCallCase{"NotActiveInstallsNothing", 1, Answer([](auto& call) { call.active = 0; }), false, {}},
        DataCallCase{"WithoutTextsStillFreed",
                     1,
                     Answer([](auto& call) { call.type = call.addresses = call.gateways = call.pcscf = std::nullopt; }),
                     true,
                     {{"QLRIL_SetDNSByInterface", "rmnet_data0", "10.64.0.1 10.64.0.2"},
                      {"QLRIL_SetRouteForIPV4V6", "rmnet_data0"}}},
        DataCallCase{"RefusedWithAnAnswerStillFreed", 0, ril_standin::DataCall{}, false, {}},
        DataCallCase{"Failed", -2, std::nullopt, false, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ModemAdapter, TheDataCallLogMasksTheUserAndThePassword) {
    CModemAdapter modem(kQuick);
    testkit::OutputCapture out(STDOUT_FILENO);
    modem.SetupDataCall("cmnet", "fielduser", "S3cr3tPw", 0);
    const std::string log = out.Take();
    // The mask has a fixed length: nine letters of user and eight of password both become three
    // stars, so the log does not give away their lengths either. The commas in the search text
    // make sure nothing follows the stars.
    EXPECT_NE(std::string::npos, log.find("usr=***, pswd=***,")) << log;
    EXPECT_EQ(std::string::npos, log.find("fielduser")) << log;
    EXPECT_EQ(std::string::npos, log.find("S3cr3tPw")) << log;
    // Entries 4 and 5 of the recorded call are the user and the password. Masking must touch only
    // the log line, or the network would be sent stars.
    EXPECT_EQ("fielduser", CallsOf("QLRIL_SetupDataCall").at(0).at(4)) << "the module gets them";
    EXPECT_EQ("S3cr3tPw", CallsOf("QLRIL_SetupDataCall").at(0).at(5));

    testkit::OutputCapture empty(STDOUT_FILENO);
    modem.SetupDataCall("cmnet", "", "", 0);
    EXPECT_NE(std::string::npos, empty.Take().find("usr=, pswd=,")) << "an empty one shows as empty";
}

TEST(ModemAdapter, UnknownTechnologyKeepsTheSystemMode) {
    CModemAdapter modem(kQuick);
    ASSERT_TRUE(modem.RequestAllStatus());
    // Entry 0 is the registration state and entry 3 the technology. The 5 is taken over, while the
    // technology 20 has no name here, so the LTE from the first refresh stays and the refresh
    // still succeeds.
    ril_standin::SetRegistration(0, {"5", "", "", "20"});
    EXPECT_TRUE(modem.RequestAllStatus());
    EXPECT_EQ("LTE", modem.GetSysMode());
    EXPECT_EQ(5, modem.GetRegStat());
}

TEST(ModemAdapter, ShortRegistrationAnswersAreReadAsFarAsTheyGo) {
    CModemAdapter modem(kQuick);
    // With three entries there is no entry 3, so the "3" at the end must not be taken for a
    // technology and the mode stays empty.
    ril_standin::SetRegistration(0, {"2", "", "3"});
    EXPECT_TRUE(modem.RequestAllStatus());
    EXPECT_EQ(2, modem.GetRegStat());
    EXPECT_EQ("", modem.GetSysMode());
    // Null entries are skipped one by one: the registration state keeps its 2 while entry 3 is
    // still read and gives UMTS.
    ril_standin::SetRegistration(0, {std::nullopt, std::nullopt, std::nullopt, "3"});
    EXPECT_TRUE(modem.RequestAllStatus());
    EXPECT_EQ(2, modem.GetRegStat());
    EXPECT_EQ("UMTS", modem.GetSysMode());
    // A failed query, unlike a short answer, makes the refresh false. The mode read earlier is
    // kept.
    ril_standin::SetRegistration(-1, {});
    EXPECT_FALSE(modem.RequestAllStatus());
    EXPECT_EQ("UMTS", modem.GetSysMode());
}

TEST(ModemAdapter, FreesEveryRegistrationEntry) {
    // The adapter makes use of entries 0 and 3 only. The other eighteen are there so that one left
    // unfreed shows up as a leak.
    std::vector<std::optional<std::string>> entries(20, "7");
    entries[3] = "19";
    ril_standin::SetRegistration(0, entries);
    CModemAdapter modem(kQuick);
    EXPECT_TRUE(modem.RequestAllStatus());
    EXPECT_EQ("LTE_CA", modem.GetSysMode());
}

TEST(ModemAdapter, CardStatusWithoutRecordFailsTheRefresh) {
    CModemAdapter modem(kQuick);
    // Result 0 without a record is a failure and keeps -1. The record set further down, with state
    // 0, is a valid answer and does replace it.
    ril_standin::SetCardStatus(0, std::nullopt);
    EXPECT_FALSE(modem.RequestAllStatus());
    EXPECT_EQ(-1, modem.GetSIMStat());
    ril_standin::SetCardStatus(0, 0);
    EXPECT_TRUE(modem.RequestAllStatus());
    EXPECT_EQ(0, modem.GetSIMStat());
    // The record says 1 but arrives with a failure, so the state must stay at the 0 read before.
    ril_standin::SetCardStatus(-1, 1);
    EXPECT_FALSE(modem.RequestAllStatus()) << "a record that comes with a failure is freed";
    EXPECT_EQ(0, modem.GetSIMStat());
}

// A signal report and the value the adapter keeps from it (-1: unchanged
// from a new adapter).
struct SignalCase {
    const char* name;
    QLRIL_SignalStrength strength;
    int signal;
};

QLRIL_SignalStrength Signal(std::function<void(QLRIL_SignalStrength&)> change) {
    // Starting from NoSignal means that only the parts a case sets can apply, which ties the
    // expected value to those fields.
    QLRIL_SignalStrength strength = NoSignal();
    change(strength);
    return strength;
}

void PrintTo(const SignalCase& c, std::ostream* out) { *out << c.name; }

class SignalReport : public ::testing::TestWithParam<SignalCase> {};

TEST_P(SignalReport, TheLastPartThatAppliesDecides) {
    ril_standin::SetSignal(0, GetParam().strength);
    CModemAdapter modem(kQuick);
    EXPECT_TRUE(modem.RequestAllStatus());
    EXPECT_EQ(GetParam().signal, modem.GetSignal());
}

// The parts are weighed in turn and a later one that applies replaces the value of an earlier one.
// LteByRsrpOnly gives 99 because the RSRP alone makes the LTE part apply, and the value kept is
// then lteSignalStrength, still 99 from the base report.
INSTANTIATE_TEST_SUITE_P(Reports, SignalReport,
                         ::testing::Values(SignalCase{"NothingAvailable", NoSignal(), -1},
                                           SignalCase{"LteOnly", Signal([](auto& s) { s.lteSignalStrength = 25; }), 25},
                                           SignalCase{"LteByRsrpOnly", Signal([](auto& s) { s.lteRsrp = 100; }), 99},
                                           SignalCase{"GwOnly", Signal([](auto& s) { s.gwSignalStrength = 17; }), 17},
                                           SignalCase{"CdmaOverGw", Signal([](auto& s) {
                                                          // Both parts apply here. The 17 would be the result
                                                          // alone, as in GwOnly, but the CDMA level of -80
                                                          // replaces it, with its sign kept.
                                                          s.gwSignalStrength = 17;
                                                          s.cdmaEcio = 4;
                                                          s.cdmaDbm = -80;
                                                      }),
                                                      -80},
                                           SignalCase{"EvdoOverCdma", Signal([](auto& s) {
                                                          // The two levels differ so that the winner can be
                                                          // told: 60 comes from EVDO, and 70 would mean that
                                                          // CDMA had decided.
                                                          s.cdmaDbm = 70;
                                                          s.evdoSignalNoiseRatio = 3;
                                                          s.evdoDbm = 60;
                                                      }),
                                                      60},
                                           SignalCase{"TdscdmaLast", Signal([](auto& s) {
                                                          // LTE alone would give 25, so the 40 shows that
                                                          // TD-SCDMA is looked at after it.
                                                          s.lteSignalStrength = 25;
                                                          s.tdscdmaRscp = 40;
                                                      }),
                                                      40}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ModemAdapter, SignalQueryWithoutRecordFails) {
    ril_standin::SetSignal(0, std::nullopt);
    CModemAdapter modem(kQuick);
    // A missing record fails the refresh, whereas a report in which nothing applies lets it
    // succeed. The value stays at -1 in both cases, so only the result tells them apart.
    EXPECT_FALSE(modem.RequestAllStatus());
    EXPECT_EQ(-1, modem.GetSignal());
}

TEST(ModemAdapter, SimPinAnswers) {
    CModemAdapter modem(kQuick);
    std::string pin = "1234";
    EXPECT_EQ(0, modem.SetSIMPin(pin));
    EXPECT_EQ((std::vector<Call>{{"QLRIL_SupplyIccPin", "1234"}}), CallsOf("QLRIL_SupplyIccPin"));

    // The refusal leaves two tries. The adapter passes the library's code on unchanged and logs
    // the count, and it must not speak of the PUK while tries remain.
    ril_standin::SetPinAnswer(-7, 2);
    testkit::OutputCapture out(STDOUT_FILENO);
    EXPECT_EQ(-7, modem.SetSIMPin(pin));
    const std::string log = out.Take();
    EXPECT_NE(std::string::npos, log.find("the number of retries remaining:2")) << log;
    EXPECT_EQ(std::string::npos, log.find("PUK")) << log;

    ril_standin::SetPinAnswer(-3, 0);
    EXPECT_EQ(-3, modem.SetSIMPin(pin));
    // Failed attempts have to close the library as well, not just the accepted one.
    EXPECT_FALSE(ril_standin::HandleOpen());
}

TEST(ModemAdapter, WrongPinWithoutTriesAsksForThePuk) {
    // The same code as in the test before, now with no try left. The count alone decides which
    // message is logged.
    ril_standin::SetPinAnswer(-7, 0);
    CModemAdapter modem(kQuick);
    std::string pin = "0000";
    testkit::OutputCapture out(STDOUT_FILENO);
    EXPECT_EQ(-7, modem.SetSIMPin(pin));
    EXPECT_NE(std::string::npos, out.Take().find("SIM card is locked, PUK code required, retries: 0"));
}

// Each operation that opens the library, with what it answers when the
// library cannot be opened.
struct ClosedCase {
    const char* name;
    // All operations are brought to int so that one table can hold both kinds: those that return
    // bool give 0 for false, while SetSIMPin gives its code.
    std::function<int(CModemAdapter&)> operation;
    int closed;
};

void PrintTo(const ClosedCase& c, std::ostream* out) { *out << c.name; }

class LibraryClosed : public ::testing::TestWithParam<ClosedCase> {};

TEST_P(LibraryClosed, FiveFailedOpensEndTheOperation) {
    // Five is the number of opens the adapter tries before it gives up. TheFifthOpenMaySucceed
    // covers the other side of the limit with four failures.
    ril_standin::FailInits(5);
    CModemAdapter modem(kQuick);
    EXPECT_EQ(GetParam().closed, GetParam().operation(modem));
    EXPECT_EQ(std::vector<std::string>(5, "QLRIL_Init"), CallNames()) << "no version, no exit, no work";
    // A library that cannot be opened says nothing about the radio or the link, so both keep the
    // values of a new adapter.
    EXPECT_EQ(2, modem.GetStat());
    EXPECT_EQ(-1, modem.GetDatalinkStat());
}

INSTANTIATE_TEST_SUITE_P(
    Operations, LibraryClosed,
    ::testing::Values(
        ClosedCase{"Switch", [](CModemAdapter& m) { return int{m.Switch(OpenLink(true))}; }, 0},
        ClosedCase{"SetSIMPin",
                   [](CModemAdapter& m) {
                       std::string pin = "1234";
                       return m.SetSIMPin(pin);
                   },
                   -1},
        ClosedCase{"SetupDataCall", [](CModemAdapter& m) { return int{m.SetupDataCall("a", "", "", 0)}; }, 0},
        ClosedCase{"RequestAllStatus", [](CModemAdapter& m) { return int{m.RequestAllStatus()}; }, 0},
        ClosedCase{"RequestDatalinkStat", [](CModemAdapter& m) { return int{m.RequestDatalinkStat()}; }, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ModemAdapter, TheFifthOpenMaySucceed) {
    ril_standin::FailInits(4);
    CModemAdapter modem(kQuick);
    EXPECT_TRUE(modem.RequestAllStatus());
    EXPECT_EQ(5u, CallsOf("QLRIL_Init").size());
    EXPECT_EQ(1, modem.GetDatalinkStat());
}

TEST(ModemAdapter, AHandleTheLibraryWouldNotCloseIsUsedAgain) {
    // A refused close means the handle is still open. The second refresh must go on with it rather
    // than open another, but it tries to close it again: one Init and two Exits.
    ril_standin::SetExitResult(-1);
    CModemAdapter modem(kQuick);
    EXPECT_TRUE(modem.RequestAllStatus());
    EXPECT_TRUE(modem.RequestAllStatus());
    EXPECT_EQ(1u, CallsOf("QLRIL_Init").size());
    EXPECT_EQ(2u, CallsOf("QLRIL_Exit").size());
}

TEST(ModemAdapter, HotPlugSendsBothCommandsWithoutTheHandle) {
    CModemAdapter modem(kQuick);
    EXPECT_TRUE(modem.SetHotPlug());
    // Only the first command fails in this round. The second is still sent, which makes four
    // commands in all, and the one failure is enough for a false result.
    ril_standin::SetAtReply("AT+QCFG=\"Hotswap\",1,1", -1, "");
    EXPECT_FALSE(modem.SetHotPlug());
    // The list has no Init or Exit, so these two commands are sent without opening the library.
    EXPECT_EQ((std::vector<std::string>{"AT AT+QCFG=\"Hotswap\",1,1", "AT AT+QCFG=\"simInsertLevel\",1,1",
                                        "AT AT+QCFG=\"Hotswap\",1,1", "AT AT+QCFG=\"simInsertLevel\",1,1"}),
              CallNames());
}

TEST(ModemAdapter, GettersNeverSeeAHalfWrittenText) {
    CModemAdapter modem(kQuick);
    std::atomic<bool> stop{false};
    std::atomic<int> rounds{0};
    // The thread uses the adapter and both atomics by reference, so it has to be joined before
    // they go out of scope.
    std::thread refresher([&] {
        for (int round = 0; !stop; ++round) {
            // Even rounds report technology 14, which reads as LTE, and odd rounds 10, which reads
            // as HSUPA. The text thus keeps changing, also in length, while the main thread copies
            // it.
            ril_standin::SetRegistration(0, {"1", "", "", round % 2 == 0 ? "14" : "10"});
            modem.RequestAllStatus();
            // Counted after the refresh, so a count above 0 means that one round is complete and
            // the IMEI has been stored.
            ++rounds;
        }
    });
    // The reads below must overlap refreshes, and the last check needs one
    // whole round: an optimised loop can end before the thread ran at all.
    const bool refreshed = testkit::WaitUntil([&] { return rounds > 0; });
    // The empty text and the -1 are the values of a new adapter. They stay allowed for the case
    // that the wait above ran out before a first refresh.
    const std::set<std::string> modes = {"", "LTE", "HSUPA"};
    const std::set<int> signals = {-1, 22};
    std::set<std::string> seen;
    // After a finished refresh the mode is no longer empty, so seen normally holds two entries at
    // most and the loop makes all its 20000 passes. The third entry only serves to end it early.
    for (int i = 0; i < 20000 && seen.size() < 3; ++i) {
        const std::string mode = modem.GetSysMode();
        ASSERT_TRUE(modes.contains(mode)) << mode;
        ASSERT_TRUE(signals.contains(modem.GetSignal()));
        ASSERT_TRUE(modem.GetIMEI().empty() || modem.GetIMEI() == "867530091234567");
        seen.insert(mode);
    }
    stop = true;
    refresher.join();
    // Checked only after the join, since leaving the test with the thread still running would end
    // the whole program.
    ASSERT_TRUE(refreshed);
    EXPECT_EQ("867530091234567", modem.GetIMEI());
}

}  // namespace
