/*
 * Plays a GNSS board on pseudo-terminals. One background thread polls the data line, the optional
 * command line and a wake-up pipe, splits what arrives into frames and other bytes, journals it
 * and looks up a script for each command it answers. Answers are queued by due time and written by
 * the same thread, which also sends epochs while ticking is on. Test threads change and read the
 * shared state under one mutex and wait on `changed` for news. The last part turns journal entries
 * into lines of text and back.
 */
#include "testkit/gnss_board_sim.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "devutil/korvan_msg_helper.h"
#include "gnss_sim_epoch.h"
#include "sim_line_reader.h"
#include "taskkit/unique_fd.h"

namespace testkit {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr uint16_t kCommandMsgId = 998;
constexpr uint16_t kAnswerMsgId = 999;
constexpr std::string_view kVersionRequest = "LOG VERSIONA";
constexpr std::string_view kDatumRequest = "USERDATUM";
constexpr std::string_view kDatumAnswer =
    "USERDATUM 6378137.0000 298.257223563 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000\r\n";
// How long a write waits for a line nobody reads before dropping the rest.
constexpr auto kWriteWait = 200ms;
constexpr size_t kReadChunk = 4096;

// Cuts blanks and line ends from both sides, so " LOG VERSIONA\r\n" becomes "LOG VERSIONA"; the
// exact comparisons with the request constants rely on this. Text made of nothing else gives an
// empty string.
std::string Trimmed(std::string_view text) {
    const size_t first = text.find_first_not_of(" \r\n");
    if (first == std::string_view::npos) {
        return {};
    }
    return std::string(text.substr(first, text.find_last_not_of(" \r\n") - first + 1));
}

// Writes what the line takes within kWriteWait; the rest is lost. The
// count written.
size_t WriteLine(int fd, std::string_view bytes) {
    // One deadline covers the whole call, so a reader that takes a few bytes at a time does not
    // stretch the wait with each write.
    const auto deadline = Clock::now() + kWriteWait;
    size_t count = 0;
    while (count < bytes.size()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd writable{fd, POLLOUT, 0};
        // The time left is cut to whole milliseconds, so less than one counts as none and ends the
        // loop.
        if (left.count() <= 0 || poll(&writable, 1, static_cast<int>(left.count())) < 1) {
            break;
        }
        const ssize_t n = write(fd, bytes.data() + count, bytes.size() - count);
        if (n <= 0) {
            break;
        }
        // A write may take part of the bytes; the next turn goes on after them.
        count += static_cast<size_t>(n);
    }
    return count;
}

std::string Frame999(std::string_view text) {
    std::string frame;
    CKorvanMsgHelper::Pack(text.data(), static_cast<unsigned>(text.size()), kAnswerMsgId, frame);
    return frame;
}

}  // namespace

// Everything of one simulator; `mutex` guards the members below it.
struct GnssBoardSim::State {
    // A write due at a time, on a line.
    struct Pending {
        Line line;
        std::string bytes;
    };

    explicit State(Options o) : options(std::move(o)) {}

    void Start();
    void Stop();
    void Run();
    void ServeLine(Line which, int fd);
    Clock::time_point NextDeadline();
    void RunDue(Clock::time_point now);
    // The result is ignored on purpose: the pipe does not block, and if it is full there are bytes
    // waiting in it that wake the thread anyway.
    void Wake() const { [[maybe_unused]] const ssize_t n = write(wakeWrite.get(), "w", 1); }

    void OnFrame(Line which, uint16_t msgId, std::string_view payload);
    void OnText(Line which, std::string_view text);
    void OnPacket(Line which, std::string_view packet);
    void OnCorrections(std::string_view bytes);
    void Journal(Line which, Entry::Kind kind, uint16_t msgId, std::string_view bytes);
    void Answer(Line which, const std::string& command);
    Script ScriptFor(const std::string& command);
    void Schedule(Line which, const std::string& text, const Script& script, bool framed);
    void Write(Line which, std::string_view bytes);
    void Epoch();

