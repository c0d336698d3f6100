// Commands that store settings, from a logged-in field book: each answers
// OK only once everything it set is in rtk.conf, and NG "Not saved" with
// nothing changed (files, store, running state) when rtk.conf cannot take
// it; the address lists they grow stay bounded, and what `debugcmd config`
// stores of keys the receiver does not know leaves room for all it knows.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "command_fixture.h"
#include "config/rtk_cfg.h"
#include "testkit/sandbox_root.h"

namespace {

namespace fs = std::filesystem;
using commands_test::CommandTest;
using commands_test::Lines;
using Keys = std::vector<std::pair<std::string, std::string>>;

constexpr size_t kFileMax = 1 << 20;

// A command line, the start of its acknowledgement ("<mode-base") and what
// rtk.conf holds once it is stored.
struct StoringCommand {
    std::string line;
    std::string ack;
    Keys stored;
};

// Commands that store the links, the outputs, the base and Wi-Fi, with what
// each stores.
const StoringCommand kSettingCommands[] = {
    {"datacast tcpcast on 9000", "<datacast-tcpcast", {{"TCPCAST_ON", "1"}, {"TCPCAST_PORT", "9000"}}},
    {"datacast ntripcast on 2102 MP1 user pass",
     "<datacast-ntripcast",
     {{"NTRIPCAST_ON", "1"}, {"NTRIPCAST_PORT", "2102"}, {"NTRIPCAST_MNTPNT", "MP1"}}},
    {"baselink tcp 192.0.2.1 9000", "<baselink-tcp", {{"TCP_BADDR", "192.0.2.1"}, {"TCP_BPORT", "9000"}}},
    {"roverlink tcp 192.0.2.2 9001 1",
     "<roverlink-tcp",
     {{"TCP_RADDR", "192.0.2.2"},
      {"TCP_RPORT", "9001"},
      {"TCP_RLIST", "192.0.2.2:9001"},
      {"CORS_VPX", "1.0000000000"}}},
    {"roverlink cors 192.0.2.3 2101 MP2 user cGFzcw==",
     "<roverlink-cors",
     {{"CORS_RADDR", "192.0.2.3"}, {"CORS_RMOUNT", "MP2"}, {"CORS_RLIST", "192.0.2.3:2101/MP2"}}},
    {"mode base 31.5 121.5 10 rtcm3.2 tcp 192.0.2.4 9002",
     "<mode-base",
     {{"REF_LAT", "31.5000000000"},
      {"REF_LON", "121.5000000000"},
      {"REF_ALT", "10.0000000000"},
      {"BASE_FIX", "1"},
      {"TCP_BADDR", "192.0.2.4"},
      {"WORK_MODE", "1"}}},
    {"wificfg sta Survey pw123456", "<wificfg-sta", {{"WIFI_MODE", "1"}, {"WIFI_SSIDSTA", "Survey"}}},
};

// The other commands that store settings.
const StoringCommand kMoreSettingCommands[] = {
    {"mode rover tcp 192.0.2.5 9003", "<mode-rover", {}},
    {"mode idle", "<mode-idle", {}},
    {"nmeaout on 115200 gga:1", "<nmeaout-on", {}},
    {"serialmode exradio", "<serialmode-exradio", {}},
    {"logdump all", "<logdump-all", {}},
    {"mask glo", "<mask-glo", {}},
    {"ecutoff 15", "<ecutoff-15", {}},
    {"lang FR", "<lang-FR", {}},
    {"changebat on", "<changebat-on", {}},
    {"voice off", "<voice-off", {}},
    {"tilt on 1.8", "<tilt-on", {}},
    {"ebubble reset", "<ebubble-reset", {}},
    {"thisantenna 1.5 1", "<thisantenna-1.5", {}},
    {"rtkantenna ARP", "<rtkantenna-ARP", {}},
    {"staticrecd auto 30 1", "<staticrecd-auto", {}},
    {"modemcfg apn2 off u p", "<modemcfg-apn2", {}},
    {"debugcmd config CELL_APN=apn3 TILT_STDMAX=2", "<debugcmd-config", {}},
    // The UDP outputs change nothing, but the line saves rtk.conf.
    {"datacast udpsrv on", "<datacast-udpsrv", {}},
    {"datacast udppush off", "<datacast-udppush", {}},
};

// The settings of rtk.conf: "KEY=value comment".
Keys Settings(const std::string& text) {
    Keys settings;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const size_t equals = line.find('=');
        if (equals != std::string::npos && line.front() != '#') {
            settings.emplace_back(line.substr(0, equals), line.substr(equals + 1, line.find(' ') - equals - 1));
        }
    }
    return settings;
}

