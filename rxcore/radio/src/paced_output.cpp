/*
 * Paces correction messages out over a slow link: Queue takes them in, and a timer step takes out
 * as many bytes as the link can carry per tick and hands them to the caller's writer. On the way
 * in, Queue measures how full each epoch is and turns that into a level, _left_in_pkg: 1 or 2
 * constellations to leave out of the next epoch, or -1 (overband) to refuse newer epochs until the
 * queue has drained. Start must come first, since Queue refuses messages while _txcount is 0.
 * _qlock guards the queue and the pacing state, while _steplock keeps two steps from overlapping
 * and is held across the write.
 */
#include "radio/paced_output.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "iobase/cutil.h"
#include "iobase/rtk_types.h"
#include "logging/logger_helper.h"

namespace {

constexpr std::chrono::milliseconds kTickPeriod{500};
// Must stay equal to kTickPeriod: the byte budget and the epoch length in ticks are worked out
// from this value, but the timer runs on the other.
constexpr double kTickSeconds = 0.5;
constexpr size_t kQueueLimit = 99;  // more queued messages than this empty the queue
constexpr int kMaxCarry = 50;
constexpr int kGatherBeforeLimit = 100;  // the earlier step: bytes taken regardless of the limit
constexpr double kHalfWeek = 302400.0;   // a larger jump back is a week roll-over
constexpr int kOverband = -1;

// Constellations by RTCM 3 message number / 10.
constexpr int kGps = 107;
constexpr int kGlonass = 108;
constexpr int kGalileo = 109;
// QZSS has no drop mark of its own; DropByMarks counts it against the GPS mark.
constexpr int kQzss = 111;
constexpr int kBeidou = 112;
// Indices of the drop marks.
constexpr int kMarkGps = 0;
constexpr int kMarkGlonass = 1;
constexpr int kMarkGalileo = 2;
constexpr int kMarkBeidou = 3;
constexpr int kMarks = 4;

bool IsMsm(int sys) { return sys == kGps || sys == kGlonass || sys == kGalileo || sys == kQzss || sys == kBeidou; }

// Steady clock, so setting the wall clock does not age messages. The result is subtracted from
// BirthTime(), so both must count on the same clock.
uint64_t NowMs() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// The constellation-drop level for the next epoch, from how full the last
// epoch was (le), how full the current one is so far (cur), the bandwidth of
// an epoch (bw) and the level at the last epoch's end (lp). The first row
// that matches applies.
enum class Load { kAny, kFullButFits, kIdle, kOverButFits, kLight, kSaturated };
enum class Level { kUnchanged, kBacklogPlusOne, kBacklog, kTwo, kOverband };
struct LevelRow {
    int lpMin;
    int lpMax;
    Load load;
    Level level;
};
// Order matters. With bw 1000, le 1200, cur 300 and lp 0 the first row applies; once cur passes
// 1100 it no longer does and the level becomes 2. Overband therefore needs cur at 1990 or more as
// well as le above 1990, because the earlier rows catch smaller values. The last row matches
// everything, so a search cannot come back without a row.
constexpr LevelRow kLevelRows[] = {
    {INT_MIN, 1, Load::kFullButFits, Level::kBacklogPlusOne},
    {1, 1, Load::kIdle, Level::kBacklog},
    {1, 1, Load::kOverButFits, Level::kTwo},
    {INT_MIN, 0, Load::kOverButFits, Level::kTwo},
    {kOverband, kOverband, Load::kAny, Level::kUnchanged},
    {2, 2, Load::kOverButFits, Level::kTwo},
    {2, 2, Load::kLight, Level::kBacklogPlusOne},
    {INT_MIN, INT_MAX, Load::kSaturated, Level::kOverband},
    {INT_MIN, INT_MAX, Load::kAny, Level::kUnchanged},
};

bool LoadHolds(Load load, double le, double cur, double bw) {
    switch (load) {
        case Load::kFullButFits:
            return le > 0.95 * bw && cur <= 1.1 * bw;
        case Load::kIdle:
            return le < 0.2 * bw;
        case Load::kOverButFits:
            return le > 1.1 * bw && cur < 1.99 * bw;
        case Load::kLight:
            return le < 0.8 * bw;
        case Load::kSaturated:
            return le > 1.99 * bw;
        case Load::kAny:
            return true;
    }
    return false;
}

}  // namespace

