// Scenario 3: the board's NMEA and logs at the outputs. The launcher's
// simulated board streams NMEA and the best position once a second; they
// reach a logged-in field book, a TCP cast client (RTKLIB's str2str) and the
// serial output.

#include "controller_test/board_outputs.h"

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_sandbox.h"
#include "testkit/gnss_board_sim.h"
#include "testkit/pty_pair.h"

using namespace std::chrono_literals;

namespace e2e {
namespace {

namespace fs = std::filesystem;
using controller_test::Acknowledgement;
using testkit::FieldBookItem;

std::string NmeaType(const FieldBookItem& item) {
    return item.kind == FieldBookItem::Kind::kNmea ? item.Body().substr(2, 3) : std::string();
}

class E2eBoardOutputs : public E2eSandbox {
protected:
    void SetUp() override {
        E2eSandbox::SetUp();
        if (SetUpStopped()) {
            return;
        }
        fs::create_directories(root.at("/dev"));
        fs::create_symlink(serialLine.slavePath(), root.at("/dev/ttyMSM0"));
    }

    // The sentences and periods the datacast report lists (",gga:1,..."),
    // from its first sentence to its checksum.
    static std::string DatacastSentences(testkit::FieldBookClient& client) {
        EXPECT_EQ("<datacast OK", Acknowledgement(client, "datacast"));
        const auto report =
            client.NextWhere([](const FieldBookItem& item) { return item.Line().starts_with("#datacast,"); }, 10s);
        if (!report) {
            return "(nothing)";
        }
        EXPECT_TRUE(report->checked) << report->bytes;
        const std::string line = report->Line();
        const size_t first = line.find(",gga:");
        return first == std::string::npos ? line : line.substr(first, line.find('*') - first);
    }

    testkit::PtyPair serialLine;
};

TEST_F(E2eBoardOutputs, NmeaAndTheBestPositionReachTheFieldBookACastClientAndTheSerialPort) {
    ASSERT_GT(Start(), 0) << testkit::ReadFile(output / "rxcore.txt");
    const auto client = LoggedIn();
    ASSERT_TRUE(client);
    ASSERT_TRUE(WaitForLog("GNSS Initialized with uart: /dev/ttyHS3.")) << RxcoreLog();

    // The list form sets a sentence's period, not the output mask: the
    // sentences reported stay those of the mask before.
    const std::string before = DatacastSentences(*client);
    ASSERT_NE(std::string::npos, before.find(",gga:1")) << before;
    EXPECT_EQ("<datacast-on OK", Acknowledgement(*client, "datacast on tcpsrv:9100 gga:2"));
    std::string expected = before;
    expected.replace(before.find(",gga:1"), 6, ",gga:2");
    EXPECT_EQ(expected, DatacastSentences(*client));

    // The field book: GGA every second, every fifth GSA, the best position
    // passed on as the board's binary log.
    controller_test::BoardDataSeen seen;
    ASSERT_NO_FATAL_FAILURE(controller_test::ExpectTheBoardsDataAtTheFieldBook(*client, seen));
    EXPECT_GE(seen.bestPositions, 5);

    // A TCP cast client gets the selected sentence only.
    EXPECT_EQ("<datacast-gga OK", Acknowledgement(*client, "datacast gga on 1"));
    const fs::path cast = output / "cast.nmea";
    testkit::PeerProgram str2str({"str2str", "-in", std::string("tcpcli://") + testkit::kSandboxWlanAddress + ":9100",
                                  "-out", "file://" + cast.string()},
                                 output / "str2str.txt");
    ASSERT_TRUE(str2str.started()) << "str2str (Debian package rtklib) is needed";
    ASSERT_NO_FATAL_FAILURE(controller_test::ExpectOnlyGgaCast(cast, output / "str2str.txt"));

    EXPECT_EQ("<nmeaout-on OK", Acknowledgement(*client, "nmeaout on 115200 gga"));
    EXPECT_NO_FATAL_FAILURE(controller_test::ExpectGgaAtTheSerialPort(serialLine));

    EXPECT_TRUE(Stopped());
}

// A unit with the Unicore board of type 1 (part number digit 10: '1'), its
// board the test's own: a fixed solution in GGA, no best position.
class E2eBoardOneOutputs : public WithOwnBoard<E2eSandbox> {
protected:
    E2eBoardOneOutputs() : WithOwnBoard(BoardOne()) { identity.partNumber = "519-00A1171"; }
    static testkit::GnssBoardSim::Options BoardOne() {
        testkit::GnssBoardSim::Options options;
        options.family = testkit::GnssBoardSim::Family::kUnicore;
        options.commandLine = false;
        options.outputs = testkit::GnssBoardSim::kGga;
        options.ggaQuality = 4;
        return options;
    }
};

// Board type 1's fixed solution counts as float (quality 5) while the last
// best position was not of type 50 and the position is adjusted.
TEST_F(E2eBoardOneOutputs, AFixOfBoardOneIsReportedAsFloatWhileNoBestPositionSaidNarrowInteger) {
    ASSERT_GT(Start(), 0) << testkit::ReadFile(output / "rxcore.txt");
    const auto client = LoggedIn();
    ASSERT_TRUE(client);
    ASSERT_TRUE(WaitForLog("GNSS Initialized with uart: /dev/ttyHS3.")) << RxcoreLog();
    const auto gga = client->NextWhere([](const FieldBookItem& item) { return NmeaType(item) == "GGA"; }, 20s);
    ASSERT_TRUE(gga);
    EXPECT_TRUE(gga->checked) << gga->bytes << ": the checksum follows the rewrite";
    std::vector<std::string> fields;
    std::istringstream body(gga->Body());
    for (std::string field; std::getline(body, field, ',');) {
        fields.push_back(field);
    }
    ASSERT_GT(fields.size(), 6U) << gga->Line();
    EXPECT_EQ("5", fields[6]) << gga->Line();
    EXPECT_TRUE(WaitForLog("Updated GGA: ")) << RxcoreLog();

    EXPECT_TRUE(Stopped());
}

}  // namespace
}  // namespace e2e
