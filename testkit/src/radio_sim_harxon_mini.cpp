/*
 * Simulates a modem that mixes AT-style register writes with plain-word queries, and answers only
 * while the mode line reads 0. Register values are kept as text by number, and the power query
 * reads one of those registers, so the two command styles share state.
 */
#include <cstdio>
#include <map>

#include "radio_sim_text.h"
#include "testkit/radio_sim.h"

namespace testkit {

namespace {

using namespace radiosim;

class HarxonMiniRules : public ModemRules {
public:
    std::optional<std::string> Answer(const std::string& command) override {
        if (!InConfigurationMode()) {
            return std::nullopt;
        }
        const std::string body = Body(command);
        int reg = 0;
        char value[32] = {};
        // Both conversions must succeed, so "ATS108=" with no value is not stored here. The width
        // 31 leaves room for the terminator in the 32-byte buffer.
        if (std::sscanf(body.c_str(), "ATS%d=%31s", &reg, value) == 2) {
            registers_[reg] = value;
            return kOk;
        }
        int slot = 0;
        // The slot number is parsed but not used: there is one frequency pair, whatever slot is
        // named.
        if (std::sscanf(body.c_str(), "ATP0=%d %lf %lf", &slot, &tx_, &rx_) == 3) {
            return kOk;
        }
        if (body == "TX" || body == "RX") {
            return Reply("%s %.4f MHz", body.c_str(), body == "TX" ? tx_ : rx_);
        }
        if (body == "SBAUD") {
            return Reply("SBAUD 115200");
        }
        if (body == "PWR") {
            // "ATS108=L" followed by "PWR" therefore answers "L".
            return registers_[kPowerRegister] + "\r\n";
        }
        if (body == "SER") {
            return Reply("SER 0123456789");
        }
        if (body == "AT&V") {
            return Reply("HX MINI V1.0");
        }
        const auto [word, argument, set] = Split(body);
        if (word == "FEC" && (argument == "ON" || argument == "OFF")) {
            return kOk;
        }
        if (set && (word == "MORSE" || word == "INTERV")) {
            return kOk;
        }
        return kError;
    }

private:
    static constexpr int kPowerRegister = 108;

    std::map<int, std::string> registers_{{kPowerRegister, "H"}};
    double tx_ = 460.55;
    double rx_ = 460.55;
};

}  // namespace

HarxonMiniSim::HarxonMiniSim(const PtyPair& line) : RadioSim(line, std::make_unique<HarxonMiniRules>()) {}

}  // namespace testkit
