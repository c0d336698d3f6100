// The board's binary logs in the controller, with a real field-book link
// manager and a logged-in field book on loopback: dispatch, the best
// position and its pairing, the GPS time synchronisation, the messages of
// the other board families, the engine callbacks, the satellite tables and
// the board reports.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "config/disk_manager.h"
#include "config/rtk_cfg.h"
#include "controller/korvan_rtk.h"
#include "controller/panel_devices.h"
#include "controller_test/controller_probe.h"
#include "controller_test/fake_devices.h"
#include "controller_test/fieldbook_links.h"
#include "devutil/korvan_msg_helper.h"
#include "devutil/raw_input.h"
#include "gnss/gnss_imp.h"
#include "gnss/gnss_update_adapter.h"
#include "iobase/cmd_msg.h"
#include "iobase/cutil.h"
#include "iobase/data_msg.h"
#include "iobase/frame_msg.h"
#include "iobase/kvns_parser.h"
#include "iobase/logb_msg.h"
#include "iobase/nmea_msg.h"
#include "taskkit/gcc12_string_warnings.h"
#include "testkit/binlog_builder.h"
#include "testkit/fieldbook_client.h"
#include "testkit/output_capture.h"
#include "testkit/sandbox_root.h"
#include "testkit/temp_dir.h"
#include "web/webapi.h"

using controller_test::FieldBookLinks;
using testkit::BinlogBuilder;
using testkit::BodyWriter;
using testkit::FieldBookItem;
using namespace std::chrono_literals;

namespace {

// Both readings are plain fields, so a test places the last pulse and the current time by hand
// before it passes in a log. The tests count them in microseconds: pps = 5,000,000,000 with now =
// pps + 100,000 is a log that arrives 100 ms after its pulse.
class FakePps : public IPpsCounter {
public:
    int64_t GetCurrSysCounter() const override { return now; }
    int64_t GetSysCounterWhenLastPpsArrived() const override { return pps; }
    int64_t now = 0;
    int64_t pps = 0;
};

// Counts the positions it is given.
class CountingTilt : public controller_test::FakeTiltCalc {
public:
    using FakeTiltCalc::FakeTiltCalc;
    int UpdateGnss(std::shared_ptr<CLogbMsg>) override {
        ++positions;
        return 0;
    }
    std::atomic<int> positions{0};
};

// Hands the controller a counter owned by the test. The pointer stays null until somebody sets it,
// and the factory does not delete it, so the counter has to outlive the controller.
class BoardFactory : public controller_test::FakeFactory {
public:
    IPpsCounter* PpsCounter() override { return pps; }
    IPpsCounter* pps = nullptr;
};

// The message is built as one from the board port and its source is then overwritten. Source 0 is
// what the engine callbacks use, so passing 0 makes the same bytes look like an engine log.
std::shared_ptr<CLogbMsg> AsLog(const std::string& bytes, int src = DEVT_GNSS) {
    auto log = std::make_shared<CLogbMsg>(bytes.data(), static_cast<int>(bytes.size()), DEVT_GNSS);
    log->SetSrc(src);
    return log;
}

// A best-position body: type, position, deviations, ages, satellites.
std::string BestPosBody(uint32_t type, double lat = 30.5, double lon = 114.25, double height = 20.0,
                        std::array<float, 3> std = {0.9f, 0.6f, 1.5f}) {
    BodyWriter w;
    // Type lands at body offset 4, latitude at 8, longitude at 16 and height at 24. Tests that
    // read the log back use these offsets, such as 28 + 24 for the height behind the 28-byte
    // header.
    w.U32(0).U32(type).F64(lat).F64(lon).F64(height).F32(0).Zeros(4);
    // The three deviations sit at offsets 40, 44 and 48, the ones read through BodyFloat.
    // Differential age 1.5 and solution age 0.5 follow at 56 and 60, then 24 tracked and 19 used
    // satellites; the body ends at 72 bytes.
    w.F32(std[0]).F32(std[1]).F32(std[2]).Zeros(4).F32(1.5f).F32(0.5f).U8(24).U8(19).Zeros(6);
    return w.bytes();
}

// An RTK data body: engine type, ECEF covariance, entries of which `fixed`
// are fixed with the given residual.
std::string RtkDataBody(uint32_t engineType, int fixed, float residual,
                        std::array<float, 9> cov = {9, 0, 0, 0, 4, 0, 0, 0, 1}, int floating = 2) {
    BodyWriter w;
    // Engine type at offset 4, then padding so that the nine covariance floats start at offset 28,
    // row by row.
    w.U32(0).U32(engineType).Zeros(20);
    for (float c : cov) {
        w.F32(c);
    }
    w.Zeros(40);
    // The count is at offset 104 and the 12-byte entries start at 108. With fixed = 4 and floating
    // = 2 it holds 6 and the body is 108 + 72 = 180 bytes long.
    w.I32(fixed + floating);  // the low half of the count; the entries begin inside it
    for (int i = 0; i < fixed + floating; ++i) {
        // State 5 marks a fixed entry and 1 a floating one. Floating entries carry the residual
        // 0.5 whatever the caller passes, so the argument changes the fixed ones alone.
        w.U32(static_cast<uint32_t>(i + 1)).U32(i < fixed ? 5u : 1u).F32(i < fixed ? residual : 0.5f);
    }
    return w.bytes();
}

// The offset counts from the start of the body, not of the log. Copying with memcpy avoids reading
// a float through a pointer that may be misaligned.
float BodyFloat(const CLogbMsg& log, size_t offset) {
    float value;
    std::memcpy(&value, log.GetData() + offset, sizeof value);
    return value;
}

// Member order matters. The sandbox directory and the counter are declared before the controller
// and so outlive it, and the factory pointer is initialised before the controller takes it over.
// Links and client come last because they refer to the controller.
class BoardLogsTest : public ::testing::Test {
protected:
    BoardLogsTest() {
        // The members, controller included, are already constructed when this body runs. The
        // populated sandbox, the configuration pointer and the counter therefore reach the
        // controller only from here on.
        testkit::BuildSandboxRoot(root.path());
        probe.rtkCfg() = CRtkCfg::GetInstance();
        factory->pps = &pps;
        links.AttachTo(probe);
        client = links.Connect(2);
        // A non-fatal check, since a constructor cannot use the ASSERT macros, which return from
        // the enclosing function.
        EXPECT_TRUE(links.Login(client.connId));
    }

    // What the field book got since the last call, up to a closing status
    // message sent behind it.
    std::vector<FieldBookItem> Sent() { return controller_test::ReceivedUpToStatus(probe, *client.peer); }
    // The reports among them, "#" and the text before the checksum.
    RX_GCC12_STRING_WARNINGS_OFF
    std::vector<std::string> SentReports() {
        // Anything that is not a report becomes the word "frame" instead of being dropped, so an
        // unexpected binary log makes a comparison with a list of reports fail. Reading also
        // drains the connection: a second call returns just what was sent in between.
        std::vector<std::string> reports;
        for (const FieldBookItem& item : Sent()) {
            reports.push_back(item.kind == FieldBookItem::Kind::kReport ? "#" + item.Body() : "frame");
        }
        return reports;
    }
    RX_GCC12_STRING_WARNINGS_ON

    void Rover() {
        // Together these settings switch on the pairing of best positions with RTK data logs. A
        // test that wants to see the positions pass through changes one of them afterwards, as
        // adjustPos = 0 does.
        probe.workMode() = WORK_MODE_ROVER;
        probe.gnssBoard() = 8;
        probe.adjustPos() = 1;
        probe.onboardRtk() = 0;
    }