class StoredSettingsTest : public CommandTest {
protected:
    explicit StoredSettingsTest(const std::string& rtkConf = {})
        : CommandTest(std::make_unique<controller_test::FakeFactory>(), {DEVT_WIFI}, rtkConf) {
        probe.wifiByApp() = 1;
        probe.hasVoice() = 1;
        probe.hasTilt() = 1;
    }

    CRtkCfg& Cfg() { return *CRtkCfg::GetInstance(); }
    fs::path ConfPath() { return root.at("/data/misc/korvan/rtk.conf"); }
    std::string Conf() { return testkit::ReadFile(ConfPath()); }
    std::string Mirror() { return testkit::ReadFile(root.at("/data/misc/korvan/rtk.conf.bak")); }

    // Every cache member of the store, as text.
    std::string Cache() {
        std::ostringstream text;
        CRtkCfg& cfg = Cfg();
        const auto put = [&text](const char* key, const auto& member) {
            if constexpr (std::is_same_v<std::decay_t<decltype(member)>, CfgText>) {
                text << key << "=" << member.Get() << "\n";
            } else {
                text << key << "=" << member.load() << "\n";
            }
        };
#define RX_CFG_PUT_MEMBER(id, KEY, type, def, role) RX_CFG_IF_MEMBER(role, put(#KEY, cfg.KEY);)
        RX_RTK_CFG_KEYS(RX_CFG_PUT_MEMBER)
#undef RX_CFG_PUT_MEMBER
        return text.str();
    }

    // What the commands switch as they run: outputs, modes, masks, dumps,
    // and the commands and Wi-Fi messages they post.
    std::string RunningState() {
        std::ostringstream text;
        text << "outputs " << probe.outHb() << probe.outSerial() << probe.outTcpCast() << probe.outNtripCast()
             << probe.outTcpPush() << " mask " << probe.outMask() << " gga " << probe.nmeaCfg().gga << " gsv "
             << probe.nmeaCfg().gsv << " wifi " << probe.wifiMode() << " serial " << probe.serialMode() << " gnss mask "
             << probe.gnssMask() << " dumps " << probe.logDump() << probe.dumpGnss() << probe.dumpTilt()
             << probe.dumpNtrip() << probe.dumpRadio() << " voice " << probe.voiceOn() << " battery "
             << probe.changeBat() << " posted " << probe.cmdQueueItems().size() << " wifi posts "
             << probe.queuedMessageCommands(DEVT_WIFI).size();
        return text.str();
    }

    // The command is refused as not saved and changes nothing; a report
    // of the state may follow the refusal.
    void ExpectNotSaved(const StoringCommand& c) {
        const std::string conf = Conf();
        const std::string mirror = Mirror();
        const std::string cache = Cache();
        const std::string state = RunningState();
        const Lines answer = Exchange(c.line);
        EXPECT_EQ(c.ack + " NG Not saved", answer.empty() ? "(nothing)" : answer.front()) << c.line;
        EXPECT_TRUE(conf == Conf()) << c.line << ": rtk.conf changed";
        EXPECT_TRUE(mirror == Mirror()) << c.line << ": its mirror changed";
        EXPECT_EQ(cache, Cache()) << c.line;
        EXPECT_EQ(state, RunningState()) << c.line;
    }

    // The command answers OK, and what it stores is in rtk.conf.
    void ExpectStored(const StoringCommand& c) {
        const Lines answer = Exchange(c.line);
        EXPECT_EQ(c.ack + " OK", answer.empty() ? "(nothing)" : answer.front()) << c.line;
        const Keys settings = Settings(Conf());
        for (const auto& [key, value] : c.stored) {
            const auto found = std::ranges::find(settings, key, &std::pair<std::string, std::string>::first);
            EXPECT_EQ(value, found == settings.end() ? "<absent>" : found->second) << c.line << ": " << key;
        }
    }
};

