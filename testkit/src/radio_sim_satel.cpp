/*
 * Simulates a modem whose commands have the form name=value to set and name? to query. The command
 * is cut into name and value once, then the name picks the field to read or store. Both directions
 * use the same fields, so a query reports the last value set.
 */
#include <cstdlib>

#include "radio_sim_text.h"
#include "testkit/radio_sim.h"

namespace testkit {

namespace {

using namespace radiosim;

class SatelRules : public ModemRules {
public:
    std::optional<std::string> Answer(const std::string& command) override {
        const std::string body = Body(command);
        const size_t equals = body.find('=');
        const std::string name = body.substr(0, equals == std::string::npos ? body.find('?') : equals);
        const std::string value = equals == std::string::npos ? std::string() : body.substr(equals + 1);
        // A query has no '=' and ends at its first '?': "SL&FT?" gives the name "SL&FT", while
        // text after the '?' makes the comparison fail.
        const bool query = equals == std::string::npos && body == name + "?";
        if (name == "SL&FT" || name == "SL&FR") {
            double& mhz = name == "SL&FT" ? tx_ : rx_;
            // "SL&FT=461.5" stores 461.5, and the next "SL&FT?" answers "461.50000 MHz".
            return query ? Reply("%.5f MHz", mhz) : Store(mhz, std::atof(value.c_str()));
        }
        if (name == "SL@P") {
            return query ? Reply("%dmW", milliwatts_) : Store(milliwatts_, std::atoi(value.c_str()));
        }
        if (name == "SL%B") {
            return query ? Reply("%d,8,N,1", baud_) : Store(baud_, std::atoi(value.c_str()));
        }
        if (query && name == "SL%V") {
            return Reply("SATEL V07.22");
        }
        if (query && name == "SL%S") {
            return Reply("208012345");
        }
        if (!query && (name == "SL@S" || name == "SL@C")) {
            return kOk;
        }
        return kError;
    }

private:
    // T is deduced from both arguments, so the parsed value must have exactly the field's type:
    // atof for double, atoi for int.
    template <class T>
    static std::string Store(T& field, T value) {
        field = value;
        return kOk;
    }

    double tx_ = 460.55;
    double rx_ = 460.55;
    int milliwatts_ = 500;
    int baud_ = 115200;
};

}  // namespace

SatelSim::SatelSim(const PtyPair& line) : RadioSim(line, std::make_unique<SatelRules>()) {}

}  // namespace testkit
