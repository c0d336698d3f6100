/*
 * Checks the CRtkCfg store over a sandboxed rtk.conf and its mirror rtk.conf.bak. A setting can be
 * seen in three places, which the tests compare: the items behind GetCfg(), the typed cache
 * members, and the lines of the two files. Per-key setters change item and member together,
 * setters by name or id change the item alone until UpdateCache(), and Flush(), Commit() or
 * Reset() writes the files. A test puts its files in place before it first asks for the store,
 * because the singleton reads them when it is created. Tests of process exit and restart run one
 * store in a child process and look at its files from the parent.
 */
#include "config/rtk_cfg.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <filesystem>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

#include "cfg_files.h"
#include "config/cfg_changes.h"
#include "taskkit/gcc12_string_warnings.h"
#include "testkit/output_capture.h"
#include "testkit/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using rx::config::FormatCfgValue;

// Each test runs in its own process, so each one gets a fresh store over its
// own sandbox root.
class RtkCfgTest : public ::testing::Test {
protected:
    // The members below are initialised before this body runs, so the path is ready. The directory
    // has to exist before Load() can write the file.
    RtkCfgTest() { fs::create_directories(conf.parent_path()); }

    CRtkCfg& Store() { return *CRtkCfg::GetInstance(); }
    // Writes rtk.conf first and then asks for the store, which reads it on creation. Calling this
    // after Store() in the same test would give back the instance that already exists.
    CRtkCfg& Load(const std::string& content) {
        testkit::WriteFile(conf, content);
        return Store();
    }
    void ExpectBothFiles(const std::string& content) {
        EXPECT_EQ(content, testkit::ReadFile(conf));
        EXPECT_EQ(content, testkit::ReadFile(mirror));
    }

    // First, because both paths are built from it.
    testkit::SysRoot root;
    const fs::path conf = root.at("/data/misc/korvan/rtk.conf");
    const fs::path mirror = root.at("/data/misc/korvan/rtk.conf.bak");
};

// The two overloads give the templates below one way to read a member, whether it is a text or an
// atomic number.
std::string Text(const CfgText& member) { return member.Get(); }
template <class Number>
Number Text(const std::atomic<Number>& member) {
    return member;
}

template <class Member, class Default>
void ExpectDefault(const Member& member, const Default& expected, const char* key) {
    // A key without a default must start as an empty string or as 0.
    if constexpr (std::is_same_v<Default, rx::config::NoDefault>) {
        EXPECT_EQ(typename Member::value_type{}, Text(member)) << key;
    } else {
        // The default is converted to the member's type first, so both sides compare as the same
        // type.
        EXPECT_EQ(typename Member::value_type(expected), Text(member)) << key;
    }
}

TEST_F(RtkCfgTest, AFreshStoreHoldsTheDefaultsAndNoItems) {
    CRtkCfg& cfg = Store();
    using rx::config::kMakerCasterHost, rx::config::kMakerCasterList, rx::config::kNoDefault,
        rx::config::kPlaceholderAddress;
// Expands to one check for each key of the table whose role gives it a member. The table's
// defaults name the constants unqualified, hence the using declaration above.
#define RX_CFG_EXPECT_DEFAULT(id, KEY, type, def, role) RX_CFG_IF_MEMBER(role, ExpectDefault(cfg.KEY, def, #KEY);)
    RX_RTK_CFG_KEYS(RX_CFG_EXPECT_DEFAULT)
#undef RX_CFG_EXPECT_DEFAULT

    EXPECT_EQ(3, cfg.WORK_MODE);
    // Literals pin some of the defaults independently of the table. The expansion above takes its
    // expected values from that same table and would follow a mistaken edit.
    EXPECT_EQ(255, cfg.RTK_QUAL);
    EXPECT_EQ(921600, cfg.GNSS_BAUD);
    EXPECT_EQ("/dev/ttyMSM0", cfg.USER_UART.Get());
    EXPECT_EQ(2101, cfg.UDP_RPORT);
    EXPECT_EQ(420.0, cfg.RADIO_RFREQ);
    EXPECT_EQ(5.0, cfg.NMEAOUT_GSV);
    EXPECT_EQ(10, cfg.MASK_ELEV);
    EXPECT_EQ(1u, cfg.BTOUT_ON);
    // Fixes the width and signedness of some members at compile time, as a different type would
    // change the range a key can hold.
    static_assert(std::is_same_v<decltype(cfg.BUB_DX), std::atomic<short>> &&
                  std::is_same_v<decltype(cfg.BUB_TS), std::atomic<long long>> &&
                  std::is_same_v<decltype(cfg.KVNNET_BPORT), std::atomic<unsigned short>> &&
                  std::is_same_v<decltype(cfg.TCPCAST_PORT), std::atomic<unsigned int>>);

    int mode = 7;
    // GetCfg() looks at the items and not at the cache: the member holds its default 3, but
    // without an item the read fails and leaves the 7.
    EXPECT_FALSE(cfg.GetCfg("WORK_MODE", mode));
    EXPECT_EQ(7, mode);
    EXPECT_EQ("", cfg.GetCfg("WORK_MODE"));
    EXPECT_EQ("", cfg.GetCfg(0x1000));
}

TEST_F(RtkCfgTest, LoadingFillsTheRefreshedMembersFromTheFile) {
    CRtkCfg& cfg = Load(
        "WORK_MODE=1\nRADIO_BFREQ=433.1250000000\nGNSS_UART=/dev/ttyS9\nBUB_TS=123456789012\nBUB_DX=-5\n"
        "KVNNET_BPORT=2102\nNTRIPCAST_MNTPNT=MNT\nLOG_LEVEL=4\nMASK_ELEV=\nSTATION_ID=ST01\n");
    EXPECT_EQ(1, cfg.WORK_MODE);
    EXPECT_EQ(433.125, cfg.RADIO_BFREQ);
    EXPECT_EQ("/dev/ttyS9", cfg.GNSS_UART.Get());
    // 123456789012 needs more than 32 bits, so the value must not pass through an int on its way
    // to the member.
    EXPECT_EQ(123456789012LL, cfg.BUB_TS);
    EXPECT_EQ(-5, cfg.BUB_DX);
    EXPECT_EQ(2102, cfg.KVNNET_BPORT);
    EXPECT_EQ(4, cfg.LOG_LEVEL);
    // The file has "MASK_ELEV=" with nothing after it, which leaves the default in place instead
    // of reading as 0.
    EXPECT_EQ(10, cfg.MASK_ELEV);
    EXPECT_EQ("ST01", cfg.STATION_ID.Get());
    EXPECT_EQ("", cfg.NTRIPCAST_MNTPNT.Get()) << "filled only by its setter";
    EXPECT_EQ("MNT", cfg.GetCfg("NTRIPCAST_MNTPNT"));
}

