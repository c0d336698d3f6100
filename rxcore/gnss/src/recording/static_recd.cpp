/*
 * Records a session of receiver logs as a raw file, as RINEX files, or both. Start fixes the
 * options and directories; live and replayed logs then share one path, Take, which reads the time
 * stamp, begins the segment, drops range logs that go back in time and passes the rest to Record.
 * Files appear only with their first record, and Stop completes and closes them. The public calls
 * lock one mutex, and the private helpers run under that lock.
 */
#include "gnss/static_recd.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>

#include "config/disk_manager.h"
#include "devutil/gnss_time.h"
#include "devutil/raw_input.h"
#include "iobase/cutil.h"
#include "logging/logger_helper.h"
#include "record_file.h"
#include "rinex_converter.h"
#include "static_records.h"

namespace {

using recording::RecordFile;

constexpr uint16_t kRangeId = 43;
constexpr uint16_t kRangeCmpId = 140;
constexpr int64_t kWeekMilliseconds = 604800000;
// A log older than the one before it is still in order when it lies less
// than an hour into a new week.
constexpr int64_t kRolloverWindowMilliseconds = 3599999;
constexpr double kWeekSeconds = 604800.0;
constexpr int kDirMode = 0776;
constexpr char kDefaultPrefix[] = "KORVAN";
constexpr double kNoAntennaDelta = 0.0001;  // m

// (later - earlier) within the week, in [0, one week).
int64_t GapMilliseconds(uint32_t later, uint32_t earlier) {
    // The remainder keeps the sign of the difference, so a week is added and the remainder taken
    // again: 500 after 604799500 gives -604799000, then 1000.
    return ((int64_t{later} - int64_t{earlier}) % kWeekMilliseconds + kWeekMilliseconds) % kWeekMilliseconds;
}

bool IsRange(uint16_t id) { return id == kRangeId || id == kRangeCmpId; }

// One version: 2.11 before 3.02 before 3.04; 0 without a RINEX bit.
int RinexVersion(int formats) {
    if (formats & CStaticRecd::kFormatRinex211) {
        return 211;
    }
    if (formats & CStaticRecd::kFormatRinex302) {
        return 302;
    }
    return formats & CStaticRecd::kFormatRinex304 ? 304 : 0;
}

// An interval longer than a week lets every gap through, as a week does.
int64_t IntervalMilliseconds(double seconds) {
    // The clamp comes before the cast, because casting a double that does not fit the integer is
    // undefined.
    return std::isfinite(seconds) ? static_cast<int64_t>(std::clamp(seconds, -kWeekSeconds, kWeekSeconds) * 1000.0) : 0;
}

// Milliseconds into the GPS week; a time outside the week (a corrupt log)
// wraps into it, one that is not a number counts as the week's start.
uint32_t WeekMilliseconds(double seconds) {
    if (!std::isfinite(seconds)) {
        return 0;
    }
    // The inner fmod can be negative: -1.0 becomes 604799.0 and so 604799000 ms. The outer one
    // brings the sum back below a week.
    const double intoWeek = std::fmod(std::fmod(seconds, kWeekSeconds) + kWeekSeconds, kWeekSeconds);
    return static_cast<uint32_t>(intoWeek * 1000.0);
}

bool MakeDir(const std::string& dir) {
    if (CUtil::CreateDir(dir.c_str(), true, kDirMode) != 0) {
        RTK_LOGE("static record: cannot create directory %s", dir.c_str());
        return false;
    }
    return true;
}

// The calendar of a log's GPS time, to the minute.
struct SegmentTime {
    int year, month, day, hour, minute;
};

SegmentTime CalendarOf(uint16_t week, uint32_t milliseconds) {
    SegmentTime t{};
    double seconds = 0.0;
    gnss::GetCommonTime(week, milliseconds / 1000.0, 0.0, &t.year, &t.month, &t.day, &t.hour, &t.minute, &seconds);
    return t;
}

// Day of year, 'A' + hour, minute: "033F07".
std::string DayCode(const SegmentTime& t) {
    char code[32];
    std::snprintf(code, sizeof code, "%03d%c%02d", CUtil::GetDayofYear(t.year, t.month, t.day), 'A' + t.hour, t.minute);
    return code;
}

}  // namespace

