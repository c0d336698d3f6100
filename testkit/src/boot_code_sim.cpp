#include "testkit/boot_code_sim.h"

#include <poll.h>
#include <unistd.h>

#include <string_view>

#include "taskkit/unique_fd.h"
#include "testkit/xmodem_peers.h"

namespace testkit {

namespace {

using namespace std::chrono_literals;

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kApplicationCommands[] = {"unlogall\r\n", "reset\r\n"};
constexpr size_t kMakerRequestBytes = 127;
constexpr char kMakerRequestStart = '$';
constexpr std::string_view kMakerBootHalf = "*#";
constexpr std::string_view kMakerWritten = "##**";
constexpr std::string_view kUnicoreRequest = "M!T";
constexpr std::string_view kUnicoreBootReady = "YC";
constexpr int kReadPollMs = 10;
constexpr auto kReadWait = 1s;

bool IsPrefix(std::string_view text, std::string_view of) { return of.substr(0, text.size()) == text; }

speed_t LineSpeed(const PtyPair& line) {
    const termios settings = line.SlaveSettings();
    return cfgetospeed(&settings);
}

BootCodeSim::Request ParseMakerRequest(const std::string& bytes, speed_t speed) {
    BootCodeSim::Request request;
    request.text = bytes.substr(0, bytes.find('\0'));
    request.padded =
        bytes.size() == kMakerRequestBytes && bytes.find_first_not_of('\0', request.text.size()) == std::string::npos;
    request.speed = speed;
    return request;
}

}  // namespace

BootCodeSim::BootCodeSim(PtyPair& line, Family family, std::filesystem::path directory, Knobs knobs)
    : line_(line), family_(family), directory_(std::move(directory)), knobs_(std::move(knobs)), thread_([this] {
          Run();
      }) {}

BootCodeSim::~BootCodeSim() {
    stop_ = true;
    thread_.join();
}

std::vector<std::string> BootCodeSim::Commands() const {
    std::lock_guard lock(mutex_);
    return commands_;
}

std::vector<BootCodeSim::Request> BootCodeSim::Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

size_t BootCodeSim::RequestCount() const {
    std::lock_guard lock(mutex_);
    return requestCount_;
}

std::vector<BootCodeSim::Transfer> BootCodeSim::Transfers() const {
    std::lock_guard lock(mutex_);
    return transfers_;
}

size_t BootCodeSim::BytesReceived() const {
    std::lock_guard lock(mutex_);
    return bytesReceived_;
}

bool BootCodeSim::WaitFinished(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return finishedChanged_.wait_for(lock, timeout, [this] { return finished_; });
}

void BootCodeSim::Run() {
    bool finished = Converse() && knobs_.transfer;
    if (finished && family_ == Family::kMaker) {
        finished = RunTransfer("firmware.bin") && knobs_.doneMark;
        if (finished) {
            Write(std::string(kMakerWritten));
        }
    } else if (finished) {
        finished = RunTransfer("loader.bin") && LoaderSession("2") && RunTransfer("firmware.bin") && LoaderSession("6");
    }
    if (finished) {
        std::lock_guard lock(mutex_);
        finished_ = true;
        finishedChanged_.notify_all();
    }
    IdleUntilStopped();
}

// The application and the boot code until the boot code answered a
// download request; false when stopped first.
bool BootCodeSim::Converse() {
    while (!stop_) {
        while (!bootAnswered_ && TakeToken()) {
        }
        if (bootAnswered_) {
            return true;
        }
        ReadMore(kReadPollMs);
    }
    return false;
}

// Handles the token at the start of the pending bytes; false when they do
// not hold a whole one yet.
bool BootCodeSim::TakeToken() {
    if (pending_.empty()) {
        return false;
    }
    for (std::string_view command : kApplicationCommands) {
        if (pending_.starts_with(command)) {
            pending_.erase(0, command.size());
            const std::string name(command.substr(0, command.size() - kLineEnd.size()));
            Journal(name);
            if (knobs_.answerCommands) {
                Write("$command," + name + ",response: OK*\r\n");
            }
            return true;
        }
        if (IsPrefix(pending_, command)) {
            return false;
        }
    }
    if (family_ == Family::kMaker && pending_[0] == kMakerRequestStart) {
        if (pending_.size() < kMakerRequestBytes) {
            return false;
        }
        const Request request = ParseMakerRequest(pending_.substr(0, kMakerRequestBytes), LineSpeed(line_));
        pending_.erase(0, kMakerRequestBytes);
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
            ++requestCount_;
        }
        AnswerBootRequest();
        return true;
    }
    if (family_ == Family::kUnicore && IsPrefix(pending_.substr(0, kUnicoreRequest.size()), kUnicoreRequest)) {
        if (pending_.size() < kUnicoreRequest.size()) {
            return false;
        }
        pending_.erase(0, kUnicoreRequest.size());
        {
            std::lock_guard lock(mutex_);
            ++requestCount_;
        }
        AnswerBootRequest();
        return true;
    }
    pending_.erase(0, 1);  // line noise
    return true;
}