// The setting the sandbox root adds to rtk.conf when the store is first
// used.
const std::string kSeedLine = "HB_LOGIN_PWD=" + testkit::SandboxIdentity().loginPrefix + " \n";

// A save that cannot be written (a directory where the temporary file of
// rtk.conf or of its mirror goes, as a full disk would) refuses them too.
TEST_F(StoredSettingsTest, EveryCommandThatStoresSettingsIsRefusedWhenRtkConfCannotBeWritten) {
    for (const char* blocked : {"rtk.conf.tmp", "rtk.conf.bak.tmp"}) {
        SCOPED_TRACE(blocked);
        const fs::path directory = root.at("/data/misc/korvan") / blocked;
        fs::create_directory(directory);
        for (const StoringCommand& c : kSettingCommands) {
            ExpectNotSaved(c);
        }
        for (const StoringCommand& c : kMoreSettingCommands) {
            ExpectNotSaved(c);
        }
        fs::remove(directory);
        const std::string conf = Conf();
        ASSERT_TRUE(Cfg().Flush());
        EXPECT_TRUE(conf == Conf()) << "nothing of them waits in the store";
    }
    for (const StoringCommand& c : kSettingCommands) {
        ExpectStored(c);
    }
}

// rtk.conf as a version before the share of keys the receiver does not
// know left it (an outsider's `debugcmd config` lines, or a local hand):
// filled with them up to 8 bytes below the limit of the file the start
// reads. The first write (here the root builder's) drops the oldest of them
// past their share; `debugcmd config` adds no more of them past it, however
// many lines it sends, and every command stores what it sets.
class ForeignShareTakenTest : public StoredSettingsTest {
protected:
    ForeignShareTakenTest() : StoredSettingsTest(testkit::UnknownSettings(kFileMax - 8 - kSeedLine.size())) {}
};

TEST_F(ForeignShareTakenTest, DebugConfigAddsNoMoreUnknownKeysAndEveryCommandStillStores) {
    constexpr size_t kShare = kFileMax / 2;
    EXPECT_EQ("", Cfg().GetCfg("FILL_0")) << "the oldest went";
    EXPECT_NE("", Cfg().GetCfg("FILL_1048")) << "the newest stay";
    const size_t trimmed = Conf().size();
    EXPECT_LE(trimmed, kShare + kSeedLine.size());
    const std::string value(900, 'x');
    int refused = 0;
    for (int i = 0; i < 40 && refused == 0; ++i) {
        const Lines answer = Exchange("debugcmd config FOO" + std::to_string(i) + "=" + value);
        refused += answer == Lines{"<debugcmd-config NG Not saved"} ? 1 : 0;
    }
    EXPECT_EQ(1, refused) << "an unknown key past the share";
    EXPECT_EQ("", Cfg().GetCfg("FOO0"));
    EXPECT_EQ(trimmed, Conf().size());
    EXPECT_EQ((Lines{"<debugcmd-config OK"}), Exchange("debugcmd config CELL_APN=" + value)) << "a known key";
    for (const StoringCommand& c : kSettingCommands) {
        ExpectStored(c);
    }
    EXPECT_EQ(31.5, Cfg().REF_LAT);
    EXPECT_EQ(121.5, Cfg().REF_LON);
    EXPECT_TRUE(Conf() == Mirror());
}

// Address lists as a version before their bounds left them: each longer
// than a setting's value may be, holding among its last entries the one the
// command names. Every list is cut to its bounds when the command writes
// it, so the command stores what it sets, whether the list held its entry
// or not.
std::string EarlierList(const std::string& entry) {
    std::ostringstream list;
    for (int i = 0; list.tellp() < 1150; ++i) {
        list << "h" << i << ".example:" << 9100 + i << ";";
    }
    list << entry << ";last.example:9999";
    return list.str();
}

