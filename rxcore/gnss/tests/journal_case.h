#pragma once

// Command-set inputs and expected board journals: each command text with its retry count, as a
// silent board receives it (every try waits out the answer window, so the
// text arrives retry + 1 times) or an answering one (once).

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

#include "board_rig.h"
#include "gnss/gnss_cmder.h"
#include "iobase/rtk_types.h"

namespace gnss_test {

struct Sent {
    std::string text;
    int retry = 0;
};

// A command as the board reads it: the body between CR LF pairs.
inline Sent Cmd(const std::string& body, int retry = 0) { return {"\r\n" + body + "\r\n", retry}; }

inline std::vector<Sent> Join(std::initializer_list<std::vector<Sent>> parts) {
    std::vector<Sent> all;
    for (const auto& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

inline std::vector<Sent> WithRetry(std::vector<Sent> sent, int retry) {
    for (Sent& s : sent) {
        s.retry = retry;
    }
    return sent;
}

// Each text as often as a silent board receives it.
inline std::vector<std::string> Tries(const std::vector<Sent>& sent) {
    std::vector<std::string> tries;
    for (const Sent& s : sent) {
        tries.insert(tries.end(), static_cast<size_t>(s.retry + 1), s.text);
    }
    return tries;
}

// Each text once, as an answering board receives it.
inline std::vector<std::string> Texts(const std::vector<Sent>& sent) {
    std::vector<std::string> texts;
    for (const Sent& s : sent) {
        texts.push_back(s.text);
    }
    return texts;
}

// NMEA periods that exercise the period rule: 0.2 s -> -5, 0.005 s and 0
// -> the default, 2.5 s -> 3, 0.5 s -> -2, 0.01 s -> -100.
inline nmeacfg_tag NmeaPeriods() {
    nmeacfg_tag cfg{};
    cfg.gga = 0.2;
    cfg.gsa = 0.005;
    cfg.gsv = 2.5;
    cfg.gst = 0.0;
    cfg.gll = 10.0;
    cfg.rmc = 0.5;
    cfg.vtg = 0.01;
    cfg.zda = 1.0;
    return cfg;
}

// A base record at 30.5, 114.25, 45.125 m; the antenna 1.8 m high when the
// position is given.
inline GnssBaseModeParam BaseAt(int fixed, int format, int level) {
    GnssBaseModeParam param;
    param.fixed = fixed;
    param.format = format;
    param.level = level;
    param.latitude = 30.5;
    param.longitude = 114.25;
    param.height = 45.125;
    param.antennaHeight = fixed == 1 ? 1.8 : 0.0;
    return param;
}

// One operation of a command set and what the board receives.
template <class Cmder>
struct OperationCase {
    const char* name;
    std::function<void(Cmder&, CBaseIo*)> run;
    std::vector<Sent> sent;
};

template <class Cmder>
void PrintTo(const OperationCase<Cmder>& c, std::ostream* os) {
    *os << c.name;
}

// Runs the case on the rig's board, silenced, with a command set made of
// the rig's sender and `args`: the board receives each command retry + 1
// times.
template <class Cmder, class... Args>
void ExpectTriesOnSilentBoard(BoardRig& rig, const OperationCase<Cmder>& c, Args... args) {
    rig.Silence();
    Cmder cmder(rig.sender, args...);
    c.run(cmder, &rig.uart);
    const std::vector<std::string> expected = Tries(c.sent);
    ASSERT_TRUE(rig.sim.WaitForJournal(expected.size(), std::chrono::seconds(5)));
    EXPECT_EQ(expected, rig.Commands());
}

}  // namespace gnss_test
