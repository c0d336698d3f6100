#pragma once

// What the driver tests share: each driver against its simulated modem on a
// pseudo-terminal line, the controller's set-up orders, and tables of slot
// calls with the exact bytes each writes.

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "radio_test_kit.h"
#include "testkit/radio_sim.h"

namespace radio_test {

using Written = std::vector<std::string>;

// The drivers' waits shortened; the exchange time-outs stay.
inline RadioTimings ShortTimings() {
    RadioTimings timings;
    timings.cfgSettle = timings.dataSettle = timings.miniSettle = 1ms;
    timings.miniDrain = 20ms;
    timings.swInit = 1ms;
    timings.escapePause = timings.linkPause = 1ms;
    return timings;
}

// What the controller configures for a start.
struct StartSettings {
    int power = 2;
    int protocol = 0;
    int fec = 0;
    int compat = 0;
    int channel = 2;  // 255: the frequency below
    double mhz = 0.0;
    int airBaud = 9600;
    const char* callSign = nullptr;
    unsigned interval = 0;
};

// The controller's base start, from SwInit to StartTransmit.
inline void BaseStart(CRadio& radio, CBaseIo* channel, const StartSettings& s) {
    radio.SwInit();
    radio.SetDataIo(channel);
    radio.SetCfgMode();
    radio.GetRevision();
    radio.SetRxTx(2);
    radio.SetPower(s.power);
    radio.SetProtocol(s.protocol);
    radio.SetFEC(s.fec);
    radio.SetCompat(s.compat);
    s.channel == 255 ? radio.SetTxFreq(s.mhz) : radio.SetChannel(s.channel);
    radio.SetAirBaud(s.airBaud);
    if (s.interval != 0 && s.callSign != nullptr) {
        radio.SetCallSign(true, s.callSign, s.interval);
    } else {
        radio.SetCallSign(false, nullptr, 0);
    }
    radio.SetDataMode();
    radio.LogDump(false, "");
    radio.StartTransmit();
}

// The controller's rover start, up to its dump switch.
inline void RoverStart(CRadio& radio, CBaseIo* channel, const StartSettings& s) {
    radio.SwInit();
    radio.SetDataIo(channel);
    radio.SetCfgMode();
    radio.GetRevision();
    radio.SetRxTx(1);
    radio.SetProtocol(s.protocol);
    radio.SetFEC(s.fec);
    radio.SetCompat(s.compat);
    s.channel == 255 ? radio.SetRxFreq(s.mhz) : radio.SetChannel(s.channel);
    radio.SetAirBaud(s.airBaud);
    radio.SetDataMode();
    radio.LogDump(false, "");
}

inline Written Join(std::initializer_list<Written> parts) {
    Written all;
    for (const Written& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// The throughput a driver reports at one rate and protocol.
struct SpeedCase {
    int baud;
    int protocol;
    int bytesPerSecond;
};

// Results as text, so one table holds every slot.
inline std::string Text(int value) { return std::to_string(value); }
inline std::string Text(bool value) { return value ? "true" : "false"; }
inline std::string Text(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.5f", value);
    return text;
}
inline std::string Text(const std::string& value) { return value; }

template <class Driver>
struct SlotRow {
    const char* what;
    std::function<std::string(Driver&)> call;
    std::string result;
    Written written;
};

// Signs that must never reach a modem command.
inline const char* const kRefusedCallSigns[] = {"",
                                                "ABCDEFGHIJKLMNOPQ",
                                                "AB\r\nPRT SATEL",
                                                "A B",
                                                "AB;C",
                                                "\303\204B"};  // "ÄB" in UTF-8

// A driver (its process-wide instance) on a line to its simulator.
template <class Driver, class Sim>
class DriverTest : public ::testing::Test {
protected:
    void SetUp() override { radio->SetTimings(ShortTimings()); }

    void Attach() { radio->SetDataIo(OpenUart(line)); }
    // What the simulator received since the last look; a moment's wait
    // catches a stray write of a call that should have written nothing.
    Written Take() {
        std::this_thread::sleep_for(30ms);
        Written commands = sim.Commands();
        sim.ClearCommands();
        return commands;
    }
    void RunRows(const std::vector<SlotRow<Driver>>& rows) {
        Take();
        for (const SlotRow<Driver>& row : rows) {
            EXPECT_EQ(row.result, row.call(*radio)) << row.what;
            EXPECT_EQ(row.written, Take()) << row.what;
        }
    }
    // Sets each rate and protocol through the module, which accepts them.
    void ExpectThroughput(std::initializer_list<SpeedCase> cases) {
        for (const SpeedCase& c : cases) {
            ASSERT_EQ(0, radio->SetAirBaud(c.baud));
            ASSERT_EQ(0, radio->SetProtocol(c.protocol));
            EXPECT_EQ(c.bytesPerSecond, radio->MaxSpeed()) << c.baud << " bit/s, protocol " << c.protocol;
        }
    }
    void ExpectCallSignsRefused() {
        Take();
        for (const char* sign : kRefusedCallSigns) {
            radio->SetCallSign(true, sign, 5);
            EXPECT_EQ(Written{}, Take()) << sign;
        }
    }
    // Every pair of a wide set of protocols and rates against the valid ones.
    void ExpectValidPairs(const std::set<std::pair<int, int>>& valid) {
        for (int baud : {1200, 4800, 8000, 9600, 11000, 12000, 14400, 15000, 16000, 18000, 19200, 38400}) {
            for (int protocol = -1; protocol <= 15; ++protocol) {
                EXPECT_EQ(valid.contains({protocol, baud}), radio->CheckProtBaud(protocol, baud))
                    << "protocol " << protocol << " at " << baud;
            }
        }
    }

    RadioRoot root;
    testkit::PtyPair line;
    Sim sim{line};
    Driver* radio = Driver::GetInstance();
};

}  // namespace radio_test