struct ListCommand {
    const char* key;
    std::string entry;  // in the earlier list
    std::string line;   // names that entry
    std::string ack;
};
const ListCommand kListCommands[] = {
    {"TCP_RLIST", "192.0.2.9:9000", "roverlink tcp 192.0.2.9 9000 1", "<roverlink-tcp"},
    {"CORS_RLIST", "192.0.2.10:2101/MP", "roverlink cors 192.0.2.10 2101 MP user cGFzcw==", "<roverlink-cors"},
    {"CORS_BLIST", "192.0.2.11:2102/MP", "baselink cors 192.0.2.11 2102 MP cGFzcw==", "<baselink-cors"},
    {"KVNNET_BLIST", "192.0.2.12:9001", "baselink kvnnet 192.0.2.12 9001", "<baselink-kvnnet"},
    {"KVNNET_RLIST", "192.0.2.13:9002", "roverlink kvnnet 192.0.2.13 9002 7", "<roverlink-kvnnet"},
};

std::string EarlierLists() {
    std::ostringstream conf;
    for (const ListCommand& c : kListCommands) {
        conf << c.key << "=" << EarlierList(c.entry) << " \n";
    }
    return conf.str();
}

class EarlierListsTest : public StoredSettingsTest {
protected:
    EarlierListsTest() : StoredSettingsTest(EarlierLists()) {}

    // The list is within its bounds and holds the entry.
    void ExpectBounded(const char* key, const std::string& entry) {
        const std::string list = Cfg().GetCfg(key);
        EXPECT_LE(list.size(), CRtkCfg::kValueMax) << key;
        EXPECT_LE(std::ranges::count(list, ';'), 9) << key;
        EXPECT_NE(std::string::npos, list.find(entry)) << key << ": " << list;
        const Keys settings = Settings(Conf());
        const auto saved = std::ranges::find(settings, std::string(key), &std::pair<std::string, std::string>::first);
        EXPECT_TRUE(saved != settings.end() && saved->second == list) << key << " saved";
    }
};

TEST_F(EarlierListsTest, ACommandNamingAnEntryOfAnOverlongListStoresAndCutsTheList) {
    for (const ListCommand& c : kListCommands) {
        ASSERT_LT(CRtkCfg::kValueMax, Cfg().GetCfg(c.key).size()) << c.key;
        EXPECT_EQ(Lines{c.ack + " OK"}, Exchange(c.line));
        ExpectBounded(c.key, c.entry);
    }
    // An entry the cut dropped comes back as the newest, a new one is added.
    EXPECT_EQ(Lines{"<roverlink-tcp OK"}, Exchange("roverlink tcp h0.example 9100 1"));
    ExpectBounded("TCP_RLIST", "h0.example:9100");
    EXPECT_TRUE(Cfg().TCP_RLIST.Get().ends_with(";h0.example:9100")) << Cfg().TCP_RLIST.Get();
    EXPECT_EQ(Lines{"<roverlink-tcp OK"}, Exchange("roverlink tcp 192.0.2.99 9000 1"));
    ExpectBounded("TCP_RLIST", "192.0.2.99:9000");
}

// The address lists a command grows keep their last entries, as many as
// fit, however long the addresses; the other settings still fit beside
// them.
TEST_F(StoredSettingsTest, AddressListsKeepTheirLastTenEntries) {
    const std::string name(900, 'n');
    for (int i = 0; i < 30; ++i) {
        const std::string address = name + std::to_string(i);
        EXPECT_EQ((Lines{"<roverlink-tcp OK"}), Exchange("roverlink tcp " + address + " 9000 1")) << i;
        EXPECT_EQ(address + ":9000", Cfg().TCP_RLIST.Get()) << "one entry this long fits";
    }
    for (int i = 0; i < 30; ++i) {
        EXPECT_EQ((Lines{"<roverlink-tcp OK"}),
                  Exchange("roverlink tcp h" + std::to_string(i) + ".example 900" + std::to_string(i % 10) + " 1"))
            << i;
    }
    const std::string list = Cfg().TCP_RLIST.Get();
    EXPECT_EQ(9, std::ranges::count(list, ';')) << list;
    EXPECT_TRUE(list.starts_with("h20.example:9000;h21.example:9001;")) << list;
    EXPECT_TRUE(list.ends_with(";h29.example:9009")) << list;
    EXPECT_EQ(list, Cfg().GetCfg("TCP_RLIST"));
    for (const StoringCommand& c : {kSettingCommands[0], kSettingCommands[5], kSettingCommands[6]}) {
        ExpectStored(c);
    }
}

}  // namespace
