#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "devutil/raw_input.h"
#include "devutil/rinex_obs.h"
#include "record_file.h"

namespace recording {

// What a recording session tells the decoder and the RINEX writer.
struct RinexSetup {
    int version = 0;  // 211, 302 or 304; 0 converts nothing
    double interval = 0.0;
    std::array<double, 3> antenna{};  // delta H, E, N, m
    int receiverKind = 3;
    std::string marker;  // empty: "KORVAN"
    int antennaRef = 2;
};

// On-line conversion of a segment's binary logs into RINEX observation and
// navigation files: one raw log decoder and one RINEX writer, each log
// decoded alone and written where its result says. Files are created when
// their first record comes, named by the segment's path prefix and a letter
// per file ("O" observations; "N" GPS, "G" GLONASS, "L" Galileo, "Q" QZSS,
// "C" BeiDou, "P" mixed navigation). RINEX 2.11 writes one navigation file
// per system and no Galileo or SBAS ephemeris; RINEX 3 writes every
// ephemeris into the mixed file and then its system's own file (SBAS: the
// mixed file only).
class RinexConverter {
public:
    RinexConverter();
    ~RinexConverter();
    RinexConverter(const RinexConverter&) = delete;
    RinexConverter& operator=(const RinexConverter&) = delete;

    // A new session: closes every file unfinished and starts the decoder and
    // the writer afresh with the options.
    void Setup(const RinexSetup& setup);
    bool Converts() const { return converts_; }
    // The segment's file names: the prefix the letters are appended to.
    void SetPathPrefix(std::string prefix) { prefix_ = std::move(prefix); }

    // Decodes one log and writes what it yields; the decoder's result, -1
    // for no log.
    int Convert(const char* log, int length);
    // End of the segment: the closing header rewrites of the observation
    // file, then every file closed.
    void Finish();
    void Close();
    void Flush();
    bool IsOpen() const;

    // The time of the last decoded log (0 before any).
    uint16_t Week() const { return raw_->week; }
    double Seconds() const { return raw_->tow; }
    const char* Marker() const { return rnx_.marker; }
    double Interval() const { return rnx_.interval; }
    void SetInterval(double seconds) { rnx_.interval = seconds; }

private:
    struct Nav {
        RecordFile file{"w+"};
        int records = 0;
    };

    void OnObservation();
    void OnEphemeris();
    void OnIonUtc();
    // The open navigation file of a letter when it holds records.
    RecordFile* NavWithRecords(char letter);
    // Writes into the observation file when it has epochs.
    void WriteAfterEpochs(int (*writer)(FILE*, const gnss::raw_t*, gnss::rnx_t*));
    std::string PathOf(char letter) const;

    std::unique_ptr<gnss::raw_t> raw_;
    gnss::rnx_t rnx_{};
    bool converts_ = false;
    std::string prefix_;
    RecordFile obs_{"w+"};
    int epochs_ = 0;
    std::map<char, Nav> nav_;  // by letter
};

}  // namespace recording
