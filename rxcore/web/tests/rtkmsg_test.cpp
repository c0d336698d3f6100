/*
 * Drives the two ends of a datagram link over Unix sockets, the receiver's (srv) and the web
 * application's (cli), against a python3 peer or against one another in this process. A message is
 * a 24-byte header with an optional payload, so a sent record is expected as 24 bytes plus its own
 * size. The calls carry no handle: the open ends are state of the whole process, which the fixture
 * closes after the test body. A peer that is to receive must be bound before the first send, and
 * its printed lines are complete once it has ended. The last test hands bytes straight to the
 * parser, without a socket.
 */
#include "web/rtkmsg.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "testkit/output_capture.h"
#include "web_test_util.h"

namespace fs = std::filesystem;
using testkit::OutputCapture;
using web_test::LinkPaths;
using web_test::WebPeer;

namespace {

class RtkMsg : public ::testing::Test {
protected:
    // The destructor body runs before `paths` is destroyed, so the ends are closed while the
    // directory with their socket files still exists. Tests open one end, both or neither; both
    // are closed regardless.
    ~RtkMsg() override {
        rtkmsg_srv_close();
        rtkmsg_cli_close();
    }

    // Constructed before the test body, so the library already points at this test's own socket
    // paths when an init is called.
    LinkPaths paths;
};

// Builds the line the peer should print for one datagram. `size` is the whole datagram and
// `length` the payload announced in its header: a bare request gives size=24 length=0, a device
// record size=268 length=244. The magic is written out as a literal, so a changed constant in the
// library would show up. With all numbers at their longest the text takes 84 bytes including the
// NUL, within the 96 of the buffer.
std::string Line(int size, uint32_t id, uint32_t value, uint32_t length) {
    char line[96];
    std::snprintf(line, sizeof line, "size=%d magic=0xabcdefdd id=0x%04x value=%u length=%u\n", size, id, value,
                  length);
    return line;
}

// Copies the header out, since a char buffer need not be aligned for the struct. The buffer must
// hold at least a whole header.
rtkmsg_hdr_t HeaderOf(const char* datagram) {
    rtkmsg_hdr_t header{};
    std::memcpy(&header, datagram, sizeof header);
    return header;
}

TEST_F(RtkMsg, ARequestIsAHeaderAloneAndTheAnswerFillsTheRecord) {
    WebPeer peer("answer", paths.server, paths.client, {"0x100C"});
    // A datagram sent to a path that nobody has bound fails, so the request has to wait for the
    // peer.
    ASSERT_TRUE(peer.WaitBound());
    ASSERT_GE(rtkmsg_cli_init(), 0);
    devinfo_tag info{};
    // 268 is the size of the answer, 24 for the header and 244 for the record; the request itself
    // reached the peer as 24 bytes.
    EXPECT_EQ(268, rtkmsg_request_devinfo(&info));
    EXPECT_EQ(0, peer.Finish());
    EXPECT_EQ(Line(24, WEB_MSG_REQ_DEVINFO, 0, 0), peer.Output());
    EXPECT_EQ(2u, info.model);
    EXPECT_EQ(7u, info.gnssBoard);
    EXPECT_EQ(5u, info.imuModule);
    EXPECT_STREQ("Korvan Mx77", info.product);
    EXPECT_STREQ("SN123456", info.serialNumber);
    EXPECT_STREQ("HW-B", info.hardwareVersion);
}

TEST_F(RtkMsg, AnAnswerWithAnotherIdLeavesTheRecordAlone) {
    WebPeer peer("answer", paths.server, paths.client, {"0x1006"});
    ASSERT_TRUE(peer.WaitBound());
    ASSERT_GE(rtkmsg_cli_init(), 0);
    devinfo_tag info;
    // A pattern other than zero makes a stray write visible even if it writes zeros.
    std::memset(&info, 0x5A, sizeof info);
    const devinfo_tag before = info;
    // The result is the size of the datagram that came in, whatever its id. A caller therefore
    // cannot conclude from 268 that its record was filled.
    EXPECT_EQ(268, rtkmsg_request_devinfo(&info));
    EXPECT_EQ(0, std::memcmp(&before, &info, sizeof info));
    EXPECT_EQ(0, peer.Finish());
}

TEST_F(RtkMsg, TheDeviceInformationMessageIs268BytesWithItsFieldsInPlace) {
    WebPeer peer("devinfo", paths.client, paths.server);
    ASSERT_TRUE(peer.WaitBound());
    ASSERT_GE(rtkmsg_srv_init(), 0);
    devinfo_tag info{};
    info.model = 1;
    info.gnssBoard = 2;
    info.modemModule = 3;
    info.radioModule = 4;
    info.imuModule = 5;
    std::strcpy(info.product, "Korvan Mx77");
    std::strcpy(info.partNumber, "0123456789ABCDEF");  // full: no terminating NUL
    std::strcpy(info.serialNumber, "SN1");
    std::strcpy(info.softwareVersion, "2.0.1");
    std::strcpy(info.hardwareVersion, "B");
    EXPECT_EQ(268, rtkmsg_update_devinfo(&info));
    EXPECT_EQ(0, peer.Finish());
    // The lines after the first come from the peer's own decoding of the payload, so a field at a
    // shifted offset shows as a wrong value even though the size is still 268.
    EXPECT_EQ(Line(268, WEB_MSG_DEVINFO, 0, 244) +
                  "model=1 board=2 modem=3 radio=4 imu=5\n"
                  "product=Korvan Mx77 part=0123456789ABCDEF serial=SN1 software=2.0.1 hardware=B\n",
              peer.Output());
}

using SendFunction = int (*)(const void*);
using WaitFunction = int (*)(int*, int*, void*, int, int*);

// A record message kind and the functions that send it.
struct RecordKind {
    const char* name;
    uint32_t id;
    // Payload alone; the datagram is 24 bytes longer.
    size_t size;
    // Sends from the receiver's end to the web application. Set for all kinds in the table.
    SendFunction update;
    SendFunction set;  // null: the web application never sends it
};

// Senders with a typed parameter are wrapped in lambdas without captures, which convert to the
// plain SendFunction pointer; those taking const void* are named directly. A row added here is
// covered by the round trips with no further change.
const RecordKind kRecordKinds[] = {
    {"devinfo", WEB_MSG_DEVINFO, sizeof(devinfo_tag), rtkmsg_update_devinfo, nullptr},
    {"btinfo", WEB_MSG_BTINFO, sizeof(btconfig_tag),
     [](const void* r) { return rtkmsg_update_btinfo(static_cast<const btconfig_tag*>(r)); }, nullptr},
    {"wifiinfo", WEB_MSG_WIFIINFO, sizeof(wificfg_tag), rtkmsg_update_wifiinfo, rtkmsg_set_wifiinfo},
    {"srecdcfg", WEB_MSG_SRECDCFG, sizeof(srecdcfg_tag),
     [](const void* r) { return rtkmsg_update_srecdcfg(static_cast<const srecdcfg_tag*>(r)); },
     [](const void* r) { return rtkmsg_set_srecdcfg(static_cast<const srecdcfg_tag*>(r)); }},
    {"ntripcastcfg", WEB_MSG_NTRIPCASTCFG, sizeof(ntripcastcfg_tag),
     [](const void* r) { return rtkmsg_update_ntripcastcfg(static_cast<const ntripcastcfg_tag*>(r)); },
     [](const void* r) { return rtkmsg_set_ntripcastcfg(static_cast<const ntripcastcfg_tag*>(r)); }},
    {"svinfo", WEB_MSG_SVINFO, sizeof(svinfo_tag), rtkmsg_update_svinfo, nullptr},
    {"devcfg", WEB_MSG_DEVCFG, sizeof(devcfg_tag), rtkmsg_update_devcfg, rtkmsg_set_devcfg},
};

std::vector<char> RandomRecord(std::mt19937& random, size_t size) {
    std::vector<char> record(size);
    for (char& byte : record) {
        // Keeps the low eight bits of a generator output, so zeros and non-text bytes turn up
        // anywhere in the record.
        byte = static_cast<char>(random());
    }
    return record;
}

// Sends a random record of every kind that has a `send` function to the
// peer in `mode`, bound to `own`, and takes the echo back with `wait`. The
// peer's lines and the ones it should have printed.
std::pair<std::string, std::string> RoundTrips(const std::string& own, const std::string& peerPath,
                                               SendFunction RecordKind::*send, WaitFunction wait,
                                               std::mt19937& random) {
    // Built before the peer starts, because its number of lines is also the number of datagrams
    // announced to the peer: 7 when `send` is `update`, 4 when it is `set`.
    std::string expected;
    for (const RecordKind& kind : kRecordKinds) {
        if (kind.*send) {
            expected += Line(static_cast<int>(24 + kind.size), kind.id, 0, static_cast<uint32_t>(kind.size));
        }
    }
    WebPeer peer("mirror", own, peerPath, {std::to_string(std::count(expected.begin(), expected.end(), '\n'))});
    EXPECT_TRUE(peer.WaitBound());
    for (const RecordKind& kind : kRecordKinds) {
        if (!(kind.*send)) {
            continue;
        }
        SCOPED_TRACE(kind.name);
        const std::vector<char> record = RandomRecord(random, kind.size);
        const int datagramSize = static_cast<int>(24 + kind.size);
        EXPECT_EQ(datagramSize, (kind.*send)(record.data()));
        std::vector<char> echoed(kind.size);
        int id = static_cast<int>(kind.id);
        // Starts at 0, which is no record's size, so a wait that delivers no payload fails the
        // check below.
        int got = 0;
        // Takes the echo back before the next record is sent, so one message is under way at a
        // time. The null value pointer accepts any value in the header; the id must match.
        EXPECT_EQ(datagramSize, wait(&id, nullptr, echoed.data(), static_cast<int>(kind.size), &got));
        EXPECT_EQ(static_cast<int>(kind.size), got);
        EXPECT_EQ(record, echoed);
    }
    EXPECT_EQ(0, peer.Finish());
    return {peer.Output(), expected};
}

TEST_F(RtkMsg, EveryRecordTravelsBothWays) {
    const unsigned seed = std::random_device{}();
    // Printed so that a failing run can be repeated with the same bytes by putting this number in
    // place of the random seed.
    std::cout << "seed " << seed << "\n";
    std::mt19937 random(seed);
    {
        SCOPED_TRACE("from the receiver");
        ASSERT_GE(rtkmsg_srv_init(), 0);
        const auto [lines, expected] =
            RoundTrips(paths.client, paths.server, &RecordKind::update, rtkmsg_server_wait, random);
        EXPECT_EQ(expected, lines);
        // Gives up the server path, which the peer of the second half binds for itself.
        rtkmsg_srv_close();
    }
    {
        SCOPED_TRACE("from the web application");
        ASSERT_GE(rtkmsg_cli_init(), 0);
        const auto [lines, expected] =
            RoundTrips(paths.server, paths.client, &RecordKind::set, rtkmsg_client_wait, random);
        EXPECT_EQ(expected, lines);
    }
}

TEST_F(RtkMsg, ClientPutSendsAHeaderWithoutPayloadButRefusesAMissingOne) {
    // Two datagrams for the four puts below: the refused ones must send nothing, or an extra line
    // would appear in the output.
    WebPeer peer("sink", paths.server, paths.client, {"2"});
    ASSERT_TRUE(peer.WaitBound());
    ASSERT_GE(rtkmsg_cli_init(), 0);
    // A put returns the payload length, unlike the record functions, which return the datagram
    // size: 0 for a header alone, and 4 below for a datagram of 28 bytes.
    EXPECT_EQ(0, rtkmsg_client_put(WEB_MSG_REBOOT, 0, nullptr, 0));
    EXPECT_EQ(-1, rtkmsg_client_put(WEB_MSG_REBOOT, 0, nullptr, 4));
    EXPECT_EQ(-1, rtkmsg_client_put(WEB_MSG_REBOOT, 0, "abcd", -1));
    EXPECT_EQ(4, rtkmsg_client_put(WEB_MSG_POWEROFF, 7, "abcd", 4));
    EXPECT_EQ(0, peer.Finish());
    EXPECT_EQ(Line(24, WEB_MSG_REBOOT, 0, 0) + Line(28, WEB_MSG_POWEROFF, 7, 4), peer.Output());
}

TEST_F(RtkMsg, AShortReceiveCutsTheDatagramAndLosesTheRest) {
    // Bound before the peers send, so both datagrams wait in the socket's queue although their
    // senders have already ended.
    ASSERT_GE(rtkmsg_srv_init(), 0);
    WebPeer first("send", paths.client, paths.server, {"0x100C", "0", "244"});
    ASSERT_EQ(0, first.Finish());
    WebPeer second("send", paths.client, paths.server, {"0x1001", "0", "0"});
    ASSERT_EQ(0, second.Finish());
    char buffer[300] = {};
    // A datagram socket hands out one datagram per receive and discards what does not fit. Of the
    // 268 bytes 24 are taken and 244 are lost, so the next receive starts at the second message,
    // not inside the first one's payload.
    EXPECT_EQ(24, rtkmsg_srv_recv(buffer, 24));
    EXPECT_EQ(WEB_MSG_DEVINFO, HeaderOf(buffer).id);
    EXPECT_EQ(24, rtkmsg_srv_recv(buffer, sizeof buffer));
    EXPECT_EQ(WEB_MSG_REQ_SVINFO, HeaderOf(buffer).id);
}

TEST_F(RtkMsg, DatagramsFromAnotherPathAreDropped) {
    ASSERT_GE(rtkmsg_srv_init(), 0);
    WebPeer stranger("send", paths.stranger, paths.server, {"0x10A0", "0", "0"});
    ASSERT_EQ(0, stranger.Finish());
    OutputCapture out(STDOUT_FILENO);
    char buffer[64] = {};
    EXPECT_EQ(-1, rtkmsg_srv_recv(buffer, sizeof buffer));  // at once, not after the time-out

    WebPeer again("send", paths.stranger, paths.server, {"0x10A0", "0", "0"});
    ASSERT_EQ(0, again.Finish());
    WebPeer web("send", paths.client, paths.server, {"0x100B", "0", "0"});
    ASSERT_EQ(0, web.Finish());
    // The stranger's datagram is ahead in the queue, yet this call returns the one behind it:
    // after a drop the receive goes on to the next datagram. In the call above nothing else was
    // queued, so it failed.
    EXPECT_EQ(24, rtkmsg_srv_recv(buffer, sizeof buffer));
    EXPECT_EQ(WEB_MSG_REQ_DEVINFO, HeaderOf(buffer).id);
    EXPECT_NE(std::string::npos, out.Take().find("rtkmsg: datagram from a stranger dropped."));
}

TEST_F(RtkMsg, DatagramsFromAnotherUserAreDropped) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to send as another user";
    }
    ASSERT_GE(rtkmsg_srv_init(), 0);
    // Lets the other user create a socket file in the directory and send to the server's socket.
    // Without these rights the file system would stop the datagram, and the library's own check
    // would not be reached.
    fs::permissions(paths.dir.path(), fs::perms::all);
    fs::permissions(paths.server, fs::perms::all);
    const pid_t child = fork();
    if (child == 0) {
        // The group changes first, since a process that has given up root may no longer change it.
        // The child sends from the regular client path, so the user is all that differs from an
        // accepted message.
        const bool sent = setgid(65534) == 0 && setuid(65534) == 0 && rtkmsg_cli_init() >= 0 &&
                          rtkmsg_client_put(WEB_MSG_RESET, 0, nullptr, 0) == 0;
        // _exit keeps the child from returning into the test, where the fixture would remove the
        // directory the parent still uses.
        _exit(sent ? 0 : 1);
    }
    int status = -1;
    waitpid(child, &status, 0);
    // Without proof that the child did send, the -1 below could simply mean an empty queue.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    OutputCapture out(STDOUT_FILENO);
    char buffer[64] = {};
    EXPECT_EQ(-1, rtkmsg_srv_recv(buffer, sizeof buffer));
    ASSERT_GE(rtkmsg_cli_init(), 0);  // replaces the other user's socket file
    EXPECT_EQ(0, rtkmsg_client_put(WEB_MSG_RESET, 0, nullptr, 0));
    EXPECT_EQ(24, rtkmsg_srv_recv(buffer, sizeof buffer));
}

