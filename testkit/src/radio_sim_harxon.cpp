/*
 * Simulates a radio modem that answers text commands only while the mode line reads 0. A command
 * is split at its first blank: with an argument it changes a setting, without one it reads the
 * setting back. Settings live in the rules object, so a value set by one command shows up in later
 * queries.
 */
#include <cstdlib>

#include "radio_sim_text.h"
#include "testkit/radio_sim.h"

namespace testkit {

namespace {

using namespace radiosim;

class HarxonRules : public ModemRules {
public:
    std::optional<std::string> Answer(const std::string& command) override {
        if (!InConfigurationMode()) {
            return std::nullopt;
        }
        const auto [word, argument, set] = Split(Body(command));
        if (word == "TX" || word == "RX") {
            // Binding a reference lets one branch serve both frequencies. After "TX 461.5", a bare
            // "TX" answers "TX 461.5000 MHz".
            double& mhz = word == "TX" ? tx_ : rx_;
            if (set) {
                mhz = std::atof(argument.c_str());
                return kOk;
            }
            return Reply("%s %.4f MHz", word.c_str(), mhz);
        }
        if (word == "SBAUD") {
            return set ? Store(serialBaud_, argument) : Reply("SBAUD %d", serialBaud_);
        }
        if (word == "BAUD") {
            return set ? Store(airBaud_, argument) : Reply("BAUD %d", airBaud_);
        }
        if (word == "PWR") {
            if (set) {
                power_ = argument;
                return kOk;
            }
            // Power is kept as the text received and returned without the command word in front,
            // unlike the baud rates.
            return power_ + "\r\n";
        }
        if (word == "SER" && !set) {
            return Reply("SER 0123456789");
        }
        if (word == "SREV" && !set) {
            return Reply("REV 2.10");
        }
        // Accepted but not stored, so these settings cannot be read back.
        if (set && (word == "PRT" || word == "MODE" || word == "MORSE" || word == "INTERV")) {
            return kOk;
        }
        return kError;
    }

private:
    static std::string Store(int& value, const std::string& argument) {
        value = std::atoi(argument.c_str());
        return kOk;
    }

    double tx_ = 460.55;
    double rx_ = 460.55;
    int serialBaud_ = 115200;
    int airBaud_ = 9600;
    std::string power_ = "H";
};

}  // namespace

HarxonSim::HarxonSim(const PtyPair& line) : RadioSim(line, std::make_unique<HarxonRules>()) {}

}  // namespace testkit