    // Has to stay above `outputs`, `week` and `secondsOfWeek`, which take their first values from
    // it: members are initialised in the order they are declared.
    const Options options;
    // Zero point of the times in the journal.
    const Clock::time_point started = Clock::now();
    std::unique_ptr<PtyPair> commandLine;
    PtyPair dataLine;
    aht::UniqueFd wakeRead, wakeWrite;
    // Held for a whole write, so that bytes of the thread and of a caller in Step or SendAnswer do
    // not mix on a line. It is taken before `mutex`, so Write must not be called with `mutex`
    // held.
    std::array<std::mutex, 2> writeMutex;  // per line
    std::thread thread;
    std::atomic<bool> running{true};
    // Atomic because the thread looks at these flags without holding `mutex`.
    std::array<std::atomic<bool>, 2> reading{true, true};  // per line
    // Used by the thread only.
    std::array<std::unique_ptr<sim::FrameSplitter>, 2> splitters;
    std::array<std::unique_ptr<sim::PlainScanner>, 2> scanners;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<Entry> journal;
    std::string corrections;
    // What the line took, without the bytes dropped after kWriteWait.
    std::array<std::string, 2> written;  // per line
    std::map<std::string, Script> scripts;
    Script defaultScript;
    // Sorted by due time; entries with equal times keep the order they were added in, so pieces
    // sent without a gap stay in sequence.
    std::multimap<Clock::time_point, Pending> pending;
    // Empty while ticking is off; `nextTick` has a meaning only when this is set.
    std::optional<std::chrono::milliseconds> tickPeriod;
    Clock::time_point nextTick;
    unsigned outputs = options.outputs;
    uint16_t week = options.week;
    double secondsOfWeek = options.secondsOfWeek;
    int epochs = 0;
    uint64_t passes = 0;  // rounds of the thread's loop begun
};

void GnssBoardSim::State::Start() {
    int ends[2];
    // Non-blocking, so that the loop in Run that drains the pipe ends when it is empty and Wake
    // never waits on a full one. O_CLOEXEC keeps the ends out of programs started by the test.
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        throw std::system_error(errno, std::generic_category(), "pipe2");
    }
    wakeRead = aht::UniqueFd(ends[0]);
    wakeWrite = aht::UniqueFd(ends[1]);
    if (options.commandLine) {
        commandLine = std::make_unique<PtyPair>();
    }
    // Both lines get a splitter and a scanner even without a command line, since NextDeadline and
    // RunDue go through both splitters unchecked.
    for (const Line which : {Line::kCommand, Line::kData}) {
        const auto index = static_cast<size_t>(which);
        // Frames go to OnFrame. The other bytes go to the scanner, which sorts out texts and
        // packets, and on the data line they are also kept whole as corrections. A text command
        // sent there therefore shows up in both places.
        splitters[index] = std::make_unique<sim::FrameSplitter>(
            [this, which](uint16_t id, std::string_view payload) { OnFrame(which, id, payload); },
            [this, which](std::string_view bytes) {
                scanners[static_cast<size_t>(which)]->Feed(bytes);
                if (which == Line::kData) {
                    OnCorrections(bytes);
                }
            });
        scanners[index] =
            std::make_unique<sim::PlainScanner>([this, which](std::string_view text) { OnText(which, text); },
                                                [this, which](std::string_view packet) { OnPacket(which, packet); });
    }
    // Comes last, because the thread uses the lines, splitters and scanners without a lock.
    thread = std::thread([this] { Run(); });
}

// The flag is cleared before the wake-up; the other way round the thread could wake, still see it
// set and go back to sleep in poll. The joinable check lets a second call pass without another
// join.
void GnssBoardSim::State::Stop() {
    running = false;
    Wake();
    if (thread.joinable()) {
        thread.join();
    }
}

