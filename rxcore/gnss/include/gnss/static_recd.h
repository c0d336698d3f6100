#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace recording {
class RecordFile;
class RinexConverter;
}  // namespace recording

// The static (raw-data) recorder. The controller starts it, hands it every
// binary log of the GNSS board while recording is on, and stops it. The
// log stream is cut into segments; each segment is written unchanged into
// one raw file (".KVN") and, on line, converted into RINEX observation and
// navigation files of one version. Stop-and-go marks go into both.
//
// Files of a segment live under a day directory (the static root
// "/oem/record/static" plus the UTC date at Start, or a directory given to
// Start): the raw file in "kvn", RINEX 2.11 in "rinex2", RINEX 3.02 and 3.04
// in "rinex3". A segment is named after its first epoch: the name prefix
// (or "KORVAN"), day of year, a letter per hour ('A' for 00 h) and the
// minute, e.g. "A1033F07"; RINEX files add "." with the year modulo 100
// ("22"; "5" for 2005) and a letter per file ("O" observations; "N" GPS, "G" GLONASS, "L" Galileo,
// "Q" QZSS, "C" BeiDou, "P" mixed navigation).
//
// A segment begins at the first range log (43 or 140) on a whole second
// that follows the log before it by at most twice the interval, and ends
// when its duration limit has passed on the monotonic clock (a step of the
// system clock neither cuts nor stretches it). Range logs older than the
// range log before them are dropped, unless they lie less than an hour into
// a new week; every other log of the segment is kept (boards stamp
// ephemerides with times that lag the range log before them).
//
// A file that cannot be created or written is logged once per segment and
// left out; the other files go on. GetLogSize counts the bytes the raw file
// took (without a raw file, the bytes of the logs accepted).
//
// Every operation takes the recorder's one mutex: Write runs on the GNSS
// data worker while the command thread starts and stops and the
// supervision step flushes and queries.
class CStaticRecd {
public:
    // Format bits of Start. One RINEX version is written: 2.11 before 3.02
    // before 3.04.
    static constexpr int kFormatRaw = 1;
    static constexpr int kFormatRinex211 = 2;
    static constexpr int kFormatRinex302 = 4;
    static constexpr int kFormatRinex304 = 8;
    // The longest segment, and the limit a duration outside 1..86400 gets.
    static constexpr long kMaxDurationSeconds = 86400;

    CStaticRecd();
    virtual ~CStaticRecd();
    CStaticRecd(const CStaticRecd&) = delete;
    CStaticRecd& operator=(const CStaticRecd&) = delete;

    // Prepares a segment that begins with the first qualifying log. antenna:
    // deltas H, E, N in metres (null: zero); interval in seconds; receiver
    // kind: 5 and 9 name the receiver in the RINEX files, 3 and 6 set the
    // decoder's board options; antenna references 0-2 name no antenna.
    // directory replaces the day directory and baseName is reported by
    // GetLogName until the segment begins, when not empty. Files left open
    // by an earlier Start are closed unfinished. 0, or -1 when a directory
    // the formats need cannot be made.
    int Start(int formats, long durationSeconds, const double* antenna, double interval, int receiverKind,
              const std::string& prefix, const std::string& marker, int antennaRef, const std::string& directory,
              const std::string& baseName);
    // One complete binary log. length when taken (also when not written:
    // before the segment, or out of order); 0 once the duration limit has
    // passed; -1 when not started or for a log shorter than its header.
    int Write(const char* log, int length);
    // Write for a replayed log stream: no duration limit, the segment begins
    // at the first log and is named "KORVAN" + the day-of-year code unless a
    // name was given; the smallest gap between range logs becomes the
    // interval of the observation file.
    int PostWrite(const char* log, int length);
    // A go (mode 0) or stop (mode 1) mark at the time of the last decoded
    // log, into the raw file and through the decoder into the observation
    // file, while started and once the segment has begun. A stop names the
    // site (null or empty: the marker) and the antenna deltas (null or all
    // zero: those of Start). 0.
    int StopGo(int mode, const char* site, const double* antenna);
    // Ends the segment at the time recorded so far: the next Write later
    // than that returns 0. 0.
    int StopPrepare();
    // Finishes the observation file's header, closes the raw file with the
    // antenna record, closes every file. Name and size stay until the next
    // Start. 0.
    int Stop();
    void Flush();

    bool IsOpen() const;
    bool IsStarted() const;
    // Whole seconds (rounded) since the segment began, 0 before.
    long GetLogTime() const;
    long GetLogSize() const;
    // The segment's base name; empty when there is none.
    std::string GetLogName() const;

private:
    using Clock = std::chrono::steady_clock;

    // The header fields the recorder reads.
    struct LogStamp {
        uint16_t id;
        uint16_t week;
        uint32_t milliseconds;
    };

    // Write (live) and PostWrite (replay).
    enum class Feed { kLive, kReplay };

    int Take(const char* log, int length, Feed feed);
    static LogStamp StampOf(const char* log);
    bool Begins(const LogStamp& stamp) const;
    bool InOrder(const LogStamp& stamp) const;
    void BeginSegment(const LogStamp& stamp, Feed feed);
    // Appends to the raw file and converts; the bytes count when taken.
    void Record(const char* log, int length);
    bool AppendRaw(const void* data, size_t size);
    // A range log recorded: it orders the next ones; on replay the gap to
    // the one before may become the interval.
    void TakeEpoch(const LogStamp& stamp, Feed feed);
    long SecondsSinceBegin() const;

    mutable std::mutex mutex_;
    int formats_ = 0;
    bool started_ = false;
    long durationLimit_ = kMaxDurationSeconds;
    long bytes_ = 0;
    uint32_t previousMilliseconds_ = 0;
    uint16_t previousWeek_ = 0;
    std::optional<uint32_t> epochMilliseconds_;  // the last range log recorded
    int64_t intervalMilliseconds_ = 0;
    std::array<double, 3> antenna_{};
    std::optional<Clock::time_point> segmentBegin_;
    std::time_t beganAt_ = 0;  // the system clock at the begin, for the log
    std::string prefix_;
    std::string rawDir_;
    std::string rinexDir_;
    std::string baseName_;
    std::string rawPath_;
    std::unique_ptr<recording::RecordFile> raw_;
    std::unique_ptr<recording::RinexConverter> rinex_;
};
