#pragma once

#include <termios.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testkit/pty_pair.h"

namespace testkit {

// What the simulated board does at each step (see BootCodeSim).
struct BootCodeKnobs {
    bool answerCommands = true;   // "response: OK*" to "unlogall" and "reset"
    int answerAfterRequests = 1;  // download requests before the boot code answers; 0: never
    bool transfer = true;         // relay the transfers; false: silent after answering
    bool doneMark = true;         // maker: "##**" after the package
    bool prompt = true;           // Unicore loader: '>' prompts
    bool answerCpu = true;        // Unicore loader: "cpu" in the answer to "6\r\n"
    std::chrono::milliseconds promptPeriod{std::chrono::milliseconds(200)};
    std::vector<std::string> rxArguments;  // extra arguments of rx, e.g. {"--errors", "3000"}
};

// A GNSS board on the master of a line, from its running application
// through its boot code to the end of a firmware upgrade:
// - the application answers "unlogall" and "reset" with "response: OK*";
// - the maker's boot code checks every download request ("$#**#x<baud>!"
//   padded with zero bytes to 127) and answers "*#*#" in two writes that
//   arrive in two reads; the package transfer goes to rx as
//   "firmware.bin", then the board says "##**";
// - the Unicore boot code answers "M!T" with "YC" and takes the loader
//   ("loader.bin"); the loader prompts '>' periodically, receives the
//   firmware ("firmware.bin") after "2\r\n" and answers "6\r\n" with a text
//   holding "cpu".
// Every XMODEM transfer is relayed to lrzsz's rx, which writes the file into
// the output directory. Knobs make it silent or refuse at each step.
class BootCodeSim {
public:
    enum class Family { kMaker, kUnicore };

    using Knobs = BootCodeKnobs;

    struct Request {
        std::string text;     // up to the first zero byte
        bool padded = false;  // 127 bytes, zero bytes after the text
        speed_t speed = B0;   // the line's speed when it came
    };

    struct Transfer {
        std::string name;
        int rxStatus = -1;
        speed_t speed = B0;  // the line's speed at the first block
    };

    BootCodeSim(PtyPair& line, Family family, std::filesystem::path directory, Knobs knobs = {});
    ~BootCodeSim();
    BootCodeSim(const BootCodeSim&) = delete;
    BootCodeSim& operator=(const BootCodeSim&) = delete;

    // Text commands in arrival order, without CR LF: "unlogall", "reset",
    // and the loader's "2" and "6".
    std::vector<std::string> Commands() const;
    std::vector<Request> Requests() const;
    // The maker's requests, or the Unicore "M!T" count.
    size_t RequestCount() const;
    std::vector<Transfer> Transfers() const;
    // Every byte the board received.
    size_t BytesReceived() const;
    // True once the whole upgrade conversation ran to its end.
    bool WaitFinished(std::chrono::milliseconds timeout);

private:
    void Run();
    bool Converse();
    bool TakeToken();
    void AnswerBootRequest();
    // Returns once the upgrade read everything written to it (at most 1 s).
    void WaitUntilRead();
    bool RunTransfer(const std::string& name);
    bool LoaderSession(const std::string& awaited);
    void IdleUntilStopped();
    bool ReadMore(int timeoutMs);
    void Write(const std::string& bytes);
    void Journal(const std::string& command);

    PtyPair& line_;
    const Family family_;
    const std::filesystem::path directory_;
    const Knobs knobs_;
    std::string pending_;
    bool bootAnswered_ = false;

    mutable std::mutex mutex_;
    std::condition_variable finishedChanged_;
    std::vector<std::string> commands_;
    std::vector<Request> requests_;
    size_t requestCount_ = 0;
    std::vector<Transfer> transfers_;
    size_t bytesReceived_ = 0;
    bool finished_ = false;

    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace testkit