CStaticRecd::CStaticRecd()
    : raw_(std::make_unique<RecordFile>("wb", RecordFile::Buffering::kNone)),
      rinex_(std::make_unique<recording::RinexConverter>()) {}

CStaticRecd::~CStaticRecd() = default;

int CStaticRecd::Start(int formats, long durationSeconds, const double* antenna, double interval, int receiverKind,
                       const std::string& prefix, const std::string& marker, int antennaRef,
                       const std::string& directory, const std::string& baseName) {
    std::lock_guard lock(mutex_);
    // Stays false until the end, so a Start that cannot make its directories leaves the recorder
    // stopped and Write returning -1.
    started_ = false;
    prefix_ = prefix;
    baseName_ = baseName;
    rawPath_.clear();
    antenna_ = antenna != nullptr ? std::array<double, 3>{antenna[0], antenna[1], antenna[2]} : std::array<double, 3>{};
    formats_ = formats;
    bytes_ = 0;
    // A duration of 0, a negative one and one above kMaxDurationSeconds all mean the maximum.
    durationLimit_ =
        durationSeconds >= 1 && durationSeconds <= kMaxDurationSeconds ? durationSeconds : kMaxDurationSeconds;
    intervalMilliseconds_ = IntervalMilliseconds(interval);
    segmentBegin_.reset();
    epochMilliseconds_.reset();
    raw_->Reset();
    const int version = RinexVersion(formats);
    rinex_->Setup({version, interval, antenna_, receiverKind, marker, antennaRef});

    const std::string day =
        directory.empty() ? CDiskManager::GetStaticPath() + "/" + CUtil::GetTimeTag(true, false, "") : directory;
    rawDir_ = day + "/kvn";
    rinexDir_ = day + (version < 300 ? "/rinex2" : "/rinex3");
    if (((formats & kFormatRaw) && !MakeDir(rawDir_)) || (version != 0 && !MakeDir(rinexDir_))) {
        return -1;
    }
    RTK_LOGI("static record start: formats %d, duration %ld s, interval %.3f s, in %s", formats, durationLimit_,
             interval, day.c_str());
    started_ = true;
    previousMilliseconds_ = 0;
    return 0;
}

int CStaticRecd::Write(const char* log, int length) { return Take(log, length, Feed::kLive); }

int CStaticRecd::PostWrite(const char* log, int length) { return Take(log, length, Feed::kReplay); }

// A live log begins a segment only if Begins agrees, and gets 0 once the duration limit has
// passed; a replayed log begins one at once and knows no limit. The result is length even when the
// log was dropped as out of order.
int CStaticRecd::Take(const char* log, int length, Feed feed) {
    if (log == nullptr || length < gnss::kLogHeaderLength) {
        return -1;
    }
    std::lock_guard lock(mutex_);
    if (!started_) {
        return -1;
    }
    const bool live = feed == Feed::kLive;
    if (live && segmentBegin_ && SecondsSinceBegin() > durationLimit_) {
        RTK_LOGI("stop prepare static record");
        return 0;
    }
    const LogStamp stamp = StampOf(log);
    if (!segmentBegin_ && (!live || Begins(stamp))) {
        BeginSegment(stamp, feed);
    }
    if (live) {
        RTK_LOGD("Static Record Tow: %d, Lasttow: %d, LogID: %d", static_cast<int>(stamp.milliseconds),
                 static_cast<int>(previousMilliseconds_), stamp.id);
    }
    if (segmentBegin_ && InOrder(stamp)) {
        Record(log, length);
        if (IsRange(stamp.id)) {
            TakeEpoch(stamp, feed);
        }
    }
    // Updated by recorded and dropped logs alike: Begins measures from it, and Stop stamps the
    // antenna record with it.
    previousMilliseconds_ = stamp.milliseconds;
    previousWeek_ = stamp.week;
    return length;
}

