// Paced output on a real timer, as the far end of the line sees it.
#include <gtest/gtest.h>

#include "radio/rtk_serial.h"
#include "radio_test_kit.h"
#include "testkit/pty_tap.h"

namespace {

using namespace radio_test;
using Clock = std::chrono::steady_clock;
using testkit::PtyPair;
using testkit::PtyTap;

// Queues messages on a radio and on a serial output and checks the bursts in which the far end of
// a pseudo-terminal receives them. A timer tick sends up to half a second of throughput, splits a
// message that does not fit and keeps the rest queued. Queueing needs StartTransmit first, and the
// radio also sends only in data mode, so configuration mode serves to hold its queue still. Tests
// that step by hand stop the timer right after the start and then call NewDataTimerExpireProc or
// dataTimerExpireProc, which follow different sending rules.
std::vector<size_t> BurstSizes(const PtyTap& tap) {
    std::vector<size_t> sizes;
    for (const PtyTap::Chunk& burst : tap.Bursts()) {
        sizes.push_back(burst.bytes.size());
    }
    return sizes;
}

// A radio with a throughput of 500 bytes/s (250 a tick) in data mode.
class PacedRadio : public ::testing::Test {
protected:
    void SetUp() override {
        radio.SetDataIo(OpenUart(line));
        radio.SetDataMode();
    }
    void Queue(const std::shared_ptr<CDataMsg>& msg) {
        // SendDataMsg is given a named, non-const pointer, which the const parameter cannot
        // provide. The ASSERT below leaves only this helper when it fails; the test itself goes
        // on.
        std::shared_ptr<CDataMsg> queued = msg;
        ASSERT_EQ(0, radio.SendDataMsg(queued));
    }