TEST_F(RtkMsg, ARegularFileAtTheSocketPathIsKept) {
    testkit::WriteFile(paths.server, "not a socket");
    OutputCapture out(STDOUT_FILENO);
    // An init replaces a socket file left at its path, but a regular file may be somebody's data:
    // it stays, and the bind fails on it.
    EXPECT_EQ(-1, rtkmsg_srv_init());
    // The close must not remove the file either, as this end never bound the path.
    EXPECT_EQ(0, rtkmsg_srv_close());
    EXPECT_EQ("not a socket", testkit::ReadFile(paths.server));
    EXPECT_NE(std::string::npos, out.Take().find("rtkmsg: bind " + paths.server + " failed"));
}

TEST_F(RtkMsg, CloseTwiceLeavesNoFile) {
    ASSERT_GE(rtkmsg_srv_init(), 0);
    EXPECT_TRUE(fs::exists(paths.server));
    EXPECT_EQ(0, rtkmsg_srv_close());
    EXPECT_EQ(0, rtkmsg_srv_close());
    EXPECT_FALSE(fs::exists(paths.server));
}

TEST_F(RtkMsg, WithoutPeerARequestFailsAndLeavesTheRecordAlone) {
    ASSERT_GE(rtkmsg_cli_init(), 0);
    wificfg_tag wifi;
    std::memset(&wifi, 0x33, sizeof wifi);
    const wificfg_tag before = wifi;
    // Nobody has bound the server path. The test relies on the sign alone, not on a particular
    // negative value.
    EXPECT_LT(rtkmsg_request_wifiinfo(&wifi), 0);
    EXPECT_EQ(0, std::memcmp(&before, &wifi, sizeof wifi));
    EXPECT_EQ(-1, rtkmsg_request_wifiinfo(nullptr));
}