void BootCodeSim::AnswerBootRequest() {
    if (knobs_.answerAfterRequests <= 0 || RequestCount() != static_cast<size_t>(knobs_.answerAfterRequests)) {
        return;
    }
    bootAnswered_ = true;
    if (family_ == Family::kUnicore) {
        Write(std::string(kUnicoreBootReady));
    } else {
        // The two halves must reach the upgrade in two reads: the second
        // goes out once the first was read.
        Write(std::string(kMakerBootHalf));
        WaitUntilRead();
        Write(std::string(kMakerBootHalf));
    }
    // The receiver starts once the upgrade took the answer: its first 'C'
    // read together with the answer would be lost, and rx repeats it only
    // after longer than the tests let the sender wait.
    WaitUntilRead();
}

void BootCodeSim::WaitUntilRead() {
    const auto deadline = std::chrono::steady_clock::now() + kReadWait;
    while (line_.PendingForSlave() > 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(100us);
    }
}

bool BootCodeSim::RunTransfer(const std::string& name) {
    pending_.clear();
    RxReceiver rx(directory_, name, knobs_.rxArguments);
    const RelayedTransfer relayed = RelayToRx(line_.master(), rx, stop_);
    std::lock_guard lock(mutex_);
    transfers_.push_back({name, relayed.rxStatus, relayed.speed});
    bytesReceived_ += relayed.boardBytes;
    return relayed.rxStatus == 0;
}

// The loader prompting until the awaited command came; it answers every
// command, "6" with its restart text. False when stopped first.
bool BootCodeSim::LoaderSession(const std::string& awaited) {
    auto nextPrompt = std::chrono::steady_clock::now();
    while (!stop_) {
        if (knobs_.prompt && std::chrono::steady_clock::now() >= nextPrompt) {
            Write(">");
            nextPrompt += knobs_.promptPeriod;
        }
        ReadMore(kReadPollMs);
        const size_t end = pending_.find(kLineEnd);
        if (end == std::string::npos) {
            continue;
        }
        const std::string command = pending_.substr(0, end);
        pending_.erase(0, end + kLineEnd.size());
        Journal(command);
        if (command == "6") {
            Write(knobs_.answerCpu ? "cpu restart\r\n" : "restart\r\n");
        } else {
            Write("receiving\r\n");
        }
        if (command == awaited) {
            // The loader's answer goes before anything of what follows.
            WaitUntilRead();
            return true;
        }
    }
    return false;
}

void BootCodeSim::IdleUntilStopped() {
    while (!stop_) {
        ReadMore(kReadPollMs);
        pending_.clear();
    }
}

bool BootCodeSim::ReadMore(int timeoutMs) {
    pollfd readable{line_.master(), POLLIN, 0};
    if (poll(&readable, 1, timeoutMs) != 1) {
        return false;
    }
    char buffer[4096];
    const ssize_t n = read(line_.master(), buffer, sizeof buffer);
    if (n <= 0) {
        return false;
    }
    pending_.append(buffer, static_cast<size_t>(n));
    std::lock_guard lock(mutex_);
    bytesReceived_ += static_cast<size_t>(n);
    return true;
}

void BootCodeSim::Write(const std::string& bytes) { aht::WriteAll(line_.master(), bytes.data(), bytes.size()); }

void BootCodeSim::Journal(const std::string& command) {
    std::lock_guard lock(mutex_);
    commands_.push_back(command);
}

}  // namespace testkit
