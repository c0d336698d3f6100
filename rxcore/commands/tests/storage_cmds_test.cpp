// The file, log and storage commands, the static recording, miscellaneous
// and debug commands, and the storage maintenance, run by a logged-in field
// book against a sandbox /oem.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "command_fixture.h"
#include "config/disk_manager.h"
#include "controller_test/open_recording.h"
#include "iobase/cutil.h"
#include "iobase/str_parser.h"
#include "taskkit/gcc12_string_warnings.h"
#include "testkit/output_capture.h"

namespace commands_test {
namespace {

namespace fs = std::filesystem;
using testkit::OutputCapture;

// The sandbox storage with the run's debug directory, a record tree, a
// file, and a link out of it.
class StorageCmdTest : public CommandTest {
protected:
    // The body runs once the base fixture is built, so root can already be used here. Derived
    // fixtures pass their kept devices and the starting text of rtk.conf through the two
    // arguments.
    explicit StorageCmdTest(std::initializer_list<int> keptDevices = {}, const std::string& rtkConf = {})
        : CommandTest(std::make_unique<controller_test::FakeFactory>(), keptDevices, rtkConf) {
        // The final 1 replaces a value inherited from the environment, so the outcome does not
        // depend on the shell that started the run.
        setenv("LOG_POSITION", "1", 1);
        CDiskManager::Init();
        fs::create_directories(root.at("/oem/record/site"));
        // Each temporary stream is closed at the end of its statement, so the contents are on disk
        // before the first command runs.
        std::ofstream(root.at("/oem/record/site/a.kvn")) << "raw";
        std::ofstream(root.at("/oem/record/notes.txt")) << "notes";
        fs::create_directories(root.at("/etc"));
        std::ofstream(root.at("/etc/shadow")) << "secret";
        // The link's own path lies inside the storage while its target lies outside, so a check of
        // the path text alone would accept record/l. The path cases use it to prove that links are
        // resolved.
        fs::create_symlink(root.at("/etc"), root.at("/oem/record/l"));
    }
    // Derived destructors run before the base's, so the disk manager is shut down while the
    // fixture's root still exists.
    ~StorageCmdTest() override { CDiskManager::UnInit(); }

