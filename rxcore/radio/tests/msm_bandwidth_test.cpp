// The MSM bandwidth control with hand-run steps: a radio of 500 bytes/s at
// level 1 (epochs of 2 s = 4 ticks, 1000 bytes an epoch) sending RTCM 3.2.
#include <gtest/gtest.h>
#include <unistd.h>

#include <utility>
#include <vector>

#include "radio_test_kit.h"
#include "testkit/output_capture.h"
#include "testkit/pty_tap.h"

namespace {

using namespace radio_test;
using testkit::PtyPair;
using testkit::PtyTap;

// Feeds the transmitter messages of chosen size and epoch time and checks which ones it queues and
// which it drops. A level read from the pacing state governs this: 0 keeps everything, 1 and 2
// drop constellations in rotation, and -1 refuses new epochs. Time passes only through hand-run
// ticks, which empty the queue. Tests therefore alternate between offering an epoch and draining,
// or leave a backlog on purpose to reach -1.
constexpr int kGps = 1074;
constexpr int kGlonass = 1084;
constexpr int kGalileo = 1094;
constexpr int kQzss = 1114;
constexpr int kBeidou = 1124;
constexpr int kStation = 1006;

using Batch = std::vector<std::pair<int, size_t>>;  // message number, frame size

class MsmBandwidth : public ::testing::Test {
protected:
    // The timer is stopped after StartTransmit so that no tick of its own takes a message from the
    // queue between two checks. The RTCM 3.2 format is essential too, as other formats do not drop
    // by constellation.
    void SetUp() override {
        radio.SetDataIo(OpenUart(line));
        radio.SetDataMode();
        radio.StartTransmit();
        radio.dataTimerStop();
        radio.SetActBandWidth(1);
        radio.SetDataInfo(CPacedOutput::kRtcm32, 1);
    }

    // True when the message was queued, false when it was dropped.
    bool Offer(int msgNo, double tow, size_t size) {
        // SendDataMsg returns 0 whether it keeps or drops the message, so only the queue depth
        // tells the two apart.
        const size_t before = radio.GetPacingState().queued;
        std::shared_ptr<CDataMsg> msg = Msm(msgNo, tow, size);
        EXPECT_EQ(0, radio.SendDataMsg(msg));
        return radio.GetPacingState().queued > before;
    }
    // The message numbers of the batch that were dropped.
    std::vector<int> Epoch(double tow, const Batch& batch) {
        std::vector<int> dropped;
        for (const auto& [msgNo, size] : batch) {
            if (!Offer(msgNo, tow, size)) {
                dropped.push_back(msgNo);
            }
        }
        return dropped;
    }
    void Ticks(int count) {
        for (int i = 0; i < count; ++i) {
            radio.NewDataTimerExpireProc();
        }
    }
    // Ticks until the queue is empty, then one epoch's worth more.
    void Drain() {
        // The four extra ticks let a whole 2 s epoch pass with nothing queued, so no backlog
        // reaches the next epoch.
        while (radio.GetPacingState().queued > 0) {
            Ticks(1);
        }
        Ticks(4);
    }
    int Level() { return radio.GetPacingState().left_in_pkg; }