TEST_F(RtkCfgTest, FlushWritesAKnownItemListByteExactToBothFiles) {
    // The input mixes what is kept and what is not: comments and their carriage returns survive,
    // spaces around '=' go, and a line without '=' or without a value is dropped on saving.
    CRtkCfg& cfg = Load("# receiver\r\nWORK_MODE = 2 ;mode\r\nMY_KEY=abc\nBAD LINE\nEMPTY=\n");
    // New keys are appended in the order they are set, so REF_LAT comes before CELL_APN in the
    // file. A double is written with ten decimals.
    cfg.Put_REF_LAT(1.5);
    EXPECT_TRUE(cfg.PutCfg("CELL_APN", "apn", "apn name"));
    // WORK_MODE has a line already, so it changes in place and keeps its comment ";mode".
    cfg.Put_WORK_MODE(1);
    cfg.Flush();

    ExpectBothFiles(
        "# receiver\r\n"
        "WORK_MODE=1 ;mode\r\n"
        "MY_KEY=abc \n"
        "REF_LAT=1.5000000000 \n"
        "CELL_APN=apn #apn name\n");
    struct stat status {};
    ASSERT_EQ(0, ::stat(conf.c_str(), &status));
    // The mask keeps the permission and special bits and leaves out the file type. Only the owner
    // may read or write the saved file.
    EXPECT_EQ(0600u, status.st_mode & 07777);
}

RX_GCC12_STRING_WARNINGS_OFF
template <class Value>
Value SampleValue(int round) {
    // Gives a different value for each round, so that a setter that does nothing in the second
    // round is noticed.
    if constexpr (std::is_same_v<Value, std::string>) {
        return "v" + std::to_string(round);
    } else if constexpr (std::is_same_v<Value, double>) {
        return 12.25 + round;
    } else {
        // Integers are taken from the top of their range to show that nothing narrows them on the
        // way: for unsigned short, round 0 gives 65535 and round 1 gives 65534. The subtraction
        // may be done in a wider type, hence the cast.
        return static_cast<Value>(std::numeric_limits<Value>::max() - round);
    }
}
RX_GCC12_STRING_WARNINGS_ON

template <class Member, class Setter>
void ExpectSetterSetsBoth(CRtkCfg& cfg, const char* key, int id, const Member& member, Setter setter) {
    // The first round adds the item and the second has to replace it. The caller's line count
    // shows that no second line appeared.
    for (int round = 0; round < 2; ++round) {
        const auto value = SampleValue<typename Member::value_type>(round);
        (cfg.*setter)(value);
        EXPECT_EQ(value, Text(member)) << key;
        // The key's name and its id must lead to the same item, and that item must hold the
        // formatted text of what the member holds.
        EXPECT_EQ(FormatCfgValue(value), cfg.GetCfg(key)) << key;
        EXPECT_EQ(FormatCfgValue(value), cfg.GetCfg(id)) << key;
    }
}

