/*
 * Plays a radio modem at the master end of a pseudo-terminal: a thread gathers bytes into
 * commands, records them and writes back an answer. The answer comes from the ModemRules given,
 * unless a test has set an override. Settings, the record and the stop flag are shared with the
 * test's thread under mutex_, so a changed setting holds from the next command served. The pair
 * must outlive the simulator, which borrows its descriptor.
 */
#include "testkit/radio_sim.h"

#include <poll.h>
#include <unistd.h>

#include <cstdio>

namespace testkit {

namespace {

constexpr int kPollMs = 20;  // how quickly the thread notices the end
constexpr int kQuietMs = 5;  // a command ends with this much quiet

}  // namespace

RadioSim::RadioSim(const PtyPair& line, std::unique_ptr<ModemRules> rules)
    : master_(line.master()), rules_(std::move(rules)), thread_([this] { Run(); }) {}

RadioSim::~RadioSim() {
    {
        const std::lock_guard lock(mutex_);
        running_ = false;
    }
    // The thread tests the flag between polls; a command still being gathered at that moment is
    // dropped unanswered.
    thread_.join();
}

void RadioSim::Run() {
    char buffer[4096];
    std::string command;
    for (;;) {
        {
            const std::lock_guard lock(mutex_);
            if (!running_) {
                return;
            }
        }
        pollfd readable{master_, POLLIN, 0};
        // With nothing gathered, the wait just paces the look at running_. After the first bytes,
        // 5 ms of quiet ends the command: a part following after 3 ms still belongs to it, one
        // after 10 ms starts another.
        const int timeout = command.empty() ? kPollMs : kQuietMs;
        if (poll(&readable, 1, timeout) == 1 && (readable.revents & POLLIN) != 0) {
            const ssize_t n = read(master_, buffer, sizeof buffer);
            if (n > 0) {
                command.append(buffer, static_cast<size_t>(n));
                continue;
            }
        }
        if (!command.empty()) {
            Serve(command);
            command.clear();
        }
    }
}

// Works in a fixed order: record, choose the reply, call the sink, write. The last two happen
// without the lock, so a sink may call the simulator's methods without a deadlock.
void RadioSim::Serve(const std::string& command) {
    std::optional<std::string> reply;
    std::function<void(const std::string&)> sink;
    {
        const std::lock_guard lock(mutex_);
        commands_.push_back(command);
        // The override has two levels: unset asks the rules, set but empty means silence, set with
        // text gives that text. The rules do not see a command while an override is set.
        reply = override_ ? *override_ : rules_->Answer(command);
        sink = sink_;
        // Waiters wake before the reply is written, so a recorded command does not mean that its
        // answer has been sent.
        recorded_.notify_all();
    }
    if (sink) {
        sink(command);
    }
    if (reply && !reply->empty()) {
        [[maybe_unused]] const ssize_t n = write(master_, reply->data(), reply->size());
    }
}

std::vector<std::string> RadioSim::Commands() const {
    const std::lock_guard lock(mutex_);
    return commands_;
}

bool RadioSim::WaitForCommands(size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return recorded_.wait_for(lock, timeout, [&] { return commands_.size() >= count; });
}

// WaitForCommands counts from zero again afterwards, which lets a test wait for the commands of
// its next step.
void RadioSim::ClearCommands() {
    const std::lock_guard lock(mutex_);
    commands_.clear();
}

void RadioSim::AnswerByRules() {
    const std::lock_guard lock(mutex_);
    override_.reset();
}

void RadioSim::StaySilent() {
    const std::lock_guard lock(mutex_);
    // Builds an empty inner value inside a set override; assigning nullopt would clear the
    // override and bring the rules back.
    override_.emplace(std::nullopt);
}

void RadioSim::AnswerAlways(std::string reply) {
    const std::lock_guard lock(mutex_);
    override_.emplace(std::move(reply));
}

// The sink runs on the simulator's thread and delays the reply until it returns. An empty function
// turns it off.
void RadioSim::OnCommand(std::function<void(const std::string&)> sink) {
    const std::lock_guard lock(mutex_);
    sink_ = std::move(sink);
}

// The names are compared exactly, case included; an unknown one gives a null pointer.
std::unique_ptr<RadioSim> MakeRadioSim(const std::string& vendor, const PtyPair& line) {
    if (vendor == "harxon") {
        return std::make_unique<HarxonSim>(line);
    }
    if (vendor == "harxonmini") {
        return std::make_unique<HarxonMiniSim>(line);
    }
    if (vendor == "alinco") {
        return std::make_unique<AlincoSim>(line);
    }
    if (vendor == "satel") {
        return std::make_unique<SatelSim>(line);
    }
    return nullptr;
}

// Makes bytes printable on one line. The backslash is doubled, so that a real one cannot be
// mistaken for the start of an escape.
std::string JournalLine(const std::string& bytes) {
    std::string line;
    // Unsigned, so that a byte such as 0xFF prints as \xFF and not as a sign-extended number too
    // long for the buffer.
    for (const unsigned char c : bytes) {
        switch (c) {
            case '\\':
                line += "\\\\";
                break;
            case '\r':
                line += "\\r";
                break;
            case '\n':
                line += "\\n";
                break;
            case '\t':
                line += "\\t";
                break;
            default:
                if (c >= 0x20 && c < 0x7F) {
                    line += static_cast<char>(c);
                } else {
                    char hex[5];
                    std::snprintf(hex, sizeof hex, "\\x%02X", c);
                    line += hex;
                }
        }
    }
    return line;
}

}  // namespace testkit
