// The NTRIP caster: real rovers (RTKLIB's str2str) receive the recorded
// corrections, and the answers to requests of every shape.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "net/caster_request.h"
#include "server_fixture.h"
#include "testkit/run_program.h"
#include "testkit/temp_dir.h"
#include "testkit/test_data.h"

namespace {

using namespace server_test;
namespace fs = std::filesystem;

constexpr const char* kMount = "MNT";
constexpr const char* kUser = "rover";
constexpr const char* kPassword = "se:cr|et";

std::string Base64(const std::string& text) {
    return CUtil::Base64Encode(reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
}

std::string Request(const std::string& mount, const std::string& authorization = "") {
    std::string request = "GET /" + mount + " HTTP/1.0\r\nUser-Agent: NTRIP test\r\n";
    if (!authorization.empty()) {
        request += authorization + "\r\n";
    }
    return request + "\r\n";
}

constexpr const char* kAccepted = "ICY 200 OK\r\n";

// One answer: a source table up to its end line, the acceptance its status
// line alone, a refusal up to the blank line of its head.
std::string ReceiveCasterAnswer(const aht::UniqueFd& rover) {
    const std::string status = ReceiveAnswer(rover, "\r\n");
    if (status.starts_with("SOURCETABLE")) {
        return status + ReceiveAnswer(rover, "ENDSOURCETABLE\r\n");
    }
    return status == kAccepted ? status : status + ReceiveAnswer(rover, "\r\n\r\n");
}

std::string GoodAuthorization() { return "Authorization: Basic " + Base64(std::string(kUser) + ":" + kPassword); }

struct Caster : ServerOnLo {
    explicit Caster(int maxClients = CNetServer::kDefaultMaxClients) : ServerOnLo(CONNID_NTRIP_CAST, maxClients) {}

    // A rover connection that sent the request; the whole answer.
    std::string Ask(aht::UniqueFd& rover, const std::string& request) {
        rover = Connect(port);
        Send(rover, request);
        return ReceiveCasterAnswer(rover);
    }
};

// RINEX observation text without the lines that name the run (program,
// date, input file).
std::string ObservationsOf(const fs::path& rinex) {
    std::istringstream in(testkit::ReadFile(rinex));
    std::string kept;
    for (std::string line; std::getline(in, line);) {
        if (line.find("PGM / RUN BY / DATE") == std::string::npos && line.find("COMMENT") == std::string::npos) {
            kept += line + "\n";
        }
    }
    return kept;
}

TEST(NtripCaster, TwoStr2strRoversGetEveryRecordedFrameInOrder) {
    Caster caster;
    caster.server.SetNtripCast(kMount, kUser, kPassword);
    ASSERT_EQ(0, caster.server.Open());
    testkit::TempDir dir;
    const std::string source =
        "ntrip://" + std::string(kUser) + ":" + kPassword + "@127.0.0.1:" + std::to_string(caster.port) + "/" + kMount;
    std::vector<std::unique_ptr<testkit::PeerProgram>> rovers;
    for (const char* name : {"rover1", "rover2"}) {
        rovers.push_back(std::make_unique<testkit::PeerProgram>(
            std::vector<std::string>{"str2str", "-in", source, "-out", "file://" + (dir / name).string() + ".rtcm3"},
            dir / (std::string(name) + ".log")));
        ASSERT_TRUE(rovers.back()->started()) << "str2str (Debian package rtklib) is needed";
    }
    ASSERT_TRUE(WaitUntil([&] { return caster.server.NumAuth() == 2; }));

    const std::vector<std::string> frames = RecordedFrames();
    for (const std::string& frame : frames) {
        caster.server.WriteClient(frame.data(), static_cast<int>(frame.size()), CNetServer::kAuthedClients);
    }
    const std::string stream = Joined(frames);
    for (const char* name : {"rover1", "rover2"}) {
        SCOPED_TRACE(name);
        const fs::path relayed = dir / (std::string(name) + ".rtcm3");
        EXPECT_TRUE(WaitUntil([&] { return ReadBinary(relayed).size() >= stream.size(); }));
        EXPECT_EQ(frames, Rtcm3Frames(ReadBinary(relayed)));
        // An NTRIP 1.0 rover takes all that follows the status line as
        // stream data: nothing but the corrections may come after it.
        const std::string bytes = ReadBinary(relayed);
        EXPECT_TRUE(bytes == stream) << "starts with: " << bytes.substr(0, 60);
    }

    // The RINEX observations decoded from a relayed file are those of the
    // recording. Both are decoded at one given time: by default convbin
    // dates the stream's epochs from the file's own time, and a checkout
    // days old would put the recording in another week than the copy made
    // now.
    const fs::path recording = testkit::DataFilePath("testglo.rtcm3");
    for (const auto& [input, output] :
         {std::pair{recording, dir / "recorded.obs"}, std::pair{dir / "rover1.rtcm3", dir / "relayed.obs"}}) {
        ASSERT_NE(-1, testkit::RunProgram({"convbin", "-r", "rtcm3", "-tr", "2026/12/11", "00:00:00", input.string(),
                                           "-o", output.string()}));
    }
    const std::string recorded = ObservationsOf(dir / "recorded.obs");
    EXPECT_GT(CountOf(recorded, "\n>"), 100u);
    EXPECT_EQ(recorded, ObservationsOf(dir / "relayed.obs"));
}

// Ten connections that never log in, each opened again as soon as it is
// closed, hold every slot: a rover still gets in, in the slot of the oldest
// of them, and receives the corrections.
TEST(NtripCaster, AStr2strRoverGetsInWhileConnectionsThatNeverLogInHoldEverySlot) {
    Caster caster;
    caster.server.SetNtripCast(kMount, kUser, kPassword);
    ASSERT_EQ(0, caster.server.Open());
    const ReconnectingHolders holders(caster.port, CNetServer::kDefaultMaxClients);
    ASSERT_TRUE(WaitUntil([&] { return caster.server.NumClients() == CNetServer::kDefaultMaxClients; }));

    testkit::TempDir dir;
    const fs::path relayed = dir / "rover.rtcm3";
    const testkit::PeerProgram rover(
        {"str2str", "-in",
         "ntrip://" + std::string(kUser) + ":" + kPassword + "@127.0.0.1:" + std::to_string(caster.port) + "/" + kMount,
         "-out", "file://" + relayed.string()},
        dir / "rover.log");
    ASSERT_TRUE(rover.started()) << "str2str (Debian package rtklib) is needed";
    ASSERT_TRUE(WaitUntil([&] { return caster.server.NumAuth() == 1; }, 30s)) << testkit::ReadFile(dir / "rover.log");
    // The holder closed for the rover's room sees it as soon as it is
    // scheduled, which may be after the rover logged in.
    EXPECT_TRUE(WaitUntil([&] { return holders.Reconnects() > 0; })) << "the rover took the slot of one of them";
    const std::string frame = RecordedFrames().front();
    EXPECT_TRUE(WaitUntil([&] {
        caster.server.WriteClient(frame.data(), static_cast<int>(frame.size()), CNetServer::kAuthedClients);
        return ReadBinary(relayed).starts_with(frame);
    }));
}

// One request on a fresh connection, and the answer it gets.
struct AnswerCase {
    const char* name;
    std::string request;
    const char* answer;  // the first line
};

void PrintTo(const AnswerCase& c, std::ostream* out) { *out << c.name; }

class RequestAnswers : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(RequestAnswers, FirstLine) {
    const AnswerCase& c = GetParam();
    Caster caster;
    caster.server.SetNtripCast(kMount, kUser, kPassword);
    ASSERT_EQ(0, caster.server.Open());
    aht::UniqueFd rover;
    const std::string head = caster.Ask(rover, c.request);
    EXPECT_TRUE(head.starts_with(c.answer)) << head;
    const bool accepted = std::strcmp(c.answer, kAccepted) == 0;
    EXPECT_EQ(accepted ? 1 : 0, caster.server.NumAuth());
    EXPECT_EQ(1, caster.server.NumClients()) << "the connection stays open";
}

INSTANTIATE_TEST_SUITE_P(
    NtripCaster, RequestAnswers,
    ::testing::Values(
        AnswerCase{"RightMountAndCredentials", Request(kMount, GoodAuthorization()), "ICY 200 OK\r\n"},
        AnswerCase{"LowerCaseKeywords",
                   "get /MNT HTTP/1.0\r\nauthorization: basic " + Base64("rover:se:cr|et") + "\r\n\r\n",
                   "ICY 200 OK\r\n"},
        AnswerCase{"TwoBlanksAfterBasic", Request(kMount, "Authorization: Basic  " + Base64("rover:se:cr|et")),
                   "ICY 200 OK\r\n"},
        AnswerCase{"LfOnlyLines", "GET /MNT HTTP/1.0\nAuthorization: Basic " + Base64("rover:se:cr|et") + "\n\n",
                   "ICY 200 OK\r\n"},
        AnswerCase{"WrongPassword", Request(kMount, "Authorization: Basic " + Base64("rover:secret")),
                   "HTTP/1.0 401 Unauthorized\r\n"},
        AnswerCase{"NoAuthorization", Request(kMount), "HTTP/1.0 401 Unauthorized\r\n"},
        AnswerCase{"PasswordAsAPrefix", Request(kMount, "Authorization: Basic " + Base64("rover:se:cr|etX")),
                   "HTTP/1.0 401 Unauthorized\r\n"},
        AnswerCase{"NoMountPoint", Request("", GoodAuthorization()), "SOURCETABLE 200 OK\r\n"},
        AnswerCase{"OtherMountPoint", Request("OTHER", GoodAuthorization()), "SOURCETABLE 200 OK\r\n"},
        AnswerCase{"MountPointInOtherCase", Request("mnt", GoodAuthorization()), "SOURCETABLE 200 OK\r\n"},
        AnswerCase{"GarbageWithoutBlankLine", std::string(5000, 'G'), "SOURCETABLE 200 OK\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NtripCaster, TheSourceTableHasItsOneRowAndTheRightLength) {
    Caster caster;
    caster.server.SetNtripCast(kMount, kUser, kPassword);
    ASSERT_EQ(0, caster.server.Open());
    aht::UniqueFd rover;
    const std::string answer = caster.Ask(rover, Request(""));
    const size_t split = answer.find("\r\n\r\n") + 4;
    const std::string head = answer.substr(0, split);
    const std::string body = answer.substr(split);
    const std::string row =
        "STR;MNT;ZENTA;RTCM 3.0;1,2,3,6,9,16;2;GPS+GLONASS+BDS+GALILEO;Misc;CHN;0.0;0.0;0;0;Zenta;none;B;N;5000;"
        "Korvan GNSS Inc.\r\n";
    EXPECT_EQ(row + "ENDSOURCETABLE\r\n", body);
    EXPECT_NE(std::string::npos, head.find("Content-Length: " + std::to_string(row.size()) + "\r\n\r\n")) << head;
    EXPECT_TRUE(head.starts_with("SOURCETABLE 200 OK\r\nServer: KorvanZenta/1.0.0\r\nContent-Type: text/plain\r\n"))
        << head;
}

// The status line alone, then the corrections: an NTRIP 1.0 rover takes
// every byte after it as stream data.
TEST(NtripCaster, TheOkAnswerIsItsStatusLineAndTheCorrectionsFollow) {
    Caster caster;
    caster.server.SetNtripCast(kMount, kUser, kPassword);
    ASSERT_EQ(0, caster.server.Open());
    const aht::UniqueFd rover = caster.Join();
    Send(rover, Request(kMount, GoodAuthorization()));
    ASSERT_TRUE(WaitUntil([&] { return caster.server.NumAuth() == 1; }));
    const std::string frame = Rtcm3Frames(testkit::ReadDataFile("testglo.rtcm3").substr(0, 4096)).front();
    caster.server.WriteClient(frame.data(), static_cast<int>(frame.size()), CNetServer::kAuthedClients);
    const std::string expected = kAccepted + frame;
    EXPECT_TRUE(ReceiveUpTo(rover, expected.size(), 1s) == expected);
}

// A refusal is an HTTP head: status, server and date lines, a blank line.
TEST(NtripCaster, TheRefusalIsAHeadEndedByItsBlankLine) {
    Caster caster;
    caster.server.SetNtripCast(kMount, kUser, kPassword);
    ASSERT_EQ(0, caster.server.Open());
    const aht::UniqueFd rover = caster.Join();
    Send(rover, Request(kMount));
    const std::string answer = ReceiveUpTo(rover, SIZE_MAX, 200ms);
    EXPECT_TRUE(answer.starts_with("HTTP/1.0 401 Unauthorized\r\nServer: KorvanZenta/1.0.0\r\n")) << answer;
    EXPECT_EQ(4u, CountOf(answer, "\r\n")) << answer;
    EXPECT_TRUE(answer.ends_with("\r\n\r\n")) << answer;
}

TEST(NtripCaster, ARequestSplitOverReadsGetsOneAnswer) {
    Caster caster;
    caster.server.SetNtripCast(kMount, kUser, kPassword);
    ASSERT_EQ(0, caster.server.Open());
    const aht::UniqueFd rover = caster.Join();
    const std::string request = Request(kMount, GoodAuthorization());
    Send(rover, request.substr(0, 20));
    std::this_thread::sleep_for(100ms);
    Send(rover, request.substr(20));
    const std::string answer = ReceiveUpTo(rover, 4096, 500ms);
    EXPECT_EQ(kAccepted, answer);
    EXPECT_EQ(0u, CountOf(answer, "401") + CountOf(answer, "SOURCETABLE")) << answer;
    EXPECT_EQ(1, caster.server.NumAuth());
}

// Each request of a connection is answered in turn, several sent at once
// too, until one is accepted: from "ICY 200 OK" on the connection carries
// the stream, and what the rover sends is no request. A send of many
// requests' worth of bytes without a blank line is one request.
TEST(NtripCaster, EachRequestIsAnsweredUntilOneIsAccepted) {
    Caster caster;
    caster.server.SetNtripCast(kMount, kUser, kPassword);
    ASSERT_EQ(0, caster.server.Open());
    aht::UniqueFd rover;
    EXPECT_TRUE(caster.Ask(rover, Request("")).starts_with("SOURCETABLE 200 OK\r\n"));
    Send(rover, Request(kMount));
    EXPECT_TRUE(ReceiveCasterAnswer(rover).starts_with("HTTP/1.0 401 Unauthorized\r\n"));
    Send(rover, Request("OTHER") + Request(kMount, GoodAuthorization()) + Request(""));
    EXPECT_TRUE(ReceiveCasterAnswer(rover).starts_with("SOURCETABLE 200 OK\r\n"));
    EXPECT_EQ(kAccepted, ReceiveCasterAnswer(rover));
    EXPECT_EQ(1, caster.server.NumAuth());

    Send(rover, "$GPGGA,120000.00,3000.0,N,12000.0,E,1,08,1.0,10.0,M,0.0,M,,*5A\r\n" + Request(""));
    const std::string frame = RecordedFrames().front();
    caster.server.WriteClient(frame.data(), static_cast<int>(frame.size()), CNetServer::kAuthedClients);
    EXPECT_TRUE(ReceiveUpTo(rover, SIZE_MAX, 300ms) == frame) << "the stream alone follows the acceptance";

    const aht::UniqueFd flooding = caster.Join();
    Send(flooding, std::string(300 * rx::net::NtripRequestCollector::kMaxRequest, 'G'));
    const std::string answers = ReceiveUpTo(flooding, SIZE_MAX, 200ms);
    EXPECT_EQ(1u, CountOf(answers, "SOURCETABLE 200 OK")) << answers.size() << " bytes of answers";
    EXPECT_EQ(2, caster.server.NumClients());
}

// A rover asks once or twice; a connection that has had four answers
// without being accepted is closed, asked one request at a time or many in
// one write.
TEST(NtripCaster, AConnectionNotAcceptedByItsFourthAnswerIsClosed) {
    Caster caster;
    caster.server.SetNtripCast(kMount, kUser, kPassword);
    ASSERT_EQ(0, caster.server.Open());
    aht::UniqueFd asking;
    ASSERT_TRUE(caster.Ask(asking, Request("")).starts_with("SOURCETABLE 200 OK\r\n"));
    for (int answer = 2; answer <= CNetServer::kMaxAnswers; ++answer) {
        SCOPED_TRACE("answer " + std::to_string(answer));
        Send(asking, answer % 2 == 0 ? Request(kMount) : Request(""));
        ASSERT_FALSE(ReceiveCasterAnswer(asking).empty());
    }
    EXPECT_TRUE(PeerClosed(asking));

    const aht::UniqueFd flooding = caster.Join();
    std::string requests;
    for (int i = 0; i < 50; ++i) {
        requests += Request("");
    }
    Send(flooding, requests);
    const std::string answers = ReceiveUpTo(flooding, SIZE_MAX, 500ms);
    EXPECT_EQ(static_cast<size_t>(CNetServer::kMaxAnswers), CountOf(answers, "SOURCETABLE 200 OK")) << answers;
    EXPECT_TRUE(PeerClosed(flooding));
    EXPECT_TRUE(WaitUntil([&] { return caster.Disconnected().size() == 2; }));
    EXPECT_EQ(0, caster.server.NumClients());
}

TEST(NtripCaster, ARequestsControlBytesAreEscapedInTheLog) {
    LogFile log;
    Caster caster;
    caster.server.SetNtripCast(kMount, kUser, kPassword);
    ASSERT_EQ(0, caster.server.Open());
    aht::UniqueFd rover;
    caster.Ask(rover, "GET /MNT\x1b[2J\x07 HTTP/1.0\r\n\r\n");
    const std::string text = log.Text();
    EXPECT_NE(std::string::npos, text.find("GET /MNT\\x1B[2J\\x07 HTTP/1.0\\x0D\\x0A")) << text;
    EXPECT_EQ(std::string::npos, text.find_first_of("\x1b\x07")) << text;
}

// A peer that is never accepted may send requests without end: each is
// answered, but what they cause to be logged stays bounded (clipped lines
// within a budget, then one line telling how many were left out), and a
// rover with the login is still accepted.
TEST(NtripCaster, RequestsOfPeersNeverAcceptedLeaveTheLogBounded) {
    LogFile log;
    Caster caster;
    caster.server.SetNtripCast(kMount, kUser, kPassword);
    ASSERT_EQ(0, caster.server.Open());
    aht::UniqueFd probe;
    const size_t table = caster.Ask(probe, Request("")).size();
    std::string request;
    for (int i = 0; request.size() + 4 < rx::net::NtripRequestCollector::kMaxRequest; ++i) {
        request += static_cast<char>(1 + i % 31);  // never CR LF CR LF
    }
    request += "\r\n\r\n";
    constexpr int kConnections = 25;
    constexpr int kRequests = 20;
    std::string requests;
    for (int i = 0; i < kRequests; ++i) {
        requests += request;
    }
    const size_t before = log.Text().size();
    size_t answered = 0;
    for (int i = 0; i < kConnections; ++i) {
        const aht::UniqueFd rogue = Connect(caster.port);
        Send(rogue, requests);
        answered += CountOf(ReceiveUpTo(rogue, kRequests * table), "ENDSOURCETABLE\r\n");
    }
    EXPECT_LT(0u, answered);
    const std::string grown = log.Text().substr(before);
    EXPECT_GT(64u << 10, grown.size()) << answered << " requests of " << requests.size() * kConnections
                                       << " bytes logged " << grown.size() << " bytes";
    EXPECT_NE(std::string::npos, grown.find(" in all)")) << grown.substr(0, 2000);

    EXPECT_TRUE(WaitUntil([&] {
        aht::UniqueFd later;
        caster.Ask(later, Request(""));
        return log.Text().find("lines left out") != std::string::npos;
    })) << "the next line after the budget refilled tells how many were left out";
    aht::UniqueFd rover;
    EXPECT_EQ(kAccepted, caster.Ask(rover, Request(kMount, GoodAuthorization())));
    EXPECT_TRUE(WaitUntil([&] { return log.Text().find("NtripCast==>: ICY 200 OK") != std::string::npos; }));
}

// Connections that have not logged in by the deadline after their accept
// are dropped, whatever they asked meanwhile, freeing their slots; a rover
// streaming keeps its own. A TCP cast has no login.
TEST(NtripCaster, ConnectionsNotLoggedInByTheDeadlineAfterTheirAcceptAreDropped) {
    Caster caster(3);
    caster.server.SetNtripCast(kMount, kUser, kPassword);
    ASSERT_EQ(0, caster.server.Open());
    const auto before = std::chrono::steady_clock::now();
    aht::UniqueFd rover;
    ASSERT_EQ(kAccepted, caster.Ask(rover, Request(kMount, GoodAuthorization())));
    const aht::UniqueFd idle = caster.Join();
    aht::UniqueFd asking;
    ASSERT_TRUE(caster.Ask(asking, Request(kMount)).starts_with("HTTP/1.0 401"));
    const auto accepted = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(50ms);
    Send(asking, Request(""));
    ASSERT_TRUE(ReceiveCasterAnswer(asking).starts_with("SOURCETABLE"));

    EXPECT_EQ(0, caster.server.DropLateLogins(before + CNetServer::kLoginDeadline - 1ms));
    EXPECT_EQ(2, caster.server.DropLateLogins(accepted + CNetServer::kLoginDeadline))
        << "asking again puts the deadline off for none";
    EXPECT_TRUE(PeerClosed(idle));
    EXPECT_TRUE(PeerClosed(asking));
    EXPECT_EQ(2u, caster.Disconnected().size());
    EXPECT_EQ(1, caster.server.NumAuth());
    aht::UniqueFd next;
    EXPECT_EQ(kAccepted, caster.Ask(next, Request(kMount, GoodAuthorization())));

    ServerOnLo cast(CONNID_TCP_CAST);
    ASSERT_EQ(0, cast.server.Open());
    const aht::UniqueFd listener = cast.Join();
    EXPECT_EQ(0, cast.server.DropLateLogins(std::chrono::steady_clock::now() + 1h));
    EXPECT_EQ(1, cast.server.NumClients());
}

TEST(NtripCaster, WithoutSettingsEveryRequestIsRefusedWithOneWarning) {
    LogFile log;
    Caster caster;
    ASSERT_EQ(0, caster.server.Open());
    for (int i = 0; i < 3; ++i) {
        aht::UniqueFd rover;
        const std::string head = caster.Ask(rover, Request("KORVANRTK", "Authorization: Basic " + Base64("a:b")));
        EXPECT_TRUE(head.starts_with("HTTP/1.0 401 Unauthorized\r\n")) << head;
        aht::UniqueFd open;
        EXPECT_TRUE(caster.Ask(open, Request("KORVANRTK")).starts_with("HTTP/1.0 401 Unauthorized\r\n"));
    }
    EXPECT_EQ(0, caster.server.NumAuth());
    EXPECT_EQ(1u, CountOf(log.Text(), "has no user settings")) << log.Text();
}

TEST(NtripCaster, AnEmptyPasswordOpensTheMountPoint) {
    Caster caster;
    caster.server.SetNtripCast(kMount, kUser, "");
    ASSERT_EQ(0, caster.server.Open());
    aht::UniqueFd rover;
    EXPECT_TRUE(caster.Ask(rover, Request(kMount)).starts_with("ICY 200 OK\r\n"));
    aht::UniqueFd other;
    EXPECT_TRUE(caster.Ask(other, Request("KORVANRTK")).starts_with("SOURCETABLE 200 OK\r\n"));
}

TEST(NtripCaster, TheLogNeverShowsACredential) {
    LogFile log;
    Caster caster;
    caster.server.SetNtripCast(kMount, kUser, kPassword);
    ASSERT_EQ(0, caster.server.Open());
    for (const std::string& authorization : {GoodAuthorization(), "Authorization: Basic " + Base64("rover:wrong"),
                                             "  authorization:basic " + Base64("rover:se:cr|et")}) {
        aht::UniqueFd rover;
        caster.Ask(rover, Request(kMount, authorization));
    }
    const std::string text = log.Text();
    EXPECT_NE(std::string::npos, text.find("Authorization: Basic ***")) << text;
    for (const std::string& secret : {Base64("rover:se:cr|et"), Base64("rover:wrong"), std::string(kPassword)}) {
        EXPECT_EQ(std::string::npos, text.find(secret)) << secret;
    }
}

// Clients sending rubbish (each kind from a connection of its own) get
// answers of their own but never the corrections; an authenticated rover
// meanwhile gets every frame.
TEST(NtripCaster, MalformedRequestsNeverAuthenticateOrDisturbOthers) {
    Caster caster;
    caster.server.SetNtripCast(kMount, kUser, kPassword);
    ASSERT_EQ(0, caster.server.Open());
    aht::UniqueFd rover;
    ASSERT_TRUE(caster.Ask(rover, Request(kMount, GoodAuthorization())).starts_with("ICY 200 OK"));

    const std::vector<std::string> frames = RecordedFrames();
    std::string rubbish;
    for (int i = 0; i < 3000; ++i) {
        rubbish += static_cast<char>(i * 7919 % 251);
    }
    const std::vector<std::string> attacks = {
        rubbish,
        "GET /" + std::string(6000, 'M') + "\r\n\r\n",
        "GET /MNT\r\nAuthorization: Basic\r\n\r\n",
        "GET /MNT\r\nAuthorization: Basic " + Base64("rover:") + "\r\n\r\n",
        "GET /MNT\r\nAuthorization: Basic " + Base64(":se:cr|et") + "\r\n\r\n",
        std::string("GET /MNT\0\r\nAuthorization: Basic ", 33) + Base64("rover:se:cr|et") + "\0\r\n\r\n",
        "GET MNT\r\n" + GoodAuthorization() + "\r\n\r\n",
    };
    const std::vector<aht::UniqueFd> rogues = caster.JoinMany(static_cast<int>(attacks.size()));
    for (size_t i = 0; i < frames.size(); ++i) {
        if (i % 50 == 0) {
            const size_t attack = i / 50 % attacks.size();
            Send(rogues[attack], attacks[attack]);
        }
        caster.server.WriteClient(frames[i].data(), static_cast<int>(frames[i].size()), CNetServer::kAuthedClients);
    }
    const std::string stream = Joined(frames);
    EXPECT_TRUE(ReceiveUpTo(rover, stream.size()) == stream);
    EXPECT_EQ(1, caster.server.NumAuth());
    for (const aht::UniqueFd& rogue : rogues) {
        const std::string rogueGot = ReceiveUpTo(rogue, SIZE_MAX, 500ms);
        EXPECT_EQ(std::string::npos, rogueGot.find("ICY 200 OK")) << rogueGot;
        EXPECT_TRUE(Rtcm3Frames(rogueGot).empty());
    }
}

TEST(NtripCaster, TheWebRecordHoldsTheSettings) {
    Caster caster;
    ntripcastcfg_tag cfg{};
    caster.server.GetNtripCastCfg(cfg);
    EXPECT_EQ(0u, cfg.open);
    EXPECT_EQ(static_cast<uint32_t>(caster.port), cfg.port);
    EXPECT_STREQ("KORVANRTK", cfg.mountPoint);
    EXPECT_STREQ("", cfg.user) << "no built-in user";
    EXPECT_STREQ("", cfg.password);

    const std::string longName(40, 'u');
    caster.server.SetNtripCast(std::string(32, 'm'), longName, "pw");
    ASSERT_EQ(0, caster.server.Open());
    std::memset(&cfg, 0x55, sizeof cfg);
    caster.server.GetNtripCastCfg(cfg);
    EXPECT_EQ(1u, cfg.open);
    EXPECT_EQ(std::string(32, 'm'), std::string(cfg.mountPoint, 32)) << "32 characters, no NUL";
    EXPECT_EQ(std::string(32, 'u'), std::string(cfg.user, 32));
    EXPECT_EQ(std::string("pw\0\0", 4), std::string(cfg.password, 4));
}

}  // namespace
