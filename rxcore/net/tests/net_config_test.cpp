// The network link profiles in network.conf.
#include "net/net_config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "net_profile_line.h"
#include "testkit/file_attack.h"
#include "testkit/temp_dir.h"

namespace {

using testkit::ReadFile;
using testkit::WriteFile;

// Flush writes this line first, even when there are no profiles. It has to match byte for byte,
// including the CR LF at its end.
constexpr const char* kComment =
    "#mode(base,rover);prot(kcs,ntrip,tcp,udp);port(0-65535);addr;passwd;username;peer(mount point.etc.)\r\n";

// GoogleTest builds a new fixture for each test, so each one gets its own directory and no
// network.conf exists until the test writes or flushes one.
class NetConfig : public ::testing::Test {
protected:
    std::string path() const { return (dir / "network.conf").string(); }
    testkit::TempDir dir;
};

TEST_F(NetConfig, TheDefaultFileIsInTheSandboxRoot) {
    // The sandbox must be set up before DefaultPath is asked, as the expected path lies below it.
    testkit::SysRoot root;
    EXPECT_EQ(root.at("/data/misc/korvan/network.conf").string(), CNetConfig::DefaultPath());
}

TEST_F(NetConfig, AMissingFileGivesNoProfiles) {
    CNetConfig config(path());
    NetCfg_t cfg;
    // The numbers after cfg are mode, protocol and index. Modes are base 1 and rover 2; protocols
    // are kcs 1, ntrip 2, tcp 3 and udp 4.
    EXPECT_FALSE(config.GetConfigByIndex(cfg, 2, 2, 0));
}

TEST_F(NetConfig, WhatWasPlantedGivesNoProfiles) {
    for (const testkit::Planted what : testkit::kEveryPlanted) {
        testkit::Plant(path(), what);
        CNetConfig config(path());
        NetCfg_t cfg;
        EXPECT_FALSE(config.GetConfigByIndex(cfg, 2, 2, 0)) << testkit::NameOf(what);
    }
}

TEST_F(NetConfig, AnUpperCaseLineLoadsAndIsWrittenBackInLowerCase) {
    // The profile line ends in a bare LF here. Flush writes it back with CR LF, and only the mode
    // and protocol words change case.
    WriteFile(path(), std::string(kComment) + "ROVER;NTRIP;2101;caster.example;pw;user;MNT\n");
    CNetConfig config(path());
    NetCfg_t cfg;
    ASSERT_TRUE(config.GetConfigByIndex(cfg, 2, 2, 0));
    EXPECT_EQ((NetCfg_t{2, 2, 2101, "caster.example", "pw", "user", "MNT"}), cfg);
    EXPECT_FALSE(config.GetConfigByIndex(cfg, 2, 2, 1)) << "the comment line is no profile";
    ASSERT_TRUE(config.Flush());
    EXPECT_EQ(std::string(kComment) + "rover;ntrip;2101;caster.example;pw;user;MNT\r\n", ReadFile(path()));
    struct stat info {};
    ASSERT_EQ(0, stat(path().c_str(), &info));
    EXPECT_EQ(0600u, info.st_mode & 0777u) << "the file holds passwords";
}

TEST_F(NetConfig, EachBadLineIsSkippedAlone) {
    // The good lines stand before, between and after the bad ones, so a parser that stopped at the
    // first error would miss the later profiles.
    WriteFile(path(),
              "base;tcp;5000;10.0.0.1;;;\r\n"
              "Base;tcp;5001;10.0.0.2;;;\r\n"    // mode word neither base nor BASE
              "rover;http;80;10.0.0.3;;;\r\n"    // no such protocol
              "rover;tcp;0;10.0.0.4;;;\r\n"      // zero port
              "rover;tcp;70000;10.0.0.5;;;\r\n"  // port out of range
              "rover;tcp;;10.0.0.6;;;\r\n"       // empty port
              "rover;tcp;12x;10.0.0.7;;;\r\n"    // not a number
              "rover;tcp;5002;;;;\r\n"           // empty address
              "  \r\n\r\n# comment\r\n"
              "  rover;udp;5003;10.0.0.8\r\n"        // leading blanks, fields missing
                  + std::string(1100, 'x') + "\r\n"  // overlong
                  + "rover|kcs|5004|10.0.0.9|p|u|peer\n");
    CNetConfig config(path());
    NetCfg_t cfg;
    ASSERT_TRUE(config.GetConfigByIndex(cfg, 1, 3, 0));
    EXPECT_EQ("10.0.0.1", cfg.addr);
    // Index 1 would be the "Base" line with port 5001 if mixed case were accepted.
    EXPECT_FALSE(config.GetConfigByIndex(cfg, 1, 3, 1));
    // One lookup covers five bad lines, those with a zero, too large, empty or non-numeric port
    // and the one without an address, because all of them are rover and tcp.
    EXPECT_FALSE(config.GetConfigByIndex(cfg, 2, 3, 0));
    ASSERT_TRUE(config.GetConfigByIndex(cfg, 2, 4, 0));
    EXPECT_EQ((NetCfg_t{2, 4, 5003, "10.0.0.8", "", "", ""}), cfg);
    ASSERT_TRUE(config.GetConfigByIndex(cfg, 2, 1, 0));
    // The last line uses bars instead of semicolons and follows the overlong line, so reading has
    // to resume at the next line start.
    EXPECT_EQ((NetCfg_t{2, 1, 5004, "10.0.0.9", "p", "u", "peer"}), cfg);
}

TEST_F(NetConfig, LookUpsByIndexAndByAddress) {
    WriteFile(path(),
              "rover;ntrip;2101;a;;;M1\r\n"
              "base;ntrip;2102;b;;;M2\r\n"
              "rover;ntrip;2103;c;;;M3\r\n"
              "rover;ntrip;2104;c;;;M4\r\n");
    CNetConfig config(path());
    NetCfg_t cfg;
    // The index counts matching profiles from 0: M1 is 0, M3 is 1 and M4 is 2. The base line in
    // between is not counted, and index 3 is past the end.
    ASSERT_TRUE(config.GetConfigByIndex(cfg, 2, 2, 1));
    EXPECT_EQ("M3", cfg.peer) << "the second matching profile, not the second line";
    ASSERT_TRUE(config.GetConfigByAddr(cfg, 2, 2, "c"));
    EXPECT_EQ("M3", cfg.peer) << "the first with that address";
    EXPECT_FALSE(config.GetConfigByAddr(cfg, 1, 2, "c"));
    EXPECT_FALSE(config.GetConfigByAddr(cfg, 2, 2, "C"));
    EXPECT_FALSE(config.GetConfigByIndex(cfg, 2, 2, 3));
    EXPECT_FALSE(config.GetConfigByIndex(cfg, 2, 2, -1));
}

// A password with ':' and '|' comes back as it was: a line of seven fields
// is split at ';' only.
TEST_F(NetConfig, ColonsAndBarsInAPasswordRoundTrip) {
    const NetCfg_t profile{1, 2, 2101, "caster.example", "p:a|ss:", "us|er", "MNT"};
    {
        // The inner scope ends the first object, so what is compared below can only come from the
        // file.
        CNetConfig config(path());
        EXPECT_TRUE(config.UpdateConfig(profile));
        ASSERT_TRUE(config.Flush());
    }
    CNetConfig reloaded(path());
    NetCfg_t cfg;
    ASSERT_TRUE(reloaded.GetConfigByAddr(cfg, 1, 2, "caster.example"));
    EXPECT_EQ(profile, cfg);
}

TEST_F(NetConfig, UpdateReplacesOrAppendsAndDeleteRemoves) {
    CNetConfig config(path());
    NetCfg_t first{2, 2, 2101, "a", "pw", "u", "M"};
    NetCfg_t second{2, 2, 2101, "b", "", "", "M"};
    EXPECT_TRUE(config.UpdateConfig(first));
    EXPECT_TRUE(config.UpdateConfig(second));
    // UpdateConfig returns true only when something changed, so storing an equal profile again
    // gives false.
    EXPECT_FALSE(config.UpdateConfig(first)) << "nothing changed";
    // The password is not part of what identifies a profile. The changed one therefore replaces
    // the old entry at index 0 and is not appended.
    first.passwd = "new";
    EXPECT_TRUE(config.UpdateConfig(first));
    NetCfg_t cfg;
    ASSERT_TRUE(config.GetConfigByIndex(cfg, 2, 2, 0));
    EXPECT_EQ(first, cfg) << "replaced in place";
    ASSERT_TRUE(config.GetConfigByIndex(cfg, 2, 2, 1));
    EXPECT_EQ(second, cfg);

    // Port 0 and the empty texts still match the stored profile, so deletion goes by mode,
    // protocol and address.
    EXPECT_TRUE(config.DeleteConfig(NetCfg_t{2, 2, 0, "a", "", "", ""}));
    EXPECT_FALSE(config.DeleteConfig(NetCfg_t{2, 2, 0, "a", "", "", ""}));
    ASSERT_TRUE(config.GetConfigByIndex(cfg, 2, 2, 0));
    EXPECT_EQ(second, cfg);
    ASSERT_TRUE(config.Flush());
    EXPECT_EQ(std::string(kComment) + "rover;ntrip;2101;b;;;M\r\n", ReadFile(path()));
}

TEST_F(NetConfig, ProfilesThatCannotBeStoredAreRefused) {
    CNetConfig config(path());
    // Mode 3, protocol 5 and the ports 0 and 65536 lie just outside their ranges. A semicolon
    // would shift the fields of the stored line, and a line break in the user name would add a
    // second profile on the next load.
    for (const NetCfg_t& bad : {NetCfg_t{3, 2, 2101, "a", "", "", ""}, NetCfg_t{1, 5, 2101, "a", "", "", ""},
                                NetCfg_t{1, 2, 0, "a", "", "", ""}, NetCfg_t{1, 2, 65536, "a", "", "", ""},
                                NetCfg_t{1, 2, 2101, "", "", "", ""}, NetCfg_t{1, 2, 2101, "a", "p;w", "", ""},
                                NetCfg_t{1, 2, 2101, "a", "", "u\r\nbase;tcp;1;evil;;;", ""}}) {
        EXPECT_FALSE(config.UpdateConfig(bad)) << bad.addr << "/" << bad.passwd << "/" << bad.username;
    }
    ASSERT_TRUE(config.Flush());
    EXPECT_EQ(kComment, ReadFile(path()));
}

TEST_F(NetConfig, AFailedFlushLeavesTheFileAlone) {
    WriteFile(path(), "rover;tcp;1;a;;;\r\n");
    CNetConfig config((dir / "missing" / "network.conf").string());
    // The update only touches the list in memory, so it succeeds although the directory does not
    // exist. The error appears when Flush tries to write.
    EXPECT_TRUE(config.UpdateConfig(NetCfg_t{1, 3, 1, "b", "", "", ""}));
    EXPECT_FALSE(config.Flush());
    EXPECT_EQ("rover;tcp;1;a;;;\r\n", ReadFile(path()));
}

}  // namespace