    RadioRoot root;
    PtyPair line;
    // The tap is built from the line and so must follow it. The radio comes last and is destroyed
    // first, while both still exist.
    PtyTap tap{line};
    TestRadio radio{500};
};

TEST_F(PacedRadio, NothingIsQueuedBeforeTransmissionStarts) {
    std::shared_ptr<CDataMsg> msg = Filler(10);
    EXPECT_EQ(-1, radio.SendDataMsg(msg));
    std::shared_ptr<CDataMsg> none;
    radio.StartTransmit();
    // Transmission runs by now, so this refusal is due to the null message.
    EXPECT_EQ(-1, radio.SendDataMsg(none));
    EXPECT_EQ(0u, radio.GetPacingState().queued);
}

TEST_F(PacedRadio, ATickSendsAtMostHalfASecondOfThroughput) {
    radio.StartTransmit();
    for (int i = 0; i < 6; ++i) {
        Queue(Filler(100, static_cast<char>('a' + i)));
    }
    ASSERT_TRUE(tap.WaitForBursts(3));
    // The 600 bytes are cut at 250 whatever the message borders: the first burst holds all of a
    // and b and 50 bytes of c. The joined text shows that nothing is lost or reordered at the
    // cuts.
    EXPECT_EQ((std::vector<size_t>{250, 250, 100}), BurstSizes(tap));
    EXPECT_EQ(std::string(100, 'a') + std::string(100, 'b') + std::string(100, 'c') + std::string(100, 'd') +
                  std::string(100, 'e') + std::string(100, 'f'),
              tap.Bytes());
    EXPECT_EQ(0, radio.GetPacingState().waittowrite);
}

TEST_F(PacedRadio, AMessageThatDoesNotFitGoesOutInTwoTicks) {
    radio.StartTransmit();
    Queue(Filler(300));
    ASSERT_TRUE(tap.WaitForBursts(1));
    EXPECT_EQ(50, radio.GetPacingState().waittowrite) << "the remainder waits as a message of its own";
    EXPECT_EQ(1u, radio.GetPacingState().queued);
    ASSERT_TRUE(tap.WaitForBursts(2));
    EXPECT_EQ((std::vector<size_t>{250, 50}), BurstSizes(tap));
}

TEST_F(PacedRadio, ThirtyUnusedBytesCarryIntoTheNextTick) {
    radio.StartTransmit();
    Queue(Filler(220));
    ASSERT_TRUE(tap.WaitForBursts(1));
    // 250 - 220 leaves 30, which raises the next tick to 280. The 300 bytes queued next therefore
    // go out as 280 and 20.
    EXPECT_EQ(30, radio.GetPacingState().left_in_band);
    Queue(Filler(300));
    ASSERT_TRUE(tap.WaitForBursts(3));
    EXPECT_EQ((std::vector<size_t>{220, 280, 20}), BurstSizes(tap));
}

TEST_F(PacedRadio, SixtyUnusedBytesAreNotCarried) {
    radio.StartTransmit();
    Queue(Filler(190));
    ASSERT_TRUE(tap.WaitForBursts(1));
    // 250 - 190 leaves 60, which is dropped, so the next tick is back at 250 and the 300 bytes go
    // out as 250 and 50.
    EXPECT_EQ(0, radio.GetPacingState().left_in_band);
    Queue(Filler(300));
    ASSERT_TRUE(tap.WaitForBursts(3));
    EXPECT_EQ((std::vector<size_t>{190, 250, 50}), BurstSizes(tap));
}

TEST_F(PacedRadio, TheFirstTickComesAQuarterSecondAfterTheStart) {
    const auto start = Clock::now();
    radio.StartTransmit();
    Queue(Filler(10));
    ASSERT_TRUE(tap.WaitForBytes(10));
    const auto first = tap.Chunks().front().at - start;
    // The lower bound sits 5 ms under the nominal 250 ms, and the upper one leaves room for a late
    // thread.
    EXPECT_GE(first, 245ms);
    EXPECT_LT(first, 600ms);
    EXPECT_TRUE(radio.dataTimerDisarmed()) << "true while the next expiry is set";
    radio.StopTransmit();
    EXPECT_FALSE(radio.dataTimerDisarmed());
}

TEST_F(PacedRadio, AMessagePastTheAgeLimitIsDiscardedUnsent) {
    RadioTimings timings;
    timings.maxMessageAge = 1000ms;  // a fresh message waits at most one tick period
    radio.SetTimings(timings);
    radio.SetCfgMode();
    radio.StartTransmit();
    Queue(Filler(100, 'o'));
    // Nothing is taken outside data mode, so the message is 1500 ms old, past the 1000 ms limit,
    // when data mode returns. The second message waits for one tick at most and goes out alone.
    std::this_thread::sleep_for(1500ms);
    radio.SetDataMode();
    Queue(Filler(40, 'n'));
    ASSERT_TRUE(tap.WaitForBursts(1));
    EXPECT_EQ(std::string(40, 'n'), tap.Bytes());
    // The discarded 100 bytes have to leave the waiting total as well as the queue.
    EXPECT_EQ(0, radio.GetPacingState().waittowrite);
}

TEST_F(PacedRadio, TheHundredAndFirstMessageEmptiesTheQueueAndIsQueued) {
    radio.SetCfgMode();  // no tick takes anything meanwhile
    radio.StartTransmit();
    // A hundred messages just fit and leave the status at 0. The next one drops them all and is
    // queued alone, hence one message, 7 bytes and a status of 1.
    for (int i = 0; i < 100; ++i) {
        Queue(Filler(10));
    }
    EXPECT_EQ(0, radio.GetTxStat());
    Queue(Filler(7));
    const PacingState state = radio.GetPacingState();
    EXPECT_EQ(1u, state.queued);
    EXPECT_EQ(7, state.waittowrite);
    EXPECT_EQ(1, radio.GetTxStat());

    EXPECT_EQ(0, radio.ResetTx());
    EXPECT_EQ(0u, radio.GetPacingState().queued);
    // The queue and the overflow status are cleared by separate calls.
    radio.ResetTxStat();
    EXPECT_EQ(0, radio.GetTxStat());
}

TEST_F(PacedRadio, ConfigurationModeSendsNothingAndCountsNoTick) {
    radio.SetCfgMode();
    radio.StartTransmit();
    Queue(Filler(100));
    // Long enough for the ticks due at about 250 and 750 ms after the start.
    std::this_thread::sleep_for(1100ms);
    EXPECT_EQ("", tap.Bytes());
    EXPECT_EQ(0, radio.GetPacingState().tickcnt);
    // The count stands at 1 before anything is written, so the 2 awaited below means a single
    // paced write.
    EXPECT_EQ(1, radio.GetPacingState().txcount);

    radio.SetDataMode();
    ASSERT_TRUE(tap.WaitForBytes(100));
    // The count follows the write that the tap has already seen.
    EXPECT_TRUE(WaitUntil([&] { return radio.GetPacingState().txcount == 2; })) << "one paced write";
}

TEST_F(PacedRadio, StopEmptiesTheQueueAndSendsNoMore) {
    radio.SetCfgMode();
    radio.StartTransmit();
    Queue(Filler(100));
    radio.StopTransmit();
    // Data mode is on again and the wait exceeds a tick period, so a timer still running or a
    // message still queued would show up at the tap.
    radio.SetDataMode();
    std::this_thread::sleep_for(700ms);
    EXPECT_EQ("", tap.Bytes());
    EXPECT_EQ(0u, radio.GetPacingState().queued);
    EXPECT_EQ(0, radio.GetPacingState().txcount);
}

TEST_F(PacedRadio, TheEarlierStepSendsWholeMessagesUpToTheThroughput) {
    radio.StartTransmit();
    radio.dataTimerStop();  // steps by hand
    Queue(Filler(100));
    // This step discards the 100 bytes unsent, yet the count moves from 1 to 2. The step below
    // that really writes brings it to 3.
    radio.dataTimerExpireProc();
    EXPECT_EQ(0u, radio.GetPacingState().queued) << "the first step after a start empties the queue";
    EXPECT_EQ(2, radio.GetPacingState().txcount);
    EXPECT_EQ(-1, radio.GetTxStat()) << "and then finds it empty";

    for (const char letter : {'a', 'b', 'c', 'd'}) {
        // Sizes are 60, 60, 300 and 200. After a and b, 120 bytes are gathered, so the limit of
        // 500 applies: c makes 420 and still fits, while d would make 620 and stays queued.
        Queue(Filler(letter == 'c' ? 300 : letter == 'd' ? 200 : 60, letter));
    }
    radio.dataTimerExpireProc();
    ASSERT_TRUE(tap.WaitForBytes(420));
    EXPECT_EQ(std::string(60, 'a') + std::string(60, 'b') + std::string(300, 'c'), tap.Bytes())
        << "past 100 bytes it stops before the message that would pass 500";
    EXPECT_EQ(1u, radio.GetPacingState().queued);
    EXPECT_EQ(3, radio.GetPacingState().txcount);

    radio.SetCfgMode();
    radio.dataTimerExpireProc();
    EXPECT_EQ(1u, radio.GetPacingState().queued) << "nothing outside data mode";
}

// The serial output has no data mode to set; a channel and StartTransmit are enough, and SetSpeed
// gives the bytes per second that the ticks are measured by.
class PacedSerial : public ::testing::Test {
protected:
    void SetUp() override { serial.SetDataIo(OpenUart(line)); }
    void Queue(const std::shared_ptr<CDataMsg>& msg) {
        std::shared_ptr<CDataMsg> queued = msg;
        ASSERT_EQ(0, serial.SendDataMsg(queued));
    }