CPacedOutput::CPacedOutput(const PacingProfile& profile, MsmDropRecords& records, std::function<void()> onExpiry,
                           void (*notify)(sigval))
    : _profile(profile), _records(records), _timer(std::move(onExpiry), notify) {}

// Timer and queue are set up under one lock, so a step that fires early waits and then sees the
// emptied queue. A _txcount of 1 opens Queue and marks the first step for EarlierStep.
int CPacedOutput::Start() {
    const std::lock_guard lock(_qlock);
    TimerStartLocked();
    ClearQueueLocked();
    _txcount = 1;
    return 0;
}

int CPacedOutput::Stop() {
    const std::lock_guard lock(_qlock);
    TimerStopLocked();
    ClearQueueLocked();
    _txcount = 0;
    return 0;
}

int CPacedOutput::TimerStart() {
    const std::lock_guard lock(_qlock);
    TimerStartLocked();
    return 0;
}

// Unlike Stop, this keeps the queued messages and _txcount, so Queue goes on accepting.
int CPacedOutput::TimerStop() {
    const std::lock_guard lock(_qlock);
    TimerStopLocked();
    return 0;
}

bool CPacedOutput::TimerArmed() { return _timer.Armed(); }

void CPacedOutput::TimerStartLocked() {
    _waittowrite = 0;
    _tick = kTickSeconds;
    _timer.Arm(_profile.firstTick, kTickPeriod);
    _left_in_pkg = 0;
    _left_in_band = 0;
    RTK_LOGD("Start %s data timer.", _profile.timerName);
}

void CPacedOutput::TimerStopLocked() {
    _timer.Disarm();
    _left_in_pkg = 0;
    _left_in_band = 0;
    RTK_LOGD("Stop %s data timer.", _profile.timerName);
}

// _waittowrite is the byte total of the queue, so both are reset together.
void CPacedOutput::ClearQueueLocked() {
    _txq.clear();
    _waittowrite = 0;
}

void CPacedOutput::Clear() {
    const std::lock_guard lock(_qlock);
    ClearQueueLocked();
    // Only overband is lifted; a level of 1 or 2 stays in force.
    if (_left_in_pkg == kOverband) {
        _left_in_pkg = 0;
    }
}

void CPacedOutput::SetFormat(int datafmt) {
    const std::lock_guard lock(_qlock);
    _datafmt = datafmt;
}

void CPacedOutput::SetEpochLevel(int level) {
    const std::lock_guard lock(_qlock);
    // Epoch length in seconds: level 0 gives 1 s, which CloseEpochIfDue counts as 1 / 0.5 = 2
    // ticks.
    _interval = level + 1;
}

void CPacedOutput::SetBandwidth(int bytesPerEpoch) {
    const std::lock_guard lock(_qlock);
    _bandwidth = bytesPerEpoch;
}

void CPacedOutput::SetMaxAge(std::chrono::milliseconds age) {
    const std::lock_guard lock(_qlock);
    _maxAge = age;
}

PacingState CPacedOutput::State() const {
    const std::lock_guard lock(_qlock);
    return PacingState{_txcount, _left_in_pkg, _left_in_band, _epochsize, _bandwidth, _datafmt,    _interval,
                       _sysring, _tickcnt,     _waittowrite,  _lastepoch, _tick,      _txq.size(), _records};
}

// ---- Queueing and the MSM bandwidth control ----

CPacedOutput::MsmId CPacedOutput::Identify(const CDataMsg& msg) const {
    MsmId id;
    const auto* frame = reinterpret_cast<const unsigned char*>(msg.GetBuff());
    // The payload length is the low two bits of byte 1 followed by byte 2: 0x01 and 0x2C give 300,
    // so at least 303 bytes must be present. Anything shorter, or another format, gets the default
    // id.
    const int size = msg.Size();
    // Only whole frames are read: the time lies behind the header.
    if (_datafmt != kRtcm32 || size < 3 || size < 3 + ((frame[1] & 0x03) << 8 | frame[2])) {
        return id;
    }
    id.msgNo = CUtil::GetMsmTime(frame, &id.tow);
    // Integer division groups the message types of one constellation: 1074 and 1077 both give 107.
    id.sys = id.msgNo / 10;
    return id;
}

// The half-week test catches the roll-over: from 604799 to 0 the time falls, yet the epoch is
// newer.
bool CPacedOutput::IsNewerEpoch(double t) const { return t > _lastepoch || std::fabs(_lastepoch - t) > kHalfWeek; }

