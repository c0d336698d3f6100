#pragma once

// What the tests check of the board's NMEA at rxcore's outputs: the stream a
// logged-in field book receives, a TCP cast client's file and the serial
// output's line. Fatal failures end the check; callers wrap it in
// ASSERT_NO_FATAL_FAILURE.

#include <filesystem>
#include <string>

#include "testkit/fieldbook_client.h"
#include "testkit/pty_pair.h"

namespace controller_test {

// Sends a line to rxcore; its acknowledgement (reports may come before it),
// "(nothing)" when none came.
std::string Acknowledgement(testkit::FieldBookClient& client, const std::string& line);

// The board's data a field book received.
struct BoardDataSeen {
    int gga = 0;
    int gsa = 0;
    int bestPositions = 0;  // the board's best-position log, passed on whole
};

// Reads the board's data until eleven GGA came, one a second: every item
// carries its checksum and every fifth epoch a GSA.
void ExpectTheBoardsDataAtTheFieldBook(testkit::FieldBookClient& client, BoardDataSeen& seen);

// Waits until the file a TCP cast client (RTKLIB's str2str, logging to
// `clientLog`) writes holds three sentences: GGA only, the selected one.
void ExpectOnlyGgaCast(const std::filesystem::path& cast, const std::filesystem::path& clientLog);

// Reads the serial output's line until two GGA came.
void ExpectGgaAtTheSerialPort(const testkit::PtyPair& line);

}  // namespace controller_test