    PtyPair line;
    PtyTap tap{line};
    CRtkSerial serial;
};

TEST_F(PacedSerial, EightHundredBytesASecondSendAThousandInThreeTicks) {
    serial.SetSpeed(800);
    const auto start = Clock::now();
    serial.StartTransmit();
    Queue(Filler(1000));
    ASSERT_TRUE(tap.WaitForBursts(3));
    // Half of 800 is 400 a tick, which leaves 200 of the 1000 bytes for the third.
    EXPECT_EQ((std::vector<size_t>{400, 400, 200}), BurstSizes(tap));
    const auto first = tap.Chunks().front().at - start;
    EXPECT_GE(first, 195ms) << "the serial output's first tick comes after 200 ms";
    EXPECT_LT(first, 550ms);
}

TEST_F(PacedSerial, QueueingNeedsAStartAndAStopDiscardsTheQueue) {
    std::shared_ptr<CDataMsg> msg = Filler(10);
    EXPECT_EQ(-1, serial.SendDataMsg(msg));
    serial.SetSpeed(800);
    serial.StartTransmit();
    Queue(Filler(10));
    serial.StopTransmit();
    EXPECT_EQ(0u, serial.GetPacingState().queued);
    // The same message is refused again, so a stop brings back the state before the start.
    EXPECT_EQ(-1, serial.SendDataMsg(msg));
}

TEST_F(PacedSerial, QueueOverflowLeavesNoStatusAndTheDirectWriteWorksStoppedOrStarted) {
    serial.SetSpeed(800);
    EXPECT_EQ(5, serial.Write("plain", 5));
    serial.StartTransmit();
    // With the timer stopped no tick can take messages while the 101 are queued, nor mix paced
    // bytes into the text compared at the end.
    serial.dataTimerStop();
    for (int i = 0; i < 101; ++i) {
        Queue(Filler(10));
    }
    EXPECT_EQ(1u, serial.GetPacingState().queued);
    // The queue overflowed just as the radio's does, but where the radio's GetTxStat turns to 1,
    // the status here stays 0.
    EXPECT_EQ(0, serial.GetStat());
    EXPECT_EQ(5, serial.Write("again", 5));
    EXPECT_TRUE(tap.WaitForBytes(10));
    EXPECT_EQ("plainagain", tap.Bytes());
}

TEST_F(PacedSerial, AnUnsetSpeedIsBoundedByTheSendBuffer) {
    serial.StartTransmit();
    serial.dataTimerStop();
    for (int i = 0; i < 3; ++i) {
        Queue(Filler(1000));
    }
    // One step sends 3996 / 2 = 1998 of the 3000 queued bytes and leaves 1002. Without a bound,
    // the unset speed of UINT_MAX would let all of them through.
    serial.NewDataTimerExpireProc();
    ASSERT_TRUE(tap.WaitForBytes(1998));
    EXPECT_EQ(1002, serial.GetPacingState().waittowrite) << "0.5 s of 3996 bytes/s";
}

TEST_F(PacedSerial, TheEarlierStepGathersAHundredBytesBeforeTheSpeedCounts) {
    serial.SetSpeed(150);
    serial.StartTransmit();
    serial.dataTimerStop();
    serial.dataTimerExpireProc();  // the first step after a start empties the queue
    for (int i = 0; i < 3; ++i) {
        Queue(Filler(80, static_cast<char>('a' + i)));
    }
    // After the first 80 bytes fewer than 100 are gathered, so the second message joins although
    // 160 passes the speed of 150. Now the speed counts, and the third message would make 240, so
    // it stays queued.
    serial.dataTimerExpireProc();
    ASSERT_TRUE(tap.WaitForBytes(160));
    // Lets a third message sent by mistake arrive before the text is compared.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(std::string(80, 'a') + std::string(80, 'b'), tap.Bytes());
    EXPECT_EQ(1u, serial.GetPacingState().queued);
}

TEST(RtkSerialChannel, StatusReadAndResetFollowTheChannel) {
    CRtkSerial serial;
    EXPECT_EQ(-1, serial.GetStat());
    EXPECT_EQ(-1, serial.Write("x", 1));
    // Without a channel the status and the write report -1, but a reset still returns 0.
    EXPECT_EQ(0, serial.Reset());
    PtyPair line;
    serial.SetDataIo(OpenUart(line));
    EXPECT_EQ(0, serial.GetStat());
    EXPECT_EQ(0, serial.Reset());
    line.Write("in");
    char buffer[4] = {};
    // Reading at most 3 bytes into the zeroed 4-byte buffer keeps a terminator at its end.
    EXPECT_TRUE(WaitUntil([&] { return serial.Read(buffer, 3) > 0; }));
    EXPECT_STREQ("in", buffer);
    // UINT_MAX is the speed until one is set; SetSpeed returns the value it was given.
    EXPECT_EQ(UINT_MAX, serial.GetSpeed());
    EXPECT_EQ(320u, serial.SetSpeed(320));
}

}  // namespace
