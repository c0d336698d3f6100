// The factory writer as a program on a 16 MiB partition file in a sandbox
// root; what it wrote is read back independently with Python's zlib and
// struct (sysinfo_record.py).

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "config/device_info_store.h"
#include "devinfo_test_util.h"
#include "testkit/child_process.h"
#include "testkit/run_program.h"
#include "testkit/temp_dir.h"

namespace {

using devinfo_test::PutText;

// Gives a record that read mode accepts as it stands. A caller that changes a field afterwards has
// to compute crc again, or the checksum alone makes the copy invalid.
SysInfo_tag MakeRecord(std::string_view serial, std::string_view partNo) {
    return devinfo_test::MakeSysInfo(serial, partNo, "V2.1");
}
using Fields = std::vector<std::string>;

constexpr int kFailed = 255;  // exit status -1
// 524288 bytes at the start of a copy, which the writer fills with the record and zeros. What
// follows, up to kCopySize, belongs to other records and has to survive a write.
constexpr std::int64_t kRegion = 512 * 1024;

// The order is that of kNames in ExpectedRecord and of the words in the input line. The word
// "none" stands for a field stored empty, here imei2.
const Fields kFactoryFields{"QRS2231234567",   "627XYZ01234", "A0B1C2D3E4F5", "001122334455",
                            "860000000000001", "none",        "GNSS0001",     "V1.0"};

struct Outcome {
    // Run also reports -1 when Wait gives no exit status. That differs from kFailed, which is 255,
    // so such a run cannot pass for an ordinary refusal.
    int status = -1;
    std::string output;
    std::string errors;
};

class SnwriterProgram : public ::testing::Test {
protected:
    // Sends the whole input at once and closes the pipe before waiting. Without the close, a
    // program still reading, as with the empty input of the refusal cases, would never see the end
    // of its input and Wait would not get its exit status.
    Outcome Run(const Fields& arguments, const std::string& input) {
        std::vector<std::string> argv{SNWRITER_PROGRAM};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        testkit::ChildProcess snwriter(argv);
        snwriter.Write(input);
        snwriter.CloseInput();
        Outcome outcome;
        outcome.status = snwriter.Wait().value_or(-1);
        outcome.output = snwriter.output();
        outcome.errors = snwriter.errors();
        return outcome;
    }

    std::string Python(const Fields& arguments) {
        std::vector<std::string> argv{"python3", SYSINFO_RECORD_SCRIPT};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        const auto output = root / "python.out";
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and does not
        // compile in a function that returns a string.
        EXPECT_EQ(0, testkit::RunProgram(argv, output));
        return testkit::ReadFile(output);
    }

    // The input line for the fields, its checksum computed by Python.
    std::string InputLine(const Fields& fields) {
        Fields arguments{"line"};
        arguments.insert(arguments.end(), fields.begin(), fields.end());
        return Python(arguments);
    }

    // Reads the raw partition file at the copy's byte offset and not through SysInfo_tag, so a
    // wrong struct layout shared by the writer and these tests would still show.
    std::string RecordAt(int sector) {
        return Python({"record", partition.path().string(), std::to_string(devinfo::CopyOffset(sector))});
    }

    // Puts just the bytes of the struct, with no magic, version or checksum added, so the caller
    // decides whether the copy is valid. The rest of the region keeps what it held.
    void PutRecord(int sector, const SysInfo_tag& record) const {
        partition.Put(devinfo::CopyOffset(sector), {reinterpret_cast<const char*>(&record), sizeof record});
    }

    // Takes at most eight fields, since each index also selects a name from kNames. "none" becomes
    // an empty value, so imei2 of kFactoryFields gives the line "imei2=". The closing "rest=zero"
    // is the line that stale bytes behind the record would break.
    static std::string ExpectedRecord(const Fields& fields) {
        static const char* const kNames[] = {"serialNo", "partNo", "wifiMac",    "btMac",
                                             "imei1",    "imei2",  "gnssCardNo", "hwVersion"};
        std::string expected = "magic=KVNS\nversion=1\n";
        for (size_t i = 0; i < fields.size(); ++i) {
            expected += std::string(kNames[i]) + "=" + (fields[i] == "none" ? "" : fields[i]) + "\n";
        }
        return expected + "crc=ok\nrest=zero\n";
    }