void GnssBoardSim::State::Run() {
    while (running) {
        {
            const std::lock_guard lock(mutex);
            // Counted before the `reading` flags are looked at: a round begun after a change is
            // sure to see it, which SetReading builds on.
            ++passes;
        }
        changed.notify_all();
        const auto deadline = NextDeadline();
        // Rounded down, so poll may return just before the deadline. RunDue then finds nothing
        // due, and the loop goes round with a zero timeout until the time has come.
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // poll skips negative descriptors: lines not read, or missing.
        const auto watched = [this](Line which, const PtyPair* pair) {
            return pair != nullptr && reading[static_cast<size_t>(which)] ? pair->master() : -1;
        };
        std::array<pollfd, 3> fds = {{{wakeRead.get(), POLLIN, 0},
                                      {watched(Line::kData, &dataLine), POLLIN, 0},
                                      {watched(Line::kCommand, commandLine.get()), POLLIN, 0}}};
        // Without a deadline, -1 makes poll wait until a line or the pipe has something. A
        // deadline already past gives a negative wait, which is raised to 0, as poll would take it
        // for "no limit".
        const int timeout =
            deadline == Clock::time_point::max() ? -1 : static_cast<int>(std::max<long>(wait.count(), 0));
        if (poll(fds.data(), fds.size(), timeout) > 0) {
            if (fds[0].revents & POLLIN) {
                char drain[64];
                // Emptying the pipe folds several wake-ups into one round; bytes left in it would
                // make the next poll return at once.
                while (read(wakeRead.get(), drain, sizeof drain) > 0) {
                }
            }
            if (fds[1].revents & POLLIN) {
                ServeLine(Line::kData, dataLine.master());
            }
            // A missing command line was passed to poll as -1, for which revents stays 0, so the
            // pointer is not null here.
            if (fds[2].revents & POLLIN) {
                ServeLine(Line::kCommand, commandLine->master());
            }
        }
        // Runs after the reading and also when poll timed out, so an answer with no delay goes out
        // in the round that read its command.
        RunDue(Clock::now());
    }
}

// Does one read of at most kReadChunk bytes. What is left keeps the line readable, and the next
// round takes it. The splitter also gets the time of arrival, from which it can tell later that
// the line has gone quiet.
void GnssBoardSim::State::ServeLine(Line which, int fd) {
    char buffer[kReadChunk];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
        splitters[static_cast<size_t>(which)]->Feed(std::string_view(buffer, static_cast<size_t>(n)), Clock::now());
    }
}

// Finds the earliest of the splitters' quiet deadlines, the first queued write and the next tick.
// The splitters belong to the thread and are asked before the lock is taken.
Clock::time_point GnssBoardSim::State::NextDeadline() {
    Clock::time_point deadline = Clock::time_point::max();
    for (const auto& splitter : splitters) {
        deadline = std::min(deadline, splitter->QuietDeadline());
    }
    const std::lock_guard lock(mutex);
    if (!pending.empty()) {
        deadline = std::min(deadline, pending.begin()->first);
    }
    if (tickPeriod) {
        deadline = std::min(deadline, nextTick);
    }
    return deadline;
}

void GnssBoardSim::State::RunDue(Clock::time_point now) {
    // Done without the lock: a flush can hand bytes to the callbacks, and these take `mutex` to
    // journal them and to queue an answer.
    for (const auto& splitter : splitters) {
        splitter->FlushIfQuiet(now);
    }
    std::vector<Pending> due;
    bool tick = false;
    {
        const std::lock_guard lock(mutex);
        // Due writes are moved out under the lock and written after it is released, since Write
        // takes `mutex` itself and may wait up to kWriteWait for a reader.
        while (!pending.empty() && pending.begin()->first <= now) {
            due.push_back(std::move(pending.begin()->second));
            pending.erase(pending.begin());
        }
        if (tickPeriod && nextTick <= now) {
            tick = true;
            // Counts from the planned time, not from now, so the rate does not drift. Missed
            // epochs are made up one a round: with a period of 100 ms and a thread 250 ms late,
            // the ticks for 0, 100 and 200 ms follow each other at once and the next is due at 300
            // ms.
            nextTick += *tickPeriod;
        }
    }
    for (const Pending& write : due) {
        Write(write.line, write.bytes);
    }
    if (tick) {
        Epoch();
    }
}

