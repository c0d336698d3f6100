/*
 * Checks CConfig, which gets and sets "section:key" values of an ini file, and CFileCfg, which
 * names rtk.conf but leaves its content alone. The ini tests share a fixture: a test writes
 * modem.ini, constructs a CConfig over it and reads back through the typed GetValue overloads.
 * Where saving is the point, a second CConfig is constructed after Flush(), so that the file
 * answers and not the first object's memory. The CFileCfg tests run under a sandboxed system root.
 */
#include "config/ini_config.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "config/file_cfg.h"
#include "testkit/file_attack.h"
#include "testkit/output_capture.h"
#include "testkit/temp_dir.h"

namespace {

class IniConfigTest : public ::testing::Test {
protected:
    void Write(const std::string& content) { testkit::WriteFile(ini, content); }

    // Declared before the path built from it, because members are initialised in declaration
    // order.
    testkit::TempDir dir;
    const std::string ini = (dir / "modem.ini").string();
};

TEST_F(IniConfigTest, AMissingFileLeavesEveryValueAndWritesNothing) {
    CConfig config(ini.c_str());
    int five = 5;
    int zero = 0;
    double half = 0.5;
    std::string text = "kept";
    unsigned long big = 9;
    // For an int or a double the result tells whether the variable ends up nonzero, not whether
    // the key exists: the missing key gives true beside 5 and false beside 0.
    EXPECT_TRUE(config.GetValue("modem:baud", five));
    EXPECT_EQ(5, five);
    EXPECT_FALSE(config.GetValue("modem:baud", zero));
    EXPECT_EQ(0, zero);
    EXPECT_TRUE(config.GetValue("modem:rate", half));
    EXPECT_FALSE(config.GetValue("modem:apn", text));
    EXPECT_EQ("kept", text);
    // Unlike the int read, this one returns false for a missing key although the 9 it leaves is
    // not zero.
    EXPECT_FALSE(config.GetValue("modem:big", big));
    EXPECT_EQ(9u, big);
    // With nothing set there is nothing to save: Flush() still reports success, which is 0, and
    // creates no file.
    EXPECT_EQ(0, config.Flush());
    EXPECT_FALSE(std::filesystem::exists(ini));
}

TEST_F(IniConfigTest, WhatWasPlantedGivesNoValues) {
    for (const testkit::Planted what : testkit::kEveryPlanted) {
        testkit::Plant(ini, what);
        CConfig config(ini.c_str());
        std::string text = "kept";
        EXPECT_FALSE(config.GetValue("modem:apn", text)) << testkit::NameOf(what);
        EXPECT_EQ("kept", text) << testkit::NameOf(what);
    }
}

TEST_F(IniConfigTest, ReadsTheValuesOfARealIniFile) {
    Write(
        "[modem]\nbaud = 115200\nzero = 0\nrate = 2.5\napn = internet.example\nbig = 5000000000\n"
        "[Wifi]\nSSID = field-ap ; comment\n");
    CConfig config(ini.c_str());
    int baud = 0;
    int zero = 7;
    double rate = 0;
    float rateF = 0;
    unsigned long big = 0;
    std::string apn;
    std::string ssid;
    char shortBuffer[4] = "abc";
    char buffer[32] = "";
    EXPECT_TRUE(config.GetValue("modem:baud", baud));
    EXPECT_EQ(115200, baud);
    // The key exists and its 0 replaces the 7, yet the result is false, the same as for a missing
    // key that leaves 0.
    EXPECT_FALSE(config.GetValue("modem:zero", zero));
    EXPECT_EQ(0, zero);
    EXPECT_TRUE(config.GetValue("modem:rate", rate));
    EXPECT_EQ(2.5, rate);
    EXPECT_TRUE(config.GetValue("modem:rate", rateF));
    EXPECT_EQ(2.5f, rateF);
    // 5000000000 does not fit in 32 bits, so a read that went through an int would fail here.
    EXPECT_TRUE(config.GetValue("modem:big", big));
    EXPECT_EQ(5000000000UL, big);
    EXPECT_TRUE(config.GetValue("modem:apn", apn));
    EXPECT_EQ("internet.example", apn);
    EXPECT_TRUE(config.GetValue("wifi:ssid", ssid)) << "keys are not case-sensitive";
    EXPECT_EQ("field-ap", ssid);
    EXPECT_TRUE(config.GetValue("modem:apn", buffer));
    EXPECT_STREQ("internet.example", buffer);
    // The text needs 17 bytes with its terminator. A buffer of 4 is left as it was rather than
    // given a truncated value.
    EXPECT_FALSE(config.GetValue("modem:apn", shortBuffer));
    EXPECT_STREQ("abc", shortBuffer);
}

TEST_F(IniConfigTest, SetValuesSurviveFlushAndTheLockStaysUsable) {
    Write("[modem]\nbaud = 9600\n");
    {
        CConfig config(ini.c_str());
        EXPECT_TRUE(config.SetValue("modem:baud", 115200));
        EXPECT_TRUE(config.SetValue("modem:apn", "internet"));
        EXPECT_TRUE(config.SetValue("gps:rate", 1.5));
        EXPECT_FALSE(config.SetValue("gps:none", static_cast<const char*>(nullptr)));
        EXPECT_EQ(0, config.Flush());
        int baud = 0;
        // Reading from the same object after Flush() would hang if Flush() kept the lock.
        EXPECT_TRUE(config.GetValue("modem:baud", baud));
        EXPECT_EQ(115200, baud);
    }
    CConfig reread(ini.c_str());
    int baud = 0;
    double rate = 0;
    std::string apn;
    EXPECT_TRUE(reread.GetValue("modem:baud", baud));
    EXPECT_EQ(115200, baud);
    EXPECT_TRUE(reread.GetValue("gps:rate", rate));
    EXPECT_EQ(1.5, rate);
    EXPECT_TRUE(reread.GetValue("modem:apn", apn));
    EXPECT_EQ("internet", apn);
}

// A value or key the ini format cannot hold would come back changed or
// inject a line of its own: refused, and the file keeps its old value.
TEST_F(IniConfigTest, RefusesWhatTheIniFileCannotHold) {
    Write("[modem]\napn = internet\n");
    CConfig config(ini.c_str());
    // Written unchecked, the first value would add a line "admin = 1" to the section. The last
    // check of this test looks for that key.
    for (const char* bad : {"a\nadmin = 1", "a\rb", "a;b", "a#b", "\"quoted\"", "it's"}) {
        EXPECT_FALSE(config.SetValue("modem:apn", bad)) << bad;
    }
    for (const char* badKey : {"modem:a=b", "modem:a\nb", "[x]:y", "modem:a;b"}) {
        EXPECT_FALSE(config.SetValue(badKey, "v")) << badKey;
    }
    EXPECT_EQ(0, config.Flush());
    CConfig reread(ini.c_str());
    std::string apn;
    EXPECT_TRUE(reread.GetValue("modem:apn", apn));
    EXPECT_EQ("internet", apn);
    int admin = 0;
    // An int read also gives false for a stored 0, but an injected line would hold 1 and give
    // true.
    EXPECT_FALSE(reread.GetValue("modem:admin", admin));
}

TEST_F(IniConfigTest, SharedBetweenThreads) {
    Write("[modem]\nbaud = 9600\n");
    CConfig config(ini.c_str());
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The thread number is captured by value because the loop goes on changing it. The shared
        // config outlives the threads, which are joined below.
        threads.emplace_back([&config, t] {
            for (int i = 0; i < 200; ++i) {
                config.SetValue(("modem:k" + std::to_string(t)).c_str(), i);
                int baud = 0;
                config.GetValue("modem:baud", baud);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // Each thread writes a key of its own, so k3 must hold the last value of its loop, 199.
    int last = 0;
    EXPECT_TRUE(config.GetValue("modem:k3", last));
    EXPECT_EQ(199, last);
}

TEST(FileCfg, OneHolderForTheConfigurationFile) {
    testkit::SysRoot root;
    CFileCfg* holder = CFileCfg::GetInst();
    EXPECT_EQ(holder, CFileCfg::GetInst());
    EXPECT_EQ(root.at("/data/misc/korvan/rtk.conf").string(), holder->Path());
    holder->Flush();
}

TEST(FileCfg, LoadSaveAndPrintLeaveTheFileToTheStore) {
    testkit::SysRoot root;
    const auto conf = root.at("/data/misc/korvan/rtk.conf");
    CFileCfg* holder = CFileCfg::GetInst();
    testkit::OutputCapture output(STDOUT_FILENO);
    holder->loadCfg();
    holder->saveCfg();
    holder->PrintCfg();
    // The directory does not exist yet either, so a save that wrote anything would have to create
    // both.
    EXPECT_FALSE(std::filesystem::exists(conf)) << "nothing created";
    std::filesystem::create_directories(conf.parent_path());
    testkit::WriteFile(conf, "WORK_MODE=2 \n");
    holder->loadCfg();
    holder->saveCfg();
    holder->PrintCfg();
    holder->Flush();
    // Compared byte for byte after the holder's own Flush() as well. The capture spans both
    // rounds, so PrintCfg() has printed nothing with or without a file.
    EXPECT_EQ("WORK_MODE=2 \n", testkit::ReadFile(conf));
    EXPECT_EQ("", output.Take());
}

}  // namespace