    // Must stay declared before partition, which is constructed from it and has to be destroyed
    // first.
    testkit::SysRoot root;
    devinfo_test::PartitionFile partition{root};
};

// The full-width case fills every field to its last byte, for example 16 characters of serial
// number and 20 of GNSS card number, so a reader or writer that counts on a terminating NUL would
// fail here.
TEST_F(SnwriterProgram, WritesBothCopiesAsAnIndependentReaderSeesThem) {
    const struct {
        const char* name;
        Fields fields;
    } cases[] = {
        {"factory fields", kFactoryFields},
        {"full width, no NUL",
         {"ABCDEFGHIJKLMNOP", "0123456789ABCDEF", "A0B1C2D3E4F5", "001122334455", "8600000000000019",
          "8600000000000027", "GNSS0123456789ABCDEF", "HWV12345"}},
        {"all none", {"none", "none", "none", "none", "none", "none", "none", "none"}},
    };
    for (const auto& c : cases) {
        // Stale bytes over both regions: the writer must leave zeros behind
        // the record.
        for (int sector : {0, 5}) {
            partition.Put(devinfo::CopyOffset(sector), std::string(kRegion, '\xa5'));
        }
        const Outcome outcome = Run({}, InputLine(c.fields));
        EXPECT_EQ(0, outcome.status) << c.name << "\n" << outcome.output << outcome.errors;
        EXPECT_EQ(ExpectedRecord(c.fields), RecordAt(0)) << c.name;
        EXPECT_EQ(ExpectedRecord(c.fields), RecordAt(5)) << c.name;
        // The block number counts the copies that were verified, not sectors, so sector 5 is
        // reported as block 2.
        EXPECT_NE(std::string::npos, outcome.output.find("Update sector<0> - block<1> sysinfo ok")) << c.name;
        EXPECT_NE(std::string::npos, outcome.output.find("Update sector<5> - block<2> sysinfo ok")) << c.name;
        EXPECT_TRUE(outcome.errors.empty()) << c.name << ": " << outcome.errors;
    }
}

// Most cases change one word of a valid line, so the refusal names the check that caught it. The
// overlong fields also no longer match the checksum, yet the field's own message is expected,
// which fixes the order: lengths are checked before the checksum is compared.
TEST_F(SnwriterProgram, ARefusedLineWritesNothing) {
    const std::string valid = InputLine(kFactoryFields);
    // Splits the valid line at white space and replaces one word. Words 0 to 2 are the command, 3
    // to 10 the eight fields in the order of kFactoryFields and 11 the checksum. The index is not
    // checked.
    const auto withWord = [&](size_t index, const std::string& word) {
        std::istringstream stream(valid);
        Fields words{std::istream_iterator<std::string>(stream), {}};
        words[index] = word;
        std::string line;
        for (const auto& w : words) {
            line += w + " ";
        }
        return line + "\n";
    };
    // The last word without its newline. For "a 12\n" the size is 5 and the last space is at 1, so
    // 5 - 1 - 2 = 2 characters are taken from position 2, giving "12". This needs exactly one
    // newline and no space before it.
    const std::string crc = valid.substr(valid.rfind(' ') + 1, valid.size() - valid.rfind(' ') - 2);
    // Each overlong word is one character more than its field holds: 17 for 16, 13 for 12, 21 for
    // 20 and 9 for 8. In the last case the XOR changes the checksum by one, so it still parses as
    // a number and only the comparison can refuse it.
    const struct {
        std::string input;
        const char* refusal;
    } cases[] = {
        {"", "Invalid input"},
        {"\n", "Invalid input"},
        {"mmc para-set 3 A B C\n", "Invalid input"},
        {valid.substr(0, valid.size() - 1) + " extra\n", "Invalid input"},
        {withWord(2, "4"), "Invalid input"},
        {withWord(0, "emmc"), "Invalid input"},
        {withWord(3, std::string(17, 'S')), "SerialNo invlaid"},
        {withWord(4, std::string(17, 'P')), "PartNo invalid"},
        {withWord(5, std::string(13, 'W')), "wifi mac invalid"},
        {withWord(6, std::string(13, 'B')), "bluetooth mac invalid"},
        {withWord(7, std::string(17, '1')), "imei1 invalid"},
        {withWord(8, std::string(17, '2')), "imei2 invalid"},
        {withWord(9, std::string(21, 'G')), "GNSSCard-SEQ invalid"},
        {withWord(10, std::string(9, 'H')), "Hardware Ver invalid"},
        {withWord(11, "abc"), "sysinfo crc - Invalid argument: "},
        {withWord(11, "123456789012345678901234567890"), "sysinfo crc - Out of range: "},
        {withWord(11, std::to_string(std::stoul(crc) ^ 1)), "system info crc check fail!!!"},
    };
    const std::string untouched = partition.Get(0, devinfo::kPartitionSize);
    for (const auto& c : cases) {
        const Outcome outcome = Run({}, c.input);
        EXPECT_EQ(kFailed, outcome.status) << c.input;
        // Position 0 means that the refusal has to be the first thing on the error stream, not
        // merely somewhere in it.
        EXPECT_EQ(0u, outcome.errors.find(c.refusal)) << c.input << " -> " << outcome.errors;
        // Compares the whole partition, so a stray write outside the two copies is noticed too.
        // EXPECT_TRUE keeps a failure from printing both images.
        EXPECT_TRUE(partition.Get(0, devinfo::kPartitionSize) == untouched) << c.input;
    }
}

TEST_F(SnwriterProgram, ExitOrSkipEndsWithoutWriting) {
    const std::string untouched = partition.Get(0, devinfo::kPartitionSize);
    for (const char* input : {"exit\n", "skip\n"}) {
        const Outcome outcome = Run({}, input);
        EXPECT_EQ(0, outcome.status) << input;
        // The exact comparison also shows that nothing follows the prompt, neither an update line
        // nor a refusal.
        EXPECT_EQ("Please input system info: (enter \"exit\" to quit)\n", outcome.output);
        EXPECT_TRUE(outcome.errors.empty());
    }
    EXPECT_TRUE(partition.Get(0, devinfo::kPartitionSize) == untouched);
}

TEST_F(SnwriterProgram, APartitionThatCannotBeWrittenIsTriedThreeTimes) {
    // A directory in place of the file cannot be opened for writing even by root, whereas removed
    // write permission would not stop a test run as root.
    std::filesystem::remove(partition.path());
    std::filesystem::create_directory(partition.path());
    const Outcome outcome = Run({}, InputLine(kFactoryFields));
    EXPECT_EQ(kFailed, outcome.status);
    size_t attempts = 0;
    // Counts the matches; ++at steps past the start of the last one, which would otherwise be
    // found again for ever. The text names sector 0, so attempts on sector 5 would not be counted.
    for (size_t at = 0; (at = outcome.output.find("write sysinfo error: sector=0, retry=", at)) != std::string::npos;
         ++at) {
        ++attempts;
    }
    EXPECT_EQ(3u, attempts) << outcome.output;
    EXPECT_NE(std::string::npos, outcome.output.find("[ERROR]:sys info flush failed, need rewrite"));
    // Neither copy may be reported as updated: once sector 0 has failed, the backup is not written
    // either.
    EXPECT_EQ(std::string::npos, outcome.output.find("Update sector"));
}

TEST_F(SnwriterProgram, ReadModeTakesTheFirstValidCopy) {
    const auto target = root / "serial.txt";
    const struct {
        const char* name;
        int brokenMagicByte;  // of the copy at sector 0; -1: sector 0 left empty
        const char* found;
    } cases[] = {
        {"only the backup", -1, "Get block5 sysinfo "}, {"magic byte 0", 0, "Get block5 sysinfo "},
        {"magic byte 1", 1, "Get block5 sysinfo "},     {"magic byte 2", 2, "Get block5 sysinfo "},
        {"magic byte 3", 3, "Get block5 sysinfo "},     {"primary valid", 4, "Get block0 sysinfo "},
    };
    for (const auto& c : cases) {
        SysInfo_tag primary = MakeRecord("PRIMARY01", "PARTP");
        if (c.brokenMagicByte < 0) {
            primary = {};
        } else if (c.brokenMagicByte < 4) {
            // Flips the case of a letter, as in K (0x4B) to k (0x6B). The checksum is then
            // computed again, so that only the magic can make the copy invalid; with the old one
            // the case would pass even if the magic were ignored.
            primary.magic[c.brokenMagicByte] ^= 0x20;
            primary.crc = devinfo::SysInfoChecksum(primary);
        }
        PutRecord(0, primary);
        PutRecord(5, MakeRecord("BACKUP05", "PARTB"));
        // Each case has to create the file itself, or the serial number left by the previous case
        // could satisfy the check below.
        std::filesystem::remove(target);
        const Outcome outcome = Run({"r", target.string()}, "");
        const bool primaryValid = c.brokenMagicByte == 4;
        const std::string serial = primaryValid ? "PRIMARY01" : "BACKUP05";
        const std::string part = primaryValid ? "PARTP" : "PARTB";
        EXPECT_EQ(0, outcome.status) << c.name;
        EXPECT_EQ(0u, outcome.output.find("param: read, sn dest path=" + target.string() + "\n")) << c.name;
        EXPECT_NE(std::string::npos, outcome.output.find(std::string(c.found) + "Load SN from mtd. Prodnum: " + part +
                                                         ", Serial: " + serial + "\n"))
            << c.name << "\n"
            << outcome.output;
        EXPECT_NE(std::string::npos, outcome.output.find("write serialnum: " + serial + " to " + target.string()));
        // The file holds the bare serial number, with no newline after it.
        EXPECT_EQ(serial, testkit::ReadFile(target)) << c.name;
    }
}

// The steps build on one another: the partition starts without a valid copy, then gets one with an
// empty serial number and at last a complete one.
TEST_F(SnwriterProgram, ReadModeFailures) {
    const auto target = root / "serial.txt";
    const Outcome nothing = Run({"read", target.string()}, "");
    EXPECT_EQ(kFailed, nothing.status);
    EXPECT_NE(std::string::npos, nothing.output.find("load info error, return"));

    // This copy is valid, so loading succeeds and shows the missing part number as "null". The
    // failure comes only when the serial number is to be written, and no empty target file may be
    // left behind.
    PutRecord(0, MakeRecord("", ""));
    const Outcome noSerial = Run({"-r", target.string()}, "");
    EXPECT_EQ(kFailed, noSerial.status);
    EXPECT_NE(std::string::npos, noSerial.output.find("Load SN from mtd. Prodnum: null, Serial: \n"));
    EXPECT_NE(std::string::npos, noSerial.output.find("write serialnum to file fail, no serialnum"));
    EXPECT_FALSE(std::filesystem::exists(target));

    // Without a target the serial number is only shown; an argument without
    // the letter r means write mode.
    PutRecord(0, MakeRecord("QRS2231234567", "627XYZ01234"));
    const Outcome shown = Run({"r"}, "");
    EXPECT_EQ(0, shown.status);
    EXPECT_NE(std::string::npos, shown.output.find("Serial: QRS2231234567\n"));
    EXPECT_EQ(std::string::npos, shown.output.find("param: read"));
    EXPECT_EQ(0u, Run({"w"}, "exit\n").output.find("Please input system info"));
}

TEST_F(SnwriterProgram, TheBlockTheStoreWroteKeepsItsOtherRecords) {
    {
        // The store lives in its own block, so it is gone before the writer program changes the
        // partition under it.
        CDeviceInfoStore store;
        const SysInfo_tag factory = MakeRecord("OLDSERIAL01", "627XYZ01234");
        ASSERT_EQ(0, store.SetSysInfo(&factory));
        const TiltCalibData_tag tilt{20240102, 0.1, 0.2, 0.3, 1.5, 2.5, 3.5};
        ASSERT_EQ(0, store.UpdateTiltCalibData(&tilt));
        const double intrinsics[4] = {1000.5, 1001.5, 640.25, 360.75};
        store.UpdateVisionPara(DEV_CAMERA_FRONT, VISION_PARA_INTRINSICS, intrinsics, 4);
        // The records have to be on the partition before the image is taken, as that image is what
        // the writer's result is compared with.
        ASSERT_EQ(0, store.FlushInfo());
    }
    const std::string before = partition.Get(0, devinfo::kPartitionSize);

    ASSERT_EQ(0, Run({}, InputLine(kFactoryFields)).status);

    const std::string after = partition.Get(0, devinfo::kPartitionSize);
    for (int sector : {0, 5}) {
        // Starts 524288 bytes into the copy, behind the region that the writer replaces, and runs
        // to the end of the copy. Every byte there must be the same as before.
        const std::int64_t records = devinfo::CopyOffset(sector) + kRegion;
        const std::int64_t length = devinfo::kCopySize - kRegion;
        EXPECT_TRUE(before.compare(records, length, after, records, length) == 0) << "sector " << sector;
    }
    // A new store has to load from the partition, so the new serial number and the old calibration
    // values together show that only the first record was replaced.
    CDeviceInfoStore fresh;
    EXPECT_EQ("QRS2231234567", fresh.GetSerial());
    EXPECT_EQ("627XYZ01234", fresh.GetProdNum());
    TiltCalibData_tag tilt{};
    fresh.GetTiltCalibData(&tilt);
    EXPECT_EQ(20240102u, tilt.date);
    EXPECT_EQ(3.5, tilt.angleZ);
    double intrinsics[4] = {};
    EXPECT_EQ(4, fresh.GetVisionPara(DEV_CAMERA_FRONT, VISION_PARA_INTRINSICS, intrinsics));
    EXPECT_EQ(640.25, intrinsics[2]);
}

}  // namespace