void GnssBoardSim::State::Journal(Line which, Entry::Kind kind, uint16_t msgId, std::string_view bytes) {
    Entry entry{which, kind, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started), msgId,
                std::string(bytes)};
    {
        const std::lock_guard lock(mutex);
        journal.push_back(entry);
    }
    changed.notify_all();
    if (options.onEntry) {
        // Called on the simulator's thread without the lock, so the callback may use methods such
        // as SetScript or Journal. It must not call SetReading, which waits for a round that this
        // same thread has to begin. OnFrame and OnText journal first and answer afterwards, so a
        // script set here already applies to the command just reported.
        options.onEntry(entry);
    }
}

void GnssBoardSim::State::OnFrame(Line which, uint16_t msgId, std::string_view payload) {
    Journal(which, Entry::Kind::kFrame, msgId, payload);
    const bool answers = options.family == Family::kMaker || options.family == Family::kUnicore;
    // Frames with another id, and boards of the other families, end with the journal entry.
    if (msgId == kCommandMsgId && answers) {
        Answer(which, Trimmed(payload));
    }
}

// Plain text is journalled, and the datum request alone is answered, for any family and without a
// frame. From its script the silent reply, the delay and the pieces count; an error reply still
// sends the datum text.
void GnssBoardSim::State::OnText(Line which, std::string_view text) {
    Journal(which, Entry::Kind::kText, 0, text);
    const std::string command = Trimmed(text);
    if (command == kDatumRequest) {
        const Script script = ScriptFor(command);
        if (script.reply != Reply::kSilent) {
            Schedule(which, std::string(kDatumAnswer), script, false);
        }
    }
}

void GnssBoardSim::State::OnPacket(Line which, std::string_view packet) {
    Journal(which, Entry::Kind::kPacket, 0, packet);
}

void GnssBoardSim::State::OnCorrections(std::string_view bytes) {
    {
        const std::lock_guard lock(mutex);
        corrections.append(bytes);
    }
    changed.notify_all();
    if (options.onCorrections) {
        options.onCorrections(bytes);
    }
}

// Picks the script with the longest key that the command starts with. With keys "LOG" and "LOG
// VERSIONA", the command "LOG VERSIONA" matches both, with lengths 3 and 12, and gets the second.
// An empty key matches any command and goes before the default script, because 0 >= 0 holds. The
// result is a copy, as the map may change once the lock is gone.
GnssBoardSim::Script GnssBoardSim::State::ScriptFor(const std::string& command) {
    const std::lock_guard lock(mutex);
    const Script* found = &defaultScript;
    size_t longest = 0;
    for (const auto& [prefix, script] : scripts) {
        if (command.starts_with(prefix) && prefix.size() >= longest) {
            found = &script;
            longest = prefix.size();
        }
    }
    return *found;
}

void GnssBoardSim::State::Answer(Line which, const std::string& command) {
    const Script script = ScriptFor(command);
    if (script.reply == Reply::kSilent) {
        return;
    }
    // A script can make the answer name another command than the one received.
    const std::string& echoed = script.answersFor.empty() ? command : script.answersFor;
    const bool ok = script.reply == Reply::kOk;
    std::string text;
    // The version line is the same for both families and for error replies; only a silent script
    // holds it back.
    if (command == kVersionRequest) {
        text = VersionLine();
    } else if (options.family == Family::kMaker) {
        text = MakerAnswer(echoed, ok);
    } else {
        text = UnicoreAnswer(echoed, ok);
    }
    Schedule(which, text, script, true);
}

void GnssBoardSim::State::Schedule(Line which, const std::string& text, const Script& script, bool framed) {
    const size_t pieces = static_cast<size_t>(std::max(script.pieces, 1));
    // Rounded up so that no rest is left over: 100 characters in 3 pieces give a size of 34 and
    // pieces of 34, 34 and 32. Short texts can come out in fewer pieces than asked for: 5
    // characters in 4 pieces give a size of 2 and the pieces 2, 2 and 1.
    const size_t size = (text.size() + pieces - 1) / pieces;
    auto at = Clock::now() + script.delay;
    {
        const std::lock_guard lock(mutex);
        for (size_t from = 0; from < text.size(); from += size, at += script.pieceGap) {
            const std::string piece = text.substr(from, size);
            // Each piece is framed on its own, so a split answer arrives as several complete
            // frames.
            pending.emplace(at, Pending{which, framed ? Frame999(piece) : piece});
        }
    }
    Wake();
}