TEST_F(RtkMsg, ClosedEndsRefuseEveryTransfer) {
    char buffer[32] = {};
    const devinfo_tag info{};
    EXPECT_EQ(-1, rtkmsg_srv_send(buffer, 4));
    // A null buffer is answered with 0 even on a closed end, where a real buffer gives -1; the
    // receives below do the same.
    EXPECT_EQ(0, rtkmsg_srv_send(nullptr, 4));
    EXPECT_EQ(-1, rtkmsg_srv_recv(buffer, sizeof buffer));
    EXPECT_EQ(0, rtkmsg_srv_recv(nullptr, 4));
    EXPECT_EQ(-1, rtkmsg_update_devinfo(&info));
    EXPECT_EQ(-1, rtkmsg_request_devinfo(buffer));
    int id = 0;
    EXPECT_EQ(-1, rtkmsg_server_wait(&id, nullptr, nullptr, 0, nullptr));
    EXPECT_EQ(0, rtkmsg_server_put(WEB_MSG_RESET, 0, nullptr, 0));  // the length, sent or not
}

TEST_F(RtkMsg, WaitTakesTheFirstMatchingMessageAndAPayloadThatFits) {
    ASSERT_GE(rtkmsg_srv_init(), 0);
    ASSERT_GE(rtkmsg_cli_init(), 0);
    // Both ends live in this process, so the three messages are queued in this order before the
    // wait begins.
    rtkmsg_client_put(WEB_MSG_REQ_WIFIINFO, 0, nullptr, 0);  // another id
    rtkmsg_client_put(WEB_MSG_REQ_DEVINFO, 3, "xy", 2);      // another value
    rtkmsg_client_put(WEB_MSG_REQ_DEVINFO, 4, "abcdef", 6);  // more than the room
    char payload[4] = {'-', '-', '-', '-'};
    int id = WEB_MSG_REQ_DEVINFO;
    int value = 4;
    int got = -1;
    // The first two messages are taken off the queue and passed over; the third matches in id and
    // value. It has 24 + 6 = 30 bytes, but the receive is limited to the header and the room of 4,
    // hence 28. As the payload is incomplete, neither `payload` nor `got` is touched.
    EXPECT_EQ(28, rtkmsg_server_wait(&id, &value, payload, sizeof payload, &got));
    EXPECT_EQ(WEB_MSG_REQ_DEVINFO, static_cast<uint32_t>(id));
    EXPECT_EQ(4, value);
    EXPECT_EQ(-1, got);
    EXPECT_EQ(std::string(4, '-'), std::string(payload, 4));

    rtkmsg_client_put(WEB_MSG_DEVCFG, 9, "pq", 2);
    // An id of 0 accepts any message and is overwritten with the id found. This payload fits, so
    // the result is 24 + 2 = 26 and `got` becomes 2.
    id = 0;
    EXPECT_EQ(26, rtkmsg_server_wait(&id, nullptr, payload, sizeof payload, &got));
    EXPECT_EQ(WEB_MSG_DEVCFG, static_cast<uint32_t>(id));
    EXPECT_EQ(2, got);
    EXPECT_EQ("pq", std::string(payload, 2));
    EXPECT_EQ(-1, rtkmsg_server_wait(nullptr, nullptr, payload, sizeof payload, &got));
}