void CPacedOutput::MarkConstellations() {
    // The ring moves on one place per marked epoch so that the loss is shared. From k = 0 at level
    // 2, GLONASS and Galileo are marked; the next epoch starts from 1 and marks Galileo and
    // BeiDou.
    const int k = _sysring;
    _sysring = k + 1 > kMarks - 1 ? k - (kMarks - 1) : k + 1;
    for (int i = 1; i <= _left_in_pkg; ++i) {
        _records.deletesys[(k + i) % kMarks] = 1;
    }
    const auto& marks = _records.deletesys;
    RTK_LOGI("delete sys GPS:%d, GLO:%d, GAL:%d, BDS:%d", marks[kMarkGps], marks[kMarkGlonass], marks[kMarkGalileo],
             marks[kMarkBeidou]);
}

void CPacedOutput::CloseEpochIfDue(double t) {
    // Epochs end by ticks counted in Step, not by message time. The closing size and level are
    // saved because NewLeftInPkg judges the next epoch by them.
    if (_tickcnt >= _interval / _tick) {
        RTK_LOGI("last epoch size=%d", _epochsize);
        _records.last_epochsize = _epochsize;
        _records.last_left_in_pkg = _left_in_pkg;
        _epochsize = 0;
        _tickcnt = 0;
    }
    // Holds only until the next tick raises _tickcnt. The current message is not yet in
    // _waittowrite, so 1 means earlier data is still unsent.
    if (_tickcnt == 0 && t > _lastepoch) {
        _records.need_delete = _waittowrite > 0 ? 1 : 0;
    }
}

// Runs again for each MSM message of an epoch: le and lp stay fixed while cur grows, so the level
// can rise midway. With le just above bw, a small cur and lp 0, the result is 1 without a backlog
// and 2 with one.
int CPacedOutput::NewLeftInPkg() const {
    const double bw = _bandwidth;
    const double le = _records.last_epochsize;
    const double cur = _epochsize;
    const int lp = _records.last_left_in_pkg;
    const int backlog = _records.need_delete;
    const LevelRow* row = std::find_if(std::begin(kLevelRows), std::end(kLevelRows), [&](const LevelRow& r) {
        return lp >= r.lpMin && lp <= r.lpMax && LoadHolds(r.load, le, cur, bw);
    });
    switch (row->level) {
        case Level::kBacklogPlusOne:
            return std::min(backlog + 1, 2);
        case Level::kBacklog:
            return backlog;
        case Level::kTwo:
            return 2;
        case Level::kOverband:
            return kOverband;
        case Level::kUnchanged:
            break;
    }
    return _left_in_pkg;
}

bool CPacedOutput::DropByMarks(int sys) {
    auto& marks = _records.deletesys;
    if (marks[kMarkGps] == 1 && (sys == kGps || sys == kQzss)) {
        // One mark drops two GPS or QZSS messages in any mix.
        if (_records.bothdelete != 0) {
            // The first drop leaves the mark at 1 and sets bothdelete to 1; the second finds it
            // set, clears the mark and so returns bothdelete to 0.
            marks[kMarkGps] = 0;
        }
        _records.bothdelete = marks[kMarkGps];
        RTK_LOGI("%s:BAND OVERFLOW, REMOVE %s", _profile.tag, sys == kGps ? "GPS" : "QZSS");
        return true;
    }
    if (sys == kGlonass && marks[kMarkGlonass] == 1) {
        marks[kMarkGlonass] = 0;
        RTK_LOGI("%s:BAND OVERFLOW, REMOVE GLO", _profile.tag);
        return true;
    }
    if (sys == kGalileo && marks[kMarkGalileo] == 1) {
        marks[kMarkGalileo] = 0;
        RTK_LOGI("%s:BAND OVERFLOW, REMOVE GAL", _profile.tag);
        return true;
    }
    if (marks[kMarkBeidou] > 0 && sys == kBeidou) {
        // One mark drops two BeiDou messages in a row.
        marks[kMarkBeidou] = marks[kMarkBeidou] == 1 ? 2 : 0;
        RTK_LOGI("%s:BAND OVERFLOW, REMOVE BDS", _profile.tag);
        return true;
    }
    // A message that gets through ends a half-used BeiDou pair, so a later BeiDou message is kept.
    // Messages dropped above return earlier and leave the 2 in place.
    if (marks[kMarkBeidou] == 2) {
        marks[kMarkBeidou] = 0;
    }
    return false;
}