void GnssBoardSim::State::Write(Line which, std::string_view bytes) {
    // Without a command line the pointer is null, and what was meant for that line is dropped.
    PtyPair* pair = which == Line::kData ? &dataLine : commandLine.get();
    if (pair == nullptr) {
        return;
    }
    const std::lock_guard lock(writeMutex[static_cast<size_t>(which)]);
    const size_t count = WriteLine(pair->master(), bytes);
    const std::lock_guard record(mutex);
    // Recorded while the line's write lock is still held, so the record has the order of the bytes
    // on the line.
    written[static_cast<size_t>(which)].append(bytes.substr(0, count));
}

// Builds the bytes and moves the time on in one locked step, then writes after the lock is
// released, because Write takes it again. The thread calls this for ticks and test threads through
// Step.
void GnssBoardSim::State::Epoch() {
    std::string bytes;
    {
        const std::lock_guard lock(mutex);
        const sim::Fix fix{options.latitude,   options.longitude,  options.height,
                           options.undulation, options.ggaQuality, options.ggaSatellites};
        // `epochs` serves as the seconds elapsed, since an epoch stands for one second whatever
        // the tick period is; the first one has 0.
        bytes = sim::EpochBytes(fix, {week, secondsOfWeek}, outputs, epochs);
        ++epochs;
        secondsOfWeek += 1.0;
        // The end of the week: 604799 + 1 gives 604800, which becomes second 0 of the next week.
        if (secondsOfWeek >= 604800.0) {
            secondsOfWeek -= 604800.0;
            ++week;
        }
    }
    Write(Line::kData, bytes);
}

GnssBoardSim::GnssBoardSim() : GnssBoardSim(Options{}) {}

GnssBoardSim::GnssBoardSim(Options options) : state_(std::make_unique<State>(std::move(options))) { state_->Start(); }

GnssBoardSim::~GnssBoardSim() { state_->Stop(); }

const std::string& GnssBoardSim::dataPath() const { return state_->dataLine.slavePath(); }

const std::string& GnssBoardSim::commandPath() const {
    // The method returns a reference, so the empty path needs an object that outlives the call.
    static const std::string none;
    return state_->commandLine ? state_->commandLine->slavePath() : none;
}

// Line::kCommand may be asked for only if the options turned the command line on; the pointer is
// not checked.
PtyPair& GnssBoardSim::line(Line which) { return which == Line::kData ? state_->dataLine : *state_->commandLine; }

// Returns once the thread has begun a round with the new setting. After switching a line off, the
// caller can therefore count on nothing more being read from it until it is switched on again.
void GnssBoardSim::SetReading(Line which, bool on) {
    std::unique_lock lock(state_->mutex);
    state_->reading[static_cast<size_t>(which)] = on;
    // The round under way (it may still read the line) ends at the wake-up;
    // the next one watches the lines as now set.
    const uint64_t target = state_->passes + 1;
    lock.unlock();
    state_->Wake();
    lock.lock();
    state_->changed.wait(lock, [&] { return state_->passes >= target || !state_->running; });
}

std::string GnssBoardSim::Written(Line which) const {
    const std::lock_guard lock(state_->mutex);
    return state_->written[static_cast<size_t>(which)];
}

// The command works as a prefix, see ScriptFor. A second call with the same one replaces its
// script; answers already queued keep their text and time.
void GnssBoardSim::SetScript(const std::string& command, const Script& script) {
    const std::lock_guard lock(state_->mutex);
    state_->scripts[command] = script;
}

void GnssBoardSim::SetDefaultScript(const Script& script) {
    const std::lock_guard lock(state_->mutex);
    state_->defaultScript = script;
}