TEST_F(RtkCfgTest, EveryPerKeySetterUpdatesItsMemberAndItsOneItem) {
    CRtkCfg& cfg = Store();
    int setters = 0;
// The counter goes up once per expanded setter, so the totals below also notice a key that is
// added to or lost from the table.
#define RX_CFG_EXPECT_SETTER(id, KEY, type, def, role) \
    RX_CFG_IF_SETTER(role, ExpectSetterSetsBoth(cfg, #KEY, id, cfg.KEY, &CRtkCfg::Put_##KEY); ++setters;)
    RX_RTK_CFG_KEYS(RX_CFG_EXPECT_SETTER)
#undef RX_CFG_EXPECT_SETTER
    EXPECT_EQ(73, setters);

    cfg.Flush();
    const std::string saved = testkit::ReadFile(conf);
    // Each setter ran twice, yet there is one line per key.
    EXPECT_EQ(73, std::count(saved.begin(), saved.end(), '\n'));
    // These are the second round's values: 2147483647 - 1, 12.25 + 1 and 65535 - 1.
    EXPECT_NE(std::string::npos, saved.find("WORK_MODE=2147483646 \n"));
    EXPECT_NE(std::string::npos, saved.find("RADIO_BFREQ=13.2500000000 \n"));
    EXPECT_NE(std::string::npos, saved.find("KVNNET_BPORT=65534 \n"));
}

TEST_F(RtkCfgTest, RefusesWhatTheFileCannotHoldAndKeepsTheOldValue) {
    CRtkCfg& cfg = Load("CORS_RADDR=1.2.3.4\nCELL_APN=apn\n");
    testkit::OutputCapture output(STDOUT_FILENO);
    using namespace std::string_literals;
    // The s suffix keeps the length of each literal, so the value with a NUL inside arrives whole.
    // As a plain C string it would end at that NUL and be the valid value "a".
    for (const std::string& bad :
         {"caf\xc3\xa9"s, "a b"s, "a\tb"s, "a\rb"s, "a\nb"s, "a\0b"s, "a\x01b"s, "a\x1b[2Jb"s, "a\x7f"s}) {
        EXPECT_FALSE(cfg.PutCfg("CELL_APN", bad)) << bad;
        EXPECT_FALSE(cfg.PutCfg(0x1400, bad)) << bad;
        cfg.Put_CORS_RADDR(bad);
    }
    EXPECT_FALSE(cfg.PutCfg("MY KEY", 1));
    // Written as a line, this key would read back as key A with the value "B=1". The lookup of A
    // below shows that nothing was stored.
    EXPECT_FALSE(cfg.PutCfg("A=B", 1));
    EXPECT_FALSE(cfg.PutCfg("KEY\xc3\xa9", 1));
    // A comment that cannot be written refuses the whole call, including its valid value "other".
    EXPECT_FALSE(cfg.PutCfg("CELL_APN", "other", "two\nlines"));
    const std::string log = output.Take();

    EXPECT_EQ("apn", cfg.GetCfg("CELL_APN"));
    EXPECT_EQ("1.2.3.4", cfg.GetCfg("CORS_RADDR"));
    EXPECT_EQ("1.2.3.4", cfg.CORS_RADDR.Get());
    EXPECT_EQ("", cfg.GetCfg("A"));
    EXPECT_NE(std::string::npos, log.find("[W] ")) << log;
    EXPECT_NE(std::string::npos, log.find("refused a value for CELL_APN")) << log;
    EXPECT_NE(std::string::npos, log.find("refused a value for CORS_RADDR")) << log;
    EXPECT_EQ(std::string::npos, log.find("a\x1b[2Jb")) << "values stay out of the log";
}

// The start reads no rtk.conf larger than 1 MiB. Every setter refuses what
// would take the file past it, changing nothing; what ends exactly there is
// stored, and the file it saves reads back. Only a hand makes such a file:
// here a known key holds a value far longer than any the receiver stores
// (what is no known setting would go past its share).
TEST_F(RtkCfgTest, RefusesWhatWouldMakeTheFileLargerThanTheStartReads) {
    constexpr size_t kFileMax = 1 << 20;
    constexpr size_t kRoom = 20;
    const std::string head = "CORS_RADDR=1.2.3.4 \nCELL_APN=apn \n";
    // The 14 bytes are "UPGRADE_URL=" (12) and the closing space and newline (2). Head and fill
    // together therefore end exactly kRoom bytes below the limit.
    const std::string fill = "UPGRADE_URL=" + std::string(kFileMax - kRoom - head.size() - 14, 'f') + " \n";
    CRtkCfg& cfg = Load(head + fill);
    const std::string past(kRoom + 1, 'x');  // one byte more than the room left
    // A=1 fits, the removal makes room, B still needs more.
    CfgChanges several;
    several.PutCfg("A", "1");
    several.RemoveCfg("CELL_APN");
    // "A=1 \n" takes 5 of the 20 bytes and removing "CELL_APN=apn \n" gives back 14, which leaves
    // 29. This line needs 2 + 30 + 2 = 34.
    several.PutCfg("B", std::string(kRoom + 10, 'x'));
    // Each case returns true if its change was accepted. The new key is one byte too long:
    // "NEW_KEY=" is 8, the value 11 and the ending 2, which makes 21 for a room of 20.
    const std::pair<const char*, std::function<bool()>> cases[] = {
        {"a new key by name", [&] { return cfg.PutCfg("NEW_KEY", std::string(kRoom - 9, 'x')); }},
        {"a longer value by name", [&] { return cfg.PutCfg("CELL_APN", "apn" + past); }},
        {"a longer value by id", [&] { return cfg.PutCfg(CRtkCfg::GetCfgID("CELL_APN"), "apn" + past); }},
        {"a longer comment", [&] { return cfg.PutCfg("CELL_APN", "apn", past); }},
        {"a per-key setter",
         [&] {
             // Judged by the member instead of the result: a refused value must not reach the
             // cache either.
             cfg.Put_CORS_RADDR("1.2.3.4" + past);
             return cfg.CORS_RADDR.Get() != "1.2.3.4";
         }},
        {"several settings whose sum is too much", [&] { return cfg.Commit(several); }},
    };
    testkit::OutputCapture output(STDOUT_FILENO);
    for (const auto& [what, put] : cases) {
        EXPECT_FALSE(put()) << what;
    }
    EXPECT_NE(std::string::npos, output.Take().find("refused a value for CELL_APN"));
    EXPECT_EQ("apn", cfg.GetCfg("CELL_APN"));
    EXPECT_EQ("", cfg.GetCfg("A")) << "several settings: none stored";
    // The loaded text already has the form the store writes, so saving without changes must
    // reproduce it exactly.
    cfg.Flush();
    ExpectBothFiles(head + fill);

    // One character fewer than before, which is 20 bytes for a room of 20: the file ends exactly
    // at the limit and must still load.
    EXPECT_TRUE(cfg.PutCfg("CELL_APN", "apn" + past.substr(1)));
    cfg.Flush();
    EXPECT_EQ(kFileMax, fs::file_size(conf));
    EXPECT_EQ(3u, rx::config::LoadCfgFiles(conf.string()).items.size());
}

// A commit stores all its changes and saves both files, or, when one change
// is refused or a file cannot be written, changes nothing: items, cache
// members and files stay as they were.
TEST_F(RtkCfgTest, ACommitStoresAllItsChangesAndSavesThemOrChangesNothing) {
    const std::string before = "WORK_MODE=2 \nCORS_RADDR=1.2.3.4 \nCELL_APN=apn \n";
    CRtkCfg& cfg = Load(before);
    // Writes the mirror before the first case, so that both files can be compared with the same
    // text afterwards.
    ASSERT_TRUE(cfg.Flush());
    const auto changesWith = [](const std::string& apn) {
        CfgChanges changes;
        changes.Put_WORK_MODE(1);
        changes.Put_CORS_RADDR("5.6.7.8");
        // The pointer names the cache member that goes with the key. Through it the commit sets
        // TILT_ON in the cache as well as in the items.
        changes.PutCfg("TILT_ON", 1, &CRtkCfg::TILT_ON);
        changes.PutCfg("CELL_APN", apn);
        // Removing a key that does not exist does not make the commit fail.
        changes.RemoveCfg("NO_SUCH_KEY");
        return changes;
    };
    struct Case {
        const char* what;
        std::string apn;
        const char* blocked;  // a directory where a temporary file goes
    };
    const Case refused[] = {
        {"a value the file cannot hold", "a b", nullptr},
        {"a value longer than a command line", std::string(CRtkCfg::kValueMax + 1, 'a'), nullptr},
        {"the main file not written", "new", "rtk.conf.tmp"},
        {"the mirror not written", "new", "rtk.conf.bak.tmp"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.what);
        const fs::path blocked = conf.parent_path() / (c.blocked != nullptr ? c.blocked : "");
        // A directory under the temporary file's name keeps that file from being created, so the
        // save fails at this point. This works whatever the user's permissions are.
        if (c.blocked != nullptr) {
            fs::create_directory(blocked);
        }
        EXPECT_FALSE(cfg.Commit(changesWith(c.apn)));
        EXPECT_EQ(2, cfg.WORK_MODE);
        EXPECT_EQ("1.2.3.4", cfg.CORS_RADDR.Get());
        EXPECT_EQ(0, cfg.TILT_ON);
        EXPECT_EQ("apn", cfg.GetCfg("CELL_APN"));
        EXPECT_EQ("", cfg.GetCfg("TILT_ON"));
        if (c.blocked != nullptr) {
            // Has to go before the Flush() below, which is expected to succeed.
            fs::remove(blocked);
        }
        // Whichever of the two temporary files was blocked, both files must hold the old text. One
        // of them being new already would let a later start read half a commit.
        ExpectBothFiles(before);
        ASSERT_TRUE(cfg.Flush());
        ExpectBothFiles(before);  // nothing of it waits in memory either
    }

    ASSERT_TRUE(cfg.Commit(changesWith("new")));
    EXPECT_EQ(1, cfg.WORK_MODE);
    EXPECT_EQ("5.6.7.8", cfg.CORS_RADDR.Get());
    EXPECT_EQ(1, cfg.TILT_ON);
    // Changed keys stay where they were and the new one goes to the end. The removed key that
    // never existed leaves no trace.
    ExpectBothFiles("WORK_MODE=1 \nCORS_RADDR=5.6.7.8 \nCELL_APN=new \nTILT_ON=1 \n");
}

// What a companion of a commit saw, and what it answers ahead.
struct RecordingCompanion final : CfgCompanion {
    explicit RecordingCompanion(fs::path path, bool answerAhead = true)
        : confPath(std::move(path)), answer(answerAhead) {}

    // Reads rtk.conf at the moment of the call, which lets the test show that the file was still
    // the old one. Returning false refuses the commit.
    bool Ahead(const std::string& mark) override {
        steps.push_back("ahead");
        aheadMark = mark;
        conf = testkit::ReadFile(confPath);
        return answer;
    }
    void Withdraw() override { steps.push_back("withdraw"); }
    void Settled() override { steps.push_back("settled"); }

    fs::path confPath;
    bool answer;
    std::vector<std::string> steps;
    std::string aheadMark;
    std::string conf;
};

// A commit's companion stores its data ahead of the files, with the mark
// the files get: refusing there saves nothing (items, cache and files as
// they were); when the files cannot be saved it withdraws its data; once
// they are saved it is told so, and the store's saved mark is the one it
// got.
TEST_F(RtkCfgTest, ACommitsCompanionGoesAheadOfTheFilesAndIsWithdrawnWhenTheyAreNotSaved) {
    const std::string byHand = "WORK_MODE=2\n# written by hand\n";
    CRtkCfg& cfg = Load(byHand);
    // The mark belongs to the bytes as they were read, not to the form the store would write,
    // which has a space after each value.
    EXPECT_EQ(rx::config::CfgTextMark(byHand), cfg.LoadedMark());
    // The file does not set this key, so the member holds its default. That is what a failed
    // commit has to leave behind.
    const std::string defaultAddress = cfg.CORS_RADDR.Get();
    CfgChanges changes;
    changes.Put_WORK_MODE(1);
    changes.Put_CORS_RADDR("192.0.2.3");
    // Looks at the file, the cache and the items separately, because a failed commit could leave a
    // change behind in just one of them.
    const auto expectUnchanged = [&] {
        EXPECT_EQ(byHand, testkit::ReadFile(conf));
        EXPECT_EQ(2, cfg.WORK_MODE);
        EXPECT_EQ(defaultAddress, cfg.CORS_RADDR.Get());
        EXPECT_EQ("", cfg.GetCfg("CORS_RADDR"));
    };

    RecordingCompanion refusing(conf, false);
    EXPECT_FALSE(cfg.Commit(changes, &refusing));
    // A companion that refused has stored nothing, so it is not asked to withdraw.
    EXPECT_EQ((std::vector<std::string>{"ahead"}), refusing.steps);
    EXPECT_EQ(byHand, refusing.conf) << "ahead of the files";
    expectUnchanged();

    const fs::path blocked = conf.string() + ".tmp";
    fs::create_directory(blocked);  // the main file cannot be replaced
    RecordingCompanion withdrawn(conf);
    EXPECT_FALSE(cfg.Commit(changes, &withdrawn));
    // Here the companion did accept, and the save failed afterwards. It has to be told, or its
    // data would stay ahead of files that never came.
    EXPECT_EQ((std::vector<std::string>{"ahead", "withdraw"}), withdrawn.steps);
    expectUnchanged();
    fs::remove(blocked);

    RecordingCompanion settled(conf);
    ASSERT_TRUE(cfg.Commit(changes, &settled));
    EXPECT_EQ((std::vector<std::string>{"ahead", "settled"}), settled.steps);
    const std::string saved = "WORK_MODE=1 \n# written by hand\nCORS_RADDR=192.0.2.3 \n";
    ExpectBothFiles(saved);
    // The companion got the mark before the files were written, yet it matches what they hold now.
    // The text must therefore be settled before Ahead() is called.
    EXPECT_EQ(rx::config::CfgTextMark(saved), settled.aheadMark);
    EXPECT_EQ(settled.aheadMark, cfg.SavedMark());
    // Saving moves the saved mark only. The loaded mark still describes the text read at the
    // start.
    EXPECT_EQ(rx::config::CfgTextMark(byHand), cfg.LoadedMark());
    EXPECT_EQ(1, cfg.WORK_MODE);
}

// rtk.conf as a version before the share of what is no known setting left
// it: keys the receiver does not know up to 8 bytes below what the start
// reads. The first write drops the oldest of them past their share
// (logged), so a command stores what it sets, and the newest stay.
TEST_F(RtkCfgTest, UnknownKeysPastTheirShareInAnEarlierFileGoWhenTheStoreIsWritten) {
    constexpr size_t kFileMax = 1 << 20;
    constexpr size_t kShare = 512 * 1024;
    const std::string known = "CELL_APN=apn #its comment goes when it is among the oldest\n";
    std::string earlier = "# a comment line\n" + known;
    int count = 0;
    // A line takes a little over 1000 bytes, so stopping 1100 short of the goal leaves space for
    // the LAST line that fills the rest.
    for (; earlier.size() + 1100 < kFileMax - 8; ++count) {
        earlier += "FOREIGN_" + std::to_string(count) + "=" + std::string(1000, 'f') + " \n";
    }
    // The 7 bytes are "LAST=" and the closing space and newline. The assertion after it confirms
    // that the text ends 8 bytes below the limit.
    earlier += "LAST=" + std::string(kFileMax - 8 - earlier.size() - 7, 'l') + " \n";
    ASSERT_EQ(kFileMax - 8, earlier.size());
    CRtkCfg& cfg = Load(earlier);
    CfgChanges changes;
    // Even the line "WORK_MODE=1 \n" takes 13 bytes and only 8 are left. The commit can succeed
    // only if older lines are dropped first.
    changes.Put_WORK_MODE(1);
    changes.PutCfg("CELL_APN", std::string(CRtkCfg::kValueMax, 'a'));

    testkit::OutputCapture output(STDOUT_FILENO);
    ASSERT_TRUE(cfg.Commit(changes));
    EXPECT_NE(std::string::npos, output.Take().find("the oldest, past its share")) << "logged";

    const std::vector<CfgItem_t> saved = rx::config::LoadCfgFiles(conf.string()).items;
    const auto has = [&saved](const std::string& key) { return std::ranges::find(saved, key, &CfgItem_t::key) != saved.end(); };
    // The 2 KiB on top are for the lines of the known settings, which do not count towards the
    // share.
    EXPECT_LE(fs::file_size(conf), kShare + 2 * 1024);
    EXPECT_FALSE(has("FOREIGN_0"));
    // The loop ended with count as the number of keys written, so the newest one is numbered count
    // - 1.
    EXPECT_TRUE(has("FOREIGN_" + std::to_string(count - 1)));
    EXPECT_TRUE(has("LAST"));
    EXPECT_EQ(1, cfg.WORK_MODE);
    EXPECT_EQ(std::string(CRtkCfg::kValueMax, 'a'), cfg.GetCfg("CELL_APN"));
    EXPECT_NE(std::string::npos, testkit::ReadFile(conf).find("CELL_APN=" + std::string(CRtkCfg::kValueMax, 'a') + " \n"))
        << "a known setting keeps its value, not its comment";
}

// Values are as long as a command line at most, on every setter; the per-key
// setters say when they refuse.
TEST_F(RtkCfgTest, AValueLongerThanACommandLineIsRefused) {
    CRtkCfg& cfg = Store();
    const std::string longest(CRtkCfg::kValueMax, 'a');
    // One character over the limit, to pin where it lies.
    const std::string tooLong = longest + 'a';
    EXPECT_TRUE(cfg.PutCfg("CELL_APN", longest));
    EXPECT_FALSE(cfg.PutCfg("CELL_APN", tooLong));
    EXPECT_FALSE(cfg.PutCfg(CRtkCfg::GetCfgID("CORS_RLIST"), tooLong));
    EXPECT_FALSE(cfg.Put_TCP_RLIST(tooLong));
    // The refused value must not show up in the member, although the setter normally changes item
    // and member together.
    EXPECT_EQ("", cfg.TCP_RLIST.Get());
    EXPECT_TRUE(cfg.Put_TCP_RLIST(longest));
    EXPECT_EQ(longest, cfg.TCP_RLIST.Get());
    EXPECT_EQ(longest, cfg.GetCfg("CELL_APN"));
    EXPECT_EQ("", cfg.GetCfg("CORS_RLIST"));
}

// Keys the receiver does not know and comments take at most half a MiB of
// the file: past it no more of them are stored, and beside them every key
// of the table still takes a value of the longest length.
TEST_F(RtkCfgTest, WhatIsNoKnownSettingHasABoundedShareSoKnownSettingsAlwaysFit) {
    constexpr size_t kShare = 512 * 1024;
    std::string foreign = "# a comment counts too\n";
    // Fills most of the share with unknown keys and stops early enough to leave a remainder that
    // is measured next.
    for (int i = 0; foreign.size() + 1100 < kShare; ++i) {
        foreign += "FOREIGN_" + std::to_string(i) + "=" + std::string(1000, 'f') + " \n";
    }
    const size_t room = kShare - foreign.size();
    CRtkCfg& cfg = Load(foreign + "CELL_APN=apn #a known setting's comment counts\n");
    const size_t comment = std::string("#a known setting's comment counts").size();
    // The remainder must hold the known setting's comment and a whole line for LAST, whose name,
    // '=', space and newline take 7 bytes. What is left for the value fills the share to the byte.
    const std::string fits(room - comment - std::string("LAST= \n").size(), 'x');

    testkit::OutputCapture output(STDOUT_FILENO);
    EXPECT_FALSE(cfg.PutCfg("LAST", fits + "x")) << "one byte past the share";
    CfgChanges several;
    // Each change fits when taken alone, but LAST uses up the share and leaves nothing for MORE.
    // The commit has to add them up, and it then stores neither.
    several.PutCfg("LAST", fits);
    several.PutCfg("MORE", "1");
    EXPECT_FALSE(cfg.Commit(several));
    EXPECT_NE(std::string::npos, output.Take().find("refused a value for LAST: what is no known setting"));
    EXPECT_TRUE(cfg.PutCfg("LAST", fits)) << "up to the share";
    EXPECT_FALSE(cfg.PutCfg("MORE", "1"));
    // Frees over 1000 bytes, while "MORE=1 \n" needs 8.
    EXPECT_TRUE(cfg.RemoveCfg("FOREIGN_0"));
    EXPECT_TRUE(cfg.PutCfg("MORE", "1")) << "room made";

    const std::string longest(CRtkCfg::kValueMax, '7');
    CfgChanges known;
// Puts the longest value under each key of the table, whatever its type or role, because the
// file's size depends only on the text.
#define RX_CFG_PUT_LONGEST(id, KEY, type, def, role) known.PutCfg(#KEY, longest);
    RX_RTK_CFG_KEYS(RX_CFG_PUT_LONGEST)
#undef RX_CFG_PUT_LONGEST
    for (const char* key : {"GNSS_BOARD", "CALLSIGN_ID", "WIFI_PASSWDSTA", "CELL_APN", "UPGRADE_URL"}) {
        known.PutCfg(key, longest);
    }
    // The share of unknown keys is still nearly full here, so this is close to the largest file
    // the limits allow. It has to stay within what the start reads.
    ASSERT_TRUE(cfg.Commit(known));
    EXPECT_LE(fs::file_size(conf), size_t{1} << 20);
    EXPECT_EQ(longest, CRtkCfg::GetInstance()->GetCfg("MODEM_ON"));
}

TEST_F(RtkCfgTest, SettersByNameAndIdUpdateOrAppendWithoutTouchingTheCache) {
    CRtkCfg& cfg = Load("# head\nWORK_MODE=2\n");
    EXPECT_TRUE(cfg.PutCfg("NEW_KEY", 5));
    // The second call replaces the value of the same item and adds a comment. The '#' is put in
    // front of "six" on saving but not doubled for "#rover" below.
    EXPECT_TRUE(cfg.PutCfg("NEW_KEY", 6, "six"));
    // By name, an empty value is refused and the 6 stays. The call by id further down accepts an
    // empty value, yet no line for it appears in the file.
    EXPECT_FALSE(cfg.PutCfg("NEW_KEY", std::string()));
    EXPECT_FALSE(cfg.PutCfg("", 1));
    EXPECT_TRUE(cfg.PutCfg("FLAG", "1"));
    EXPECT_TRUE(cfg.PutCfg("RTCM_CUTOFF", 10));
    EXPECT_EQ("10", cfg.GetCfg(0x184d));
    EXPECT_EQ(0x184d, CRtkCfg::GetCfgID("RTCM_CUTOFF"));
    // Key names are case-sensitive, and 0 stands for a name without an id.
    EXPECT_EQ(0, CRtkCfg::GetCfgID("rtcm_cutoff"));

    EXPECT_FALSE(cfg.PutCfg(0x1005, 1));
    // An id can have names for its values, as 0x1202 has in GetValStr(), and still accept no value
    // here.
    EXPECT_FALSE(cfg.PutCfg(0x1202, 1));
    EXPECT_FALSE(cfg.PutCfg(0, 1));
    EXPECT_TRUE(cfg.PutCfg(0x1709, std::string()));
    EXPECT_TRUE(cfg.PutCfg(0x1000, 1, "#rover"));
    EXPECT_TRUE(cfg.PutCfg(0x1801, -2.5));

    EXPECT_EQ(2, cfg.WORK_MODE) << "generic setters leave the cache alone";
    // Copies the items into the members. Until then WORK_MODE reads 2 from the cache although its
    // item holds 1.
    cfg.UpdateCache();
    EXPECT_EQ(1, cfg.WORK_MODE);
    EXPECT_EQ(-2.5, cfg.REF_LON);

    cfg.Flush();
    ExpectBothFiles(
        "# head\n"
        "WORK_MODE=1 #rover\n"
        "NEW_KEY=6 #six\n"
        "FLAG=1 \n"
        "RTCM_CUTOFF=10 \n"
        "REF_LON=-2.5000000000 \n");
}

TEST_F(RtkCfgTest, TypedReadsParseLikeStreamsAndLeaveTheVariableWhenAbsent) {
    CRtkCfg& cfg = Load("I=12abc\nL=abc\nD=1.5\nBIG=99999999999\nNEG=-3\nS=word\n");
    struct Case {
        const char* key;
        bool found;
        int asInt;
    };
    // The result tells whether the key exists, not whether its text is a number: "12abc" gives 12,
    // "abc" gives 0, "1.5" stops at the point and gives 1, and 99999999999 is cut to INT_MAX. Only
    // an absent key leaves the 77.
    const Case cases[] = {{"I", true, 12},   {"L", true, 0}, {"D", true, 1},        {"BIG", true, INT_MAX},
                          {"NEG", true, -3}, {"S", true, 0}, {"ABSENT", false, 77}, {"", false, 77}};
    for (const Case& c : cases) {
        int value = 77;
        EXPECT_EQ(c.found, cfg.GetCfg(c.key, value)) << c.key;
        EXPECT_EQ(c.asInt, value) << c.key;
    }
    double d = 0;
    EXPECT_TRUE(cfg.GetCfg("D", d));
    EXPECT_EQ(1.5, d);
    unsigned long big = 0;
    EXPECT_TRUE(cfg.GetCfg("BIG", big));
    EXPECT_EQ(99999999999UL, big);
    std::string text;
    EXPECT_TRUE(cfg.GetCfg("S", text));
    EXPECT_EQ("word", text);

    EXPECT_TRUE(cfg.PutCfg("HALF", 1.5));
    EXPECT_EQ("1.5000000000", cfg.GetCfg("HALF"));
    EXPECT_TRUE(cfg.GetCfg("HALF", d));
    EXPECT_EQ(1.5, d);
}

TEST_F(RtkCfgTest, RemoveCfgDropsTheLineButKeepsTheMember) {
    CRtkCfg& cfg = Load("WORK_MODE=1\nA=2\nA=3\n");
    EXPECT_TRUE(cfg.RemoveCfg("WORK_MODE"));
    EXPECT_FALSE(cfg.RemoveCfg("WORK_MODE"));
    EXPECT_FALSE(cfg.RemoveCfg(""));
    // One call removes only the first of two lines with the same key: A=2 goes and A=3 stays, as
    // the saved file shows.
    EXPECT_TRUE(cfg.RemoveCfg("A"));
    // Removing the item does not return the member to its default, which would be 3.
    EXPECT_EQ(1, cfg.WORK_MODE);
    cfg.Flush();
    ExpectBothFiles("A=3 \n");
}

TEST_F(RtkCfgTest, ResetKeepsTheHardwareKeysAndTheMembersWithoutDefault) {
    CRtkCfg& cfg = Load("RADIO_MODEL=2\nWORK_MODE=1\nGNSS_BOARD=7\nSTATION_ID=S1\nLOG_LEVEL=3\n# note\n");
    cfg.Put_TCPPUSH_ADDR("push.host");
    cfg.Put_NTRIPCAST_UNAME("user");
    cfg.Put_CORS_RADDR("10.0.0.1");

    // No Flush() follows, since Reset() saves both files itself.
    cfg.Reset();

    // The kept lines come out in an order of Reset()'s own, not the loaded one, where RADIO_MODEL
    // was first. The comment line goes with the rest.
    ExpectBothFiles("GNSS_BOARD=7 \nRADIO_MODEL=2 \n");
    EXPECT_EQ("", cfg.GetCfg("DEV_MODEL"));
    EXPECT_EQ("", cfg.GetCfg("WORK_MODE"));
    // Members with a default return to it, here from 1 to 3.
    EXPECT_EQ(3, cfg.WORK_MODE);
    EXPECT_EQ(rx::config::kPlaceholderAddress, cfg.CORS_RADDR.Get());
    EXPECT_EQ("", cfg.NTRIPCAST_UNAME.Get());
    // Members without a default keep their last value even though their items are gone, so cache
    // and file differ from here on.
    EXPECT_EQ("S1", cfg.STATION_ID.Get());
    EXPECT_EQ("push.host", cfg.TCPPUSH_ADDR.Get());
    EXPECT_EQ(3, cfg.LOG_LEVEL);
}

TEST(RtkCfgValueNames, NameTheCodedValuesOfTheirKeys) {
    struct Case {
        int id;
        int value;
        const char* name;
    };
    // The name for an unlisted value depends on the key: 0x1000 falls back to "idle", 0x1707 to
    // "off" and others to "none", which an unknown id gives too.
    const Case cases[] = {
        {0x1000, 1, "base"},    {0x1000, 2, "rover"},     {0x1000, 0, "idle"},      {0x1000, 3, "idle"},
        {0x1002, 2, "kcs"},     {0x1003, 6, "udp"},       {0x1003, 9, "pda"},       {0x1002, 11, "none"},
        {0x1004, 1, "Chinese"}, {0x1004, 2, "none"},      {0x1007, 5, "RTCM3.2"},   {0x1007, 7, "none"},
        {0x1223, 3, "H"},       {0x1223, 4, "none"},      {0x1202, 2, "KORVAN"},    {0x1224, 12, "16FSKFEC"},
        {0x1243, 13, "none"},   {0x1707, 8, "rinex3.04"}, {0x1708, 2, "rinex2.10"}, {0x1707, 3, "off"},
        {0x1707, 0, "off"},     {0x1001, 1, "none"},      {0x9999, 1, "none"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.name, CRtkCfg::GetValStr(c.id, c.value)) << std::hex << c.id << " " << std::dec << c.value;
    }
}

TEST_F(RtkCfgTest, DumpCfgLogsTheSettingsWithSecretsMasked) {
    // The secret keys differ in case and wording on purpose: the masking goes by parts of the
    // name, so keys the receiver does not know are covered as well.
    CRtkCfg& cfg = Load(
        "WIFI_PASSWDSTA=secret1\nCELL_PWD=secret2\nSIM_PIN=1234\nWORK_MODE=2\n# comment\nNtrip_Pass=secret3\n"
        "WIFI_PSK=secret4\napi_secret=secret5\nCaster_Passwd=secret6\n");
    testkit::OutputCapture output(STDOUT_FILENO);
    cfg.DumpCfg();
    const std::string log = output.Take();
    for (const char* line : {">>------------------Zenta configuration start-------------------<<", "WORK_MODE = 2",
                             "SIM_PIN = ******", "CELL_PWD = ******", "WIFI_PASSWDSTA = ******", "Ntrip_Pass = ******",
                             "WIFI_PSK = ******", "api_secret = ******", "Caster_Passwd = ******",
                             ">>-------------------Zenta configuration end-------------------<<"}) {
        EXPECT_NE(std::string::npos, log.find(line)) << line << "\n" << log;
    }
    // The word "comment" is in this list because comment lines must not be logged either.
    for (const char* secret : {"secret1", "secret2", "1234", "comment", "secret3", "secret4", "secret5", "secret6"}) {
        EXPECT_EQ(std::string::npos, log.find(secret)) << secret;
    }
}

TEST_F(RtkCfgTest, ACorruptMainFileIsReadFromItsMirrorAndRepairedByTheNextSave) {
    const std::string corrupt = "WORK_MODE=1\nX=caf\xc3\xa9\n";
    // The mirror has to exist before Load(), which creates the store and with it picks the file to
    // read.
    testkit::WriteFile(mirror, "WORK_MODE=2\n");
    // Capturing starts before the load, because that is when the message is logged.
    testkit::OutputCapture output(STDOUT_FILENO);
    CRtkCfg& cfg = Load(corrupt);
    EXPECT_NE(std::string::npos, output.Take().find("configuration file corrupted."));

    EXPECT_EQ(2, cfg.WORK_MODE);
    EXPECT_EQ(corrupt, testkit::ReadFile(conf)) << "never truncated";
    cfg.Flush();
    // The WORK_MODE=1 in front of the damaged line is not mixed in: the store uses the mirror's
    // values alone and writes them to both files.
    ExpectBothFiles("WORK_MODE=2 \n");
}

// The controller reads the cache members on every tick while command
// handlers store new values and the front panel refreshes the cache: readers
// see only values that were stored, whole (and ThreadSanitizer sees no race).
TEST_F(RtkCfgTest, MembersAreReadWhileAnotherThreadStoresAndRefreshes) {
    CRtkCfg& cfg = Store();
    constexpr int kRounds = 2000;
    const auto address = [](int round) { return "10.0.0." + std::to_string(round % 256); };
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int round = 1; round <= kRounds; ++round) {
            cfg.Put_WORK_MODE(round);
            cfg.Put_RADIO_BFREQ(400.0 + round);
            cfg.Put_CORS_RADDR(address(round));
            // Assigned straight to the member, with no item behind it, to cover writers that use
            // the cache as a plain variable.
            cfg.RADIO_RFREQ = 400.0 + round;
            // UpdateCache() rewrites members from the items while the readers run. It must not
            // show them a value that was never stored.
            if (round % 100 == 0) {
                cfg.UpdateCache();
            }
        }
        // Set after the last store, as it is what ends the readers' loops. The writer is therefore
        // joined first.
        done = true;
    });
    std::vector<std::thread> readers;
    std::atomic<int> torn{0};
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&] {
            while (!done) {
                const int mode = cfg.WORK_MODE;
                const double frequency = cfg.RADIO_BFREQ;
                const std::string text = cfg.CORS_RADDR.Get();
                // A reader may start before the first store, so the defaults 3, 420.0 and the
                // placeholder address count as stored values too. Otherwise a mode must lie in 1
                // to 2000 and a frequency in 401 to 2400.
                const bool stored = (mode == 3 || (mode >= 1 && mode <= kRounds)) &&
                                    (frequency == 420.0 || (frequency > 400.0 && frequency <= 400.0 + kRounds)) &&
                                    (text == "100.100.100.100" || text.starts_with("10.0.0."));
                torn += stored ? 0 : 1;
            }
        });
    }
    writer.join();
    for (std::thread& reader : readers) {
        reader.join();
    }
    EXPECT_EQ(0, torn);
    // Round 2000 ends with an UpdateCache(). Items and members must agree by then, or the refresh
    // would have brought back an older value.
    EXPECT_EQ(kRounds, cfg.WORK_MODE);
    EXPECT_EQ(400.0 + kRounds, cfg.RADIO_BFREQ);
    EXPECT_EQ(address(kRounds), cfg.CORS_RADDR.Get());
}

