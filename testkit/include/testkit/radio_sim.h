#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testkit/pty_pair.h"

namespace testkit {

// How one modem answers a command: its reply, or nothing to stay silent.
// Called on the simulator's thread with the simulator's lock held.
class ModemRules {
public:
    virtual ~ModemRules() = default;
    virtual std::optional<std::string> Answer(const std::string& command) = 0;
};

// A radio modem on the master side of a pseudo-terminal line. A thread reads
// what the driver writes; the bytes of one write (followed by a short quiet)
// are one command. Every command is recorded, exactly as written and in
// order, and answered in one write by the modem's rules, or, on request, not
// at all or always with one text.
class RadioSim {
public:
    RadioSim(const PtyPair& line, std::unique_ptr<ModemRules> rules);
    virtual ~RadioSim();
    RadioSim(const RadioSim&) = delete;
    RadioSim& operator=(const RadioSim&) = delete;

    std::vector<std::string> Commands() const;
    // Waits until `count` commands were recorded; false on time-out.
    bool WaitForCommands(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
    void ClearCommands();

    void AnswerByRules();
    void StaySilent();
    void AnswerAlways(std::string reply);
    // Called with each command as it is recorded, on the simulator's thread.
    void OnCommand(std::function<void(const std::string&)> sink);

protected:
    // Runs `change` on the rules under the simulator's lock.
    template <class Change>
    auto WithRules(Change&& change) const {
        const std::lock_guard lock(mutex_);
        return change(*rules_);
    }

private:
    void Run();
    void Serve(const std::string& command);

    const int master_;
    std::unique_ptr<ModemRules> rules_;
    mutable std::mutex mutex_;
    mutable std::condition_variable recorded_;
    std::vector<std::string> commands_;
    std::optional<std::optional<std::string>> override_;  // set: silent (empty) or a fixed reply
    std::function<void(const std::string&)> sink_;
    bool running_ = true;
    std::thread thread_;
};

// Harxon: CR LF framed words ("TX 460.5500", "PWR", "MODE TXONLY" ...),
// "OK" to settings, values to queries ("TX 460.5500 MHz", "H",
// "SBAUD 115200"), "ERROR" to anything else; silent unless the sandbox's
// mode line 471 reads 0 (configuration mode).
class HarxonSim : public RadioSim {
public:
    explicit HarxonSim(const PtyPair& line);
};

// Harxon mini: registers ("ATS103=2"), channel programming ("ATP0=2 458.55000
// 457.55000") and the Harxon query words; silent unless line 471 reads 0.
class HarxonMiniSim : public RadioSim {
public:
    explicit HarxonMiniSim(const PtyPair& line);
};

// Alinco: starts in data mode, where it answers only the escape; the escape
// toggles the mode and is answered "@00" (now configuration) or "@02" (now
// data). In configuration mode "LINK" settings get "@00", "LINK CHAN" the
// channel ("05"), "LINK PWRB" the power value, "MODEM VERR" a version.
class AlincoSim : public RadioSim {
public:
    explicit AlincoSim(const PtyPair& line);
    bool InConfigMode() const;
    void SetConfigMode(bool on);
};

// Satel: "SL" commands, "OK" to settings, values to queries ("460.55000 MHz",
// "500mW", "115200,8,N,1"), "ERROR" to anything else; always listening.
class SatelSim : public RadioSim {
public:
    explicit SatelSim(const PtyPair& line);
};

// A simulator by vendor name: "harxon", "harxonmini", "alinco", "satel";
// null for any other name.
std::unique_ptr<RadioSim> MakeRadioSim(const std::string& vendor, const PtyPair& line);

// Bytes as one journal line: printable ASCII as it is, backslash, CR, LF and
// TAB escaped, everything else as \xNN.
std::string JournalLine(const std::string& bytes);

}  // namespace testkit