    // Members are destroyed in reverse order, so the radio goes before the tap and the line it
    // writes to.
    RadioRoot root;
    PtyPair line;
    PtyTap tap{line};
    TestRadio radio{500};
};

TEST(MsmFrames, TheTestFramesReadBackTheirNumberAndEpochTime) {
    for (const auto& [msgNo, tow] :
         {std::pair{1074, 345600.5}, std::pair{1087, 10.0}, std::pair{1087, 604790.25}, std::pair{1097, 0.0},
          std::pair{1117, 86399.0}, std::pair{1127, 5.0}, std::pair{1124, 604799.0}}) {
        const std::string frame = testkit::Rtcm3MsmFrame(msgNo, tow, 60);
        ASSERT_EQ(60u, frame.size());
        EXPECT_EQ(60, CUtil::CheckRtcm3(frame.data(), 60)) << "a whole frame with a good CRC";
        // No test time is negative, so a reader that leaves the output untouched cannot pass.
        double read = -1.0;
        EXPECT_EQ(msgNo, CUtil::GetMsmTime(reinterpret_cast<const unsigned char*>(frame.data()), &read));
        EXPECT_DOUBLE_EQ(tow, read) << msgNo;
    }
}

TEST_F(MsmBandwidth, AnOverfullEpochRaisesTheLevelToOneThenTwo) {
    ASSERT_EQ(1000, radio.GetPacingState().bandwidth);
    // 500 + 400 + 400 = 1300 bytes exceed the 1000 of an epoch, but nothing is dropped yet: the
    // level rises in the following epoch and drops start in the one after.
    EXPECT_TRUE(Epoch(100.0, {{kGps, 500}, {kGlonass, 400}, {kGalileo, 400}}).empty());
    EXPECT_EQ(0, Level());
    Drain();

    EXPECT_TRUE(Offer(kGps, 101.0, 400));
    EXPECT_EQ(1300, radio.GetPacingState().records.last_epochsize);
    EXPECT_EQ(0, radio.GetPacingState().records.need_delete);
    EXPECT_EQ(1, Level()) << "the last epoch was full and this one fits so far";
    // 800 bytes still fit; the third message brings the epoch to 1200, which raises the level to
    // 2.
    EXPECT_TRUE(Offer(kGlonass, 101.0, 400));
    EXPECT_EQ(1, Level());
    EXPECT_TRUE(Offer(kGalileo, 101.0, 400));
    EXPECT_EQ(2, Level()) << "this epoch is over the bandwidth too";

    // Level 2 marks two constellations, and the rotation begins with GLONASS. GPS and BeiDou pass.
    EXPECT_EQ((std::vector<int>{kGlonass, kGalileo}),
              Epoch(102.0, {{kGps, 100}, {kGlonass, 100}, {kGalileo, 100}, {kBeidou, 100}}));
    const auto marks = radio.GetPacingState().records.deletesys;
    EXPECT_EQ((std::array<int, 4>{0, 0, 0, 0}), marks) << "each mark went with its message";
}

TEST_F(MsmBandwidth, LevelOneDropsOneConstellationAnEpochInRotation) {
    // Five times 200 is exactly 1000 bytes, enough to reach level 1 but not 2.
    const Batch full = {{kGps, 200}, {kGlonass, 200}, {kGalileo, 200}, {kBeidou, 200}, {kQzss, 200}};
    // The rotation starts in the third epoch and repeats after four. GPS and QZSS share a turn,
    // which is why five message numbers need only four marks.
    const std::vector<std::vector<int>> expected = {
        {}, {}, {kGlonass}, {kGalileo}, {kBeidou}, {kGps, kQzss}, {kGlonass}, {kGalileo},
    };
    for (size_t epoch = 0; epoch < expected.size(); ++epoch) {
        EXPECT_EQ(expected[epoch], Epoch(100.0 + static_cast<double>(epoch), full)) << "epoch " << epoch;
        Drain();
    }
    EXPECT_EQ(1, Level());
}

TEST_F(MsmBandwidth, EpochsAcrossTheWeekRollOverCountAsNewer) {
    const Batch full = {{kGps, 200}, {kGlonass, 200}, {kGalileo, 200}, {kBeidou, 200}, {kQzss, 200}};
    for (double tow : {604797.0, 604798.0, 604799.0}) {
        Epoch(tow, full);
        Drain();
    }
    // Time 1.0 is two seconds after 604799 in a week of 604800 s. Galileo is next after GLONASS,
    // so the rotation went on as if the time had simply grown.
    EXPECT_EQ((std::vector<int>{kGalileo}), Epoch(1.0, full)) << "the week began again";
}

TEST_F(MsmBandwidth, ABeidouMarkDropsTwoBeidouMessagesUnlessAnotherMessageComesBetween) {
    const Batch full = {{kGps, 200}, {kGlonass, 200}, {kGalileo, 200}, {kBeidou, 200}, {kQzss, 200}};
    // Four epochs bring the rotation to BeiDou's turn at 104; three more after that bring it round
    // again at 108.
    for (int epoch = 0; epoch < 4; ++epoch) {
        Epoch(100.0 + epoch, full);
        Drain();
    }
    EXPECT_EQ((std::vector<int>{kBeidou, kBeidou}),
              Epoch(104.0, {{kGps, 200}, {kBeidou, 200}, {kBeidou, 200}, {kBeidou, 200}, {kGlonass, 200}}));
    Drain();
    for (int epoch = 5; epoch < 8; ++epoch) {
        Epoch(100.0 + epoch, full);
        Drain();
    }
    // GPS arrives after the first BeiDou message and ends the mark, so the second one passes.
    EXPECT_EQ((std::vector<int>{kBeidou}),
              Epoch(108.0, {{kBeidou, 200}, {kGps, 200}, {kBeidou, 200}, {kGlonass, 200}, {kGalileo, 200}}));
}

TEST_F(MsmBandwidth, OtherFormatsNeverDropAndLogNoMessageNumber) {
    radio.SetDataInfo(4, 1);
    // 1500 bytes an epoch would raise the level under RTCM 3.2. Here the overflow is only logged,
    // with 0 as the message number.
    const Batch full = {{kGps, 300}, {kGlonass, 300}, {kGalileo, 300}, {kBeidou, 300}, {kQzss, 300}};
    for (int epoch = 0; epoch < 6; ++epoch) {
        testkit::OutputCapture out(STDOUT_FILENO);
        EXPECT_TRUE(Epoch(100.0 + epoch, full).empty()) << "epoch " << epoch;
        EXPECT_NE(std::string::npos, out.Take().find("[RADIO]:_left_in_pkg overflow, msgid:0"));
        Drain();
    }
    EXPECT_EQ(0, Level());
}

TEST_F(MsmBandwidth, StationMessagesAreNeverDroppedByConstellation) {
    const Batch full = {{kGps, 200}, {kGlonass, 200}, {kGalileo, 200}, {kBeidou, 200}, {kQzss, 200}};
    for (int epoch = 0; epoch < 6; ++epoch) {
        // The station message brings each epoch to 1030 bytes, over the bandwidth, yet it stays
        // while the constellations around it are thinned out.
        EXPECT_TRUE(Offer(kStation, 100.0 + epoch, 30));
        Epoch(100.0 + epoch, full);
        Drain();
    }
}

class MsmOverband : public MsmBandwidth {
protected:
    // An epoch of 2100 bytes with a backlog, then one that grows past twice
    // the bandwidth.
    void EnterOverband() {
        // Seven messages of 300 bytes make 2100. Four ticks send about 1000 of them, so a backlog
        // remains when the second epoch passes 2000 bytes with its seventh message.
        Epoch(100.0, Batch(7, {kGps, 300}));
        Ticks(4);
        ASSERT_GT(radio.GetPacingState().queued, 0u);
        Epoch(101.0, Batch(7, {kGlonass, 300}));
        ASSERT_EQ(-1, Level());
    }
};

TEST_F(MsmOverband, LaterEpochsAreRefusedAndTheControllerIsTold) {
    EnterOverband();
    EXPECT_EQ(1, radio.GetTxStat());
    // Refusal goes by epoch time, not by message type: even the small station message is turned
    // away, while one for epoch 101 is still queued.
    EXPECT_FALSE(Offer(kGps, 102.0, 100));
    EXPECT_FALSE(Offer(kStation, 102.0, 30));
    EXPECT_TRUE(Offer(kGalileo, 101.0, 100)) << "the current epoch is still taken";
}

TEST_F(MsmOverband, ATickThatFindsTheQueueEmptyEndsIt) {
    EnterOverband();
    // The tick that sends the last message still leaves the level at -1; only the next one, which
    // starts with an empty queue, sets it back to 0.
    while (radio.GetPacingState().queued > 0) {
        Ticks(1);
        ASSERT_EQ(-1, Level());
    }
    Ticks(1);
    EXPECT_EQ(0, Level());
    EXPECT_TRUE(Offer(kGps, 102.0, 100));
}

TEST_F(MsmOverband, ResetTxEndsIt) {
    EnterOverband();
    // The reset discards the backlog and the level together, so a new epoch is accepted without
    // waiting for a tick.
    radio.ResetTx();
    EXPECT_EQ(0, Level());
    EXPECT_EQ(0u, radio.GetPacingState().queued);
    EXPECT_TRUE(Offer(kGps, 102.0, 100));
}

}  // namespace
