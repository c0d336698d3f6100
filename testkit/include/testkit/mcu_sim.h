#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "taskkit/unique_fd.h"
#include "testkit/pty_pair.h"
#include "testkit/shared_line.h"

namespace testkit {

struct McuSimOptions {
    uint32_t version = 1011;    // answered to 1009, carried in the packets
    bool answerVersion = true;  // false: 1009 goes unanswered
    // A GNSS board's command line (e.g. GnssBoardSim::commandPath()): every
    // 998 frame is written to it whole, and whatever the board writes back
    // (its 999 frames) is relayed onto the link. Empty: no board.
    std::string boardLine;
};

// The IMU micro-controller's application on the master side of a line,
// speaking the framed link (maker's frames AA 44 CC): it answers 1009 with
// its version in 1010, echoes camera trigger settings (1020 frames holding
// a trigger packet) back, passes GNSS board commands (998) to an attached
// board and relays the answers, and sends its data in 1020 frames, one
// packet of each kind, when a test steps it or on a timer. Every frame it
// receives is journaled.
class McuSim {
public:
    using Options = McuSimOptions;

    struct Entry {
        std::chrono::milliseconds at{0};  // since the simulator started
        uint16_t msgId = 0;
        std::string payload;
    };

    explicit McuSim(PtyPair& line, Options options = {});
    // On a line shared with other devices, serving while `holder` holds it.
    McuSim(std::shared_ptr<SharedLine> line, int holder, Options options = {});
    ~McuSim();
    McuSim(const McuSim&) = delete;
    McuSim& operator=(const McuSim&) = delete;

    void SetVersion(uint32_t version);
    uint32_t Version() const;
    void SetAnswerVersion(bool on);

    // One 1020 frame per packet kind now, each carrying the version: fusion
    // (two samples), acc, raw IMU, raw GNSS, MCU message, camera status. The
    // fusion and acc times run with the simulator's clock.
    void Step();
    // Writes one frame now (lost while the line is not held).
    void Send(uint16_t msgId, std::string_view payload);
    // Steps every period on the simulator's thread, until stopped.
    void StartTicking(std::chrono::milliseconds period);
    void StopTicking();

    std::vector<Entry> Journal() const;
    // The payloads received with one message id, in order.
    std::vector<std::string> Payloads(uint16_t msgId) const;
    bool WaitForJournal(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

private:
    void Run();
    void Serve(uint64_t session);
    void OnFrame(uint16_t msgId, std::string_view payload);
    void RelayBoard();
    void Write(std::string_view bytes);

    const std::shared_ptr<SharedLine> line_;
    const int holder_;
    const std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    aht::UniqueFd board_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    Options options_;
    std::optional<std::chrono::milliseconds> tick_;
    std::vector<Entry> journal_;

    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::thread relay_;
};

}  // namespace testkit