// Returns -1 only before Start or for a null message; one dropped to save bandwidth still returns
// 0. The congested flag reports an emptied queue or the change into overband, not its
// continuation.
CPacedOutput::QueueResult CPacedOutput::Queue(std::shared_ptr<CDataMsg>& msg) {
    if (_txcount == 0 || !msg) {
        return {-1, false};
    }
    const std::lock_guard lock(_qlock);
    const MsmId id = Identify(*msg);
    const int size = msg->Size();
    const bool msm = IsMsm(id.sys);
    QueueResult result{0, false};
    if (_txq.size() > kQueueLimit) {
        ClearQueueLocked();
        result.congested = true;
    }
    if (_left_in_pkg == kOverband) {
        // Messages no newer than the last epoch still pass, so an epoch already begun can be
        // completed.
        if (id.tow > _lastepoch) {
            RTK_LOGI("%s:_left_in_pkg overband", _profile.tag);
            return result;
        }
    } else if (_left_in_pkg >= 1 && msm && IsNewerEpoch(id.tow)) {
        // Recording the time first means later messages of the same epoch do not mark again.
        _lastepoch = id.tow;
        MarkConstellations();
    }
    // Closing comes before the size is added, so this message counts towards the new epoch.
    CloseEpochIfDue(id.tow);
    _epochsize += size;
    if (msm && (id.tow >= _lastepoch || std::fabs(_lastepoch - id.tow) > kHalfWeek)) {
        _lastepoch = id.tow;
        const int before = _left_in_pkg;
        _left_in_pkg = NewLeftInPkg();
        result.congested = result.congested || (_left_in_pkg == kOverband && before != kOverband);
    }
    RTK_LOGI("%s:_left_in_pkg overflow, msgid:%d", _profile.tag, id.msgNo);
    if (DropByMarks(id.sys)) {
        // A dropped message never reaches the link, so its bytes are taken back out of the epoch
        // size.
        _epochsize -= size;
        return result;
    }
    _waittowrite += size;
    _txq.push_back(msg);
    return result;
}

// ---- The timer steps ----

void CPacedOutput::LogSent(const CDataMsg& msg, const char* format) const {
    if (_datafmt == kRtcm32 && msg.LinePasses()) {
        const MsmId id = Identify(msg);
        RTK_LOGD(format, _profile.tag, msg.Size(), id.msgNo, id.tow);
    }
}

// Needs _qlock for the queue and _steplock for _buff. The budget must not exceed the buffer; Step
// caps it.
int CPacedOutput::FillTick(double budget) {
    const uint64_t now = NowMs();
    const auto maxAge = static_cast<uint64_t>(_maxAge.count());
    int len = 0;
    while (!_txq.empty()) {
        // A copy of the pointer, because the queue entry is popped or replaced while the message
        // is still in use.
        const std::shared_ptr<CDataMsg> msg = _txq.front();
        const int size = msg->Size();
        if (now - msg->BirthTime() > maxAge) {
            _waittowrite -= size;
            _txq.pop_front();
        } else if (len + size <= budget) {
            if (size > 0) {
                std::memcpy(_buff.data() + len, msg->GetBuff(), static_cast<size_t>(size));
            }
            len += size;
            _waittowrite -= size;
            _txq.pop_front();
            LogSent(*msg, "%s LENGTH:%d, TYPE:%d  tow :%f");
        } else {
            RTK_LOGD("Radio band warning dataq:%d", static_cast<int>(_txq.size()));
            LogSent(*msg, "%s LENGTH:%d, TYPE:%d   tow :%f");
            // With a budget of 600 and messages of 400 and 300 bytes, 200 bytes of the second go
            // now. The other 100 replace it at the front, so the byte stream stays in order. A
            // fraction below one byte ends the tick.
            const int part = static_cast<int>(budget - len);
            if (part < 1) {
                break;
            }
            std::memcpy(_buff.data() + len, msg->GetBuff(), static_cast<size_t>(part));
            auto rest = std::make_shared<CDataMsg>(msg->GetBuff() + part, size - part, DATA_TYPE_RTCM3, 0, 0);
            rest->TakeLinesOf(*msg);
            _txq.front() = std::move(rest);
            RTK_LOGD("%s PART MSG Send:%d Left:%d", _profile.tag, part, size - part);
            _waittowrite -= part;
            len += part;
            break;
        }
    }
    return len;
}

