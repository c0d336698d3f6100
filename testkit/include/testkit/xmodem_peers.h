#pragma once

#include <termios.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testkit/peer_runner.h"
#include "testkit/pty_pair.h"

namespace testkit {

// lrzsz's rx receiving one XMODEM-1K transfer ("rx -X -c -b <name>"), run
// in `directory` (rx refuses absolute names); its messages go to
// "<name>.rx.log" there. It reads from one pseudo-terminal and answers on
// another: rx flushes its terminal's queues when it exits, which on a
// single pseudo-terminal can swallow its last ACK before the sender read it.
class RxReceiver {
public:
    RxReceiver(const std::filesystem::path& directory, const std::string& name,
               const std::vector<std::string>& extraArguments = {});

    // Write what rx should receive here; read its answers there.
    int input() const { return input_.master(); }
    int answers() const { return answers_.master(); }
    const std::filesystem::path& file() const { return file_; }
    bool Running() { return rx_.Running(); }
    // rx's exit status once it ended within the time; -1 when it did not.
    int Wait(std::chrono::milliseconds timeout);
    // Returns once rx sleeps (waits for input) or has ended, at the latest
    // after the time-out.
    void WaitUntilReading(std::chrono::milliseconds timeout);

private:
    PtyPair input_;
    PtyPair answers_;
    std::filesystem::path file_;
    PeerProgram rx_;
};

// One transfer relayed between a board line and rx.
struct RelayedTransfer {
    int rxStatus = -1;      // -1 when the relay was stopped before rx ended
    bool started = false;   // a block reached rx
    speed_t speed = B0;     // the board line's speed when the first block came
    size_t boardBytes = 0;  // bytes the sender wrote, dropped ones included
};

// Relays one transfer between the master of a board line and rx: bytes the
// sender wrote before its first block (leftovers of the boot conversation)
// are dropped, the rest goes to rx, and rx's answers go back. Returns once
// rx ended (its last answers passed on) or `stop` was raised.
RelayedTransfer RelayToRx(int boardMaster, RxReceiver& rx, const std::atomic<bool>& stop);

// A serial line whose far end is rx receiving one transfer: the sender
// opens slavePath().
class RxLine {
public:
    RxLine(const std::filesystem::path& directory, const std::string& name,
           const std::vector<std::string>& extraArguments = {});
    ~RxLine();
    RxLine(const RxLine&) = delete;
    RxLine& operator=(const RxLine&) = delete;

    const std::string& slavePath() const { return line_.slavePath(); }
    const std::filesystem::path& file() const { return rx_.file(); }
    // The relayed transfer once rx ended within the time; rxStatus -1 when
    // it did not.
    RelayedTransfer Wait(std::chrono::milliseconds timeout);

private:
    PtyPair line_;
    RxReceiver rx_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> done_{false};
    RelayedTransfer transfer_;
    std::thread relay_;
};

// One block frame as a receiver saw it.
struct XmodemFrame {
    int number = 0;
    int complement = 0;
    std::string data;  // the 1024 data bytes
    bool crcOk = false;
};

// An XMODEM-1K receiver on the master of a line whose every answer the test
// scripts: it makes the faults rx cannot (repeated starts, endless NAKs,
// stray bytes, silence, an unanswered end).
class ScriptedXmodemReceiver {
public:
    struct Script {
        std::string start = "C";  // written once at the start
        // The answer to the frame with the given 0-based arrival index.
        std::function<std::string(const XmodemFrame&, size_t index)> onFrame;
        // The answer to the EOT with the given 0-based arrival index.
        std::function<std::string(int index)> onEot;
    };
    static std::string Ack() { return "\x06"; }
    static std::string Nak() { return "\x15"; }

    ScriptedXmodemReceiver(int master, Script script);
    ~ScriptedXmodemReceiver();
    ScriptedXmodemReceiver(const ScriptedXmodemReceiver&) = delete;
    ScriptedXmodemReceiver& operator=(const ScriptedXmodemReceiver&) = delete;

    std::vector<XmodemFrame> Frames() const;
    int Eots() const;
    // Bytes that were neither a frame nor an EOT.
    size_t StrayBytes() const;

private:
    void Run();
    bool ReadExactly(char* into, size_t count);
    void Answer(const std::string& bytes);

    const int master_;
    const Script script_;
    mutable std::mutex mutex_;
    std::vector<XmodemFrame> frames_;
    int eots_ = 0;
    size_t strays_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace testkit