// An rtk.conf of NUL bytes (a power cut's leftover) reads as empty: the
// mirror's values are taken, the damaged file is kept as rtk.conf.bad, and
// the next save writes both files whole again.
TEST_F(RtkCfgTest, AMainFileOfNulBytesYieldsToTheMirrorAndIsKept) {
    const std::string nul(8192, '\0');
    testkit::WriteFile(mirror, "WORK_MODE=1\nCORS_RADDR=10.1.2.3\n");
    CRtkCfg& cfg = Load(nul);
    EXPECT_EQ(1, cfg.WORK_MODE);
    EXPECT_EQ("10.1.2.3", cfg.CORS_RADDR.Get());
    EXPECT_EQ(nul, testkit::ReadFile(conf)) << "untouched until a save";
    cfg.Flush();
    ExpectBothFiles("WORK_MODE=1 \nCORS_RADDR=10.1.2.3 \n");
    // The damaged bytes move aside when the save replaces the file, so they can still be examined.
    EXPECT_EQ(nul, testkit::ReadFile(conf.string() + ".bad"));
}

// When neither file reads cleanly with a setting, the store starts on what
// was read before the damage, but the save at exit overwrites neither: the
// files stay for repair.
TEST_F(RtkCfgTest, TheExitSaveLeavesTwoUnreadableFilesAlone) {
    const std::string nul(512, '\0');
    const std::string corrupt = "WORK_MODE=1\nX=caf\xc3\xa9\n";
    // The store is created only in the child. Its exit code says whether WORK_MODE was read from
    // the mirror's line before the damage, and std::exit() gives the exit save its chance to run.
    EXPECT_EXIT(
        {
            testkit::WriteFile(mirror, corrupt);
            CRtkCfg& cfg = Load(nul);
            std::exit(cfg.WORK_MODE == 1 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(nul, testkit::ReadFile(conf));
    EXPECT_EQ(corrupt, testkit::ReadFile(mirror));
}

TEST_F(RtkCfgTest, SavesOnceMoreAtNormalProcessExit) {
    // There is no Flush() in the child, so only the save made during std::exit() can have written
    // the files.
    EXPECT_EXIT(
        {
            Store().Put_WORK_MODE(1);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    ExpectBothFiles("WORK_MODE=1 \n");
}

// Address lists are joined with ';' and a mount point or password may hold
// '#': a store in another process writes them, this one reads them back
// whole. A file written before values could hold the marks reads as it did.
TEST_F(RtkCfgTest, ValuesHoldingCommentMarksSurviveARestart) {
    const std::string list = "10.0.0.1:2101/M1;caster.example:2102/M#2;10.0.0.3:2103/M3";
    // The child ends with std::_Exit(), which skips the save at exit. The files therefore show
    // what Flush() alone wrote.
    EXPECT_EXIT(
        {
            CRtkCfg& writer = Load("WORK_MODE=2 ;mode\n# head\nCELL_APN=apn\t#name\n");
            writer.Put_CORS_RLIST(list);
            writer.Put_CORS_RMOUNT("M#2");
            writer.Flush();
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    // A mark after white space starts a comment, while one inside a value belongs to it: ";mode"
    // stays a comment and the list keeps its ';'. The tab before "#name" is saved as a space.
    ExpectBothFiles(
        "WORK_MODE=2 ;mode\n"
        "# head\n"
        "CELL_APN=apn #name\n"
        "CORS_RLIST=" +
        list +
        " \n"
        "CORS_RMOUNT=M#2 \n");

    // This is the first use of the store in the parent process, so it is created here and reads
    // what the child left.
    CRtkCfg& cfg = Store();
    EXPECT_EQ(list, cfg.CORS_RLIST.Get());
    EXPECT_EQ("M#2", cfg.CORS_RMOUNT.Get());
    EXPECT_EQ(2, cfg.WORK_MODE);
    EXPECT_EQ("apn", cfg.GetCfg("CELL_APN"));
}

}  // namespace
