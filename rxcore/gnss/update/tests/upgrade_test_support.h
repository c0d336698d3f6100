#pragma once

#include <fcntl.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "gnss/serial_upgrade.h"
#include "gnss/unicore_package.h"
#include "gnss/xmodem.h"
#include "taskkit/unique_fd.h"
#include "testkit/pty_pair.h"
#include "testkit/temp_dir.h"

namespace upgrade_test {

using namespace std::chrono_literals;

// Bytes that differ from block to block, so a block sent twice or in the
// wrong place shows.
inline std::string Pattern(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 7 + i / 1024 * 13) & 0xFF);
    }
    return bytes;
}

// What an XMODEM receiver stores: the file padded with 0x1A to whole blocks.
inline std::string Padded(const std::string& bytes) {
    const size_t blocks = (bytes.size() + gnssfw::kXmodemBlockBytes - 1) / gnssfw::kXmodemBlockBytes;
    std::string padded = bytes;
    padded.resize(blocks * gnssfw::kXmodemBlockBytes, gnssfw::kXmodemPad);
    return padded;
}

// The code under test's end of a line, as it opens a serial device.
inline aht::UniqueFd OpenSlave(const testkit::PtyPair& line) {
    return aht::UniqueFd(open(line.slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
}

// The XMODEM waits shortened for tests that wait them out.
inline gnssfw::XmodemTunables QuickXmodem() {
    gnssfw::XmodemTunables tunables;
    tunables.silenceLimit = 300ms;
    tunables.eotLimit = 300ms;
    return tunables;
}

// The waits of the board sequences that tests wait out shortened; the
// counts stay. The transfer's silence limit stays the receiver's: no test
// waits it out with these (one that does sets its own), and rx may take
// seconds to start on a loaded machine.
inline gnssfw::SerialUpgradeTunables QuickUpgrade() {
    gnssfw::SerialUpgradeTunables tunables;
    tunables.answerReadMs = 50;
    tunables.doneReadMs = 10;
    tunables.unicorePromptReadMs = 10;
    tunables.miniPromptReadMs = 5;
    return tunables;
}

// One block of a Unicore package around `body`, with the header's CRC and
// word sum right unless a test spoils them afterwards.
inline std::string UnicoreBlock(const std::string& body, gnssfw::UnicoreFamily family) {
    gnssfw::UnicoreBlockHeader header{};
    std::memcpy(header.unchecked, "UNICORE-BLK", 11);
    header.bodyLength = static_cast<uint32_t>(body.size());
    for (size_t at = 0; at + 4 <= body.size(); at += 4) {
        uint32_t word = 0;
        std::memcpy(&word, body.data() + at, 4);
        header.bodySum += word;
    }
    const uint16_t crc = gnssfw::crc16_ccitt(reinterpret_cast<const char*>(&header), 28);
    header.headerCrc = family == gnssfw::UnicoreFamily::kMini ? (0xBEEF0000u | crc) : crc;
    return std::string(reinterpret_cast<const char*>(&header), sizeof header) + body;
}

// A package of blocks with bodies of the given sizes.
inline std::string UnicorePackage(const std::vector<size_t>& bodySizes, gnssfw::UnicoreFamily family) {
    std::string package;
    for (size_t i = 0; i < bodySizes.size(); ++i) {
        package += UnicoreBlock(Pattern(bodySizes[i] + i).substr(i), family);
    }
    return package;
}

// The board's commands with the command reset's repeats folded into one:
// the upgrade sends "unlogall" again when the application's answer comes
// late (up to resetRounds in all) and "reset" again likewise (up to
// resetTries), so a loaded machine may show a few of each. A run longer
// than its limit stays unfolded past the limit, so it shows.
inline std::vector<std::string> FoldedResetRepeats(const std::vector<std::string>& commands) {
    const gnssfw::SerialUpgradeTunables limits;
    std::vector<std::string> folded;
    int run = 0;
    for (const std::string& command : commands) {
        const int limit = command == "unlogall" ? limits.resetRounds : command == "reset" ? limits.resetTries : 1;
        run = !folded.empty() && folded.back() == command ? run + 1 : 1;
        if (run == 1 || run > limit) {
            folded.push_back(command);
        }
    }
    return folded;
}

}  // namespace upgrade_test