// Uses memcpy because the fields need not be aligned in the buffer; Take has already checked that
// a whole header is there.
CStaticRecd::LogStamp CStaticRecd::StampOf(const char* log) {
    LogStamp stamp{};
    std::memcpy(&stamp.id, log + gnss::kLogMsgIdOffset, sizeof stamp.id);
    std::memcpy(&stamp.week, log + gnss::kLogWeekOffset, sizeof stamp.week);
    std::memcpy(&stamp.milliseconds, log + gnss::kLogMillisecondsOffset, sizeof stamp.milliseconds);
    return stamp;
}

// A live segment starts on a whole second, close to the log before. With a 1 s interval and
// nothing received yet, a range log at 100000000 ms lies too far from 0, but the next at 100001000
// is 1000 ms on, within the 2000 allowed, and begins it.
bool CStaticRecd::Begins(const LogStamp& stamp) const {
    return IsRange(stamp.id) && stamp.milliseconds % 1000 == 0 &&
           GapMilliseconds(stamp.milliseconds, previousMilliseconds_) <= 2 * intervalMilliseconds_;
}

// Boards stamp ephemerides and other logs with times that lag the range log
// before them; only range logs order the epochs, so every other log is kept.
bool CStaticRecd::InOrder(const LogStamp& stamp) const {
    if (!IsRange(stamp.id) || !epochMilliseconds_) {
        return true;
    }
    // An equal time passes. After 604799000 a log at 0 gives a gap of 1000 and is kept as a new
    // week, while one at 604790000 gives 604791000 and is dropped.
    return stamp.milliseconds >= *epochMilliseconds_ ||
           GapMilliseconds(stamp.milliseconds, *epochMilliseconds_) <= kRolloverWindowMilliseconds;
}

// Fixes the paths for the whole segment. A live start builds the name from prefix and log time,
// such as KORVAN033F07.KVN and, in 2024, KORVAN033F07.24O; a replay keeps a name given to Start.
void CStaticRecd::BeginSegment(const LogStamp& stamp, Feed feed) {
    segmentBegin_ = Clock::now();
    beganAt_ = std::time(nullptr);
    RTK_LOGI("static record started at tow: %lu, time: %lu", static_cast<unsigned long>(stamp.milliseconds),
             static_cast<unsigned long>(beganAt_));
    const SegmentTime t = CalendarOf(stamp.week, stamp.milliseconds);
    if (feed == Feed::kLive) {
        baseName_ = (prefix_.empty() ? kDefaultPrefix : prefix_) + DayCode(t);
    } else if (baseName_.empty()) {
        baseName_ = kDefaultPrefix + DayCode(t);
    }
    rawPath_ = rawDir_ + "/" + baseName_ + ".KVN";
    rinex_->SetPathPrefix(rinexDir_ + "/" + baseName_ + "." + std::to_string(t.year % 100));
}

void CStaticRecd::Record(const char* log, int length) {
    // Without the raw format every log counts as taken; with it, bytes_ grows only when the raw
    // file took the log. A raw failure does not stop the conversion.
    const bool taken = (formats_ & kFormatRaw) == 0 || AppendRaw(log, static_cast<size_t>(length));
    if (rinex_->Converts()) {
        rinex_->Convert(log, length);
    }
    if (taken) {
        bytes_ += length;
    }
}

bool CStaticRecd::AppendRaw(const void* data, size_t size) {
    // rawPath_ is empty until a segment begins, so a StopGo before that writes no raw record.
    return !rawPath_.empty() && raw_->Open(rawPath_) != nullptr && raw_->Write(data, size);
}

void CStaticRecd::TakeEpoch(const LogStamp& stamp, Feed feed) {
    if (feed == Feed::kReplay && epochMilliseconds_) {
        const double gap = GapMilliseconds(stamp.milliseconds, *epochMilliseconds_) / 1000.0;
        // A replay narrows the interval to the gaps it meets: with 30 s set, logs 1 s apart give
        // 1.0, and a later gap of 5 s changes nothing. Below 0.001 s the interval counts as unset,
        // so the next gap replaces it.
        if (gap < rinex_->Interval() || rinex_->Interval() < 0.001) {
            rinex_->SetInterval(gap);
        }
    }
    epochMilliseconds_ = stamp.milliseconds;
}