int CPacedOutput::Step(int speed, const Writer& write) {
    // An expiry that comes while the previous step is still writing is skipped, not queued up
    // behind it.
    const std::unique_lock step(_steplock, std::try_to_lock);
    if (!step.owns_lock()) {
        return 0;
    }
    int len = 0;
    {
        const std::lock_guard lock(_qlock);
        RTK_LOGD("%sbefore write _left_in_band size:%d  _left_in_pkg:%d", _profile.tag, _waittowrite, _left_in_pkg);
        ++_tickcnt;
        if (_left_in_pkg == kOverband && _txq.empty()) {
            // The link has caught up: later epochs may come again.
            _left_in_pkg = 0;
            RTK_LOGI("%s:_left_in_pkg overband end", _profile.tag);
        }
        // At 400 bytes/s a tick earns 200 bytes. A speed of 0 with no carry gives no budget, and
        // then even outdated messages stay queued.
        const double perTick = _tick * std::clamp(speed, 0, kMaxSpeed);
        const double budget = std::min<double>(kSendBufferBytes, _left_in_band + perTick);
        if (budget > 0) {
            len = FillTick(budget);
            // Up to 50 unused bytes pass to the next tick: of 230 allowed, sending 200 carries 30,
            // but sending 100 would leave 130 and carries 0. An idle link thus cannot save up a
            // burst.
            const int carry = static_cast<int>(_left_in_band + (perTick - len));
            _left_in_band = carry <= kMaxCarry ? carry : 0;
        }
    }
    // Written without _qlock, so Queue need not wait for the port. The bytes have already left the
    // queue, so a failed write is not repeated.
    if (len > 0 && write(_buff.data(), len)) {
        ++_txcount;
    }
    const std::lock_guard lock(_qlock);
    RTK_LOGD("%safter write waittowrite size:%d  _left_in_pkg:%d%s_left_in_band%d", _profile.tag, _waittowrite,
             _left_in_pkg, _profile.bandSep, _left_in_band);
    return 0;
}

// Sends whole messages, never parts. Returns whether the queue was empty before any were taken,
// and false when another step is running.
bool CPacedOutput::EarlierStep(int limit, bool withCarry, const Writer& write) {
    const std::unique_lock step(_steplock, std::try_to_lock);
    if (!step.owns_lock()) {
        return false;
    }
    int len = 0;
    int discarded = 0;
    bool empty = false;
    size_t left = 0;
    {
        const std::lock_guard lock(_qlock);
        // The first step after Start discards what was queued until then; setting 2 makes this
        // happen once.
        if (_txcount == 1) {
            ClearQueueLocked();
            _txcount = 2;
        }
        empty = _txq.empty();
        const int cap = limit + (withCarry ? _left_in_band : 0);
        const uint64_t now = NowMs();
        // The limit counts only once more than 100 bytes are gathered: with a limit of 300,
        // messages of 90 and 250 bytes both go, 340 in all, and the next one waits. The send
        // buffer size is a hard bound.
        while (!_txq.empty()) {
            const std::shared_ptr<CDataMsg>& msg = _txq.front();
            const int size = msg->Size();
            if (now - msg->BirthTime() > static_cast<uint64_t>(_maxAge.count())) {
                discarded += size;
            } else if ((len > kGatherBeforeLimit && len + size > cap) || len + size > kSendBufferBytes) {
                break;
            } else if (size > 0) {
                std::memcpy(_earlierBuff.data() + len, msg->GetBuff(), static_cast<size_t>(size));
                len += size;
            }
            // Reached for outdated, empty and copied messages alike. The size was read beforehand,
            // since the pop ends the reference to the front entry.
            _waittowrite -= size;
            _txq.pop_front();
        }
        left = _txq.size();
    }
    if (len > 0 && write(_earlierBuff.data(), len)) {
        ++_txcount;
    }
    if (discarded > 0) {
        RTK_LOGD("Write %d bytes to %s, discard %d bytes, %d packs left.", len, _profile.device, discarded,
                 static_cast<int>(left));
    } else {
        RTK_LOGD("Write %d bytes to %s, %d packs left", len, _profile.device, static_cast<int>(left));
    }
    return empty;
}
