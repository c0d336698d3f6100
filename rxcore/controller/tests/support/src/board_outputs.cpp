/*
 * Checks that board data reaches its three outlets: a field book connection, a cast stream
 * captured in a file and a serial line. Each check first waits for enough data, then judges the
 * mix of sentence types through gtest. A wait that times out is a fatal failure, which ends the
 * helper but not its caller. The field book's counts live in the caller's BoardDataSeen and carry
 * over from call to call.
 */
#include "controller_test/board_outputs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "testkit/temp_dir.h"
#include "testkit/wait_until.h"

namespace controller_test {

using namespace std::chrono_literals;
using testkit::FieldBookItem;

namespace {

constexpr uint16_t kBestPositionLog = 42;

bool IsNmea(const FieldBookItem& item, const std::string& type) {
    // Skips a two-letter talker: "GPGGA,..." gives "GGA". A body shorter than two characters makes
    // substr throw.
    return item.kind == FieldBookItem::Kind::kNmea && item.Body().substr(2, 3) == type;
}

}  // namespace

std::string Acknowledgement(testkit::FieldBookClient& client, const std::string& line) {
    client.SendCommand(line);
    const auto ack =
        client.NextWhere([](const FieldBookItem& item) { return item.kind == FieldBookItem::Kind::kAck; }, 10s);
    // The placeholder text turns a missing acknowledgement into a readable mismatch in the
    // caller's comparison.
    return ack ? ack->Line() : "(nothing)";
}

void ExpectTheBoardsDataAtTheFieldBook(testkit::FieldBookClient& client, BoardDataSeen& seen) {
    while (seen.gga < 11) {
        const auto item = client.NextWhere(testkit::IsBoardData, 10s);
        ASSERT_TRUE(item) << "GGA " << seen.gga << ", GSA " << seen.gsa;
        EXPECT_TRUE(item->checked) << item->bytes;
        seen.gga += IsNmea(*item, "GGA") ? 1 : 0;
        seen.gsa += IsNmea(*item, "GSA") ? 1 : 0;
        seen.bestPositions +=
            item->kind == FieldBookItem::Kind::kBinaryLog && item->MessageId() == kBestPositionLog ? 1 : 0;
    }
    // Eleven epochs in a row hold two or three multiples of five, depending on the phase; the
    // lower bound of one leaves some slack.
    EXPECT_GE(seen.gsa, 1);
    EXPECT_LE(seen.gsa, 3) << "every fifth of " << seen.gga;
}

void ExpectOnlyGgaCast(const std::filesystem::path& cast, const std::filesystem::path& clientLog) {
    ASSERT_TRUE(testkit::WaitUntil(
        [&] {
            return std::filesystem::exists(cast) && testkit::NmeaSentenceTypes(testkit::ReadFile(cast)).size() >= 3;
        },
        20s))
        << testkit::ReadFile(clientLog);
    const auto types = testkit::NmeaSentenceTypes(testkit::ReadFile(cast));
    EXPECT_EQ(types.size(), static_cast<size_t>(std::ranges::count(types, "GGA"))) << testing::PrintToString(types);
}

void ExpectGgaAtTheSerialPort(const testkit::PtyPair& line) {
    std::string serial;
    ASSERT_TRUE(testkit::WaitUntil(
        [&] {
            // Reads are appended because a sentence may arrive split over two of them.
            serial += line.Read(4096, 200ms);
            return std::ranges::count(testkit::NmeaSentenceTypes(serial), "GGA") >= 2;
        },
        20s))
        << serial;
}

}  // namespace controller_test