    // Reads the file itself rather than the settings in memory, so comparing two results shows
    // whether a refused line touched anything on disk.
    std::string Conf() { return testkit::ReadFile(root.at("/data/misc/korvan/rtk.conf")); }
    // Pairs of command and sub-command, in the order they were posted. Reading does not empty the
    // queue, so the tests compare the running total before and after a line.
    std::vector<std::pair<int, int>> Posted() { return probe.queuedCommands(); }
};

// ---- filedown and filedel ----

struct PathCase {
    std::string line;
    // The complete exchange in order: the reply first, then its report lines where there are any.
    Lines answer;
};

// Three refusals are told apart: outside the storage, inside but nonexistent, and present but not
// a directory. A path without a leading slash starts at /oem, so record/../../etc becomes
// /oem/record/../../etc and ends at /etc. /oemx shares the characters of /oem without lying below
// it, which a bare prefix comparison would miss. In an entry, 1 marks the directory /oem and 2 the
// file a.kvn; the last figure is not the file's length, as three bytes are listed as 4096.
TEST_F(StorageCmdTest, FileDownListsOnlyDirectoriesInsideTheStorage) {
    const std::vector<PathCase> cases = {
        {"filedown", {"<filedown OK", "#file,1,1,/oem:1"}},
        {"filedown /", {"<filedown-/ OK", "#file,1,1,/oem:1"}},
        {"filedown /tmp", {"<filedown-/tmp NG Not support."}},
        {"filedown /oemx", {"<filedown-/oemx NG Not support."}},
        {"filedown record/../../etc", {"<filedown-record/../../etc NG Not support."}},
        {"filedown /oem/../usr", {"<filedown-/oem/../usr NG Not support."}},
        {"filedown /oem/x/../../etc", {"<filedown-/oem/x/../../etc NG Not support."}},
        {"filedown record/l", {"<filedown-record/l NG Not support."}},
        {"filedown /oem/record/l/", {"<filedown-/oem/record/l/ NG Not support."}},
        {"filedown record/none", {"<filedown-record/none NG Nonexist."}},
        {"filedown record/notes.txt", {"<filedown-record/notes.txt NG Not directory."}},
        {"filedown record/site/", {"<filedown-record/site/ OK", "#file,1,1,a.kvn:2:4096"}},
    };
    for (const PathCase& c : cases) {
        EXPECT_EQ(c.answer, Exchange(c.line)) << c.line;
    }
    fs::create_directories(root.at("/oem/record/empty"));
    // An empty directory still gets a report, but a shortened one: the total 0, with no position
    // and no entries after it.
    EXPECT_EQ((Lines{"<filedown-/oem/record/empty OK", "#file,0"}), Exchange("filedown /oem/record/empty"));
}

// A report reads "#file,total,first,entry,...", where the total counts the whole directory and is
// repeated in each report, and first is the position of the report's first entry. The directory
// holds one file with a very long name and 40 with short ones, 41 in all.
TEST_F(StorageCmdTest, LongListingsGoInReportsOfAtMost512CharactersWithOneTotal) {
    const fs::path dir = root.at("/oem/record/many");
    fs::create_directories(dir);
    const std::string longName(600, 'x');
    // The name is cut to 255 characters, the longest file name common Linux file systems take.
    // With its type and size added it is by far the longest entry.
    std::ofstream(dir / longName.substr(0, 255)) << "";
    for (int i = 0; i < 40; ++i) {
        std::ofstream(dir / ("point_" + std::to_string(i) + ".txt")) << "";
    }
    const Lines answer = Exchange("filedown record/many");
    ASSERT_GE(answer.size(), 3u) << "two reports at least";
    EXPECT_EQ("<filedown-record/many OK", answer[0]);
    size_t entries = 0;
    // Starting from 0 makes the first report's position at least 1, and each later report must
    // begin further on than the one before.
    int lastFirst = 0;
    for (size_t i = 1; i < answer.size(); ++i) {
        CStrParser report;
        report.ParseExact(answer[i], ",");
        EXPECT_EQ("#file", report.GetField(0));
        EXPECT_EQ("41", report.GetField(1)) << answer[i];
        const int first = std::stoi(report.GetField(2));
        EXPECT_GT(first, lastFirst);
        lastFirst = first;
        // Three fields precede the entries, so "#file,41,1,a:2:0,b:2:0" has five fields and adds
        // 2.
        entries += report.MaxField() - 3;
        // The 2 counts the commas between the three head fields: "#file,41,1" gives 5 + 2 + 1 + 2
        // = 10. The comma before the first entry is left to the part that is measured.
        const size_t head = report.GetField(0).size() + report.GetField(1).size() + report.GetField(2).size() + 2;
        // The limit applies to what follows the head. Four fields mean a single entry, which
        // cannot be split and may therefore exceed it.
        EXPECT_TRUE(answer[i].size() - head <= 512 || report.MaxField() == 4) << answer[i];
    }
    EXPECT_EQ(41u, entries);
}

// Unlike filedown, filedel needs an argument. The storage root is refused under either spelling,
// /oem or /oem/./, and so is a file reached through the link, not just the link itself.
TEST_F(StorageCmdTest, FileDelRefusesEverythingOutsideAndAboveTheRunsDebugDirectory) {
    const fs::path debugDir = CDiskManager::GetDebugPath();
    // The directory's place is asked from the disk manager and turned into a path relative to
    // /oem, so this case also covers the form without a leading slash.
    const std::string debugRelative = fs::relative(debugDir, root.at("/oem")).string();
    const std::vector<PathCase> cases = {
        {"filedel", {"<filedel NG Invalid Param"}},
        {"filedel record/../../etc", {"<filedel-record/../../etc NG Not support."}},
        {"filedel /oem/../usr", {"<filedel-/oem/../usr NG Not support."}},
        {"filedel /oemx", {"<filedel-/oemx NG Not support."}},
        {"filedel /oem/x/../../etc", {"<filedel-/oem/x/../../etc NG Not support."}},
        {"filedel record/l", {"<filedel-record/l NG Not support."}},
        {"filedel record/l/shadow", {"<filedel-record/l/shadow NG Not support."}},
        {"filedel /oem", {"<filedel-/oem NG Not support."}},
        {"filedel /oem/./", {"<filedel-/oem/./ NG Not support."}},
        {"filedel /oem/debug", {"<filedel-/oem/debug NG Not support."}},
        {"filedel " + debugRelative, {"<filedel-" + debugRelative + " NG Not support."}},
        {"filedel /tmp", {"<filedel-/tmp NG Not support."}},
        {"filedel record/none", {"<filedel-record/none NG Nonexist."}},
    };
    for (const PathCase& c : cases) {
        EXPECT_EQ(c.answer, Exchange(c.line)) << c.line;
    }
    // The refusals are checked against the disk as well: a command that answered NG but had
    // already deleted something would fail here.
    EXPECT_EQ("secret", testkit::ReadFile(root.at("/etc/shadow")));
    EXPECT_TRUE(fs::is_symlink(root.at("/oem/record/l")));
    EXPECT_TRUE(fs::is_directory(debugDir));
}

// The tree gets a link to the sandbox's /etc before it is deleted. Removal has to drop the link
// itself; descending through it would take the shadow file along, which the last check would show.
TEST_F(StorageCmdTest, FileDelRemovesAFileOrATreeWithoutFollowingItsLinks) {
    fs::create_symlink(root.at("/etc"), root.at("/oem/record/site/out"));
    EXPECT_EQ((Lines{"<filedel-record/notes.txt OK"}), Exchange("filedel record/notes.txt"));
    EXPECT_FALSE(fs::exists(root.at("/oem/record/notes.txt")));
    EXPECT_EQ((Lines{"<filedel-/oem/record/site/ OK"}), Exchange("filedel /oem/record/site/"));
    EXPECT_FALSE(fs::exists(root.at("/oem/record/site")));
    EXPECT_EQ("secret", testkit::ReadFile(root.at("/etc/shadow")));
}

// ---- logcast, logdown, disk ----

TEST_F(StorageCmdTest, LogCastDiskAndLogDownAnswerAndPostAsAsked) {
    // Rtk data reporting stays at 0 after both lines: the first switches off, and the second is
    // refused for its unknown target before it switches anything on.
    EXPECT_EQ((Lines{"<logcast-off OK"}), Exchange("logcast off bt"));
    EXPECT_EQ(0, probe.rtkdataReport());
    EXPECT_EQ((Lines{"<logcast-on NG Invalid Param"}), Exchange("logcast on wifi"));
    EXPECT_EQ(0, probe.rtkdataReport());
    // An unknown word after delete is answered OK but posts nothing, so the answer alone does not
    // prove that a deletion was started.
    EXPECT_EQ((Lines{"<disk-delete OK"}), Exchange("disk delete foo"));
    EXPECT_TRUE(Posted().empty());
    // Letter case counts for some words and not for others: SHOWALL is refused here, while DELETE
    // below works like delete.
    EXPECT_EQ((Lines{"<disk-SHOWALL NG"}), Exchange("disk SHOWALL"));
    EXPECT_EQ((Lines{"<disk-delete OK"}), Exchange("disk delete srecd"));
    EXPECT_EQ((Lines{"<disk-DELETE OK"}), Exchange("disk DELETE"));
    EXPECT_EQ((Lines{"<logdown OK"}), Exchange("logdown"));
    // In posting order: "disk delete srecd" asks for the static recordings alone, a bare delete
    // for everything, and logdown for the log download. The earlier "disk delete foo" leaves no
    // entry.
    const std::vector<std::pair<int, int>> posted{
        {CMD_SYS, SYS_CMD_DEL_STATIC}, {CMD_SYS, SYS_CMD_DEL_ALL}, {CMD_SYS, SYS_CMD_LOG_DOWNLOAD}};
    EXPECT_EQ(posted, Posted());
    const Lines disk = Exchange("disk");
    ASSERT_EQ(2u, disk.size());
    EXPECT_EQ("<disk OK", disk[0]);
    // Searching backwards from position 0 can match at the start only, so this is a test for the
    // prefix.
    EXPECT_EQ(0u, disk[1].rfind("#disk,", 0));
    EXPECT_EQ(disk[1], Exchange("disk show").at(1)) << "the figures are kept for 180 s";
}

// ---- Static recording ----

TEST_F(StorageCmdTest, StaticRecdStoresAcceptedFieldsAndPostsTheRecordingCommand) {
    CRtkCfg& cfg = *CRtkCfg::GetInstance();
    // A known starting value shows that the 2000 in the next line is not stored although that line
    // is answered OK.
    cfg.PutCfg("RECORD_TIME", std::string("60"));
    EXPECT_EQ((Lines{"<staticrecd-auto OK"}), Exchange("staticrecd auto 2000 0.01"));
    EXPECT_EQ("60", cfg.GetCfg("RECORD_TIME"));
    // The interval 0.01 is raised to 0.05 rather than refused. Just the first four characters are
    // compared, so further digits in the stored text do not matter.
    EXPECT_EQ("0.05", cfg.GetCfg("STATIC_FREQ").substr(0, 4));
    EXPECT_EQ("", cfg.GetCfg("STATION_ID"));
    // A mask out of range is adjusted, not refused: 95 becomes 85 and 190 becomes 10, each its
    // distance from 180, while -5 becomes -1.
    for (const auto& [mask, stored] :
         std::vector<std::pair<std::string, std::string>>{{"-5", "-1"}, {"190", "10"}, {"95", "85"}}) {
        Exchange("staticrecd manual 60 1 " + mask);
        EXPECT_EQ(stored, cfg.GetCfg("MASK_ELEV")) << mask;
    }
    // Switching off stores the mode but ignores the other fields: 61 does not replace the 60
    // stored by the manual lines.
    EXPECT_EQ((Lines{"<staticrecd-off OK"}), Exchange("staticrecd off 61 1"));
    EXPECT_EQ("0", cfg.GetCfg("STATIC_MODE"));
    EXPECT_EQ("60", cfg.GetCfg("RECORD_TIME"));
    EXPECT_EQ((Lines{"<staticrecd-fast NG"}), Exchange("staticrecd fast"));
    // One post for each accepted line: one auto, three manual and one off. The refused fast adds
    // none.
    EXPECT_EQ(5u, Posted().size());
    // The fields after auto are the record time, interval, mask, antenna height, antenna type, a
    // switch, the RINEX format and the station name in base64. The report below shows them in this
    // order: 0 appears as off, 4 as rinex3.02, and P7 as UDc=.
    Exchange("staticrecd auto 10 0.5 10 1.5 1 0 4 " +
             CUtil::Base64Encode(reinterpret_cast<const unsigned char*>("P7"), 2));
    // staticcfg sends its report before its OK line, the reverse of filedown, so the report is
    // element 0.
    const Lines report = Exchange("staticcfg");
    ASSERT_GE(report.size(), 2u);
    EXPECT_EQ((Lines{"#staticcfg,auto,10,0.50,10,1.5000,1,off,rinex3.02,UDc=", "<staticcfg OK"}),
              Lines(report.begin(), report.begin() + 2));
    Exchange("staticrecd auto 10 1.9");
    EXPECT_EQ(0u, Exchange("staticcfg").at(0).rfind("#staticcfg,auto,10,1,", 0)) << "1.9 s is reported as 1";
}

RX_GCC12_STRING_WARNINGS_OFF
TEST_F(StorageCmdTest, StationNamesAreRefusedOnlyForControlBytesOrLength) {
    // Names travel as base64 because a blank would otherwise end the field. The length is passed
    // on its own, so the encoding does not depend on a terminator.
    const auto encoded = [](const std::string& name) {
        return CUtil::Base64Encode(reinterpret_cast<const unsigned char*>(name.data()), static_cast<int>(name.size()));
    };
    // One accepted line first, so that there are stored settings and a posted command which the
    // refused lines must leave as they are.
    Exchange("staticrecd auto 60");
    const std::string before = Conf();
    const auto posted = Posted().size();
    // Refused are a line feed, the byte 0x7f, the byte 0x01, bytes beyond ASCII as in the UTF-8 é,
    // and a name of 33 characters. The accepted list below ends with one of 32, which fixes the
    // limit.
    for (const std::string& name : {std::string("a\nb"), std::string(33, 'S'), std::string("a\x7f"),
                                    std::string("caf\xc3\xa9"), std::string("\x01")}) {
        EXPECT_EQ((Lines{"<staticrecd-auto NG Invalid Param"}),
                  Exchange("staticrecd auto 30 1 5 1 1 1 2 " + encoded(name)))
            << name;
    }
    EXPECT_EQ(before, Conf());
    EXPECT_EQ(posted, Posted().size());
    // The name names no file: blanks, slashes and dots are a name's own.
    for (const std::string& name : {std::string("BASE 01"), std::string("../../x"), std::string("a\\b"),
                                    std::string(".."), std::string("50% up"), std::string(32, 'S')}) {
        EXPECT_EQ((Lines{"<staticrecd-auto OK"}), Exchange("staticrecd auto 30 1 5 1 1 1 2 " + encoded(name))) << name;
        const Lines report = Exchange("staticcfg");
        ASSERT_FALSE(report.empty());
        // The name is the report's last field, again in base64, so the whole encoded name is
        // compared however the fields before it look.
        EXPECT_TRUE(report[0].ends_with("," + encoded(name))) << name << ": " << report[0];
    }
    // The last name of the list is the one still stored, and the setting holds it in plain form,
    // neither encoded nor escaped.
    EXPECT_EQ(std::string(32, 'S'), CRtkCfg::GetInstance()->STATION_ID.Get());
    Exchange("staticrecd auto 30 1 5 1 1 1 2 " + encoded("BASE 01"));
    // A blank is written as %20. The blank at the end of the search text closes the value in the
    // file, so a longer name would not match.
    EXPECT_NE(std::string::npos, Conf().find("STATION_ID=BASE%2001 ")) << "the file, which drops blanks, keeps it";
}
RX_GCC12_STRING_WARNINGS_ON

TEST_F(StorageCmdTest, StopGoNeedsARunningRecordingAndMeasureMarksAlwaysAnswerOk) {
    // No recording runs in this fixture, so both forms are refused for that reason, even the
    // second with well-formed antenna fields.
    EXPECT_EQ((Lines{"<stopgo NG Static record not started."}), Exchange("stopgo"));
    EXPECT_EQ((Lines{"<stopgo-stop NG Static record not started."}), Exchange("stopgo stop P1 2.0 3"));
    EXPECT_EQ((Lines{"<start-1 OK"}), Exchange("start 1 meas"));
    // The command word is matched without regard to case, and the reply repeats it as it was
    // typed.
    EXPECT_EQ((Lines{"<START-1 OK"}), Exchange("START 1 meas"));
}

// ---- Numbers in command fields ----

// One reader takes the numbers of every command: an integer field reads a
// number with a fraction as its integer part (as base-10 strtol reads it),
// 0 or an empty field stands for the default where the command has one. A
// field that is no number, is not finite or lies beyond what its setting
// holds refuses the whole line before anything changes.
TEST_F(StorageCmdTest, NumberFieldsAreReadByOneReaderOrRefuseTheLine) {
    // With a started recording the stopgo rows reach the reading of their antenna fields. Without
    // it they would be answered "Static record not started." and prove nothing about numbers.
    probe.staticRecd().store(controller_test::OpenRecording(root.at("/oem/record/static/run")));
    ASSERT_TRUE(probe.staticRecd().load()->IsStarted());
    struct Case {
        const char* line;
        Lines answer;
        // Left empty for a line that must be refused; the loop then checks that nothing has
        // changed.
        std::vector<std::pair<const char*, const char*>> stored = {};  // what rtk.conf holds after an OK
    };
    // The large values are chosen to look valid once cut to fewer bits: 4294967356 is 2^32 + 60,
    // 4294967301 is 2^32 + 5, 4294967296 would become 0 and so the default, and 74313 is 65536 +
    // 8777. A reader that narrowed before checking the range would accept them.
    const Case cases[] = {
        {"ecutoff 10.5", {"<ecutoff-10.5 OK", "#ecutoff,10"}, {{"MASK_ELEV", "10"}}},
        {"ecutoff 20.0", {"<ecutoff-20.0 OK", "#ecutoff,20"}, {{"MASK_ELEV", "20"}}},
        {"ecutoff 100.", {"<ecutoff-100. OK", "#ecutoff,80"}, {{"MASK_ELEV", "80"}}},
        {"staticrecd auto 60.9 1 15.5 1.5 1.0 1 2.0",
         {"<staticrecd-auto OK"},
         {{"RECORD_TIME", "60"}, {"MASK_ELEV", "15"}, {"ANTH_TYPE", "1"}, {"STATIC_RNXFMT", "2"}}},
        {"baselink uart 9600.0 2.9", {"<baselink-uart OK"}, {{"RTKOUT_BAUD", "9600"}, {"RTKOUT_SPEED", "2"}}},
        {"baselink kcs 10.0.0.5 2101.5", {"<baselink-kcs OK"}, {{"KVNNET_BPORT", "2101"}}},
        {"nmeaout on 9600.0 gga:0.5", {"<nmeaout-on OK"}, {{"SERIALOUT_BAUD", "9600"}}},
        {"nmeaout on 0 gga", {"<nmeaout-on OK"}, {{"SERIALOUT_BAUD", "115200"}}},
        {"datacast tcpcast on 9000.0", {"<datacast-tcpcast OK"}, {{"TCPCAST_PORT", "9000"}}},
        {"datacast ntripcast on 0", {"<datacast-ntripcast OK"}, {{"NTRIPCAST_PORT", "2101"}}},
        {"thisantenna nan", {"<thisantenna-nan NG Invalid Param"}},
        {"thisantenna -inf", {"<thisantenna--inf NG Invalid Param"}},
        {"thisantenna 1.5m", {"<thisantenna-1.5m NG Invalid Param"}},
        {"thisantenna 1.5 x", {"<thisantenna-1.5 NG Invalid Param"}},
        {"staticrecd auto 60 nan", {"<staticrecd-auto NG Invalid Param"}},
        {"staticrecd auto 60 1 inf", {"<staticrecd-auto NG Invalid Param"}},
        {"staticrecd auto 4294967356 1", {"<staticrecd-auto NG Invalid Param"}},
        {"staticrecd auto 60 1 5 1e999", {"<staticrecd-auto NG Invalid Param"}},
        {"staticrecd auto 60.5.1", {"<staticrecd-auto NG Invalid Param"}},
        {"stopgo stop P1 nan 0", {"<stopgo-stop NG Invalid antenna param."}},
        {"stopgo stop P1 2.0 one", {"<stopgo-stop NG Invalid antenna param."}},
        {"nmeaout on 4294967296", {"<nmeaout-on NG Invalid Param"}},
        {"nmeaout on -1", {"<nmeaout-on NG Invalid Param"}},
        {"nmeaout on 12345", {"<nmeaout-on NG Invalid Param"}},
        {"nmeaout on 9600 gga:1e308", {"<nmeaout-on NG Invalid Param"}},
        {"nmeaout on 9600 gga:soon", {"<nmeaout-on NG Invalid Param"}},
        {"datacast gga on 1e308", {"<datacast-gga NG Invalid Param"}},
        {"datacast gga on -1", {"<datacast-gga NG Invalid Param"}},
        {"datacast on bt gga:nan", {"<datacast-on NG Invalid Param"}},
        {"datacast on serial:-1", {"<datacast-on NG Invalid Param"}},
        {"datacast serial on 4294967296", {"<datacast-serial NG Invalid Param"}},
        {"datacast tcpcast on 74313", {"<datacast-tcpcast NG Invalid Param"}},
        {"datacast tcpcast on 65535.5x", {"<datacast-tcpcast NG Invalid Param"}},
        {"datacast on tcppush:10.1.2.3:x", {"<datacast-on NG Invalid Param"}},
        {"baselink uart 1e3", {"<baselink-uart NG Invalid Param"}},
        {"baselink kcs 10.0.0.5 .5", {"<baselink-kcs NG Invalid Param"}},
        {"ecutoff nan", {"<ecutoff-nan NG Invalid Param"}},
        {"ecutoff 4294967301", {"<ecutoff-4294967301 NG Invalid Param"}},
        {"ecutoff 4294967301.5", {"<ecutoff-4294967301.5 NG Invalid Param"}},
        {"ecutoff -.5", {"<ecutoff--.5 NG Invalid Param"}},
        {"ecutoff 10,5", {"<ecutoff-10,5 NG Invalid Param"}},
    };
    CRtkCfg& cfg = *CRtkCfg::GetInstance();
    for (const Case& c : cases) {
        // The rows share one receiver, so what accepted rows store stays in force for later ones.
        // The state is therefore taken anew before each row.
        const std::string before = Conf();
        const double height = cfg.ANT_HEIGHT.load();
        const double period = probe.nmeaCfg().gga;
        const int outHb = probe.outHb().load();
        const size_t posted = Posted().size();
        EXPECT_EQ(c.answer, Exchange(c.line)) << c.line;
        if (c.stored.empty()) {
            EXPECT_EQ(before, Conf()) << c.line;
            // Exact comparison of the doubles is intended, since a refused line must not write the
            // value at all. A NaN that got in would fail here too, being equal to nothing.
            EXPECT_EQ(height, cfg.ANT_HEIGHT.load()) << c.line;
            EXPECT_EQ(period, probe.nmeaCfg().gga) << c.line;
            EXPECT_EQ(outHb, probe.outHb().load()) << c.line;
            EXPECT_EQ(posted, Posted().size()) << c.line << ": no reload, no recording command";
        }
        const std::string conf = Conf();
        for (const auto& [key, value] : c.stored) {
            // Appended, not a literal plus a string: on that, gcc 12's
            // optimiser warns of an overlapping copy that cannot happen.
            const std::string setting = std::string("\n").append(key).append("=").append(value).append(" ");
            // The line feed before the key and the blank after the value pin down both ends:
            // RECORD_TIME=60 does not match RECORD_TIME=600, nor a longer key that ends the same
            // way. A setting on the file's very first line would not be found.
            EXPECT_NE(std::string::npos, conf.find(setting)) << c.line << ": " << key;
        }
    }
}

// ---- Miscellaneous ----

TEST_F(StorageCmdTest, LangStoresTheCodeAndReportsItsText) {
    // From 0, FR is a change and is stored as 3. The second line, lang fr, means the same
    // language, so it is answered and reported but posts nothing more.
    CRtkCfg::GetInstance()->PutCfg("LANG_SET", 0);
    EXPECT_EQ((Lines{"<lang-FR OK", "#lang,FR"}), Exchange("lang FR"));
    EXPECT_EQ("3", CRtkCfg::GetInstance()->GetCfg("LANG_SET"));
    EXPECT_EQ((Lines{"<lang-fr OK", "#lang,FR"}), Exchange("lang fr"));
    EXPECT_EQ((Lines{"<lang-pt NG Not support"}), Exchange("lang pt"));
    EXPECT_EQ((std::vector<std::pair<int, int>>{{CMD_SYS, SYS_CMD_SET_LANG}}), Posted()) << "only for a change";
}

TEST_F(StorageCmdTest, ChangeBatFactoryResetShutdownAndVrs) {
    // Without an argument the command stores 1; an unknown word is refused.
    EXPECT_EQ((Lines{"<changebat OK"}), Exchange("changebat"));
    EXPECT_EQ("1", CRtkCfg::GetInstance()->GetCfg("CHANGE_BAT"));
    EXPECT_EQ((Lines{"<changebat-maybe NG Invalid Param"}), Exchange("changebat maybe"));
    EXPECT_EQ((Lines{"<SetStreamFromVRS-true OK"}), Exchange("SetStreamFromVRS true")) << "no board";
    // The argument is matched by case although both spellings are answered OK: Reboot leaves the
    // run status at 1, reboot at 2. Factory reset further down gives 4.
    EXPECT_EQ((Lines{"<shutdown-Reboot OK"}), Exchange("shutdown Reboot"));
    EXPECT_EQ(1, probe.runStatus());
    EXPECT_EQ((Lines{"<shutdown-reboot OK"}), Exchange("shutdown reboot"));
    EXPECT_EQ(2, probe.runStatus());
    // The capture has to start before the command, or the reset message could be printed before
    // anyone listens.
    OutputCapture console(STDOUT_FILENO);
    EXPECT_EQ((Lines{"<factoryrst OK"}), Exchange("factoryrst"));
    EXPECT_TRUE(console.WaitFor("System Reset:0!!!"));
    EXPECT_EQ(4, probe.runStatus());
}

// The network and cellular workers' messages wait in their queues.
class StorageUpgradeTest : public StorageCmdTest {
protected:
    StorageUpgradeTest() : StorageCmdTest({DEVT_NET, DEVT_WIFI}) {}
};

// An accepted check leaves two messages in two queues: the request to open the modem in the
// DEVT_WIFI queue and the upgrade check in the DEVT_NET queue. An unknown word is answered OK too
// but leaves the network queue empty.
TEST_F(StorageUpgradeTest, UpgradeOpensAMissingModemWaitsAndAsksTheNetworkWorker) {
    EXPECT_EQ((Lines{"<upgrade-foo OK"}), Exchange("upgrade foo"));
    EXPECT_TRUE(probe.msgQueueItems(DEVT_NET).empty());
    EXPECT_EQ((Lines{"<upgrade-check OK"}), Exchange("upgrade check"));
    const auto cell = probe.msgQueueItems(DEVT_WIFI);
    ASSERT_EQ(1u, cell.size()) << "the modem open is asked for";
    // The cast gives null for a message of another type, so the pointer is asserted before its ids
    // are read.
    const auto open = std::dynamic_pointer_cast<CCmdMsg>(cell[0]);
    ASSERT_TRUE(open);
    EXPECT_EQ(CMD_CELL, open->CmdId());
    EXPECT_EQ(CELL_CMD_OPEN, open->SubId());
    const auto queued = probe.msgQueueItems(DEVT_NET);
    ASSERT_EQ(1u, queued.size());
    const auto command = std::dynamic_pointer_cast<CCmdMsg>(queued[0]);
    ASSERT_TRUE(command);
    EXPECT_EQ(CMD_NET, command->CmdId());
    EXPECT_EQ(NET_CMD_UPGRADE_CHECK, command->SubId());
}

// ---- Debug and traffic dumps ----

TEST_F(StorageCmdTest, LogDumpSwitchesAreSetStoredAndReported) {
    // Several dumps can be named in one line; the reply repeats the first word only, and the
    // report lists them all.
    EXPECT_EQ((Lines{"<logdump-gnss OK"}), Exchange("logdump gnss radio"));
    EXPECT_EQ((Lines{"<logdump OK", "#logdump,GNSS,RADIO"}), Exchange("logdump"));
    EXPECT_EQ((Lines{"<logdump-off OK"}), Exchange("logdump off"));
    // Off clears the overall switch and leaves the choice of dumps alone: GNSS is still 1 while
    // the report says off.
    EXPECT_EQ(1, probe.dumpGnss());
    EXPECT_EQ((Lines{"<logdump OK", "#logdump,off"}), Exchange("logdump"));
    Exchange("logdump bogus");
    EXPECT_EQ((Lines{"<logdump OK", "#logdump,off"}), Exchange("logdump"));
    // An unknown name still turns the overall switch on but selects no dump, so the report reads
    // off here as well, for a different reason than after "logdump off".
    EXPECT_EQ(1, probe.logDump());
    Exchange("logdump ALL");
    EXPECT_EQ((Lines{"<logdump OK", "#logdump,GNSS,TILT,NTRIP,RADIO"}), Exchange("logdump"));
    EXPECT_EQ("1", CRtkCfg::GetInstance()->GetCfg("DUMP_NTRIP"));
    EXPECT_NE(std::string::npos, Conf().find("DUMP_RADIO=1"));
    // The four lines with an argument each post one command, the unknown name included. The bare
    // queries post none.
    EXPECT_EQ(4u, Posted().size());
}

TEST_F(StorageCmdTest, DebugConfigWritesAnyCheckedKeyAndRefusesTheLineOnOneBadField) {
    CRtkCfg& cfg = *CRtkCfg::GetInstance();
    EXPECT_EQ((Lines{"<debugcmd-config OK"}), Exchange("debugcmd config FOO=1 WORK_MODE=2"));
    EXPECT_EQ("1", cfg.GetCfg("FOO"));
    EXPECT_EQ("2", cfg.GetCfg("WORK_MODE"));
    // An empty value and, below, a key without an equals sign both clear the setting. Either way
    // it then reads as the empty string.
    Exchange("debugcmd config FOO=");
    EXPECT_EQ("", cfg.GetCfg("FOO"));
    Exchange("debugcmd config BAR=2");
    Exchange("debugcmd config BAR");
    EXPECT_EQ("", cfg.GetCfg("BAR"));
    const std::string before = Conf();
    // One bad field of each kind: shell characters in a country code, a station name one over the
    // limit of 32, an address of three parts, and a dash in a key.
    for (const std::string& field :
         {std::string("WIFI_AP_COUNTRY=$(reboot)"), "STATION_ID=" + std::string(33, 'S'),
          std::string("WIFI_ADDRSTA=1.2.3"), std::string("BAD-KEY=1")}) {
        // The good field OK=1 stands first on purpose. If settings were stored while the line is
        // being read, it would be in the file before the bad field is reached.
        EXPECT_EQ((Lines{"<debugcmd-config NG Invalid Param"}), Exchange("debugcmd config OK=1 " + field)) << field;
    }
    EXPECT_EQ((Lines{"<debugcmd-config NG Unprintable text."}), Exchange("debugcmd config OK=1 FOO=a\x01"));
    EXPECT_EQ(before, Conf());
    EXPECT_EQ("", cfg.GetCfg("OK"));
    EXPECT_EQ((Lines{"<debugcmd-config OK"}), Exchange("debugcmd config CELL_APN=none"));
    // The sub-command is matched by case, so Config is refused where config is accepted.
    EXPECT_EQ((Lines{"<debugcmd-Config NG"}), Exchange("debugcmd Config FOO=1"));
    EXPECT_EQ((Lines{"<debugcmd-gnss OK"}), Exchange("debugcmd gnss log version")) << "no board: nothing sent";
}

// A link's address and port keys are held together: a pair that the
// settings leave naming one of the receiver's own addresses and a port its
// servers listen on refuses the line, whichever of the two it sets.
TEST_F(StorageCmdTest, DebugConfigRefusesALinkTargetThatIsTheReceiverItself) {
    // Loopback with port 9000 is accepted because no server of the receiver listens there. It also
    // sets the stored address that the next lines with nothing but TCP_RPORT are paired with.
    EXPECT_EQ((Lines{"<debugcmd-config OK"}), Exchange("debugcmd config TCP_RADDR=127.0.0.1 TCP_RPORT=9000"));
    const std::string before = Conf();
    for (const char* fields : {"TCPPUSH_ADDR=127.0.0.1 TCPPUSH_PORT=8777", "TCP_RPORT=8777", "TCP_RPORT=2101",
                               "CORS_BADDR=localhost CORS_BPORT=8776", "KVNNET_RADDR=0.0.0.0 KVNNET_RPORT=8000",
                               "TEMP_TCPBADDR=127.0.0.2 TEMP_TCPBPORT=8777"}) {
        EXPECT_EQ((Lines{"<debugcmd-config NG Invalid Param"}), Exchange("debugcmd config " + std::string(fields)))
            << fields;
    }
    EXPECT_EQ(before, Conf());
    // The same port is accepted for another host. Both keys change in one line, so the pair is
    // judged by the values the line would leave, not by the old address.
    EXPECT_EQ((Lines{"<debugcmd-config OK"}), Exchange("debugcmd config TCP_RADDR=10.0.0.1 TCP_RPORT=8777"));
}

// A key that a command owns is held to that command's rules: numbers to
// the number reader, the listening outputs' ports to the data output
// command's rule. The serial devices the receiver is built with are no
// field setting: no link sets or removes them.
TEST_F(StorageCmdTest, DebugConfigHoldsEachKeyToTheRulesOfItsCommand) {
    CRtkCfg& cfg = *CRtkCfg::GetInstance();
    // The port is read from the settings instead of being written out, so the clash between the
    // two casts is tested with whatever port is in force.
    const std::string caster = std::to_string(cfg.NTRIPCAST_PORT.load());
    Exchange("debugcmd config NTRIPCAST_ON=1");
    const std::string before = Conf();
    // The TCPCAST rows give port and switch in either order, as the result must not depend on it.
    // The caster was switched on above, so a bad NTRIPCAST_PORT is refused without naming its
    // switch. A bare GNSS_UART, which would clear an ordinary key, is refused too.
    const std::string refused[] = {
        "WORK_MODE=abc",
        "REF_LAT=nan",
        "RADIO_BCHAN=1e3",
        "KVNNET_BPORT=70000",
        "RTKOUT_BAUD=12345",
        "SERIALOUT_BAUD=-1",
        "NMEAOUT_GGA=-1",
        "CORS_VPX=inf",
        "MASK_GPS=on",
        "TCPCAST_PORT=8777 TCPCAST_ON=1",
        "TCPCAST_ON=1 TCPCAST_PORT=8776",
        "TCPCAST_PORT=" + caster + " TCPCAST_ON=1",
        "NTRIPCAST_PORT=8776",
        "NTRIPCAST_PORT=8777.5",
        "GNSS_UART=/dev/ttyHS5",
        "RADIO_UART=/dev/ttyHS3",
        "USER_UART=/dev/ttyHS3",
        "MODEM_UART=/dev/ptmx",
        "GNSS_UART1=/dev/ttyHS4",
        "GNSS_UART",
        "PEER_TIMEOUT=1",
    };
    for (const std::string& settings : refused) {
        EXPECT_EQ((Lines{"<debugcmd-config NG Invalid Param"}), Exchange("debugcmd config OK=1 " + settings))
            << settings;
    }
    EXPECT_EQ(before, Conf());
    EXPECT_EQ("/dev/ttyHS3", cfg.GNSS_UART.Get());

    EXPECT_EQ((Lines{"<debugcmd-config OK"}),
              Exchange("debugcmd config RTKOUT_BAUD=0 RADIO_BCHAN=7.0 TCPCAST_PORT=9000 TCPCAST_ON=1 NMEAOUT_GGA=0.5"));
    // Accepted text is stored as it was written: 7.0 stays 7.0 and a baud rate of 0 stays 0,
    // whereas ecutoff and nmeaout store the value they have worked out.
    for (const char* setting : {"RTKOUT_BAUD=0 ", "RADIO_BCHAN=7.0 ", "TCPCAST_PORT=9000 ", "NMEAOUT_GGA=0.5 "}) {
        EXPECT_NE(std::string::npos, Conf().find(std::string("\n") + setting)) << setting;
    }
    // The cast off, its port is any port; on again, it must be free.
    EXPECT_EQ((Lines{"<debugcmd-config OK"}), Exchange("debugcmd config TCPCAST_ON=0 TCPCAST_PORT=8777"));
    // This line names no port, so the 8777 stored while the cast was off is checked now.
    EXPECT_EQ((Lines{"<debugcmd-config NG Invalid Param"}), Exchange("debugcmd config TCPCAST_ON=1"));
    // An empty port is accepted together with the switch, replacing the 8777 that stood in the
    // way.
    EXPECT_EQ((Lines{"<debugcmd-config OK"}), Exchange("debugcmd config TCPCAST_ON=1 TCPCAST_PORT="));
}

// Keys the receiver does not know take at most half a MiB of rtk.conf, so
// that every setting it knows always fits beside them: a line whose
// settings would take them past it is refused whole and the files stay as
// they are; one that ends exactly there is stored.
class StorageShareTest : public StorageCmdTest {
protected:
    static constexpr size_t kShare = 512 * 1024;
    // The bytes still free below the share, counted as they are written to the file; the value
    // lengths in the test are derived from it.
    static constexpr size_t kRoom = 40;
    // Keys the receiver does not know, written locally up to kRoom bytes
    // below their share.
    StorageShareTest() : StorageCmdTest({}, testkit::UnknownSettings(kShare - kRoom)) {}
};

TEST_F(StorageShareTest, DebugConfigRefusesWhatWouldTakeUnknownKeysPastTheirShare) {
    CRtkCfg& cfg = *CRtkCfg::GetInstance();
    const std::string before = Conf();
    const fs::path mirror = root.at("/data/misc/korvan/rtk.conf.bak");

    // A setting costs its key, the equals sign, its value, a blank and a line feed. The first row
    // needs 4 + 35 + 2 = 41 bytes, one more than is free. In the second, 6 and 36 bytes would each
    // fit alone but make 42 together, so the line has to be judged as a whole.
    for (const std::string& settings : {"FOO=" + std::string(kRoom - 5, 'x'), "OK=1 FOO=" + std::string(30, 'x')}) {
        EXPECT_EQ((Lines{"<debugcmd-config NG Not saved"}), Exchange("debugcmd config " + settings)) << settings;
        // Compared inside EXPECT_TRUE so that a failure does not print half a MiB of text twice.
        EXPECT_TRUE(before == Conf()) << settings;
        EXPECT_TRUE(before == testkit::ReadFile(mirror)) << settings;
    }
    EXPECT_EQ("", cfg.GetCfg("OK"));
    EXPECT_EQ("", cfg.GetCfg("FOO"));

    EXPECT_EQ((Lines{"<debugcmd-config OK"}), Exchange("debugcmd config FOO=" + std::string(kRoom - 6, 'x')));
    // 4 + 34 + 2 = 40 bytes fill the share exactly, and the file grows by just that much.
    EXPECT_EQ(before.size() + kRoom, Conf().size());
    // The share is full by now, so this long value can be stored only because known keys are not
    // counted against it.
    EXPECT_EQ((Lines{"<debugcmd-config OK"}), Exchange("debugcmd config CELL_APN=" + std::string(990, 'a')))
        << "a key the receiver knows";
}

// ---- Storage maintenance ----

// Dump switching of the tilt calculation and the radio, journaled.
class DumpingTilt : public controller_test::FakeTiltCalc {
public:
    // The base takes a copy of the pointer and the member then takes the original. Bases are
    // initialised before members, so the move cannot empty it too early.
    explicit DumpingTilt(std::shared_ptr<controller_test::Journal> journal)
        : FakeTiltCalc(journal), journal_(std::move(journal)) {}
    void LogDump(bool on) override { journal_->Add(std::string("tilt dump ") + (on ? "on" : "off")); }

private:
    std::shared_ptr<controller_test::Journal> journal_;
};

class DumpingRadio : public controller_test::FakeRadio {
public:
    explicit DumpingRadio(std::shared_ptr<controller_test::Journal> journal)
        : FakeRadio(journal), journal_(std::move(journal)) {}
    // Writes to the same journal as the tilt calculation, which makes the order of the switching
    // between the two visible.
    int LogDump(bool on, std::string) override {
        journal_->Add(std::string("radio dump ") + (on ? "on" : "off"));
        return 0;
    }

private:
    std::shared_ptr<controller_test::Journal> journal_;
};

TEST_F(StorageCmdTest, DeletingTheDumpsRestartsExactlyTheSwitchedOnes) {
    DumpingRadio radio(journal);
    // The receiver gets a plain pointer to a local object, so it is set back to null at the end of
    // the test. An ASSERT in between would return early and skip that, hence the EXPECT checks.
    probe.radio() = &radio;
    probe.tiltCalc().store(std::make_shared<DumpingTilt>(journal));
    const fs::path dump = fs::path(CDiskManager::GetTiltDumpPath()) / "old.bin";
    fs::create_directories(dump.parent_path());
    std::ofstream(dump) << std::string(10000, 'd');
    // The radio is the one dump left off, so it must be stopped with the others but not started
    // again.
    probe.dumpTilt() = 1;
    probe.dumpRadio() = 0;
    probe.dumpNtrip() = 1;
    OutputCapture console(STDOUT_FILENO);
    EXPECT_GT(probe.deleteCurDumpFile(), 0);
    EXPECT_FALSE(fs::exists(dump));
    // Both dumps are stopped first, whatever their switches say, and then the tilt dump alone is
    // started again.
    EXPECT_EQ((Lines{"tilt dump off", "radio dump off", "tilt dump on"}), journal->Entries());
    // The field book's links have no dump directory here: their restart
    // shows as the complaint about it.
    EXPECT_TRUE(console.WaitFor("dump path is empty")) << "the field book's dump follows the network switch";
    console.Take();
    probe.logDump() = 0;
    // A fresh capture, so that the complaint from the first run cannot be mistaken for output of
    // the second. With the overall switch off nothing is restarted, although the tilt switch is
    // still 1; the journal keeps growing by the two stops.
    OutputCapture stopped(STDOUT_FILENO);
    probe.deleteCurDumpFile();
    EXPECT_EQ((Lines{"tilt dump off", "radio dump off", "tilt dump on", "tilt dump off", "radio dump off"}),
              journal->Entries());
    // Waiting for a message of this run comes before the check that the complaint is absent;
    // otherwise the check could pass just because no output had arrived yet.
    EXPECT_TRUE(stopped.WaitFor("deleteLogDir: delete cur log file"));
    EXPECT_EQ(std::string::npos, stopped.Take().find("dump path is empty"));
    probe.radio() = nullptr;
}

TEST_F(StorageCmdTest, DebugCleanupAimsAt500MiBFree) {
    OutputCapture console(STDOUT_FILENO);
    // The argument is the free space in bytes, and the amount to delete is 500 MiB minus it: 0
    // gives 524288000 and -1000 gives 524289000.
    probe.deleteLogDir(0);
    EXPECT_TRUE(console.WaitFor("after del vc"));
    probe.deleteLogDir(-1000);
    // 600 MiB free is 100 MiB more than the aim, so the amount turns negative. This is the last
    // call, so once its minus sign appears the earlier amounts have been printed.
    probe.deleteLogDir(600L << 20);
    EXPECT_TRUE(console.WaitFor("need del: -"));
    const std::string log = console.Take();
    EXPECT_NE(std::string::npos, log.find("need del: " + CDiskManager::formatSize(524288000)));
    EXPECT_NE(std::string::npos, log.find("need del: " + CDiskManager::formatSize(524289000)));
}

TEST_F(StorageCmdTest, ClearDiskKeepsTheRunsDebugDirectoryAndRecreatesTheTree) {
    EXPECT_EQ(0, probe.clearDisk());
    EXPECT_FALSE(fs::exists(root.at("/oem/record/notes.txt")));
    // This looks at the link itself, not its target, so it would still be true for a link left
    // dangling. Together with the shadow file below it shows that the link was removed and not
    // followed.
    EXPECT_FALSE(fs::is_symlink(root.at("/oem/record/l")));
    EXPECT_EQ("secret", testkit::ReadFile(root.at("/etc/shadow")));
    EXPECT_TRUE(fs::is_directory(CDiskManager::GetDebugPath()));
    // The vanished notes.txt shows that the record directory was cleared, and this one that its
    // tree stands again afterwards.
    EXPECT_TRUE(fs::is_directory(root.at("/oem/record/static")));
}

}  // namespace
}  // namespace commands_test