    testkit::SysRoot root;
    FakePps pps;
    // A borrowed pointer, kept so that the counter can be set later. The controller below wraps
    // the same object in a unique_ptr and owns it from then on, so it must not be deleted here.
    BoardFactory* factory = new BoardFactory;
    CKorvanRTK controller{std::unique_ptr<BoardFactory>(factory)};
    ControllerProbe probe{controller};
    FieldBookLinks links{controller};
    FieldBookLinks::Client client;
    BinlogBuilder builder;
};

// ---- Dispatch ----

TEST_F(BoardLogsTest, DispatchRecordsMarksAndIgnoresByLogId) {
    const struct {
        uint16_t id;
        bool marksPosition;
    } cases[] = {{7, true},    {601, true}, {723, true}, {1047, true},  {1122, true},  {1309, true}, {1336, true},
                 {1696, true}, {140, true}, {8, false},  {1590, false}, {2010, false}, {43, false},  {9999, false}};
    for (const auto& c : cases) {
        // The sentinel is put back before each log, so a 1 afterwards can come from this log alone
        // and a remaining -1 shows that it did not mark a position.
        probe.posAgeCnt() = -1;
        // 12,346 s is not a multiple of five seconds, so the range log 140 in the table marks the
        // position without having its eight zero bytes decoded.
        builder.milliseconds = 12346000;
        // The return value is 0 for every id in the table, including 9999. An id without special
        // handling is not an error; a null message is, and gives -1.
        EXPECT_EQ(0, probe.procLogbMsg(AsLog(builder.Log(c.id, std::string(8, '\0')))));
        EXPECT_EQ(c.marksPosition ? 1 : -1, probe.posAgeCnt().load()) << "log " << c.id;
    }
    EXPECT_EQ(-1, probe.procLogbMsg(nullptr));
    EXPECT_TRUE(Sent().empty());
}

// The same bytes are passed in twice, once from the board port and once with source 0. A count of
// one shows that the source decides, not the content.
TEST_F(BoardLogsTest, TheEcefPositionGoesToTheTiltOnlyFromTheBoardPort) {
    auto tilt = std::make_shared<CountingTilt>(std::make_shared<controller_test::Journal>());
    tilt->Open(nullptr);
    probe.tiltCalc().store(tilt);
    const std::string xyz = builder.PositionXyz(-2267000.0, 5009000.0, 3221000.0);
    probe.procLogbMsg(AsLog(xyz, DEVT_GNSS));
    probe.procLogbMsg(AsLog(xyz, 0));
    EXPECT_EQ(1, tilt->positions.load());
}

TEST_F(BoardLogsTest, ThePppSolutionNeedsMoreThan200BytesAndEveryField) {
    testkit::OutputCapture console(STDOUT_FILENO);
    // Header and checksum take 28 + 4 = 32 bytes, so a body of 168 bytes gives a log of exactly
    // 200. That is still too short: it is skipped with result 0 and without a message.
    EXPECT_EQ(0, probe.procLogbMsg(AsLog(builder.Log(245, std::string(200 - 32, '\0')))));
    EXPECT_EQ(std::string::npos, console.Peek().find("Get NULL DATA PTR")) << "a log of 200 bytes is ignored";
    // At 332 bytes the log passes the length test, but the solution's last field ends at body
    // offset 396. A field that lies outside the body makes the handler print the message and
    // return -1.
    EXPECT_EQ(-1, probe.procLogbMsg(AsLog(builder.Log(245, std::string(300, '\0')))));
    EXPECT_NE(std::string::npos, console.Take().find("Get NULL DATA PTR"));
    EXPECT_TRUE(Sent().empty());
}

TEST_F(BoardLogsTest, TheRangeLogIsDecodedEveryFifthSecondAndPassedOnAsTheMakersFrame) {
    testkit::RangeObs obs;
    obs.prn = 7;
    obs.psr = 21000000.5;
    obs.cn0 = 44.0f;
    // With this flag set, the field book is expected to get the range data repacked in the maker's
    // frame; with 0, further down, it gets the board's log byte for byte.
    probe.hbProtocol2() = 1;
    // 12,346 s leaves a remainder of 1 when divided by 5, so the log is recorded but neither
    // decoded nor sent.
    builder.milliseconds = 12346000;
    probe.procLogbMsg(AsLog(builder.RangeCmp({obs})));
    EXPECT_EQ(0, probe.satTables().gps.age[6]) << "only recorded";
    EXPECT_TRUE(Sent().empty());

    // 12,345 s is a multiple of 5, so this epoch is decoded. PRN 7 goes to row 6 of the GPS table,
    // whose age becomes 1.
    builder.milliseconds = 12345000;
    const std::string log = builder.RangeCmp({obs});
    probe.procLogbMsg(AsLog(log));
    EXPECT_EQ(1, probe.satTables().gps.age[6]);
    std::string expected;
    // The conversion gets the body alone: it starts behind the 28-byte header, and the length
    // leaves out the header and the four checksum bytes.
    CUtil::TransRangeCMP(log.data() + 28, static_cast<int>(log.size()) - 32, expected);
    const auto sent = Sent();
    ASSERT_EQ(1U, sent.size());
    EXPECT_EQ(FieldBookItem::Kind::kMakerFrame, sent[0].kind);
    EXPECT_EQ(expected, sent[0].bytes);

    probe.hbProtocol2() = 0;
    probe.procLogbMsg(AsLog(log));
    const auto unchanged = Sent();
    ASSERT_EQ(1U, unchanged.size());
    EXPECT_EQ(log, unchanged[0].bytes);
}

// ---- Best position ----

TEST_F(BoardLogsTest, TheBestPositionFillsThePositionRecordAndIsPublished) {
    // The process id in the name keeps test processes that run at the same time from sharing one
    // published area.
    ASSERT_EQ(0, webapi_set_name(("/rxbinlog" + std::to_string(getpid())).c_str()));
    ASSERT_EQ(0, webapi_init());
    probe.gnssBoard() = 8;
    // Added to the height for this board and position type: 20.0 in the log becomes 20.25 both in
    // the record and in the log sent on.
    probe.baseAntDelta() = 0.25;
    // Week 2201 and 3600.5 s, which the record holds as 3,600,500 ms.
    builder.At(2201, 3600.5);
    const std::string log = builder.Log(42, BestPosBody(50));
    EXPECT_EQ(0, probe.procLogbMsg(AsLog(log)));

    const posinfo_tag pos = probe.posInfo();
    EXPECT_EQ(2201U, pos.gpsWeek);
    EXPECT_EQ(3600500, pos.gpsTowMs);
    EXPECT_DOUBLE_EQ(30.5, pos.latitude);
    EXPECT_DOUBLE_EQ(114.25, pos.longitude);
    EXPECT_DOUBLE_EQ(20.25, pos.height);
    EXPECT_FLOAT_EQ(0.9f, pos.latSd);
    EXPECT_FLOAT_EQ(1.5f, pos.hgtSd);
    EXPECT_FLOAT_EQ(1.5f, pos.diffAge);
    EXPECT_FLOAT_EQ(0.5f, pos.solAge);
    EXPECT_EQ(24U, pos.svTracked);
    EXPECT_EQ(19U, pos.svUsed);
    EXPECT_EQ(1, pos.fresh);
    EXPECT_EQ(50, probe.lastPosType().load());
    posinfo_tag published{};
    EXPECT_EQ(0, webapi_read(WEBAPI_POSINFO, &published, sizeof published));
    EXPECT_EQ(0, std::memcmp(&pos, &published, sizeof pos));
    webapi_destroy();

    const auto sent = Sent();
    ASSERT_EQ(1U, sent.size());
    EXPECT_EQ(FieldBookItem::Kind::kBinaryLog, sent[0].kind);
    EXPECT_TRUE(sent[0].checked) << "the CRC is computed again";
    double height;
    // The height is read from the bytes sent: 28 bytes of header, then body offset 24. Because
    // this field was rewritten, the checksum had to be computed again, which the stream parser
    // below confirms by accepting the log.
    std::memcpy(&height, sent[0].bytes.data() + 28 + 24, sizeof height);
    EXPECT_DOUBLE_EQ(20.25, height);
    CKvnsParser parser(DEVT_GNSS);
    parser.PutData(sent[0].bytes.data(), static_cast<int>(sent[0].bytes.size()));
    const auto parsed = parser.GetMsg();
    ASSERT_TRUE(parsed) << "the stream parser takes the rewritten log";
    EXPECT_EQ(MSG_TYPE_LOGB, parsed->MsgType());

    // Other types, other boards and no log cast leave the height alone and
    // send nothing.
    probe.rtkdataReport() = 0;
    // The antenna offset is still 0.25, so a height of 20.0 instead of 20.25 shows that type 34 is
    // not raised.
    probe.procLogbMsg(AsLog(builder.Log(42, BestPosBody(34))));
    EXPECT_DOUBLE_EQ(20.0, probe.posInfo().height);
    // Without board 8 the offset is not applied either, here tried with type 48.
    probe.gnssBoard() = 0;
    probe.procLogbMsg(AsLog(builder.Log(42, BestPosBody(48))));
    EXPECT_DOUBLE_EQ(20.0, probe.posInfo().height);
    EXPECT_TRUE(Sent().empty());
}

TEST_F(BoardLogsTest, TheFirstFixedBasePositionAfterABatteryChangeIsStoredOnce) {
    CRtkCfg* cfg = CRtkCfg::GetInstance();
    cfg->Put_BASE_FIX(0);
    probe.workMode() = WORK_MODE_BASE;
    // The flag asks for one stored position. Type 16 leaves it standing, the first type 1 position
    // writes the three NEWBAT values and clears it, and later type 1 positions find it cleared and
    // write nothing.
    probe.changeBat() = 1;
    probe.procLogbMsg(AsLog(builder.Log(42, BestPosBody(16))));
    EXPECT_EQ(1, probe.changeBat().load()) << "not a fixed position";
    probe.procLogbMsg(AsLog(builder.Log(42, BestPosBody(1, 31.125, 115.5, 42.75))));
    EXPECT_EQ(0, probe.changeBat().load());
    double lat = 0, lon = 0, alt = 0;
    EXPECT_TRUE(cfg->GetCfg("NEWBAT_LAT", lat));
    EXPECT_TRUE(cfg->GetCfg("NEWBAT_LON", lon));
    EXPECT_TRUE(cfg->GetCfg("NEWBAT_ALT", alt));
    EXPECT_DOUBLE_EQ(31.125, lat);
    EXPECT_DOUBLE_EQ(115.5, lon);
    EXPECT_DOUBLE_EQ(42.75, alt);
    // Again a fixed position but with other coordinates, so an unwanted second write would change
    // NEWBAT_LAT from 31.125 to 10.
    probe.procLogbMsg(AsLog(builder.Log(42, BestPosBody(1, 10.0, 10.0, 10.0))));
    EXPECT_TRUE(cfg->GetCfg("NEWBAT_LAT", lat));
    EXPECT_DOUBLE_EQ(31.125, lat) << "written once";
}

// ---- Pairing ----

TEST_F(BoardLogsTest, PairingOfBestPositionsWithTheRtkDataLog) {
    // One log passed to the controller. The defaults describe a solution good enough to keep the
    // engine's type: six fixed satellites with a residual of 0.05. A step names these values only
    // when it departs from them.
    struct Step {
        bool bestpos;
        uint16_t week;
        uint32_t ms;
        uint32_t type = 50;  // best position: its type; RTK data: the engine's
        int fixed = 6;
        float residual = 0.05f;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        int processedType;  // the last best position handled; 0 none
        float firstStd;     // its first standard deviation
        size_t queued;
    };
    // The default covariance has 9, 4 and 1 on its diagonal for X, Y and Z. At latitude 0 and
    // longitude 0 east is the Y axis, so the first deviation of a paired position becomes sqrt(4)
    // = 2 in place of the 0.9 in the log.
    const float enuE = 2.0f;  // sqrt(4): east of the diagonal covariance at 0 degrees, 0 degrees
    // Type 16 is handled at once, with 0.9 / 3 = 0.3. Types that wait for a partner are paired at
    // 100, 200 and 400 ms but not at 600 ms. In the rollover case 604,799,800 ms of week 2200 and
    // 200 ms of week 2201 are 400 ms apart, which shows that the week counts in the difference.
    const Case cases[] = {
        {"a single position is divided by three", {{true, 2200, 1000, 16}}, 16, 0.3f, 0},
        {"four fixed satellites make it float", {{true, 2200, 1000, 50}, {false, 2200, 1200, 50, 4}}, 34, enuE, 0},
        {"a large residual makes it float", {{true, 2200, 1000, 50}, {false, 2200, 1200, 50, 6, 0.3f}}, 34, enuE, 0},
        {"six fixed: the engine's type", {{true, 2200, 1000, 50}, {false, 2200, 1200, 49}}, 49, enuE, 0},
        {"the RTK data first", {{false, 2200, 1000, 50}, {true, 2200, 1100, 50}}, 50, enuE, 0},
        {"600 ms apart: both wait", {{true, 2200, 1000, 50}, {false, 2200, 1600, 50}}, 0, 0, 2},
        {"the week rollover", {{true, 2200, 604799800, 50}, {false, 2201, 200, 32}}, 32, enuE, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new controller for each case, since a log left waiting by one case could pair with a
        // log of the next, and the last handled type would carry over.
        CKorvanRTK fresh{std::make_unique<controller_test::FakeFactory>()};
        ControllerProbe p{fresh};
        p.workMode() = WORK_MODE_ROVER;
        p.gnssBoard() = 8;
        for (const Step& s : c.steps) {
            builder.At(s.week, s.ms / 1000.0);
            // Latitude and longitude are 0 so that the expected east deviation can be read
            // straight off the covariance diagonal.
            p.procLogbMsg(AsLog(s.bestpos ? builder.Log(42, BestPosBody(s.type, 0.0, 0.0))
                                          : builder.Log(215, RtkDataBody(s.type, s.fixed, s.residual))));
        }
        EXPECT_EQ(c.processedType, p.lastPosType().load());
        // With type 0 nothing was handled, so the position record holds no deviation to compare;
        // both logs must still be in the queue.
        if (c.processedType != 0) {
            EXPECT_NEAR(c.firstStd, p.posInfo().latSd, 1e-5);
        }
        EXPECT_EQ(c.queued, p.logbSyncQueueSize());
    }
}

TEST_F(BoardLogsTest, AnEleventhWaitingLogEmptiesTheQueueAndAShortBestPositionIsDropped) {
    Rover();
    // Ten RTK data logs one second apart. No best position comes, so none of them finds a partner
    // and all ten stay in the queue.
    for (uint32_t i = 0; i < 10; ++i) {
        builder.At(2200, 1000.0 + i);
        probe.procLogbMsg(AsLog(builder.Log(215, RtkDataBody(50, 6, 0.05f))));
    }
    EXPECT_EQ(10U, probe.logbSyncQueueSize());
    builder.At(2200, 1010.0);
    // The eleventh log finds ten waiting. The old ones are thrown away and the new one is queued,
    // which leaves one and not zero.
    probe.procLogbMsg(AsLog(builder.Log(215, RtkDataBody(50, 6, 0.05f))));
    EXPECT_EQ(1U, probe.logbSyncQueueSize());

    testkit::OutputCapture console(STDOUT_FILENO);
    // Ten bytes cannot hold a best position. It is refused with -1 before it touches the queue or
    // the last position type, so the waiting RTK data log stays where it is.
    EXPECT_EQ(-1, probe.procLogbMsg(AsLog(builder.Log(42, std::string(10, '\0')))));
    EXPECT_NE(std::string::npos, console.Take().find("Get NULL PTR"));
    EXPECT_EQ(1U, probe.logbSyncQueueSize());
    EXPECT_EQ(0, probe.lastPosType().load());
}

TEST_F(BoardLogsTest, WithoutThePairingConditionPositionsPassUnchanged) {
    Rover();
    // Turning off this one setting is enough: the type 16 position keeps its 0.9 instead of 0.3,
    // and the RTK data log is not queued.
    probe.adjustPos() = 0;
    probe.procLogbMsg(AsLog(builder.Log(42, BestPosBody(16))));
    EXPECT_FLOAT_EQ(0.9f, probe.posInfo().latSd);
    probe.procLogbMsg(AsLog(builder.Log(215, RtkDataBody(50, 6, 0.05f))));
    EXPECT_EQ(0U, probe.logbSyncQueueSize());
}

TEST_F(BoardLogsTest, TheCovarianceIsTurnedIntoEastNorthUp) {
    // Calls the pairing step directly, without the queue. It rewrites the best-position log in
    // place, so the results are read from the same object: east at body offset 40, north at 44 and
    // up at 48.
    auto sync = [&](double lat, double lon, std::array<float, 9> cov) {
        auto best = AsLog(builder.Log(42, BestPosBody(50, lat, lon)));
        probe.syncBestPos(best, AsLog(builder.Log(215, RtkDataBody(50, 6, 0.05f, cov))));
        return std::array<float, 3>{BodyFloat(*best, 40), BodyFloat(*best, 44), BodyFloat(*best, 48)};
    };
    // At latitude 0 and longitude 0 the axes just change places: east is Y with sqrt(4) = 2, north
    // is Z with sqrt(1) = 1 and up is X with sqrt(9) = 3.
    const std::array<float, 3> at0 = sync(0.0, 0.0, {9, 0, 0, 0, 4, 0, 0, 0, 1});
    EXPECT_NEAR(2.0f, at0[0], 1e-6);
    EXPECT_NEAR(1.0f, at0[1], 1e-6);
    EXPECT_NEAR(3.0f, at0[2], 1e-6);

    // At 40 N 116 E against the rotation written out here.
    const double lat = 40.0 * M_PI / 180, lon = 116.0 * M_PI / 180;
    // The rows are the east, north and up unit vectors in ECEF coordinates; row i gives the
    // variance along axis i.
    const double R[3][3] = {{-std::sin(lon), std::cos(lon), 0},
                            {-std::sin(lat) * std::cos(lon), -std::sin(lat) * std::sin(lon), std::cos(lat)},
                            {std::cos(lat) * std::cos(lon), std::cos(lat) * std::sin(lon), std::sin(lat)}};
    // Symmetric, as a covariance must be, but with nonzero values off the diagonal. A conversion
    // that took the diagonal alone would give other deviations.
    const std::array<float, 9> cov = {4, 1, 0.5f, 1, 9, 0.25f, 0.5f, 0.25f, 2};
    const std::array<float, 3> got = sync(40.0, 116.0, cov);
    for (int i = 0; i < 3; ++i) {
        double v = 0;
        for (int j = 0; j < 3; ++j) {
            for (int k = 0; k < 3; ++k) {
                // Sums the terms of r C r^T for one axis, with the matrix stored row by row, so
                // element (j, k) is at 3 * j + k. Its square root is the expected deviation.
                v += R[i][j] * cov[static_cast<size_t>(3 * j + k)] * R[i][k];
            }
        }
        EXPECT_NEAR(std::sqrt(v), got[static_cast<size_t>(i)], 1e-5) << "axis " << i;
    }
}

// ---- Assertion ----

TEST_F(BoardLogsTest, AnAssertionReinitialisesTheBoardAndRestoresTheModeAndRecording) {
    probe.workMode() = WORK_MODE_ROVER;
    // The assertion text starts 16 bytes into the body; the bytes before it do not show up in the
    // printed message.
    const std::string log = builder.Log(20220, std::string(16, '\0') + "assert at gnss.c:42");
    testkit::OutputCapture console(STDOUT_FILENO);
    EXPECT_EQ(0, probe.procLogbMsg(AsLog(log)));
    EXPECT_NE(std::string::npos, console.Take().find("[ASSERT MSG]: assert at gnss.c:42"));
    std::vector<int> system;
    // Other kinds of commands may be in the queue as well, so the system commands are picked out
    // and compared in order: single mode before the board is initialised again, then the rover
    // mode that was set before, and recording last.
    for (const auto& cmd : probe.cmdQueueItems()) {
        if (cmd->GetCmd()->cmdId == CMD_SYS) {
            system.push_back(cmd->GetCmd()->subId);
        }
    }
    EXPECT_EQ((std::vector<int>{SYS_CMD_SINGLE_MODE, SYS_CMD_REINIT_GNSS, SYS_CMD_ROVER_MODE, SYS_CMD_STATIC_RECD}),
              system);
    const auto sent = Sent();
    ASSERT_EQ(1U, sent.size());
    EXPECT_EQ(log, sent[0].bytes);
}

// ---- Time synchronisation ----

TEST_F(BoardLogsTest, TheTimeSynchronisationFilter) {
    // One best position with its pulse. stat and validCnt are the filter's state after the log;
    // statusMsg tells whether exactly one "#statusmsg,2" must reach the field book.
    struct Epoch {
        const char* what;
        uint32_t tow;
        int64_t ppsInterval;  // from the previous PPS
        int64_t lateUs;       // the log after its PPS
        int stat;
        int validCnt;
        bool statusMsg;
    };
    // The rows build on one another, so their order cannot be changed. The state is 1 after the
    // first valid second, 2 from the third and 3, locked, from the sixth. Once locked, intervals 2
    // ms and 15 ms too long each send a status message but do not lose the lock. A time of week
    // beyond 604,800,000 ms clears the count and keeps the state.
    const Epoch epochs[] = {
        {"half a second: ignored", 123456500, 0, 0, 0, 0, false},
        {"the first epoch is only recorded", 100000000, 0, 100000, 0, 0, false},
        {"the second: first valid second", 100001000, 1000004, 100000, 1, 1, false},
        {"third", 100002000, 1000000, 100000, 1, 2, false},
        {"fourth: collecting", 100003000, 1000000, 100000, 2, 3, false},
        {"fifth", 100004000, 1000000, 100000, 2, 4, false},
        {"sixth", 100005000, 1000000, 100000, 2, 5, false},
        {"seventh: locked", 100006000, 1000000, 100000, 3, 6, false},
        {"1,002,000 us keeps the lock", 100007000, 1002000, 100000, 3, 7, true},
        {"1,015,000 us leaves the bias", 100008000, 1015000, 100000, 3, 8, true},
        {"past the end of the week", 604800001, 0, 0, 3, 0, false},
    };
    int64_t ppsAt = 5000000000;
    int32_t biasBefore = 0;
    for (const Epoch& e : epochs) {
        SCOPED_TRACE(e.what);
        // An interval of 0 leaves the pulse where it was, which the last row relies on: the check
        // after the loop works back from this value.
        ppsAt += e.ppsInterval;
        pps.pps = ppsAt;
        pps.now = ppsAt + e.lateUs;
        builder.milliseconds = e.tow;
        // Taken before the log is passed in, because the filter's new bias is checked against the
        // old one.
        biasBefore = probe.timeSync().LocalClockBias;
        probe.procLogbMsg(AsLog(builder.Log(42, BestPosBody(16))));
        EXPECT_EQ(e.stat, probe.timeSync().stat);
        EXPECT_EQ(e.validCnt, probe.timeSync().gnssTValidCnt);
        std::vector<std::string> reports;
        // The best positions themselves may be sent on and show up as "frame", so the status
        // messages are picked out before the comparison.
        for (const auto& report : SentReports()) {
            if (report.rfind("#statusmsg", 0) == 0) {
                reports.push_back(report);
            }
        }
        EXPECT_EQ(e.statusMsg ? std::vector<std::string>{"#statusmsg,2"} : std::vector<std::string>{}, reports);
        if (e.ppsInterval == 1002000) {
            // The bias is smoothed: three parts old, one part new deviation from a second, in
            // integer arithmetic. An old bias of 4 with the 2000 us of this epoch gives (12 +
            // 2000) / 4 = 503.
            EXPECT_EQ((3 * biasBefore + 2000) / 4, probe.timeSync().LocalClockBias);
        }
        if (e.ppsInterval == 1015000) {
            // A deviation of 15,000 us is too large to be averaged in, so the bias keeps its
            // value.
            EXPECT_EQ(biasBefore, probe.timeSync().LocalClockBias);
        }
    }
    // Locked: GPS time of week = system counter + offset, at the PPS.
    EXPECT_EQ(int64_t{100007000} * 1000 - (ppsAt - 1015000), controller.GetGpsTowAdjustVal());
}

TEST_F(BoardLogsTest, AnIrregularPpsBeforeTheLockResetsWithoutStatusMessage) {
    int64_t ppsAt = 5000000000;
    auto epoch = [&](uint32_t tow, int64_t interval) {
        ppsAt += interval;
        pps.pps = ppsAt;
        pps.now = ppsAt + 100000;
        builder.milliseconds = tow;
        probe.procLogbMsg(AsLog(builder.Log(42, BestPosBody(16))));
    };
    epoch(1000, 0);
    // Three regular seconds after the first epoch bring the filter to state 2, collecting, which
    // is one step short of the lock.
    for (uint32_t s = 2; s <= 4; ++s) {
        epoch(s * 1000, 1000000);
    }
    ASSERT_EQ(2, probe.timeSync().stat);
    // Drains what the regular epochs sent, so that the loop below sees the items of the irregular
    // epoch alone.
    Sent();
    // The pulse comes 15 ms early. Before the lock this throws the state back to 0, whereas a
    // locked filter accepts a deviation of the same size and reports it.
    epoch(5000, 985000);
    EXPECT_EQ(0, probe.timeSync().stat);
    for (const FieldBookItem& item : Sent()) {
        EXPECT_EQ(FieldBookItem::Kind::kBinaryLog, item.kind) << "no status message";
    }
    // A position type 0 is ignored.
    const int count = probe.timeSync().epochCnt;
    pps.pps += 1000000;
    builder.milliseconds = 6000;
    probe.procLogbMsg(AsLog(builder.Log(42, BestPosBody(0))));
    EXPECT_EQ(count, probe.timeSync().epochCnt);
}

// ---- Other board families ----

std::shared_ptr<CUncbMsg> AsUnicore(const std::string& bytes) {
    return std::make_shared<CUncbMsg>(bytes.data(), static_cast<int>(bytes.size()), DEVT_GNSS);
}

TEST_F(BoardLogsTest, TheUnicorePositionLogGivesTheBasePositionFromStatusThree) {
    const struct {
        uint8_t status;
        double lat;
        bool valid;
    } cases[] = {{2, 30.5, false}, {4, 30.5, true}, {4, 95.0, true}};
    // The coordinates are stored for all three cases, but with status 2 they are not marked valid
    // and no report is sent.
    for (const auto& c : cases) {
        BodyWriter w;
        // Status byte at body offset 11, then latitude, longitude and height as doubles from
        // offset 152.
        w.Zeros(11).U8(c.status).Zeros(140).F64(c.lat).F64(114.25).F64(25.0);
        EXPECT_EQ(0, probe.procUncbMsg(AsUnicore(builder.UnicoreLog(11276, w.bytes()))));
        double expected[3] = {0, 0, 0};
        // A latitude of 95 degrees comes out as zero coordinates. With status 4 such a base is
        // still marked valid and reported, with 0.0000 three times, so validity follows the status
        // and not the position.
        CUtil::LLH2ECEF(c.lat, 114.25, 25.0, expected[0], expected[1], expected[2]);
        const ReceivedBase_t base = probe.receivedBase();
        EXPECT_EQ(c.valid ? 1 : 0, base.posValid) << "status " << int{c.status};
        EXPECT_DOUBLE_EQ(expected[0], base.pos[0]);
        char report[128];
        std::snprintf(report, sizeof report, "#REFSTATIONA,,,,,,,,,,0,%.4f,%.4f,%.4f,,,", expected[0], expected[1],
                      expected[2]);
        EXPECT_EQ(c.valid ? std::vector<std::string>{report} : std::vector<std::string>{}, SentReports())
            << "status " << int{c.status} << " latitude " << c.lat;
    }
    EXPECT_EQ(0.0, probe.receivedBase().pos[0]) << "latitude 95 converts to nothing";
}

TEST_F(BoardLogsTest, TheUnicoreVersionStoresTheFirmwareAndEndsTheRewriteAfterBuild21212) {
    for (const int build : {21212, 21213}) {
        // Set again for each build, since build 21213 clears it. Build 21212 must leave it at 1.
        probe.adjustPos() = 1;
        const std::string version = "R4.10Build" + std::to_string(build);
        BodyWriter w;
        w.U32(0).Text(version, 33);
        EXPECT_EQ(0, probe.procUncbMsg(AsUnicore(builder.UnicoreLog(37, w.bytes()))));
        EXPECT_EQ(build > 21212 ? 0 : 1, probe.adjustPos().load()) << build;
        EXPECT_EQ(version, std::string(probe.devInfoRec().gnssVersion));
    }
    EXPECT_EQ(-1, probe.procUncbMsg(nullptr));
}

TEST_F(BoardLogsTest, TrimblePacketsAreOnlyLogged) {
    // The length is given explicitly because the packet contains zero bytes, at which a plain
    // string literal would end. The third byte, 0x57, is the type that appears in the console
    // line.
    const std::string packet("\x02\x00\x57\x00\x03", 5);
    testkit::OutputCapture console(STDOUT_FILENO);
    EXPECT_EQ(0, probe.procTrmbMsg(std::make_shared<CTrmbMsg>(packet.data(), 5, DEVT_GNSS)));
    EXPECT_EQ(1U, testkit::CountOf(console.Take(), "Trmb Msg: 0x57"));
    EXPECT_EQ(0U, probe.cmdQueueSize());
    EXPECT_TRUE(Sent().empty());
}

TEST_F(BoardLogsTest, PppDataInTheMakersFrameGoesToTheBoardOnlyOnARover) {
    const std::string payload = "PPP-CORRECTION";
    std::string frame;
    // Frame type 11. The handler has to unpack it again: the data queue receives the payload
    // without the frame around it.
    CKorvanMsgHelper::Pack(payload.data(), static_cast<unsigned>(payload.size()), 11, frame);
    auto msg = [&] { return std::make_shared<CKorvanMsg>(frame.data(), static_cast<int>(frame.size()), DEVT_GNSS); };
    probe.workMode() = WORK_MODE_BASE;
    testkit::OutputCapture console(STDOUT_FILENO);
    // On a base the frame is accepted and logged, but its payload goes nowhere; the result is 0
    // all the same.
    EXPECT_EQ(0, probe.procKorvanMsg(msg()));
    EXPECT_NE(std::string::npos, console.Take().find("Korvan Msg: 11"));
    EXPECT_TRUE(probe.dataQueueItems().empty());

    probe.workMode() = WORK_MODE_ROVER;
    EXPECT_EQ(0, probe.procKorvanMsg(msg()));
    const auto data = probe.dataQueueItems();
    ASSERT_EQ(1U, data.size());
    EXPECT_EQ(DATA_TYPE_RAW, data[0]->_dataType);
    EXPECT_EQ(payload, std::string(data[0]->GetBuff(), static_cast<size_t>(data[0]->Size())));
}

// ---- Engine callbacks ----

TEST_F(BoardLogsTest, TheEngineCallbacksPostLikeTheBoardWithSourceZero) {
    // A controller without field-book links, whose routing map is filled
    // while no other thread posts.
    CKorvanRTK host{std::make_unique<controller_test::FakeFactory>()};
    ControllerProbe hostProbe{host};
    hostProbe.InitThreadNameMap();
    // Three calls that must be dropped without a crash: no controller, no data and a length of
    // zero. None of them may leave a message in the queue.
    CKorvanRTK::ZentaRtkNmeaCallback(nullptr, const_cast<char*>("$GPGGA*00\r\n"), 11);
    CKorvanRTK::ZentaRtkNmeaCallback(&host, nullptr, 11);
    CKorvanRTK::ZentaRtkLogbCallback(&host, const_cast<char*>("x"), 0);
    EXPECT_TRUE(hostProbe.msgQueueItems(DEVT_GNSS).empty());

    std::string nmea = "$GPGGA,000001.00,3030.0000,N,11415.0000,E,4,20,0.6,20.0,M,0.0,M,1.0,0000*50\r\n";
    CKorvanRTK::ZentaRtkNmeaCallback(&host, nmea.data(), static_cast<int>(nmea.size()));
    std::string xyz = builder.PositionXyz(-2267000.0, 5009000.0, 3221000.0);
    CKorvanRTK::ZentaRtkLogbCallback(&host, xyz.data(), static_cast<int>(xyz.size()));
    const auto posted = hostProbe.msgQueueItems(DEVT_GNSS);
    ASSERT_EQ(2U, posted.size());
    EXPECT_EQ(MSG_TYPE_NMEA, posted[0]->MsgType());
    EXPECT_EQ(MSG_TYPE_LOGB, posted[1]->MsgType());
    for (const auto& msg : posted) {
        // Source 0 with the board as destination sends the engine's messages through the same
        // handlers as the board's, while code that needs the board's own data can still tell them
        // apart.
        EXPECT_EQ(0, msg->MsgSrc());
        EXPECT_EQ(DEVT_GNSS, msg->MsgDst());
    }

    auto tilt = std::make_shared<CountingTilt>(std::make_shared<controller_test::Journal>());
    tilt->Open(nullptr);
    hostProbe.tiltCalc().store(tilt);
    // Handling the posted position by hand shows what the source is for: the open tilt calculator
    // must not receive it.
    hostProbe.msgHandler(posted[1]);
    EXPECT_EQ(0, tilt->positions.load()) << "the engine's position is not the board's";
}

TEST_F(BoardLogsTest, TheEngineDebugStreamGoesToFilesOfLimitedSize) {
    const std::filesystem::path dir = CDiskManager::GetRtkDebugPath();
    std::string chunk = "0123456789";
    // With debugging off, the call must not even create the directory.
    CKorvanRTK::ZentaRtkDebugCallback(&controller, chunk.data(), 10);
    EXPECT_FALSE(std::filesystem::exists(dir)) << "DEBUG_RTK 0 opens nothing";

    probe.debugRtk() = 1;
    // The limit is tested before a chunk is written, not after. The first 10 bytes are below 15,
    // so the second chunk still goes to the same file and makes it 20 bytes long; the third call
    // then opens a new one. A file can exceed the limit by part of its last chunk.
    probe.rtkDebugLimit() = 15;
    CKorvanRTK::ZentaRtkDebugCallback(&controller, chunk.data(), 10);
    CKorvanRTK::ZentaRtkDebugCallback(&controller, chunk.data(), 10);
    // The next file's name carries a later second.
    const auto second = std::chrono::system_clock::now() + 1s;
    while (std::chrono::system_clock::now() < second) {
        std::this_thread::sleep_for(50ms);
    }
    std::string last = "abc";
    CKorvanRTK::ZentaRtkDebugCallback(&controller, last.data(), 3);
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        files.push_back(entry.path());
    }
    // A directory is listed in no particular order. The names carry the time, so sorting puts the
    // full file first.
    std::ranges::sort(files);
    ASSERT_EQ(2U, files.size());
    EXPECT_EQ(0U, files[0].filename().string().rfind("RTKDBG_", 0));
    EXPECT_EQ(".bin", files[0].extension());
    EXPECT_EQ(20U, std::filesystem::file_size(files[0]));
    EXPECT_LT(files[0].filename(), files[1].filename());
}

// ---- Satellite tables ----

TEST_F(BoardLogsTest, TheVisibilityLogFillsTheTablesBySystem) {
    auto visibility = [&](uint32_t system, std::vector<uint32_t> ids) {
        BodyWriter w;
        // System number, two fields the checks do not use and the entry count. Each entry then
        // takes 40 bytes: the packed id, four unused bytes, elevation, azimuth, and true and
        // apparent Doppler.
        w.U32(system).U32(1).U32(0).U32(static_cast<uint32_t>(ids.size()));
        for (uint32_t id : ids) {
            w.U32(id).U32(0).F64(45.5).F64(120.25).F64(-1000.5).F64(-999.5);
        }
        return AsLog(builder.Log(1043, w.bytes()));
    };
    // The satellite number is in the upper 16 bits and the GLONASS channel, signed, in the lower
    // 16. Number 40 becomes slot 40 - 37 = 3 in row 2 with channel 0xFFFE = -2; number 5 is taken
    // as the slot itself and goes to row 4 with channel 3.
    probe.procLogbMsg(visibility(1, {40u << 16 | 0xFFFE, 5u << 16 | 3}));
    // QZSS numbers in this log count from 1, while the table stores the full PRN: 3 becomes 195 in
    // row 2. The entry with 300 still counts towards the total of 2.
    probe.procLogbMsg(visibility(7, {3u << 16, 300u << 16}));
    probe.procLogbMsg(visibility(0, {7u << 16, 33u << 16}));
    const svinfo_tag t = probe.satTables();
    EXPECT_EQ(2, t.glo.count);
    EXPECT_EQ(1, t.glo.age[2]);
    EXPECT_EQ(3, t.glo.sat[2].slot);
    EXPECT_EQ(-2, t.glo.sat[2].channel);
    EXPECT_EQ(5, t.glo.sat[4].slot);
    EXPECT_EQ(3, t.glo.sat[4].channel);
    EXPECT_DOUBLE_EQ(45.5, t.glo.sat[2].elevation);
    EXPECT_DOUBLE_EQ(-999.5, t.glo.sat[2].apparentDoppler);
    EXPECT_EQ(195U, t.qzss.sat[2].id);
    EXPECT_EQ(1, t.qzss.age[2]);
    EXPECT_EQ(2, t.qzss.count);
    EXPECT_EQ(7U, t.gps.sat[6].id);
    EXPECT_DOUBLE_EQ(120.25, t.gps.sat[6].azimuth);
    EXPECT_EQ(1, std::accumulate(std::begin(t.gps.age), std::end(t.gps.age), 0)) << "PRN 33 is out of range";

    // Sent on unchanged; a log whose count promises more reads what it holds.
    EXPECT_EQ(3U, Sent().size());
    // The count says 1000 but the body holds one entry. Reading stops at the end of the body, the
    // entry for PRN 9 is stored in row 8, and the result is 0.
    BodyWriter w;
    w.U32(0).U32(1).U32(0).U32(1000).U32(9u << 16).U32(0).F64(1).F64(2).F64(3).F64(4);
    EXPECT_EQ(0, probe.procLogbMsg(AsLog(builder.Log(1043, w.bytes()))));
    EXPECT_EQ(1, probe.satTables().gps.age[8]);
}

TEST_F(BoardLogsTest, CompressedRangesLandInTheirSignalSlots) {
    using testkit::TrackStatus;
    // One observation and where it must land. An index of -1 means the whole table stays zero; a
    // slot of 0 means the satellite is noted as seen but its signal is not stored.
    struct Case {
        unsigned constellation;
        uint16_t prn;
        unsigned signal;
        int index;  // -1: the record leaves no trace
        int slot;   // 0: only the age
    };
    // Rows are the PRN minus the first of the system: 1 for GPS, Galileo and BeiDou, 38 for
    // GLONASS and 193 for QZSS, so GLONASS 40 is row 2 and QZSS 194 row 1. A signal type without a
    // slot leaves no trace for GPS and Galileo, but QZSS 197 with type 3 still gets its age.
    const Case cases[] = {
        {TrackStatus::kGps, 7, 0, 6, 1},        {TrackStatus::kGps, 7, 9, 6, 2},
        {TrackStatus::kGps, 8, 14, 7, 3},       {TrackStatus::kGps, 9, 3, -1, 0},
        {TrackStatus::kGps, 33, 0, -1, 0},      {TrackStatus::kGlonass, 40, 0, 2, 1},
        {TrackStatus::kGlonass, 41, 5, 3, 2},   {TrackStatus::kGalileo, 11, 2, 10, 1},
        {TrackStatus::kGalileo, 12, 12, 11, 2}, {TrackStatus::kGalileo, 13, 17, 12, 3},
        {TrackStatus::kGalileo, 14, 3, -1, 0},  {TrackStatus::kBeiDou, 20, 4, 19, 1},
        {TrackStatus::kBeiDou, 21, 17, 20, 2},  {TrackStatus::kBeiDou, 22, 30, 21, 3},
        {TrackStatus::kQzss, 194, 16, 1, 1},    {TrackStatus::kQzss, 195, 17, 2, 2},
        {TrackStatus::kQzss, 196, 14, 3, 3},    {TrackStatus::kQzss, 197, 3, 4, 0},
        {TrackStatus::kSbas, 120, 0, -1, 0},
    };
    for (const Case& c : cases) {
        // A new controller per record, so that the tables start at zero and a value in a wrong
        // place cannot come from an earlier case.
        CKorvanRTK fresh{std::make_unique<controller_test::FakeFactory>()};
        ControllerProbe p{fresh};
        testkit::RangeObs obs;
        obs.prn = c.prn;
        obs.status.constellation = c.constellation;
        obs.status.signalType = c.signal;
        obs.psr = 22000000.25;
        obs.cn0 = 41.0f;
        obs.lockTime = 12.5f;
        obs.gloChannel = -3;
        obs.doppler = 500.5f;
        // A multiple of five seconds, without which the range log would not be decoded.
        builder.milliseconds = 12345000;
        p.procLogbMsg(AsLog(builder.RangeCmp({obs})));
        const svinfo_tag t = p.satTables();
        const svinfo_tag zero{};
        const std::string where = "system " + std::to_string(c.constellation) + " PRN " + std::to_string(c.prn) +
                                  " signal " + std::to_string(c.signal);
        if (c.index < 0) {
            EXPECT_EQ(0, std::memcmp(&t, &zero, sizeof t)) << where;
            continue;
        }
        // Generic because it is applied to the sections of several systems. It checks the filled
        // slot and also that the track status of the other slots is still zero, which catches a
        // signal written twice.
        auto check = [&](const auto& section) {
            EXPECT_EQ(1, section.age[c.index]) << where;
            for (int slot = 1; slot <= static_cast<int>(std::size(section.sat[0].signal)); ++slot) {
                const SvSignal_t& sig = section.sat[c.index].signal[slot - 1];
                if (slot != c.slot) {
                    EXPECT_EQ(0U, sig.trackStatus) << where << " slot " << slot;
                    continue;
                }
                EXPECT_EQ(obs.status.Word(), sig.trackStatus) << where;
                EXPECT_DOUBLE_EQ(22000000.25, sig.psr) << where;
                EXPECT_FLOAT_EQ(41.0f, sig.cn0) << where;
                EXPECT_FLOAT_EQ(12.5f, sig.lockTime) << where;
                EXPECT_FLOAT_EQ(500.5f, sig.doppler) << where;
            }
        };
        switch (c.constellation) {
            case TrackStatus::kGps:
                check(t.gps);
                break;
            case TrackStatus::kGlonass:
                check(t.glo);
                EXPECT_EQ(-3, t.glo.sat[c.index].channel);
                break;
            case TrackStatus::kGalileo:
                check(t.gal);
                break;
            case TrackStatus::kBeiDou:
                check(t.bds);
                break;
            // QZSS is what remains: the SBAS record expects no trace and has left the loop before
            // the switch.
            default:
                check(t.qzss);
                break;
        }
    }
}

// The same log goes through the controller and through the raw decoder, so the two must agree on
// how negative fields are extended. The values are whole quarters and can be compared exactly.
TEST_F(BoardLogsTest, NegativeDopplerAndPhaseReadAsTheRawDecoderReadsThem) {
    testkit::RangeObs obs;
    obs.prn = 5;
    obs.psr = 21000000.5;
    obs.adr = -110000.25;
    obs.doppler = -1200.5f;
    obs.cn0 = 45.0f;
    obs.lockTime = 10.0f;
    builder.milliseconds = 12345000;
    const std::string log = builder.RangeCmp({obs});
    probe.procLogbMsg(AsLog(log));
    const SvSignal_t sig = probe.satTables().gps.sat[4].signal[0];

    auto raw = std::make_unique<gnss::raw_t>();
    gnss::Initial_raw(raw.get(), 0);
    int length = static_cast<int>(log.size());
    // The observation is filled in only when the decoder reports a complete one, so the test stops
    // here on any other result.
    ASSERT_EQ(gnss::kRawObservation,
              gnss::input_korvanb(raw.get(), reinterpret_cast<const unsigned char*>(log.data()), &length));
    ASSERT_EQ(1, raw->obs.n);
    EXPECT_FLOAT_EQ(raw->obs.data[0].D[0], sig.doppler);
    // The decoder's phase is the accumulated Doppler negated, its rollover at
    // 2^23 cycles resolved; the table keeps the field.
    EXPECT_DOUBLE_EQ(0.0, std::remainder(-raw->obs.data[0].L[0] - sig.adr, 8388608.0));
    EXPECT_DOUBLE_EQ(-110000.25, sig.adr);
    EXPECT_FLOAT_EQ(-1200.5f, sig.doppler);
}

TEST_F(BoardLogsTest, ASatelliteIsClearedOnTheTenthRefreshWithoutNewData) {
    BodyWriter w;
    w.U32(0).U32(1).U32(0).U32(1).U32(7u << 16).U32(0).F64(45).F64(90).F64(0).F64(0);
    const std::string log = builder.Log(1043, w.bytes());
    probe.procLogbMsg(AsLog(log));
    // The log sets the age to 1 and each refresh adds one, so nine of them reach 10 with the data
    // still in place. The tenth would clear the row.
    for (int i = 1; i <= 9; ++i) {
        probe.refreshSatsInfo();
    }
    EXPECT_EQ(10, probe.satTables().gps.age[6]);
    // New data sets the age back to 1, and the full ten refreshes are needed again.
    probe.procLogbMsg(AsLog(log));
    EXPECT_EQ(1, probe.satTables().gps.age[6]) << "seen again";
    for (int i = 1; i <= 10; ++i) {
        probe.refreshSatsInfo();
    }
    const svinfo_tag t = probe.satTables();
    EXPECT_EQ(0, t.gps.age[6]);
    EXPECT_EQ(0U, t.gps.sat[6].id);
    EXPECT_EQ(0.0, t.gps.sat[6].elevation);

    posinfo_tag pos{};
    // The position's own counter rises with the same refreshes. From 9 it passes 10, where the
    // message is printed, and goes on to 11 without a second one.
    pos.fresh = 9;
    probe.posInfo(pos);
    testkit::OutputCapture console(STDOUT_FILENO);
    probe.refreshSatsInfo();
    probe.refreshSatsInfo();
    EXPECT_EQ(1U, testkit::CountOf(console.Take(), "[PROCESS]:refresh sats, flag:10"));
    EXPECT_EQ(11, probe.posInfo().fresh);
}

// An update adapter that only knows the board's build.
class BuildOnly : public CGnssUpdateAdapter {
public:
    explicit BuildOnly(int build) : CGnssUpdateAdapter(nullptr), build_(build) {}
    int GetCurBuild() override { return build_; }

private:
    const int build_;
};

TEST_F(BoardLogsTest, TheBoardVersionGoesToTheDeviceInformationIn16Or32Characters) {
    BodyWriter w;
    // The version text starts at body offset 8 + 16 + 36 = 60. Its 26 letters are longer than 16
    // and shorter than 32, so the stored length shows which limit was applied.
    w.Zeros(8).Text("UB4B0", 16).Zeros(36).Text("ABCDEFGHIJKLMNOPQRSTUVWXYZ", 32);
    const std::string log = builder.Log(37, w.bytes());
    const struct {
        int build;  // 0: no board
        const char* stored;
    } cases[] = {{0, "ABCDEFGHIJKLMNOP"}, {1968, "ABCDEFGHIJKLMNOP"}, {1969, "ABCDEFGHIJKLMNOPQRSTUVWXYZ"}};
    for (const auto& c : cases) {
        // The case without a board has to come first, because later cases leave a board object in
        // the controller.
        if (c.build != 0) {
            auto gnss = std::make_shared<CGnssImp>(root.path());
            gnss->SetGnssUpdater(new BuildOnly(c.build));
            probe.gnss().store(gnss);
        }
        EXPECT_EQ(0, probe.procLogbMsg(AsLog(log)));
        const devinfo_tag info = probe.devInfoRec();
        // The length is bounded by the field's size, as a text that fills the field need not end
        // in a zero byte.
        EXPECT_EQ(c.stored, std::string(info.gnssVersion, strnlen(info.gnssVersion, sizeof info.gnssVersion)))
            << "build " << c.build;
    }
}

// ---- Reports ----

TEST_F(BoardLogsTest, TemperatureAndReferenceStationReports) {
    // The processor temperature does not come from the log; the report joins this stored value
    // with the two board temperatures.
    probe.tempCpu() = 41.5f;
    probe.procLogbMsg(AsLog(builder.Log(30, BodyWriter().F32(45.25f).F32(50.5f).bytes())));
    EXPECT_FLOAT_EQ(45.25f, probe.tempGnssAp().load());
    EXPECT_FLOAT_EQ(50.5f, probe.tempGnssBb().load());
    EXPECT_EQ(std::vector<std::string>{"#temp,41.50,45.25,50.50"}, SentReports());

    const std::string station =
        builder.Log(175, BodyWriter().U32(1).F64(-2267000.125).F64(5009000.5).F64(3221000.25).bytes());
    // Status 5 marks the base valid and sends the report. Status 1 comes second, so it also shows
    // that the valid mark is withdrawn while the coordinates are still stored.
    for (const int rtkStat : {5, 1}) {
        probe.rtkStat() = rtkStat;
        probe.procLogbMsg(AsLog(station));
        const ReceivedBase_t base = probe.receivedBase();
        EXPECT_EQ(rtkStat >= 4 ? 1 : 0, base.posValid);
        EXPECT_DOUBLE_EQ(5009000.5, base.pos[1]);
        EXPECT_EQ(rtkStat >= 4 ? std::vector<std::string>{"#REFSTATIONA,,,,,,,,,,0,-2267000.1250,5009000.5000,"
                                                          "3221000.2500,,,"}
                               : std::vector<std::string>{},
                  SentReports())
            << "RTK status " << rtkStat;
    }
}

TEST_F(BoardLogsTest, PppReports) {
    // 396 bytes is the smallest body that holds the last field, four bytes at offset 392.
    std::string solution(396, '\0');
    // The type of the argument decides how many bytes are written, hence the explicit int32_t
    // values beside the doubles.
    auto put = [&](size_t at, auto value) { std::memcpy(solution.data() + at, &value, sizeof value); };
    put(0, int32_t{3});
    // Some integers are scaled for the report: 1500 at offset 4 appears as 1.50 and 2500 at offset
    // 112 as 2.5.
    put(4, int32_t{1500});
    put(16, 30.5);
    put(24, 114.25);
    put(32, 20.125);
    put(40, 0.5);
    put(48, 0.25);
    put(56, 0.75);
    put(112, int32_t{2500});
    put(124, int32_t{12});
    put(128, int32_t{10});
    put(132, int32_t{1});
    put(392, int32_t{7});
    // These two change places in the report: the value at offset 160, 0.01, is printed before the
    // one at 152, 0.02. The third stays third.
    put(152, 0.02);
    put(160, 0.01);
    put(168, 0.03);
    put(320, 1.5);
    put(328, 2.5);
    put(336, 3.5);
    EXPECT_EQ(0, probe.procLogbMsg(AsLog(builder.Log(245, solution))));
    EXPECT_EQ(std::vector<std::string>{"#PPPSolution,3,1.50,30.500000000,114.250000000,20.125000000,0.5000,0.2500,"
                                       "0.7500,2.5,12,10,1,7,0.0100,0.0200,0.0300,1.5,2.5,3.5"},
              SentReports());
    // One byte less cuts into the last field. The whole solution is then refused with -1 and no
    // partial report goes out.
    EXPECT_EQ(-1, probe.procLogbMsg(AsLog(builder.Log(245, solution.substr(0, 395)))));
    EXPECT_TRUE(SentReports().empty());

    // A count of zero still gives one report, filled with zeros and an empty satellite name.
    probe.procLogbMsg(AsLog(builder.Log(1201, BodyWriter().I32(0).bytes())));
    EXPECT_EQ(std::vector<std::string>{"#PPPTrackStat,0,0,,0.00,0.00,0.00000,0"}, SentReports());
    BodyWriter track;
    // An entry has 44 bytes. The name fills all 20 of its characters, so its length has to come
    // from the field and not from a closing zero byte. In the report the last two values are
    // exchanged: 0.12500 comes before 7.
    track.I32(1).Text("ABCDEFGHIJKLMNOPQRST", 20).F32(1.5f).F32(2.5f).Zeros(8).I32(7).F32(0.125f);
    probe.procLogbMsg(AsLog(builder.Log(1201, track.bytes())));
    EXPECT_EQ(std::vector<std::string>{"#PPPTrackStat,1,1,ABCDEFGHIJKLMNOPQRST,1.50,2.50,0.12500,7"}, SentReports());
    // A count beyond the body: the entries that fit are reported.
    BodyWriter shortTrack;
    // Two entries are announced, but behind the first there are just 20 of the 44 bytes the second
    // needs. The report keeps the announced count, 2, next to the entry number, 1.
    shortTrack.I32(2).Text("G07", 20).F32(0.5f).F32(1.5f).Zeros(8).I32(3).F32(0.25f).Zeros(20);
    EXPECT_EQ(0, probe.procLogbMsg(AsLog(builder.Log(1201, shortTrack.bytes()))));
    EXPECT_EQ(std::vector<std::string>{"#PPPTrackStat,2,1,G07,0.50,1.50,0.25000,3"}, SentReports());

    BodyWriter beam;
    beam.I32(1).Text("G05", 16).F32(1.25f).F32(2.5f).F32(3.75f);
    probe.procLogbMsg(AsLog(builder.Log(1718, beam.bytes())));
    EXPECT_EQ(std::vector<std::string>{"#PPPSatvis,1,1,G05,1.25,2.50,3.75"}, SentReports());
    BodyWriter shortBeam;
    // Entries of this log have 28 bytes. Three are announced and two are complete; the 27 bytes
    // after them are one short of a third, so two reports are expected.
    shortBeam.I32(3).Text("E11", 16).F32(4.5f).F32(5.5f).F32(6.5f).Text("C20", 16).F32(7.5f).F32(8.5f).F32(9.5f).Zeros(
        27);
    EXPECT_EQ(0, probe.procLogbMsg(AsLog(builder.Log(1718, shortBeam.bytes()))));
    EXPECT_EQ((std::vector<std::string>{"#PPPSatvis,3,1,E11,4.50,5.50,6.50", "#PPPSatvis,3,2,C20,7.50,8.50,9.50"}),
              SentReports());
}

TEST_F(BoardLogsTest, TheBaseAntennaReportOnARoverWhenTheAntennaChanges) {
    auto antenna = [&](int32_t type, float height) {
        return AsLog(builder.Log(1422, BodyWriter().I32(type).F32(height).F32(0.01f).F32(0.02f).F32(0.03f).bytes()));
    };
    probe.workMode() = WORK_MODE_ROVER;
    probe.procLogbMsg(antenna(3, 1.8f));
    EXPECT_EQ(std::vector<std::string>{"#BASEANTENNAA,3,1.8000,0.0100,0.0200,0.0300"}, SentReports());
    // Changes are measured on the height against the last accepted antenna. Type 4 at the same 1.8
    // m is ignored, and so is 1.800005, which is 0.000005 away; the stored type stays 3.
    probe.procLogbMsg(antenna(4, 1.8f));
    probe.procLogbMsg(antenna(4, 1.800005f));
    EXPECT_TRUE(SentReports().empty()) << "a new type alone and a change below 1e-5 are ignored";
    EXPECT_EQ(3, probe.receivedBase().antType);
    // 0.00002 m is above the limit of 0.00001, so the antenna is taken over together with its new
    // type. The report rounds to four decimals and still shows 1.8000.
    probe.procLogbMsg(antenna(4, 1.80002f));
    EXPECT_EQ(std::vector<std::string>{"#BASEANTENNAA,4,1.8000,0.0100,0.0200,0.0300"}, SentReports());

    probe.workMode() = WORK_MODE_BASE;
    // Called directly, since on a base the function itself has to refuse with -1 even though a
    // received antenna is stored.
    EXPECT_EQ(-1, probe.updateBaseAntenna(HB_CONNID_AUTHED));
    EXPECT_TRUE(SentReports().empty());
}

TEST_F(BoardLogsTest, PackedVisibilityOnlyForFormatTwoClients) {
    const std::string body = "visibility of all systems";
    const auto log = AsLog(builder.Log(1043, body));
    // The result is 0 although nothing is sent: a client without format two is no error.
    EXPECT_EQ(0, probe.procLogbSatvisAll(log));
    EXPECT_TRUE(Sent().empty());
    probe.hbProtocol2() = 1;
    EXPECT_EQ(0, probe.procLogbSatvisAll(log));
    std::string expected;
    // The frame is built around the body alone, without the log's header and checksum, so the
    // bytes sent are compared with a pack of the same text.
    CKorvanMsgHelper::Pack(body.data(), static_cast<unsigned>(body.size()), 1100, 20020, expected);
    const auto sent = Sent();
    ASSERT_EQ(1U, sent.size());
    EXPECT_EQ(expected, sent[0].bytes);
}

}  // namespace
