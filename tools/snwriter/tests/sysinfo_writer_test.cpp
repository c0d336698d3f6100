/*
 * Runs the flush and the validity check of the record writer against a partition held in memory.
 * FlushSysInfo reaches the partition only through the SysInfoPartition interface, so a test can
 * script which writes fail and which read-backs come back altered. The outcome is judged by the
 * return value, the sectors written in order and the lines printed on standard output. The capture
 * therefore has to exist before the call whose lines it should hold.
 */
#include "sysinfo_writer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "devinfo_test_util.h"
#include "testkit/output_capture.h"

namespace {

using namespace std::chrono_literals;
using devinfo_test::PutText;

// Gives a complete record that passes CheckSysValid, so a test can spoil one part of it and know
// what caused the rejection.
SysInfo_tag MakeRecord(std::string_view serial, std::string_view partNo) {
    return devinfo_test::MakeSysInfo(serial, partNo, "V2.1");
}

// Keeps the copies in memory; write results and read-backs follow a script
// (a bad read-back returns the copy with one byte changed).
class ScriptedPartition : public snwriter::SysInfoPartition {
public:
    // Each call takes one entry from the front of its queue and an exhausted queue means success,
    // so a case lists results only up to its last failure.
    ScriptedPartition(std::deque<bool> writeResults, std::deque<bool> goodReadBacks)
        : writeResults_(std::move(writeResults)), goodReadBacks_(std::move(goodReadBacks)) {}

    bool WriteRecord(int sector, const SysInfo_tag& record) override {
        // Noted before the result is known, so failed attempts count too: two scripted failures
        // give the writes 0, 0, 0, 5.
        writes.push_back(sector);
        if (!Next(writeResults_)) {
            return false;
        }
        copies_[sector] = record;
        return true;
    }
    bool Sync() override { return true; }
    bool ReadRecord(int sector, SysInfo_tag& record) override {
        // A sector never written yields a zeroed record, which the map creates on access.
        record = copies_[sector];
        if (!Next(goodReadBacks_)) {
            // Changes only the caller's record; the stored copy stays intact. The method still
            // returns true, so the flush has to find the damage by looking at the contents.
            record.serialNo[0] ^= 1;
        }
        return true;
    }

    std::vector<int> writes;

private:
    static bool Next(std::deque<bool>& script) {
        if (script.empty()) {
            return true;
        }
        const bool next = script.front();
        script.pop_front();
        return next;
    }

    std::deque<bool> writeResults_;
    std::deque<bool> goodReadBacks_;
    std::map<int, SysInfo_tag> copies_;
};

// The "Update sector..." lines of the output, in order.
std::vector<std::string> UpdateLines(const std::string& output) {
    std::vector<std::string> lines;
    std::istringstream stream(output);
    for (std::string line; std::getline(stream, line);) {
        // rfind with position 0 can match only at the start of the line. Lines about failed writes
        // are kept as well, because the cases check their order among the update lines.
        if (line.rfind("Update sector", 0) == 0 || line.rfind("write sysinfo error", 0) == 0) {
            lines.push_back(line);
        }
    }
    return lines;
}

// The cases fix two separate limits for a sector: the third failed write ends the flush, but so
// does the second bad read-back. In "the backup never verifies" sector 0 uses up the first
// read-back, true, and sector 5 the two false ones, so the writes are 0, 5, 5.
TEST(SnwriterFlush, WritesAndVerifiesCopiesAsTheScriptAllows) {
    const struct {
        const char* name;
        std::deque<bool> writeResults;
        std::deque<bool> goodReadBacks;
        std::vector<int> writes;
        bool flushed;
        std::vector<std::string> lines;
    } cases[] = {
        {"both verify",
         {},
         {},
         {0, 5},
         true,
         {"Update sector<0> - block<1> sysinfo ok", "Update sector<5> - block<2> sysinfo ok"}},
        {"two bad read-backs of sector 0",
         {},
         {false, false},
         {0, 0},
         false,
         {"Update sector<0> - failed_block<1> sysinfo fail", "Update sector<0> - failed_block<2> sysinfo fail"}},
        {"one bad read-back, then both",
         {},
         {false, true, true},
         {0, 0, 5},
         true,
         {"Update sector<0> - failed_block<1> sysinfo fail", "Update sector<0> - block<1> sysinfo ok",
          "Update sector<5> - block<2> sysinfo ok"}},
        {"the backup never verifies",
         {},
         {true, false, false},
         {0, 5, 5},
         false,
         {"Update sector<0> - block<1> sysinfo ok", "Update sector<5> - failed_block<1> sysinfo fail",
          "Update sector<5> - failed_block<2> sysinfo fail"}},
        {"the third attempt writes",
         {false, false},
         {},
         {0, 0, 0, 5},
         true,
         {"write sysinfo error: sector=0, retry=1", "write sysinfo error: sector=0, retry=2",
          "Update sector<0> - block<1> sysinfo ok", "Update sector<5> - block<2> sysinfo ok"}},
        {"three failed attempts end it",
         {true, false, false, false},
         {},
         {0, 5, 5, 5},
         false,
         {"Update sector<0> - block<1> sysinfo ok", "write sysinfo error: sector=5, retry=1",
          "write sysinfo error: sector=5, retry=2", "write sysinfo error: sector=5, retry=3"}},
    };
    for (const auto& c : cases) {
        ScriptedPartition partition(c.writeResults, c.goodReadBacks);
        testkit::OutputCapture output(STDOUT_FILENO);
        const bool flushed = snwriter::FlushSysInfo(partition, MakeRecord("S1", "P1"), {0ms});
        const std::string printed = output.Take();
        EXPECT_EQ(c.flushed, flushed) << c.name;
        EXPECT_EQ(c.writes, partition.writes) << c.name;
        EXPECT_EQ(c.lines, UpdateLines(printed)) << c.name << "\n" << printed;
    }
}

TEST(SnwriterFlush, TheRecordIsSealedBeforeWriting) {
    ScriptedPartition partition({}, {});
    // Magic, version and checksum are left at zero on purpose: the flush has to fill them in,
    // whatever the caller passes.
    SysInfo_tag data{};
    PutText(data.serialNo, "S1");
    testkit::OutputCapture output(STDOUT_FILENO);
    ASSERT_TRUE(snwriter::FlushSysInfo(partition, data, {0ms}));
    SysInfo_tag written{};
    partition.ReadRecord(0, written);
    EXPECT_TRUE(devinfo::HasMagic(written.magic));
    EXPECT_EQ(1u, written.version);
    EXPECT_EQ(devinfo::SysInfoChecksum(written), written.crc);
}

TEST(SnwriterCheck, EveryMagicByteCountsEvenWithTheRightChecksum) {
    testkit::OutputCapture output(STDOUT_FILENO);
    EXPECT_TRUE(snwriter::CheckSysValid(MakeRecord("S1", "P1")));
    for (int i = 0; i < 4; ++i) {
        SysInfo_tag record = MakeRecord("S1", "P1");
        record.magic[i] = 'X';
        // Without the new checksum the record would be rejected for its crc, and the test would
        // pass even if the magic were never looked at.
        record.crc = devinfo::SysInfoChecksum(record);
        EXPECT_FALSE(snwriter::CheckSysValid(record)) << i;
    }
    SysInfo_tag record = MakeRecord("S1", "P1");
    // The reverse case: the magic is right and only the checksum differs, by one bit.
    record.crc ^= 1;
    EXPECT_FALSE(snwriter::CheckSysValid(record));
    EXPECT_NE(std::string::npos, output.Take().find("CRC Mismatch: "));
}

}  // namespace