std::vector<GnssBoardSim::Entry> GnssBoardSim::Journal() const {
    const std::lock_guard lock(state_->mutex);
    return state_->journal;
}

// Takes entries of all kinds on the line, with their bytes as received: line ends are not trimmed.
std::vector<std::string> GnssBoardSim::Commands(Line which) const {
    std::vector<std::string> commands;
    for (const Entry& entry : Journal()) {
        if (entry.line == which) {
            commands.push_back(entry.bytes);
        }
    }
    return commands;
}

// Counts the whole journal since the last ClearJournal, not the entries added during the call.
// Returns true at once if there are enough already, and false when the time runs out.
bool GnssBoardSim::WaitForJournal(size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, timeout, [&] { return state_->journal.size() >= count; });
}

void GnssBoardSim::ClearJournal() {
    const std::lock_guard lock(state_->mutex);
    state_->journal.clear();
}

// Written at once by the calling thread, past the queue and the scripts.
void GnssBoardSim::SendAnswer(std::string_view text) { state_->Write(Line::kCommand, Frame999(text)); }

void GnssBoardSim::SetOutputs(unsigned outputs) {
    const std::lock_guard lock(state_->mutex);
    state_->outputs = outputs;
}

void GnssBoardSim::EnableOutputs(unsigned outputs, bool on) {
    const std::lock_guard lock(state_->mutex);
    // Changes the named bits and leaves the others: with outputs 0b0101, switching 0b0100 off
    // leaves 0b0001.
    state_->outputs = on ? state_->outputs | outputs : state_->outputs & ~outputs;
}

// The epoch is written on the calling thread before this returns, which can take up to kWriteWait
// if nobody reads the data line.
void GnssBoardSim::Step() { state_->Epoch(); }

void GnssBoardSim::StartTicking(std::chrono::milliseconds period) {
    {
        const std::lock_guard lock(state_->mutex);
        state_->tickPeriod = period;
        // Makes the first epoch due right away; the wake-up below gets the thread out of a poll
        // that still has the old deadline.
        state_->nextTick = Clock::now();
    }
    state_->Wake();
}

// Needs no wake-up: a thread that wakes for the old tick finds the period empty. An epoch it had
// already taken up may still be written after this returns.
void GnssBoardSim::StopTicking() {
    const std::lock_guard lock(state_->mutex);
    state_->tickPeriod.reset();
}

uint16_t GnssBoardSim::Week() const {
    const std::lock_guard lock(state_->mutex);
    return state_->week;
}

double GnssBoardSim::SecondsOfWeek() const {
    const std::lock_guard lock(state_->mutex);
    return state_->secondsOfWeek;
}

std::string GnssBoardSim::Corrections() const {
    const std::lock_guard lock(state_->mutex);
    return state_->corrections;
}

bool GnssBoardSim::WaitForCorrections(size_t bytes, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, timeout, [&] { return state_->corrections.size() >= bytes; });
}

std::string GnssBoardSim::VersionLine() {
    return "#VERSIONA,COM1,0,55.0,FINESTEERING,2200,345600.000,02000000,0000,0;"
           "1,GNSSBOARD,SN0001234,BUILD4321,2024/01/15,v2.4.123*1c2d3e4f\r\n";
}

// For "X" and ok the text is "Input:X", a line end, "<OK" and another line end.
std::string GnssBoardSim::MakerAnswer(std::string_view command, bool ok) {
    return "Input:" + std::string(command) + "\r\n<" + (ok ? "OK" : "ERROR") + "\r\n";
}

// For "X" and ok the body is "command,X,response: OK", to which NmeaSentence adds the frame and
// checksum.
std::string GnssBoardSim::UnicoreAnswer(std::string_view command, bool ok) {
    return sim::NmeaSentence("command," + std::string(command) + ",response: " + (ok ? "OK" : "ERROR"));
}

