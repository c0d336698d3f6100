/*
 * Simulates the microcontroller's application on a serial line. One thread serves the line session
 * by session: it decodes frames, puts each in the journal, answers some, and calls Step whenever a
 * tick is due. With a board line given, a second thread passes the board's bytes on to the line.
 * The mutex guards the options, the journal and the tick period, and changed_ wakes
 * WaitForJournal.
 */
#include "testkit/mcu_sim.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <stdexcept>

#include "devutil/korvan_msg_helper.h"
#include "testkit/mcu_packets.h"

namespace testkit {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kHolder = 1;
// Bounds each wait for input, so that both threads soon look at stop_ again.
constexpr auto kSlice = 20ms;
// The first three bytes of a packet, as mcu::Packet lays them out. The fourth is the checksum,
// which varies with the body.
constexpr std::string_view kTriggerHead = "\xA1\xBF\x59";

}  // namespace

McuSim::McuSim(PtyPair& line, Options options)
    : McuSim(std::make_shared<SharedLine>(line.master(), kHolder), kHolder, std::move(options)) {}

McuSim::McuSim(std::shared_ptr<SharedLine> line, int holder, Options options)
    : line_(std::move(line)), holder_(holder), options_(std::move(options)) {
    // The board line is opened before any thread starts: RelayBoard and OnFrame use it without a
    // lock, and a throw here leaves no thread running.
    if (!options_.boardLine.empty()) {
        board_ = aht::UniqueFd(::open(options_.boardLine.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
        if (!board_) {
            throw std::runtime_error("McuSim: cannot open the board line " + options_.boardLine);
        }
        relay_ = std::thread([this] { RelayBoard(); });
    }
    thread_ = std::thread([this] { Run(); });
}

McuSim::~McuSim() {
    stop_ = true;
    // Both threads use the members, so they must have ended before the members are destroyed. The
    // relay exists only with a board line.
    thread_.join();
    if (relay_.joinable()) {
        relay_.join();
    }
}

void McuSim::SetVersion(uint32_t version) {
    const std::lock_guard lock(mutex_);
    options_.version = version;
}

uint32_t McuSim::Version() const {
    const std::lock_guard lock(mutex_);
    return options_.version;
}

void McuSim::SetAnswerVersion(bool on) {
    const std::lock_guard lock(mutex_);
    options_.answerVersion = on;
}

void McuSim::Step() {
    // Data packets carry the low 16 bits: 0x000103F5 goes out as 0x03F5. The version answer
    // carries all 32.
    const auto version = static_cast<uint16_t>(Version());
    // The accelerometer's and the fusion packet's times run with the
    // simulator's clock, so that a bubble calibration's averaging window
    // ends and the tilt calculation takes each packet as a new one.
    const auto sinceStart =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started_);
    // Microseconds in 32 bits wrap to 0 after about 71.6 minutes.
    const auto accTime = static_cast<uint32_t>(sinceStart.count());
    mcu::FusionValues fusion;
    fusion.version = version;
    fusion.towMs += static_cast<uint32_t>(sinceStart.count() / 1000);
    for (const std::string& packet : {mcu::Fusion(fusion), mcu::Acc(version, accTime), mcu::RawImu(version),
                                      mcu::RawGnss(version), mcu::MsgData(8), mcu::CameraStat()}) {
        Send(mcu::kData, packet);
    }
}

void McuSim::Send(uint16_t msgId, std::string_view payload) { Write(mcu::Frame(msgId, payload)); }

void McuSim::Write(std::string_view bytes) { line_->Write(holder_, line_->Session(), bytes); }

void McuSim::StartTicking(std::chrono::milliseconds period) {
    // Serve picks the period up on its next pass; no timer thread is involved.
    const std::lock_guard lock(mutex_);
    tick_ = period;
}

void McuSim::StopTicking() {
    const std::lock_guard lock(mutex_);
    tick_.reset();
}

std::vector<McuSim::Entry> McuSim::Journal() const {
    const std::lock_guard lock(mutex_);
    return journal_;
}

std::vector<std::string> McuSim::Payloads(uint16_t msgId) const {
    std::vector<std::string> payloads;
    for (const Entry& entry : Journal()) {
        if (entry.msgId == msgId) {
            payloads.push_back(entry.payload);
        }
    }
    return payloads;
}

bool McuSim::WaitForJournal(size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // Counts all entries since construction, not new ones, so it returns true at once if there are
    // enough already.
    return changed_.wait_for(lock, timeout, [&] { return journal_.size() >= count; });
}

void McuSim::Run() {
    while (!stop_) {
        // Returns when its session is over or on stop; the loop then asks for the session that is
        // current by then.
        Serve(line_->Session());
    }
}

// One session: frames start afresh, as after a reset.
void McuSim::Serve(uint64_t session) {
    CKorvanMsgHelper frames;
    auto nextTick = Clock::now();
    while (!stop_) {
        const std::optional<std::string> bytes = line_->Read(holder_, session, kSlice);
        if (!bytes) {
            return;
        }
        const char* data = bytes->data();
        unsigned length = static_cast<unsigned>(bytes->size());
        unsigned short msgId = 0;
        const char* payload = nullptr;
        unsigned payloadLength = 0;
        while (frames.Parse(data, length, msgId, &payload, payloadLength) == 1) {
            OnFrame(msgId, std::string_view(payload == nullptr ? "" : payload, payloadLength));
            // The parser already holds the bytes. Further calls pass nothing and only draw out the
            // remaining frames; passing the same bytes again would parse them twice.
            data = nullptr;
            length = 0;
        }
        std::optional<std::chrono::milliseconds> tick;
        {
            // Copied so that the lock is free before Step, which takes it again in Version().
            const std::lock_guard lock(mutex_);
            tick = tick_;
        }
        if (tick && Clock::now() >= nextTick) {
            Step();
            // Counted from after the packets went out, so ticks that were missed are not made up
            // for.
            nextTick = Clock::now() + *tick;
        }
    }
}

void McuSim::OnFrame(uint16_t msgId, std::string_view payload) {
    bool answerVersion = false;
    uint32_t version = 0;
    {
        const std::lock_guard lock(mutex_);
        // Entered before any answer is sent, so a test that has seen the answer finds the request
        // in the journal. The options are copied here so that no lock is held while writing.
        journal_.push_back({std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started_), msgId,
                            std::string(payload)});
        answerVersion = options_.answerVersion;
        version = options_.version;
    }
    changed_.notify_all();
    switch (msgId) {
        case mcu::kVersionRequest:
            if (answerVersion) {
                Send(mcu::kVersionAnswer, mcu::VersionPayload(version));
            }
            break;
        case mcu::kData:
            // A trigger packet goes back unchanged, checksum included; other data frames are only
            // journaled.
            if (payload.starts_with(kTriggerHead)) {
                Send(mcu::kData, payload);
            }
            break;
        case mcu::kGnssCommand:
            if (board_) {
                // The parser delivers the bare payload, so it is framed again under the same id
                // for the board.
                const std::string frame = mcu::Frame(msgId, payload);
                aht::WriteAll(board_.get(), frame.data(), frame.size());
            }
            break;
        default:
            break;
    }
}

void McuSim::RelayBoard() {
    while (!stop_) {
        pollfd readable{board_.get(), POLLIN, 0};
        if (::poll(&readable, 1, static_cast<int>(kSlice.count())) < 1) {
            continue;
        }
        char buffer[4096];
        const ssize_t n = ::read(board_.get(), buffer, sizeof buffer);
        if (n > 0) {
            // Sent as read, without a frame around it, unlike Send.
            Write(std::string_view(buffer, static_cast<size_t>(n)));
        }
    }
}

}  // namespace testkit
