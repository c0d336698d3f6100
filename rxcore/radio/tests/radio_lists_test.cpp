// The class-wide channel, protocol and air baud lists and the two user
// frequency files, with the base's role setter.
#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "radio_test_kit.h"
#include "testkit/file_attack.h"

namespace {

using namespace radio_test;
using testkit::ReadFile;
using testkit::WriteFile;

// Follows the frequency list from the built-in table through the two configuration files to the
// calls that rewrite them, and checks the role setter and the pacing interval besides. Channels
// reads a radio's whole list, asking for the count first to size the array, and BuiltInThen builds
// the list to compare it with. Tests that prepare files do so before constructing the TestRadio,
// whose list reflects them from the start. A later UserAdd call rewrites its file and brings the
// list in line with it.
std::vector<double> Channels(CRadio& radio) {
    std::vector<double> list(static_cast<size_t>(radio.GetNumChans()));
    radio.GetFreqList(list.data(), static_cast<int>(list.size()));
    return list;
}

// The extra values go between the table and the closing 0.0, where the user file's entries land.
// With {466.0} the result is the ten built-in channels, 466.0 and 0.0, twelve entries in all.
std::vector<double> BuiltInThen(std::initializer_list<double> extra) {
    std::vector<double> list(std::begin(kBuiltIn), std::end(kBuiltIn));
    list.insert(list.end(), extra);
    list.push_back(0.0);
    return list;
}

class RadioLists : public ::testing::Test {
protected:
    RadioRoot root;
};

TEST_F(RadioLists, WithoutFilesTheBuiltInTableEndsInAZeroChannel) {
    TestRadio radio;
    EXPECT_EQ(BuiltInThen({}), Channels(radio));
    EXPECT_EQ(11, radio.GetNumChans());
}

TEST_F(RadioLists, FrequencyByChannelIsZeroOutsideTheListAndOnTheTrailingChannel) {
    TestRadio radio;
    EXPECT_EQ(0.0, radio.GetFreqByChan(-1));
    // With eleven entries the valid channels are 0 to 10. 11 is the first one past the end, and 10
    // is the trailing zero itself.
    EXPECT_EQ(0.0, radio.GetFreqByChan(radio.GetNumChans()));
    EXPECT_EQ(0.0, radio.GetFreqByChan(radio.GetNumChans() - 1));
    EXPECT_EQ(457.55, radio.GetFreqByChan(0));
    EXPECT_EQ(464.55, radio.GetFreqByChan(9));
}

TEST_F(RadioLists, ChannelByFrequencyMatchesWithinATenthOfAKilohertzInsideTheRange) {
    TestRadio radio;
    // Channel 5 lies at about 460.55. The first two values are off by 0.00004 and 0.00009 and
    // match; 460.5502 is off by 0.0002, more than the 0.0001 allowed.
    EXPECT_EQ(5, radio.GetChanByFreq(460.55004));
    EXPECT_EQ(5, radio.GetChanByFreq(460.54991));
    EXPECT_EQ(-1, radio.GetChanByFreq(460.5502));
    EXPECT_EQ(-1, radio.GetChanByFreq(0.0)) << "the trailing 0.0 entry lies outside the range";
    EXPECT_EQ(-1, radio.GetChanByFreq(470.0001));
}

TEST_F(RadioLists, DefaultFileReplacesTheTableAndUserFileAppends) {
    // A value out of range and a line that is no number are skipped without ending the read, so
    // 451.5 after them still counts, with or without a carriage return. In the user file 409.9999
    // falls just below the range and the blank line adds nothing.
    WriteFile(root.ConfigFile("radiodefault.conf"), "450.1250\r\n999.0\r\nnot a number\r\n451.5\n");
    WriteFile(root.ConfigFile("radiofreq.conf"), "409.9999\r\n469.0000\r\n\r\n");
    TestRadio radio;
    EXPECT_EQ((std::vector<double>{450.125, 451.5, 469.0, 0.0}), Channels(radio));
}

// Neither a FIFO (which held the start for good), a link to /dev/zero (which
// made it spin) nor a huge file is a frequency list: it gives no channel,
// at once, and the command's rewrite replaces it.
TEST_F(RadioLists, WhatWasPlantedAtAFrequencyFileGivesNoChannel) {
    for (const char* name : {"radiodefault.conf", "radiofreq.conf"}) {
        for (const testkit::Planted what : testkit::kEveryPlanted) {
            const std::string message = std::string(name) + " " + testkit::NameOf(what);
            // Both files are made valid again in each round, because the round before rewrote one
            // of them. Only the file planted next is then bad.
            WriteFile(root.ConfigFile("radiodefault.conf"), "450.1250\r\n");
            WriteFile(root.ConfigFile("radiofreq.conf"), "466.0\r\n");
            testkit::Plant(root.ConfigFile(name), what);
            TestRadio radio;
            const bool defaults = std::string_view(name) == "radiodefault.conf";
            // A bad default file brings back the built-in table, and the user file's 466.0 still
            // follows it. A bad user file only loses its own entries, so 450.125 stays.
            const std::vector<double> expected = defaults ? BuiltInThen({466.0}) : std::vector<double>{450.125, 0.0};
            EXPECT_EQ(expected, Channels(radio)) << message;
            double values[] = {455.0};
            EXPECT_EQ(1, defaults ? radio.UserAddDefaultFreq(values, 1) : radio.UserAddFreqList(values, 1)) << message;
            EXPECT_EQ("455.0000\r\n", ReadFile(root.ConfigFile(name))) << message;
        }
    }
}

TEST_F(RadioLists, UserListWritesTheValuesInRangeAndReturnsTheCountGiven) {
    TestRadio radio;
    // 480.0 is out of range and is left out of the file, yet the call returns 3, the count it was
    // given. 456.12347 is written with four decimals as 456.1235, and the list then shows that
    // rounded value too.
    double values[] = {455.0, 480.0, 456.12347};
    EXPECT_EQ(3, radio.UserAddFreqList(values, 3));
    EXPECT_EQ("455.0000\r\n456.1235\r\n", ReadFile(root.ConfigFile("radiofreq.conf")));
    EXPECT_EQ(BuiltInThen({455.0, 456.1235}), Channels(radio)) << "the list follows the file at once";
}

TEST_F(RadioLists, ClearingTheDefaultFileBringsBackTheBuiltInTable) {
    WriteFile(root.ConfigFile("radiofreq.conf"), "466.0\r\n");
    TestRadio radio;
    double defaults[] = {440.0};
    radio.UserAddDefaultFreq(defaults, 1);
    ASSERT_EQ((std::vector<double>{440.0, 466.0, 0.0}), Channels(radio));

    // Here a null array with a count of 0 is a request to clear, not an error. The entries of the
    // other file stay in the list.
    EXPECT_EQ(0, radio.UserAddDefaultFreq(nullptr, 0));
    EXPECT_EQ("", ReadFile(root.ConfigFile("radiodefault.conf")));
    EXPECT_EQ(BuiltInThen({466.0}), Channels(radio));
}

TEST_F(RadioLists, AnUnwritableFileReturnsMinusOneAndKeepsTheList) {
    TestRadio radio;
    // Removed only after the radio has built its list, so the write fails while there is a list to
    // keep.
    std::filesystem::remove_all(root.at(kConfigDir));
    double values[] = {455.0};
    EXPECT_EQ(-1, radio.UserAddFreqList(values, 1));
    EXPECT_EQ(-1, radio.UserAddFreqList(nullptr, 0)) << "a clearing too";
    EXPECT_EQ(BuiltInThen({}), Channels(radio));
}

TEST_F(RadioLists, UpdateKeepsTheValuesInRangeAndRefusesAnEmptyCall) {
    TestRadio radio;
    // 400.0 is out of range, so 2 values are kept and 2 is returned, unlike UserAddFreqList, which
    // returns the count given. The new list also gets no trailing 0.0.
    double values[] = {400.0, 420.5, 430.25};
    EXPECT_EQ(0, radio.UpdateFreqList(nullptr, 3));
    EXPECT_EQ(0, radio.UpdateFreqList(values, 0));
    EXPECT_EQ(11, radio.GetNumChans());
    EXPECT_EQ(2, radio.UpdateFreqList(values, 3));
    EXPECT_EQ((std::vector<double>{420.5, 430.25}), Channels(radio));
}

TEST_F(RadioLists, ListCopiesStopAtTheShorterOfListAndArray) {
    TestRadio radio;
    double three[3] = {};
    EXPECT_EQ(3, radio.GetFreqList(three, 3));
    EXPECT_EQ(458.55, three[2]);
    EXPECT_EQ(0, radio.GetFreqList(nullptr, 3));
    EXPECT_EQ(0, radio.GetFreqList(three, 0));
    int ids[4] = {};
    EXPECT_EQ(0, radio.GetProtList(ids, 4)) << "the base keeps no protocol";
    EXPECT_EQ(0, radio.GetAirbaudList(ids, 4));
    EXPECT_EQ(0, radio.GetNumProts());
}

TEST_F(RadioLists, BaseRoleSetterTakesNoneReceiveAndBoth) {
    struct Case {
        int role;
        int stored;
    };
    TestRadio radio;
    // The order of the cases matters, since each starts from the role stored before it. 2 leaves
    // 255 in place, 7 leaves 1 and -1 leaves 0: an unknown role changes nothing, and the setter
    // returns the role in force.
    for (const Case c : {Case{255, 255}, Case{2, 255}, Case{1, 1}, Case{7, 1}, Case{0, 0}, Case{-1, 0}}) {
        EXPECT_EQ(c.stored, radio.SetRxTx(c.role)) << "role " << c.role;
        EXPECT_EQ(c.stored, radio.GetRxTx());
    }
}

TEST_F(RadioLists, BandwidthFollowsTheThroughputAndTheLevel) {
    TestRadio radio(500);
    EXPECT_EQ(1000, radio.SetActBandWidth(1));
    EXPECT_EQ(1000, radio.GetPacingState().bandwidth);
    EXPECT_EQ(2, radio.GetPacingState().interval);
    // No further bandwidth call is made, so the interval's move from 2 to 4 comes from this call
    // alone.
    radio.SetDataInfo(5, 3);
    EXPECT_EQ(5, radio.GetPacingState().datafmt);
    EXPECT_EQ(4, radio.GetPacingState().interval);
}

}  // namespace