namespace {

// The positions in both tables match the enum values: formatting uses the value as index, and
// parsing casts the index back. A new value needs its name at the same place.
constexpr std::array<std::string_view, 2> kLineNames = {"command", "data"};
constexpr std::array<std::string_view, 3> kKindNames = {"frame", "text", "packet"};

std::string Escaped(std::string_view bytes) {
    std::string text;
    for (const char c : bytes) {
        // Plain char may be signed; without the cast a byte such as 0xD3 would be negative and
        // print as more than two hex digits.
        const auto u = static_cast<unsigned char>(c);
        if (c == '\\') {
            text += "\\\\";
        } else if (c == '\r') {
            text += "\\r";
        } else if (c == '\n') {
            text += "\\n";
        } else if (u < 0x20 || u > 0x7E) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", u);
            text += hex;
        } else {
            text += c;
        }
    }
    return text;
}

// Reverses Escaped. A backslash at the end, an unknown letter after one, or fewer than two hex
// digits after \x gives nullopt.
std::optional<std::string> Unescaped(std::string_view text) {
    std::string bytes;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            bytes += text[i];
            continue;
        }
        if (++i >= text.size()) {
            return std::nullopt;
        }
        if (text[i] == 'r' || text[i] == 'n' || text[i] == '\\') {
            bytes += text[i] == 'r' ? '\r' : text[i] == 'n' ? '\n' : '\\';
            continue;
        }
        unsigned value = 0;
        // Requires both digits to exist and to be read as hex: "\x0D" gives 13, while "\x4" and
        // "\x4G" fail.
        if (text[i] != 'x' || i + 2 >= text.size() ||
            std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16).ptr != text.data() + i + 3) {
            return std::nullopt;
        }
        bytes += static_cast<char>(value);
        // Stops on the second digit; the loop's own step moves past it.
        i += 2;
    }
    return bytes;
}

template <size_t N>
std::optional<size_t> IndexOf(const std::array<std::string_view, N>& names, std::string_view name) {
    const auto* found = std::ranges::find(names, name);
    return found == names.end() ? std::nullopt : std::optional<size_t>(static_cast<size_t>(found - names.begin()));
}

}  // namespace

// Escaping keeps an entry on one line: a frame with id 998 read from the data line after 1500 ms
// becomes "1500 data frame 998 LOG VERSIONA", followed by the escaped line end.
std::string FormatJournalEntry(const GnssBoardSim::Entry& entry) {
    return std::to_string(entry.at.count()) + " " + std::string(kLineNames[static_cast<size_t>(entry.line)]) + " " +
           std::string(kKindNames[static_cast<size_t>(entry.kind)]) + " " + std::to_string(entry.msgId) + " " +
           Escaped(entry.bytes);
}

std::optional<GnssBoardSim::Entry> ParseJournalEntry(std::string_view line) {
    std::array<std::string_view, 4> fields;
    // Cuts off four fields at blanks. The rest is the bytes, which may hold blanks themselves, as
    // Escaped leaves those alone, or be empty; the fourth blank must be there even then.
    for (std::string_view& field : fields) {
        const size_t blank = line.find(' ');
        if (blank == std::string_view::npos) {
            return std::nullopt;
        }
        field = line.substr(0, blank);
        line.remove_prefix(blank + 1);
    }
    long at = 0;
    unsigned msgId = 0;
    const auto lineIndex = IndexOf(kLineNames, fields[1]);
    const auto kindIndex = IndexOf(kKindNames, fields[2]);
    const auto bytes = Unescaped(line);
    if (std::from_chars(fields[0].data(), fields[0].data() + fields[0].size(), at).ec != std::errc{} ||
        std::from_chars(fields[3].data(), fields[3].data() + fields[3].size(), msgId).ec != std::errc{} || !lineIndex ||
        !kindIndex || !bytes) {
        return std::nullopt;
    }
    return GnssBoardSim::Entry{static_cast<GnssBoardSim::Line>(*lineIndex),
                               static_cast<GnssBoardSim::Entry::Kind>(*kindIndex), std::chrono::milliseconds(at),
                               static_cast<uint16_t>(msgId), *bytes};
}

}  // namespace testkit