TEST(RtkMsgParse, ChecksTheHeaderAndThatThePayloadIsAllThere) {
    struct Row {
        const char* name;
        // The byte count told to the parser, which may be less than the buffer really holds.
        size_t received;
        uint32_t magic;
        uint32_t id;
        uint32_t length;
        // 0 accepts any id.
        uint32_t expectedId;
        // The payload length on success, otherwise one of the two error codes.
        int result;
    };
    // The announced length is held against the bytes after the header. With 40 received there are
    // 16, enough for 4, and the surplus is ignored; with 100 there are 76, too few for 244. The
    // length 0xFFFFFFFF guards the arithmetic: in 32 bits 24 plus that wraps to 23, which would
    // seem to fit into 24 received bytes.
    const Row rows[] = {
        {"a request", 24, WEB_MSG_MAGIC, WEB_MSG_REQ_DEVINFO, 0, WEB_MSG_REQ_DEVINFO, 0},
        {"any id", 268, WEB_MSG_MAGIC, WEB_MSG_DEVINFO, 244, 0, 244},
        {"trailing bytes", 40, WEB_MSG_MAGIC, WEB_MSG_REBOOT, 4, 0, 4},
        {"short header", 23, WEB_MSG_MAGIC, WEB_MSG_REBOOT, 0, 0, RTKMSG_NOT_MESSAGE},
        {"bad magic", 24, 0xABCDEFDE, WEB_MSG_REBOOT, 0, 0, RTKMSG_NOT_MESSAGE},
        {"another id", 268, WEB_MSG_MAGIC, WEB_MSG_WIFIINFO, 244, WEB_MSG_DEVINFO, RTKMSG_NOT_MESSAGE},
        {"cut payload", 100, WEB_MSG_MAGIC, WEB_MSG_DEVINFO, 244, WEB_MSG_DEVINFO, RTKMSG_PAYLOAD_CUT},
        {"huge length", 24, WEB_MSG_MAGIC, WEB_MSG_DEVINFO, 0xFFFFFFFF, 0, RTKMSG_PAYLOAD_CUT},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // At least a header long, so the copy below stays inside the buffer in the row that claims
        // 23 bytes.
        std::vector<char> datagram(std::max<size_t>(row.received, 24));
        const rtkmsg_hdr_t header{row.magic, row.id, 0, 0, 0, row.length};
        std::memcpy(datagram.data(), &header, sizeof header);
        rtkmsg_hdr_t parsed{};
        EXPECT_EQ(row.result, rtkmsg_parse(datagram.data(), static_cast<int>(row.received), row.expectedId, &parsed));
        // A cut payload still yields the header, so a caller can tell which message was cut. For
        // anything that is no message the output keeps its zeros.
        EXPECT_EQ(row.result == RTKMSG_NOT_MESSAGE ? 0u : row.id, parsed.id);
    }
    EXPECT_EQ(RTKMSG_NOT_MESSAGE, rtkmsg_parse(nullptr, 24, 0, nullptr));
}

}  // namespace
