/*
 * Simulates the command side of a radio modem whose configuration mode is toggled by an escape
 * string. Outside that mode commands get no answer; inside it, LINK settings are stored and LINK
 * queries read them back. The simulator class reads or forces the same mode flag through
 * WithRules, so a test can skip the escape string.
 */
#include <cstdlib>

#include "radio_sim_text.h"
#include "testkit/radio_sim.h"

namespace testkit {

namespace {

using namespace radiosim;

const std::string kAccepted = "@00\r\n";
const std::string kNowData = "@02\r\n";
const std::string kRefused = "@01\r\n";

class AlincoRules : public ModemRules {
public:
    std::optional<std::string> Answer(const std::string& command) override {
        if (command == "\r\n++++\r\n") {
            configuration = !configuration;
            return configuration ? kAccepted : kNowData;
        }
        if (!configuration) {
            return std::nullopt;  // data for the air
        }
        const std::string body = Body(command);
        if (body == "MODEM VERR") {
            return Reply("VER 1.02");
        }
        if (body == "LINK CHAN") {
            return Reply("%02d", channel_);
        }
        if (body == "LINK PWRB") {
            return Reply("%d", power_);
        }
        // "LINK CHAN 05" splits into LINK and "CHAN 05", then into CHAN and "05"; it stores 5,
        // which a query prints as 05. An unknown setting that has a value is accepted without
        // being stored.
        const auto [word, rest, set] = Split(body);
        const auto [setting, value, valued] = Split(rest);
        if (word != "LINK" || !valued) {
            return kRefused;
        }
        if (setting == "CHAN") {
            channel_ = std::atoi(value.c_str());
        } else if (setting == "PWRB") {
            power_ = std::atoi(value.c_str());
        }
        return kAccepted;
    }

    bool configuration = false;

private:
    int channel_ = 1;
    int power_ = 20;
};

}  // namespace

AlincoSim::AlincoSim(const PtyPair& line) : RadioSim(line, std::make_unique<AlincoRules>()) {}

bool AlincoSim::InConfigMode() const {
    // The cast relies on the constructor above having installed AlincoRules.
    return WithRules([](ModemRules& rules) { return static_cast<AlincoRules&>(rules).configuration; });
}

void AlincoSim::SetConfigMode(bool on) {
    WithRules([on](ModemRules& rules) { static_cast<AlincoRules&>(rules).configuration = on; });
}

}  // namespace testkit
