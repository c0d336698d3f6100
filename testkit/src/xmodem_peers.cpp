/*
 * Provides the receiving end of an XMODEM transfer in two forms. One runs the rx program on
 * terminals of its own and relays bytes between it and the board's line, on a thread that RxLine
 * owns; the other is a scripted receiver that parses 1024-byte frames itself, records them and
 * answers as its script says. Both threads poll in short steps so that a stop flag is noticed, and
 * both are joined before their objects go away.
 */
#include "testkit/xmodem_peers.h"

#include <poll.h>
#include <unistd.h>

#include "iobase/cutil_checksum.h"
#include "taskkit/unique_fd.h"
#include "testkit/process_tree.h"

namespace testkit {

namespace {

using namespace std::chrono_literals;

constexpr char kStx = 0x02;
constexpr char kEot = 0x04;
constexpr size_t kBlockBytes = 1024;
constexpr int kPollMs = 10;
constexpr auto kAnswerSettle = 200ms;

// Bytes readable on fd within the time, appended to `into`; false when
// nothing came.
bool ReadInto(int fd, std::string& into, int timeoutMs) {
    pollfd readable{fd, POLLIN, 0};
    // A timeout and a failed poll both count as nothing read.
    if (poll(&readable, 1, timeoutMs) != 1) {
        return false;
    }
    char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) {
        return false;
    }
    into.append(buffer, static_cast<size_t>(n));
    return true;
}

void WriteAll(int fd, const std::string& bytes) {
    if (!bytes.empty()) {
        aht::WriteAll(fd, bytes.data(), bytes.size());
    }
}

}  // namespace

// rx gets separate terminals for input and answers, so the relay can tell the two directions
// apart. Both must be constructed before rx_, whose setup asks for their paths.
RxReceiver::RxReceiver(const std::filesystem::path& directory, const std::string& name,
                       const std::vector<std::string>& extraArguments)
    : file_(directory / name),
      rx_(
          [&] {
              std::vector<std::string> argv = {"rx", "-X", "-c", "-b"};
              argv.insert(argv.end(), extraArguments.begin(), extraArguments.end());
              argv.push_back(name);
              return argv;
          }(),
          PeerSetup{.output = directory / (name + ".rx.log"),
                    .terminalIn = input_.slavePath(),
                    .terminalOut = answers_.slavePath(),
                    .directory = directory}) {}

// Returns -1 at the deadline and leaves rx running. The running check comes first, so even a zero
// timeout yields the status of an rx that has already ended.
int RxReceiver::Wait(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (rx_.Running()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return -1;
        }
        std::this_thread::sleep_for(5ms);
    }
    return rx_.Stop();
}

void RxReceiver::WaitUntilReading(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        const char state = ProcessState(rx_.pid());
        // State 0 means the process is gone; 'S' is sleeping, taken here as waiting for input. At
        // the deadline the method returns without telling the caller.
        if (state == 0 || state == 'S') {
            return;
        }
        std::this_thread::sleep_for(100us);
    }
}

// Each pass carries rx's answers to the board first, then the board's bytes to rx, and last checks
// whether rx has ended. When stop ends the loop, rxStatus is left as it was initialised.
RelayedTransfer RelayToRx(int boardMaster, RxReceiver& rx, const std::atomic<bool>& stop) {
    RelayedTransfer transfer;
    while (!stop) {
        pollfd fds[] = {{boardMaster, POLLIN, 0}, {rx.answers(), POLLIN, 0}};
        // The result is not needed: after a timeout or a failure revents stays zero and both
        // branches are skipped.
        poll(fds, 2, kPollMs);
        std::string bytes;
        if ((fds[1].revents & POLLIN) && ReadInto(rx.answers(), bytes, 0)) {
            WriteAll(boardMaster, bytes);
            // rx drops its pending input right after each answer: what the
            // sender sends next must come after that.
            rx.WaitUntilReading(kAnswerSettle);
        }
        // ReadInto appends, so the answers just relayed must not remain in front of the board's
        // bytes.
        bytes.clear();
        if ((fds[0].revents & POLLIN) && ReadInto(boardMaster, bytes, 0)) {
            transfer.boardBytes += bytes.size();
            if (!transfer.started) {
                const size_t stx = bytes.find(kStx);
                // Drops whatever precedes the first STX: "ok\r\n" followed by STX loses four
                // bytes, and a chunk without STX is dropped whole. boardBytes has already counted
                // them.
                bytes.erase(0, stx == std::string::npos ? bytes.size() : stx);
                if (!bytes.empty()) {
                    transfer.started = true;
                    termios settings{};
                    tcgetattr(boardMaster, &settings);
                    transfer.speed = cfgetospeed(&settings);
                }
            }
            WriteAll(rx.input(), bytes);
        }
        if (!rx.Running()) {
            // rx may have written its last answer just before it ended, so the terminal is drained
            // and passed on before the loop is left.
            std::string last;
            while (ReadInto(rx.answers(), last, 0)) {
            }
            WriteAll(boardMaster, last);
            transfer.rxStatus = rx.Wait(0ms);
            break;
        }
    }
    return transfer;
}

