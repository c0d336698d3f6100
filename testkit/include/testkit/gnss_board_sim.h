#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "testkit/pty_pair.h"

namespace testkit {

// A simulated GNSS board on pseudo-terminal lines, for the board command
// set, board device, controller and end-to-end tests.
//
// Lines. The data line is the board's serial data port: the code under test
// opens dataPath() as its data port. The optional command line stands for
// the IMU micro-controller link that carries board commands when that module
// is fitted: the code under test opens commandPath().
//
// Commands. On both lines the board takes the maker's frames (AA 44 CC;
// commands are message 998), plain text lines (NovAtel commands,
// "USERDATUM") and Trimble packets (STX 00 64 ... ETX), and journals each
// with its line and the time since the simulator started. Framed commands
// are answered on the line they came on (a board without the command line
// takes its commands on the data line, between its logs), in 999 frames, by
// the maker's and Unicore's boards:
//   maker    "Input:" command CR LF "<OK" CR LF       ("<ERROR" when refused)
//   Unicore  "$command," command ",response: OK*hh" CR LF   (hh: XOR checksum)
// where the command is the text sent without outer blanks, CR and LF.
// "LOG VERSIONA" is answered with one #VERSIONA line (VersionLine()), and a
// plain "USERDATUM" line, on either line, with one plain "USERDATUM ..."
// line. NovAtel lines and Trimble packets are only journaled. A script per
// command can make the board refuse, stay silent, answer late or in pieces.
//
// Output. Each epoch writes onto the data line, as switched on: NMEA GGA,
// GSA, RMC and ZDA; the best position (binary log 42); RTCM 3 MSM4 1074
// (GPS) and 1084 (GLONASS) and the station message 1005; when asked, the
// compressed range log (140) of the GPS satellites. Epochs are one
// second apart in GPS time and go out once a second (StartTicking) or when
// the test asks (Step). Writes to a line nobody reads are dropped after a
// short wait, as a serial port would lose them.
//
// Corrections. Every byte written into the data line that is not a frame
// (AA 44 CC) is kept, byte for byte, as a correction the board received.
//
// One thread serves both lines; every public operation may be called from
// any thread.
class GnssBoardSim {
public:
    enum class Family { kMaker, kUnicore, kNovatel, kTrimble };
    enum class Line { kCommand, kData };
    enum class Reply { kOk, kError, kSilent };

    // How the board answers a command.
    struct Script {
        Reply reply = Reply::kOk;
        // From reading the command to the first piece of the answer.
        std::chrono::milliseconds delay{0};
        // The answer text cut into this many frames (at least 1) ...
        int pieces = 1;
        // ... written this far apart.
        std::chrono::milliseconds pieceGap{20};
        // Answer as if for this command (empty: the command received).
        std::string answersFor;
    };

    // One command as the board received it.
    struct Entry {
        enum class Kind { kFrame, kText, kPacket };
        Line line = Line::kCommand;
        Kind kind = Kind::kFrame;
        std::chrono::milliseconds at{0};  // since the simulator started (steady clock)
        uint16_t msgId = 0;               // frames only
        // Frame payload as sent; a text line without its line end; the
        // whole packet.
        std::string bytes;
    };

    // Output switches (bits).
    enum Output : unsigned {
        kGga = 1u << 0,
        kGsa = 1u << 1,
        kRmc = 1u << 2,
        kZda = 1u << 3,
        kBestpos = 1u << 4,
        kRtcmMsm = 1u << 5,   // 1074 and 1084
        kRtcm1005 = 1u << 6,  // after the MSM messages of each epoch
        kRangeCmp = 1u << 7,  // after the best position; not among kAllOutputs
        kNmea = kGga | kGsa | kRmc | kZda,
        kRtcm = kRtcmMsm | kRtcm1005,
        kAllOutputs = kNmea | kBestpos | kRtcm,
    };

    struct Options {
        Family family = Family::kMaker;
        bool commandLine = true;
        // The antenna position: degrees, ellipsoidal height in m, and the
        // geoid undulation (NMEA and the best position give the height above
        // the geoid).
        double latitude = 30.5;
        double longitude = 114.25;
        double height = 45.5;
        float undulation = -12.25f;
        // What GGA says of the fix: its quality (1 single, 4 fixed RTK ...)
        // and the satellites in use.
        int ggaQuality = 1;
        int ggaSatellites = 8;
        // GPS time of the first epoch.
        uint16_t week = 2200;
        double secondsOfWeek = 345600.0;
        unsigned outputs = kAllOutputs;
        // Called on the simulator's thread for every journal entry and every
        // run of correction bytes, as they come.
        std::function<void(const Entry&)> onEntry;
        std::function<void(std::string_view)> onCorrections;
    };

    GnssBoardSim();
    explicit GnssBoardSim(Options options);
    ~GnssBoardSim();
    GnssBoardSim(const GnssBoardSim&) = delete;
    GnssBoardSim& operator=(const GnssBoardSim&) = delete;

    const std::string& dataPath() const;
    // Empty without a command line.
    const std::string& commandPath() const;
    // The pseudo-terminal behind a line (the command line must exist).
    PtyPair& line(Line which);
    // Off: the board stops reading the line, as a board that is busy or
    // hung, so that a writer soon finds the line full. On again: it reads
    // what has queued up.
    void SetReading(Line which, bool on);
    // Everything the board wrote on a line so far (what a line nobody read
    // dropped is not in it).
    std::string Written(Line which) const;

    // Scripts: the longest `command` that the received command starts with
    // decides; commands without one get the default (an immediate OK).
    void SetScript(const std::string& command, const Script& script);
    void SetDefaultScript(const Script& script);

    // The journal in arrival order.
    std::vector<Entry> Journal() const;
    // The bytes of each entry received on a line, in order.
    std::vector<std::string> Commands(Line which) const;
    // Waits until the journal holds `count` entries.
    bool WaitForJournal(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    void ClearJournal();

    // Writes `text` in one 999 frame onto the command line now, as an
    // answer nobody asked for.
    void SendAnswer(std::string_view text);

    // Output switches and epochs.
    void SetOutputs(unsigned outputs);
    void EnableOutputs(unsigned outputs, bool on);
    // Writes one epoch now and moves on by one second.
    void Step();
    void StartTicking(std::chrono::milliseconds period = std::chrono::seconds(1));
    void StopTicking();
    // GPS time of the next epoch.
    uint16_t Week() const;
    double SecondsOfWeek() const;

    // The correction bytes received so far, and waiting for them.
    std::string Corrections() const;
    bool WaitForCorrections(size_t bytes, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

    // The #VERSIONA line (with CR LF) the board answers "LOG VERSIONA" with;
    // both families' build readers find a non-zero build in it.
    static std::string VersionLine();
    static constexpr int kVersionLineKvsBuild = 123;
    static constexpr int kVersionLineUnicoreBuild = 4321;
    // The answer texts of the two answering families.
    static std::string MakerAnswer(std::string_view command, bool ok);
    static std::string UnicoreAnswer(std::string_view command, bool ok);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// One journal entry as one line of text (no line end) and back:
//   <ms> <command|data> <frame|text|packet> <msgId> <bytes, C-escaped>
std::string FormatJournalEntry(const GnssBoardSim::Entry& entry);
std::optional<GnssBoardSim::Entry> ParseJournalEntry(std::string_view line);

}  // namespace testkit
