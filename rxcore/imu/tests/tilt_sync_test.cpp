// PPS time synchronisation, the IMU and GNSS caches and the fusion packets
// the host builds from them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fusion_caches.h"
#include "imu/tilt_parser.h"
#include "iobase/data_msg.h"
#include "host_packing.h"
#include "testkit/output_capture.h"
#include "tilt_test_util.h"

namespace {

using namespace tilt_test;
using testkit::ImuSampleGen;
using tilt_test::PrintTo;

// How long after its epoch a log reaches the host. It lies well inside the window in which a log
// and a pulse are matched.
constexpr uint64_t kLatencyMs = 60;

// The IMU runs from a second before the first epoch, so that the first
// epoch's pulse is seen (a pulse is the ms since PPS falling back).
ImuSampleGen Generator() { return ImuSampleGen(kFirstPpsHostMs - 1000, kFirstTowMs - 1000); }

// Feeds one HostPacking from a generator: the samples up to each epoch's log,
// then the log.
struct PackingFeed {
    tilt::HostPacking packing;
    ImuSampleGen gen = Generator();

    void SamplesUntil(uint64_t hostMs) {
        for (const ImuRaw_t3& sample : AsImu(gen.Until(hostMs))) {
            packing.AddImu(sample);
        }
    }
    void Epoch(uint32_t towMs, int64_t latencyMs = kLatencyMs) {
        // A negative latency is converted to unsigned and wraps, but the sum wraps back, so -20
        // still gives the host time 20 ms before the epoch.
        const uint64_t host = gen.GpsHostMs(towMs) + latencyMs;
        // The samples must go in first, as the host would have received them. The pulse of a whole
        // second is then already seen when its log arrives.
        SamplesUntil(host);
        // Both the log and the optional are dereferenced unchecked, so this helper is only for
        // epochs with a good solution.
        packing.AddGnss(*tilt::ReadBestXyz(*BestXyz(towMs), host), towMs);
    }
};

// Pulses go by for five and a half seconds, but an event needs a pulse and a log together, so none
// is counted.
TEST(TiltSync, WithoutAnyEpochNoPulseCounts) {
    PackingFeed feed;
    feed.SamplesUntil(kFirstPpsHostMs + 5500);
    EXPECT_EQ(0, feed.packing.Sync().Count());
    EXPECT_FALSE(feed.packing.Synced());
    EXPECT_TRUE(feed.packing.Caches().Imu().Empty()) << "samples before sync are dropped";
}

struct SyncCase {
    const char* name;
    std::vector<int> jitterMs;  // per second, the pulse seen this late
    int syncedAtEpoch;          // 1 = the first whole-second epoch
};

class TiltSyncAgreement : public ::testing::TestWithParam<SyncCase> {};

TEST_P(TiltSyncAgreement, FiveEventsWithinFourMillisecondsSync) {
    const SyncCase& c = GetParam();
    PackingFeed feed;
    for (size_t second = 0; second < c.jitterMs.size(); ++second) {
        // Jitter is numbered from 1 because the generator starts one second early: entry 0 of the
        // list belongs to the pulse of the first epoch.
        feed.gen.PpsJitter(static_cast<uint32_t>(second + 1), c.jitterMs[second]);
    }
    int syncedAt = 0;
    // Stops at the first epoch that completes the sync, so the cache checks below see the state at
    // that very moment. A result of 0 means it never synced.
    for (int epoch = 1; epoch <= static_cast<int>(c.jitterMs.size()) && syncedAt == 0; ++epoch) {
        feed.Epoch(kFirstTowMs + 1000 * (epoch - 1));
        if (feed.packing.Synced()) {
            syncedAt = epoch;
        }
    }
    EXPECT_EQ(c.syncedAtEpoch, syncedAt);
    EXPECT_TRUE(feed.packing.Caches().Imu().Empty()) << "samples before sync are dropped";
    EXPECT_EQ(feed.packing.Synced() ? 1u : 0u, feed.packing.Caches().Gnss().Size())
        << "only the epoch that completed the sync is kept";
}

// In FiveOffIsNotCounted the offset 5 lies five away from the first and is skipped, so 0, 3, 1, 2
// and 4 make the five events and the sync comes at epoch 6. FallingOffsetsCount shows that the
// difference counts in both directions. In NeverWithinFour each pulse is five later than the one
// before, so no two of them agree.
INSTANTIATE_TEST_SUITE_P(Jitter, TiltSyncAgreement,
                         ::testing::Values(SyncCase{"Steady", {0, 0, 0, 0, 0, 0}, 5},
                                           SyncCase{"WithinFour", {0, 3, 1, 4, 2, 0}, 5},
                                           SyncCase{"FiveOffIsNotCounted", {0, 3, 5, 1, 2, 4, 0}, 6},
                                           SyncCase{"FallingOffsetsCount", {4, 3, 2, 1, 0, 0}, 5},
                                           SyncCase{"NeverWithinFour", {0, 5, 10, 15, 20, 25, 30}, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

struct WindowCase {
    const char* name;
    int64_t logAfterPulseMs;  // negative: the log comes before the pulse
    int events;
};

class TiltSyncWindow : public ::testing::TestWithParam<WindowCase> {};

TEST_P(TiltSyncWindow, TheLogMeetsThePulseFrom19BeforeTo249After) {
    const WindowCase& c = GetParam();
    PackingFeed feed;
    // The second epoch, so a pulse has already gone by without a log. It lies a full second away
    // and must not be matched, which leaves the count at 0 or 1.
    const uint32_t tow = kFirstTowMs + 1000;
    feed.Epoch(tow, c.logAfterPulseMs);
    // With a negative latency the samples so far end before the pulse. These carry the feed past
    // it, so the log has to be remembered until then.
    feed.SamplesUntil(feed.gen.GpsHostMs(tow) + 100);  // the pulse, when the log came first
    EXPECT_EQ(c.events, feed.packing.Sync().Count());
}

INSTANTIATE_TEST_SUITE_P(Latency, TiltSyncWindow,
                         ::testing::Values(WindowCase{"After249", 249, 1}, WindowCase{"After250", 250, 0},
                                           WindowCase{"Before19", -19, 1}, WindowCase{"Before20", -20, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The caches and their scan, fed by hand ----

constexpr uint64_t kOffsetMs = kFirstPpsHostMs - kFirstTowMs;  // GPS time to host time

// A sample placed by its GPS time. The shift moves only its host time, which lets a test set the
// two clocks against each other.
struct HandSample {
    uint32_t second;  // GPS second the sample belongs to
    uint16_t ms;      // since its pulse
    int64_t hostShift = 0;
};

ImuRaw_t3 Cached(const HandSample& s, uint16_t counter = 0) {
    ImuRaw_t3 sample{};
    sample.ppsTicks = s.ms;
    sample.counter = counter;
    // The sum is made in signed numbers because the shift may be negative, then turned into
    // nanoseconds. For {12, 50, 350} it is the offset plus 12000 + 50 + 350 = 12400 ms.
    sample.hostNs =
        static_cast<uint64_t>(static_cast<int64_t>(kOffsetMs + s.second * 1000 + s.ms) + s.hostShift) * 1000000;
    return sample;
}

// The host time stays zero, so tests with these epochs rest on the time of week and the offset
// given to the scan.
tilt::GnssEpoch_t EpochAt(uint32_t towMs) {
    tilt::GnssEpoch_t epoch{};
    epoch.towMs = towMs;
    epoch.posType = 50;
    epoch.velType = 50;
    return epoch;
}

struct ScanResult {
    std::vector<std::vector<uint32_t>> packets;  // ms of each packet's samples
};

// Runs one scan and keeps the milliseconds of each packet's samples, which is enough to tell which
// samples were taken. The length is checked for every packet: 88 bytes and 32 for each sample.
ScanResult Scan(tilt::FusionCaches& caches) {
    ScanResult result;
    caches.Scan(kOffsetMs, [&](const FusionData_tag& packet, int length) {
        EXPECT_EQ(88 + 32 * packet.count, length);
        std::vector<uint32_t> ms;
        for (int i = 0; i < packet.count; ++i) {
            ms.push_back(packet.samples[i].time_us / 1000);
        }
        result.packets.push_back(ms);
    });
    return result;
}

struct WindowRow {
    const char* name;
    uint32_t towMs;
    std::vector<HandSample> samples;
    std::vector<uint32_t> packedMs;  // empty: nothing packed
};

class TiltEpochWindow : public ::testing::TestWithParam<WindowRow> {};

TEST_P(TiltEpochWindow, AnEpochTakesTheRunOfItsHundredMilliseconds) {
    const WindowRow& row = GetParam();
    tilt::FusionCaches caches;
    for (const HandSample& sample : row.samples) {
        caches.AddImu(Cached(sample));
    }
    // All samples are cached before the epoch, and a single scan follows, so each row shows what
    // one pass makes of a complete picture.
    caches.AddGnss(EpochAt(row.towMs));
    const ScanResult result = Scan(caches);
    if (row.packedMs.empty()) {
        EXPECT_TRUE(result.packets.empty());
    } else {
        ASSERT_EQ(1u, result.packets.size());
        EXPECT_EQ(row.packedMs, result.packets[0]);
    }
}

// A run is packed once a sample that does not match follows it, so most rows end with such a
// sample. At a whole second the window lies in the second before, and the sample at 0 is already
// outside. The host rows sit on the limit: a shift of -200 widens 100 ms to 300, and +350 turns 50
// ms before the epoch into 300 after it. One millisecond more on either side, 301, and nothing is
// packed.
INSTANTIATE_TEST_SUITE_P(
    Epochs, TiltEpochWindow,
    ::testing::Values(
        WindowRow{
            "WholeSecondTakes900To999", 12000, {{11, 899}, {11, 900}, {11, 950}, {11, 999}, {12, 0}}, {900, 950, 999}},
        WindowRow{"TenthTakes0To100", 12100, {{11, 999}, {12, 0}, {12, 50}, {12, 100}, {12, 101}}, {0, 50, 100}},
        WindowRow{"MidSecond", 12500, {{12, 399}, {12, 400}, {12, 500}, {12, 501}}, {400, 500}},
        // Unshifted, the epoch is 100 and 50 ms after these samples on the host clock.
        WindowRow{"HostWithin300", 12100, {{12, 0, -200}, {12, 50, 350}, {12, 101}}, {0, 50}},
        WindowRow{"HostBeyond300", 12100, {{12, 0, -201}, {12, 50, 351}, {12, 101}}, {}},
        WindowRow{"RunAtTheEndWaits", 12100, {{12, 0}, {12, 50}, {12, 100}}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TiltCaches, RunsArePackedAtTheFifteenthMatchOrAtTheFirstMiss) {
    tilt::FusionCaches caches;
    // From 0 to 100 in steps of 5 makes 21 samples, all inside the window. The fifteenth is at 70,
    // which leaves the six from 75 to 100 in the cache.
    for (uint16_t ms = 0; ms <= 100; ms += 5) {
        caches.AddImu(Cached({12, ms}));
    }
    caches.AddGnss(EpochAt(12100));
    ScanResult result = Scan(caches);
    ASSERT_EQ(1u, result.packets.size());
    EXPECT_EQ(15u, result.packets[0].size());
    EXPECT_EQ(70u, result.packets[0].back()) << "packed as soon as the 15th matched";
    EXPECT_EQ(6u, caches.Imu().Size()) << "the rest waits";
    EXPECT_TRUE(caches.Gnss().Empty());

    tilt::FusionCaches shortRun;
    for (uint16_t ms : {150, 160, 170, 180, 190, 200}) {
        shortRun.AddImu(Cached({12, ms}));
    }
    shortRun.AddGnss(EpochAt(12200));
    // More samples of the same run might still come, so the epoch and its samples stay cached.
    EXPECT_TRUE(Scan(shortRun).packets.empty()) << "a run that reaches the newest sample waits";
    // 205 lies outside the window of 100 to 200. It ends the run, and the next scan packs the six
    // samples that had been waiting.
    shortRun.AddImu(Cached({12, 205}));
    result = Scan(shortRun);
    ASSERT_EQ(1u, result.packets.size());
    EXPECT_EQ((std::vector<uint32_t>{150, 160, 170, 180, 190, 200}), result.packets[0]);
}

// The micro-controller's own parser takes what the host packs, unchanged.
TEST(TiltCaches, APackedPacketParsesUnchangedThroughTheLinkParser) {
    tilt::FusionCaches caches;
    // Sixteen samples, one more than a packet takes, so the run is packed by its count and no
    // sample outside the window is needed.
    for (uint16_t ms = 0; ms <= 75; ms += 5) {
        caches.AddImu(Cached({12, ms}));
    }
    caches.AddGnss(EpochAt(12100));
    std::vector<std::string> packed;
    caches.Scan(kOffsetMs, [&](const FusionData_tag& packet, int length) {
        // The bytes are copied inside the callback, as the packet is only a reference lent for the
        // call.
        packed.emplace_back(reinterpret_cast<const char*>(&packet), static_cast<size_t>(length));
    });
    ASSERT_EQ(1u, packed.size());
    CTiltParser parser(false, DEVT_IMU, 8192);
    ASSERT_EQ(0, parser.PutData(packed[0].data(), static_cast<int>(packed[0].size())));
    const auto msg = parser.GetMsg();
    ASSERT_TRUE(msg);
    const auto& data = static_cast<const CDataMsg&>(*msg);
    EXPECT_EQ(DATA_TYPE_FUSION, data._dataType);
    // All 88 + 15 * 32 = 568 bytes are compared, so the parser accepted the host's layout and
    // checksum and changed nothing.
    EXPECT_EQ(packed[0], std::string(data.GetBuff(), static_cast<size_t>(data.Size())));
    EXPECT_FALSE(parser.GetMsg());
}

TEST(TiltCaches, PackingALaterEpochDropsAnEarlierOneLeftWithoutSamples) {
    tilt::FusionCaches caches;
    // This epoch wants samples from 900 to 999 of the second before, and none are cached. The one
    // at 12100 takes 10, 20 and 30, ended by the sample at 200.
    caches.AddGnss(EpochAt(12000));
    caches.AddGnss(EpochAt(12100));
    for (uint16_t ms : {10, 20, 30, 200}) {
        caches.AddImu(Cached({12, ms}));
    }
    const ScanResult result = Scan(caches);
    ASSERT_EQ(1u, result.packets.size());
    EXPECT_EQ((std::vector<uint32_t>{10, 20, 30}), result.packets[0]);
    // Epochs are used in order of time: once a later one is packed, the earlier one is given up
    // with it. The sample at 200 stays for a later epoch.
    EXPECT_TRUE(caches.Gnss().Empty());
    EXPECT_EQ(1u, caches.Imu().Size());
}

TEST(TiltCaches, The501stSampleAndThe51stEpochOverwriteTheOldest) {
    tilt::FusionCaches caches;
    for (uint16_t i = 1; i <= 501; ++i) {
        // The counter marks the age of each sample, so the values at both ends tell which one was
        // overwritten: 1 is gone, and 2 to 501 remain.
        caches.AddImu(Cached({12, 0}, i));
    }
    for (uint32_t i = 1; i <= 51; ++i) {
        caches.AddGnss(EpochAt(i * 100));
    }
    const auto& imu = caches.Imu();
    ASSERT_EQ(500u, imu.Size());
    EXPECT_EQ(2, imu.At(imu.Begin()).counter);
    EXPECT_EQ(501, imu.At(imu.End() - 1).counter);
    const auto& gnss = caches.Gnss();
    ASSERT_EQ(50u, gnss.Size());
    EXPECT_EQ(200u, gnss.At(gnss.Begin()).towMs);
    EXPECT_EQ(5100u, gnss.At(gnss.End() - 1).towMs);
}

// ---- BESTXYZ logs ----

// A cached epoch or a packet carries the types, position, velocity and
// deviations of GoodSolution.
template <class Carrier>
void ExpectGoodSolution(const Carrier& got) {
    const testkit::XyzSolution solution = GoodSolution();
    EXPECT_EQ(50, got.posType);
    EXPECT_EQ(50, got.velType);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(solution.pos[i], got.pos[i]);
        EXPECT_EQ(solution.vel[i], got.vel[i]);
        EXPECT_EQ(solution.posStd[i], got.stdDev[i]);
        // The six deviations lie in one array, the three of the position first and then the three
        // of the velocity.
        EXPECT_EQ(solution.velStd[i], got.stdDev[3 + i]);
    }
}

struct SnapCase {
    uint32_t logTow;
    uint32_t cachedTow;
};

class TiltSnap : public ::testing::TestWithParam<SnapCase> {};

// The grid is 100 ms. One millisecond off to either side is snapped, so 12099 becomes 12100 and
// 12001 becomes 12000, while two off is kept as it is.
TEST_P(TiltSnap, TimesOneMillisecondOffTheGridAreSnapped) {
    const auto epoch = tilt::ReadBestXyz(*BestXyz(GetParam().logTow), 77);
    ASSERT_TRUE(epoch);
    EXPECT_EQ(GetParam().cachedTow, epoch->towMs);
    // The host time is passed through as given and is not snapped.
    EXPECT_EQ(77, epoch->hostMs);
}

INSTANTIATE_TEST_SUITE_P(Tow, TiltSnap,
                         ::testing::Values(SnapCase{12099, 12100}, SnapCase{12001, 12000}, SnapCase{12999, 13000},
                                           SnapCase{12098, 12098}, SnapCase{12002, 12002}, SnapCase{12050, 12050}),
                         [](const auto& info) { return std::to_string(info.param.logTow); });

TEST(TiltGnss, TheEpochCarriesTheLogsSolution) {
    const auto epoch = tilt::ReadBestXyz(*BestXyz(12100), 0);
    ASSERT_TRUE(epoch);
    ExpectGoodSolution(*epoch);
}

struct GnssCase {
    const char* name;
    std::shared_ptr<CLogbMsg> log;
    int result;
};

// Takes a plain function pointer, which a lambda converts to only if it captures nothing.
testkit::XyzSolution With(void (*change)(testkit::XyzSolution&)) {
    testkit::XyzSolution solution = GoodSolution();
    change(solution);
    return solution;
}

// A BESTXYZ log with its good body cut to `length` bytes.
std::shared_ptr<CLogbMsg> CutBody(size_t length) {
    testkit::BinlogBuilder builder;
    builder.week = kWeek;
    builder.milliseconds = 12000;
    const std::string full = builder.PositionXyz(GoodSolution());
    // The body is taken from behind the 28-byte header and wrapped in a new log, so header and
    // checksum fit the shorter body and the length is the only thing changed.
    return LogOf(builder.Log(241, full.substr(28, length)));
}

// A log with another id is passed over with 0 and is no error. The time check fails only when week
// and time are both zero; either alone is enough. A body needs at least 88 bytes, so 87 is
// refused.
std::vector<GnssCase> GnssCases() {
    testkit::BinlogBuilder position;
    return {
        {"Good", BestXyz(12000), 0},
        {"OtherLogId", LogOf(position.Position(30, 120, 50, 0)), 0},
        {"NoWeekNoTime", BestXyz(0, GoodSolution(), 0), -1},
        {"WeekOnly", BestXyz(0), 0},
        {"TimeOnly", BestXyz(12000, GoodSolution(), 0), 0},
        {"PositionStatus", BestXyz(12000, With([](auto& s) { s.posStatus = 1; })), -1},
        {"PositionType0", BestXyz(12000, With([](auto& s) { s.posType = 0; })), -1},
        {"VelocityStatus", BestXyz(12000, With([](auto& s) { s.velStatus = 2; })), -1},
        {"VelocityType0", BestXyz(12000, With([](auto& s) { s.velType = 0; })), -1},
        {"Body88", CutBody(88), 0},
        {"Body87", CutBody(87), -1},
        {"NoBody", CutBody(0), -1},
        {"Null", nullptr, -1},
    };
}

class TiltGnssInput : public ::testing::TestWithParam<GnssCase> {};

TEST_P(TiltGnssInput, OnlyGoodBestXyzLogsAreTaken) {
    CTiltCalc calc("", PHG_METHOD_FUSION);
    EXPECT_EQ(GetParam().result, calc.UpdateGnss(GetParam().log, 1000));
}

INSTANTIATE_TEST_SUITE_P(Logs, TiltGnssInput, ::testing::ValuesIn(GnssCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- End to end: generated samples and epochs through CTiltCalc ----

class TiltPacking : public ::testing::Test {
protected:
    // The router is set for the class as a whole, not for one calculation.
    TiltPacking() { CTiltCalc::SetMsgRouter(&router); }
    // Taken back before the members are destroyed, so that neither this calculation nor one in a
    // later test is left with a pointer to a dead router.
    ~TiltPacking() override { CTiltCalc::SetMsgRouter(nullptr); }

    void SamplesUntil(uint64_t hostMs) {
        const std::vector<testkit::ImuSampleRecord> samples = gen.Until(hostMs);
        if (!samples.empty()) {
            const std::string bytes = ImuSampleGen::Bytes(samples);
            // The second argument is the number of samples, not of bytes.
            ASSERT_EQ(0, calc.SendData(bytes.data(), static_cast<int>(samples.size())));
        }
    }
    void Epochs(uint32_t fromTow, uint32_t toTow, uint32_t step) {
        for (uint32_t tow = fromTow; tow <= toTow; tow += step) {
            const uint64_t host = gen.GpsHostMs(tow) + kLatencyMs;
            // Samples up to the log's arrival go in first, so the pulse and the epoch's own
            // samples are there when it comes.
            SamplesUntil(host);
            ASSERT_EQ(0, calc.UpdateGnss(BestXyz(tow), host));
        }
    }
    // Whole-second epochs until synced (the fifth), then 10 Hz epochs for
    // `ms` more.
    void SyncThenRun(uint32_t ms) {
        Epochs(kFirstTowMs, kSyncTowMs, 1000);
        // The first of these epochs is the first that can be packed, since samples and epochs from
        // before the sync are gone.
        Epochs(kSyncTowMs + 100, kSyncTowMs + ms, 100);
    }

    static constexpr uint32_t kSyncTowMs = kFirstTowMs + 4000;
    LogFile log;
    testkit::RecordingRouter router;
    ImuSampleGen gen = Generator();
    CTiltCalc calc{"", PHG_METHOD_FUSION};
};

TEST_F(TiltPacking, PacketsFollowTheSyncWithTheSamplesAndEpochsOfTheirTime) {
    // Epochs at 10 Hz, but only those at whole seconds meet a pulse. Four of them come before the
    // sync time, one short of the five needed.
    Epochs(kFirstTowMs, kSyncTowMs - 100, 100);
    EXPECT_TRUE(Packets(router).empty()) << "nothing before the fifth event";
    Epochs(kSyncTowMs, kSyncTowMs + 1000, 100);
    EXPECT_NE(std::string::npos, log.Text().find("PPS synced, ")) << log.Text();

    const auto packets = Packets(router);
    ASSERT_GE(packets.size(), 9u);
    const Packet& first = *packets[0];
    EXPECT_EQ(kSyncTowMs + 100, first.towMs) << "the epochs before sync are dropped";
    // The sync completes when the fifth log arrives, 60 ms into the second. With a sample every 5
    // ms, the first one kept is at 65.
    EXPECT_EQ(65u, first.Ms(0)) << "the samples before sync are dropped";
    EXPECT_EQ(100u, first.Ms(first.count - 1)) << "packed at the first miss";

    uint16_t sequence = first.sequence;
    for (const auto& packet : packets) {
        ASSERT_TRUE(packet) << "a packet failed its own checksum or layout";
        EXPECT_LE(packet->count, 20);
        // The numbers must follow on without a gap from the first packet, so a packet lost on its
        // way to the router is noticed.
        EXPECT_EQ(sequence++, packet->sequence);
        EXPECT_EQ(0, packet->fwVersion);
        ExpectGoodSolution(*packet);
        for (size_t i = 0; i < packet->count; ++i) {
            const uint64_t index = packet->Index(i);
            // The index found in the packet lets the generator rebuild the sample it came from, so
            // time, status word and axes are checked against the source and not against another
            // field of the packet.
            const testkit::ImuSampleRecord sample = gen.Sample(index);
            EXPECT_EQ(gen.TowOf(index) % 1000, packet->Ms(i));
            EXPECT_EQ(packet->Ms(i) * 1000, packet->samples[i].timeUs);
            EXPECT_EQ(sample.word48, packet->samples[i].word1);
            const auto axes = ImuSampleGen::AxesOf(index);
            for (int axis = 0; axis < 6; ++axis) {
                EXPECT_EQ(static_cast<int32_t>(static_cast<uint32_t>(axes[axis])), packet->samples[i].axes[axis]);
            }
            // The sample lies in the 100 ms before its epoch.
            const uint32_t sampleTow = gen.TowOf(index);
            EXPECT_LE(sampleTow, packet->towMs);
            EXPECT_GE(sampleTow + 100, packet->towMs);
        }
    }
    // At 5 ms a full window holds more than fifteen samples, so the packet is closed by its count.
    // The first packet had only those from 65 to 100 and was closed by a miss.
    EXPECT_EQ(15, packets[1]->count) << "a full window packs 15 at the 15th match";
}

TEST_F(TiltPacking, LostCountersWrapsAndHostGapsAreLoggedAndPackingGoesOn) {
    // Sync completes at sample 1012; the wrap, the loss and the gap come
    // after it.
    gen.StartCounter(static_cast<uint16_t>(65536 - 1100)).Lose(1300).HostGap(1500, 30);
    // 4000 ms are 800 more samples, from 1012 to about 1812, which takes the feed past the gap at
    // 1500 with time left to pack again.
    SyncThenRun(4000);
    const std::string text = log.Text();
    // The counter starts at 64436, so sample 1099 has 65535 and sample 1100 has 0. This wrap is
    // logged with the same line as a loss.
    EXPECT_NE(std::string::npos, text.find("IMU cntr lost: 65535->0")) << text;
    // 64436 + 1299 = 65735, which is 199 in 16 bits. Sample 1300 is lost, so the line reads
    // 199->201.
    const uint16_t beforeLoss = static_cast<uint16_t>(65536 - 1100 + 1299);
    EXPECT_NE(std::string::npos,
              text.find("IMU cntr lost: " + std::to_string(beforeLoss) + "->" + std::to_string(beforeLoss + 2)));
    // Sample 1499 is the last before the gap. The next comes after the usual 5 ms and 30 more,
    // hence the 35.
    const uint64_t gapFrom = gen.GpsHostMs(gen.TowOf(1499));
    EXPECT_NE(std::string::npos,
              text.find("IMU timestamp gap: " + std::to_string(gapFrom) + "->" + std::to_string(gapFrom + 35)));
    // Wrap, loss and gap give one line each; ordinary samples give none.
    EXPECT_EQ(3u, testkit::CountOf(text, "IMU cntr lost") + testkit::CountOf(text, "IMU timestamp gap"));

    const auto packets = Packets(router);
    ASSERT_FALSE(packets.empty());
    ASSERT_TRUE(packets.back());
    EXPECT_GE(packets.back()->towMs, kSyncTowMs + 3900) << "packing goes on";
}

TEST_F(TiltPacking, ResetDropsTheSync) {
    SyncThenRun(500);
    const size_t packed = Packets(router).size();
    ASSERT_GT(packed, 0u);
    calc.Reset();
    // Only the whole seconds at 1000, 2000 and 3000 ms can count, three events where five are
    // needed. Had the old sync survived the reset, the 10 Hz epochs would have been packed at
    // once.
    Epochs(kSyncTowMs + 600, kSyncTowMs + 3000, 100);
    EXPECT_EQ(packed, Packets(router).size()) << "three whole seconds do not sync again";
}

}  // namespace