RxLine::RxLine(const std::filesystem::path& directory, const std::string& name,
               const std::vector<std::string>& extraArguments)
    : rx_(directory, name, extraArguments), relay_([this] {
          // The result is stored before done_ is raised, and the members used here must be
          // initialised before relay_ starts.
          transfer_ = RelayToRx(line_.master(), rx_, stop_);
          done_ = true;
      }) {}

RxLine::~RxLine() {
    stop_ = true;
    // Wait() may have joined the thread already, and joining twice is an error.
    if (relay_.joinable()) {
        relay_.join();
    }
}

RelayedTransfer RxLine::Wait(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done_ && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    // Also ends a relay that outlasted the deadline. Joining before the return means transfer_ is
    // no longer being written when it is copied.
    stop_ = true;
    if (relay_.joinable()) {
        relay_.join();
    }
    return transfer_;
}

ScriptedXmodemReceiver::ScriptedXmodemReceiver(int master, Script script)
    : master_(master), script_(std::move(script)), thread_([this] { Run(); }) {}

ScriptedXmodemReceiver::~ScriptedXmodemReceiver() {
    stop_ = true;
    thread_.join();
}

std::vector<XmodemFrame> ScriptedXmodemReceiver::Frames() const {
    std::lock_guard lock(mutex_);
    return frames_;
}

int ScriptedXmodemReceiver::Eots() const {
    std::lock_guard lock(mutex_);
    return eots_;
}

size_t ScriptedXmodemReceiver::StrayBytes() const {
    std::lock_guard lock(mutex_);
    return strays_;
}

// An empty string writes nothing, so a script can leave a frame unanswered.
void ScriptedXmodemReceiver::Answer(const std::string& bytes) { WriteAll(master_, bytes); }

// False means stopped or failed, and bytes of a partial read are then lost to the caller. The
// short poll bounds how long a stop goes unnoticed.
bool ScriptedXmodemReceiver::ReadExactly(char* into, size_t count) {
    while (count > 0 && !stop_) {
        pollfd readable{master_, POLLIN, 0};
        if (poll(&readable, 1, kPollMs) != 1) {
            continue;
        }
        const ssize_t n = read(master_, into, count);
        if (n <= 0) {
            return false;
        }
        into += n;
        count -= static_cast<size_t>(n);
    }
    return count == 0;
}

void ScriptedXmodemReceiver::Run() {
    Answer(script_.start);
    char first = 0;
    while (ReadExactly(&first, 1)) {
        if (first == kEot) {
            int index = 0;
            {
                std::lock_guard lock(mutex_);
                index = eots_++;
            }
            // Called without the lock, so a script may use Frames() or Eots() in its callback. The
            // first EOT has index 0.
            Answer(script_.onEot ? script_.onEot(index) : Ack());
            continue;
        }
        // Strays are skipped one byte at a time until the next STX or EOT.
        if (first != kStx) {
            std::lock_guard lock(mutex_);
            ++strays_;
            continue;
        }
        // The number, its complement, 1024 data bytes and two CRC bytes make 1028. They are read
        // as one piece, so an EOT value inside the data is not taken for the end.
        std::string rest(2 + kBlockBytes + 2, '\0');
        if (!ReadExactly(rest.data(), rest.size())) {
            return;
        }
        XmodemFrame frame;
        frame.number = static_cast<unsigned char>(rest[0]);
        frame.complement = static_cast<unsigned char>(rest[1]);
        frame.data = rest.substr(2, kBlockBytes);
        // The CRC comes high byte first: 0x12 and 0x34 give 0x1234. The unsigned casts keep bytes
        // from 0x80 up from being sign-extended.
        const auto high = static_cast<unsigned char>(rest[2 + kBlockBytes]);
        const auto low = static_cast<unsigned char>(rest[3 + kBlockBytes]);
        frame.crcOk =
            CUtilChecksum::Crc16(reinterpret_cast<const unsigned char*>(frame.data.data()),
                                 static_cast<int>(frame.data.size())) == static_cast<uint32_t>((high << 8) | low);
        size_t index = 0;
        {
            std::lock_guard lock(mutex_);
            index = frames_.size();
            frames_.push_back(frame);
        }
        Answer(script_.onFrame ? script_.onFrame(frame, index) : Ack());
    }
}

}  // namespace testkit
