#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

// Plain readers of RINEX 2 and 3 observation and navigation files, for
// comparing what two writers (ours, RTKLIB's convbin) put into them. They
// read fixed columns as the format lays them out and keep values as the
// text written.
namespace testkit {

struct RinexObsValue {
    std::string value;  // the value field trimmed
    char lli = ' ';     // loss-of-lock indicator column

    bool operator==(const RinexObsValue&) const = default;
};

struct RinexEpoch {
    std::string time;  // "yyyy mm dd hh mm ss.sssssss", empty for an event without time
    int flag = 0;
    std::vector<std::string> special;  // the records an event flag announces
    // Satellite ("G05") -> observation type ("C1C"; RINEX 2 "C1") -> value;
    // blank fields are left out.
    std::map<std::string, std::map<std::string, RinexObsValue>> sats;
};

// Reads an observation file epoch by epoch.
class RinexObsReader {
public:
    explicit RinexObsReader(const std::filesystem::path& file);

    const std::vector<std::string>& header() const { return header_; }  // lines without newline
    // Observation types by system letter; RINEX 2 under ' '.
    const std::map<char, std::vector<std::string>>& types() const { return types_; }
    // The next epoch or event record; false at the end of the file.
    bool Next(RinexEpoch& epoch);
    // The next observation epoch, events skipped.
    bool NextObservations(RinexEpoch& epoch);

private:
    bool NextRinex2(RinexEpoch& epoch);
    bool NextRinex3(RinexEpoch& epoch);

    std::ifstream in_;
    std::vector<std::string> header_;
    std::map<char, std::vector<std::string>> types_;
    bool rinex3_ = false;
};

// Every epoch and event record of a file.
std::vector<RinexEpoch> ReadRinexEpochs(const std::filesystem::path& file);

struct RinexNavRecord {
    std::string sat;    // "G05"; RINEX 2 the PRN as written
    std::string epoch;  // the epoch columns as written
    std::vector<double> values;
};

struct RinexNavFile {
    std::vector<std::string> header;
    std::vector<RinexNavRecord> records;
};

RinexNavFile ReadRinexNav(const std::filesystem::path& file);

// How our observations compare with RTKLIB convbin's of the same raw log.
struct ObsAgreement {
    size_t epochs = 0;                     // epochs of ours found in theirs
    size_t compared = 0;                   // values compared
    std::vector<std::string> differences;  // the first few
};

// Every observation of ours must be in theirs at the same epoch, under the
// type `labels` gives ("E1B" -> "1C": system letter, band and attribute of
// ours to band and attribute of theirs), else under the same type or one of
// the same kind and band, to the precision each writes: code, phase and
// Doppler to the digit, signal strength to whole dB-Hz (ours carries the
// integer part). Observations in a band their file has no type for are
// left out (RINEX 2 has no BeiDou B1, for one). Both files are read once,
// in time order.
ObsAgreement CompareWithConvbin(const std::filesystem::path& ours, const std::filesystem::path& theirs,
                                const std::map<std::string, std::string>& labels);

}  // namespace testkit