int CStaticRecd::StopGo(int mode, const char* site, const double* antenna) {
    std::lock_guard lock(mutex_);
    if (!started_) {
        return 0;
    }
    const auto stopGo = mode != 0 ? recording::StopGoMode::kStop : recording::StopGoMode::kGo;
    std::array<double, 3> deltas = antenna_;
    // Deltas that are all under 0.1 mm count as not given, and the ones from Start are used.
    if (antenna != nullptr &&
        std::any_of(antenna, antenna + 3, [](double v) { return std::fabs(v) >= kNoAntennaDelta; })) {
        deltas = {antenna[0], antenna[1], antenna[2]};
    }
    const char* name = site != nullptr && site[0] != '\0' ? site : rinex_->Marker();
    const uint32_t milliseconds = WeekMilliseconds(rinex_->Seconds());
    const recording::StopGoRecord record =
        recording::MakeStopGoRecord(stopGo, rinex_->Week(), milliseconds, name, deltas);
    if (stopGo == recording::StopGoMode::kStop) {
        RTK_LOGD("Stop&Go---stop--->ant %.4f, %.4f, %.4f.", deltas[0], deltas[1], deltas[2]);
    } else {
        RTK_LOGD("Stop&Go--->go.");
    }
    if (formats_ & kFormatRaw) {
        // Written directly and not through Record, so bytes_ does not include it.
        AppendRaw(&record, sizeof record);
    }
    if (rinex_->Converts()) {
        rinex_->Convert(reinterpret_cast<const char*>(&record), sizeof record);
    }
    return 0;
}

int CStaticRecd::StopPrepare() {
    std::lock_guard lock(mutex_);
    // The time elapsed so far becomes the limit, so live logs are refused from the next rounded
    // second on, while the files stay open for Stop.
    durationLimit_ = segmentBegin_ ? SecondsSinceBegin() : 0;
    RTK_LOGI("static record StopPrepare at tow: %lu, start time: %lu", static_cast<unsigned long>(durationLimit_),
             static_cast<unsigned long>(segmentBegin_ ? beganAt_ : 0));
    return 0;
}

int CStaticRecd::Stop() {
    std::lock_guard lock(mutex_);
    rinex_->Finish();
    // The antenna record ends the raw file with the time of the last log; a raw file that was
    // never created gets none.
    if (raw_->IsOpen()) {
        const recording::AntennaRecord record =
            recording::MakeAntennaRecord(previousWeek_, previousMilliseconds_, static_cast<float>(antenna_[0]));
        raw_->Write(&record, sizeof record);
    }
    raw_->Close();
    started_ = false;
    previousMilliseconds_ = 0;
    return 0;
}

void CStaticRecd::Flush() {
    std::lock_guard lock(mutex_);
    raw_->Flush();
    rinex_->Flush();
}

bool CStaticRecd::IsOpen() const {
    std::lock_guard lock(mutex_);
    return raw_->IsOpen() || rinex_->IsOpen();
}

bool CStaticRecd::IsStarted() const {
    std::lock_guard lock(mutex_);
    return started_;
}

long CStaticRecd::GetLogTime() const {
    std::lock_guard lock(mutex_);
    return segmentBegin_ ? SecondsSinceBegin() : 0;
}

long CStaticRecd::GetLogSize() const {
    std::lock_guard lock(mutex_);
    return bytes_;
}

std::string CStaticRecd::GetLogName() const {
    std::lock_guard lock(mutex_);
    return baseName_;
}

// Rounds to the nearest second: 1499 ms gives 1 and 1500 ms gives 2, so a limit of 10 s is passed
// at 10500 ms. The caller holds the mutex and has checked segmentBegin_, which is dereferenced
// here.
long CStaticRecd::SecondsSinceBegin() const {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - *segmentBegin_);
    return static_cast<long>((elapsed.count() + 500) / 1000);
}
