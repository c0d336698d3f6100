/*
 * Reads RINEX observation and navigation files of versions 2 and 3, and compares two observation
 * files. The header is read first, because its version and type lists decide how the fixed columns
 * of the body are cut. Observation values stay as text, so that comparison sees the printed
 * digits, while navigation values become numbers. The comparison walks two readers forward
 * together, matches epochs by their time text, and then looks up our satellites and values in the
 * other file.
 */
#include "testkit/rinex_reader.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace testkit {

namespace {

constexpr size_t kLabelColumn = 60;
// An observation field is 16 columns: 14 for the value, one for the loss-of-lock indicator and one
// for signal strength, which is not read.
constexpr size_t kFieldWidth = 16;
constexpr size_t kValueWidth = 14;
constexpr size_t kV2FieldsPerLine = 5;
constexpr size_t kV2SatsPerLine = 12;
constexpr size_t kNavFieldWidth = 19;

// Returns an empty string past the end of a short line, where substr would throw. Trailing blanks
// are often cut off in these files, so callers need not check the length.
std::string Column(const std::string& line, size_t at, size_t width) {
    return at < line.size() ? line.substr(at, width) : std::string();
}

std::string Trim(const std::string& s) {
    const size_t first = s.find_first_not_of(' ');
    return first == std::string::npos ? "" : s.substr(first, s.find_last_not_of(' ') - first + 1);
}

// A blank or missing field reads as 0.
int Int(const std::string& line, size_t at, size_t width) { return std::atoi(Column(line, at, width).c_str()); }

bool HasLabel(const std::string& line, const std::string& label) {
    return line.size() >= kLabelColumn && line.compare(kLabelColumn, label.size(), label) == 0;
}

// Leaves the stream at the first line after the header, where the body readers continue.
std::vector<std::string> ReadHeader(std::istream& in) {
    std::vector<std::string> header;
    for (std::string line; std::getline(in, line);) {
        header.push_back(line);
        if (HasLabel(line, "END OF HEADER")) {
            break;
        }
    }
    return header;
}

double Version(const std::vector<std::string>& header) {
    // An empty header gives 0.0, so the file is then read as version 2.
    return header.empty() ? 0.0 : std::atof(Column(header[0], 0, 9).c_str());
}

std::vector<std::string> Words(const std::string& text) {
    std::istringstream words(text);
    std::vector<std::string> out;
    for (std::string w; words >> w;) {
        out.push_back(w);
    }
    return out;
}

std::map<char, std::vector<std::string>> ObsTypes(const std::vector<std::string>& header) {
    std::map<char, std::vector<std::string>> types;
    char sys = ' ';
    for (const std::string& line : header) {
        if (HasLabel(line, "SYS / # / OBS TYPES")) {
            // Continuation lines leave the first column blank, so their types are added to the
            // system named last.
            sys = line[0] != ' ' ? line[0] : sys;
            for (const std::string& w : Words(line.substr(7, 53))) {
                types[sys].push_back(w);
            }
        } else if (HasLabel(line, "# / TYPES OF OBSERV")) {
            for (const std::string& w : Words(line.substr(6, 54))) {
                // Version 2 has one list for all systems, kept under the blank key that NextRinex2
                // looks up.
                types[' '].push_back(w);
            }
        }
    }
    return types;
}

// "yyyy mm dd hh mm ss.sssssss" of the time columns, or empty when blank.
std::string Time(const std::string& line, size_t at, bool twoDigitYear) {
    const size_t yearWidth = twoDigitYear ? 3 : 4;
    if (Trim(Column(line, at, 26)).empty()) {
        return "";
    }
    int year = Int(line, at, yearWidth);
    if (twoDigitYear) {
        // 24 becomes 2024 and 99 becomes 1999. Version 2 years are two digits in a field three
        // columns wide.
        year += year < 80 ? 2000 : 1900;
    }
    at += yearWidth;
    int fields[4];
    for (int& f : fields) {
        f = Int(line, at, 3);
        at += 3;
    }
    char text[64];
    // Zero padding and fixed widths make text order equal time order, which CompareWithConvbin
    // relies on. Second 5 prints as 05.0000000.
    std::snprintf(text, sizeof text, "%04d %02d %02d %02d %02d %010.7f", year, fields[0], fields[1], fields[2],
                  fields[3], std::atof(Column(line, at, 11).c_str()));
    return text;
}

// A blank system letter means GPS, and blanks in the number become zeros, so "G 5" and "  5" both
// give "G05". Both versions therefore use the same satellite keys.
std::string SatId(std::string id) {
    if (id[0] == ' ') {
        id[0] = 'G';
    }
    std::replace(id.begin() + 1, id.end(), ' ', '0');
    return id;
}

void AddValue(RinexEpoch& epoch, const std::string& sat, const std::string& type, const std::string& line, size_t at) {
    const std::string value = Trim(Column(line, at, kValueWidth));
    // A blank value is left out altogether, so a satellite without any values does not appear in
    // the epoch.
    if (!value.empty()) {
        const std::string lli = Column(line, at + kValueWidth, 1);
        epoch.sats[sat][type] = {value, lli.empty() ? ' ' : lli[0]};
    }
}

// For these epochs the count gives the number of lines that follow, not of satellites. Reading
// them keeps the stream at the start of the next epoch.
void ReadSpecial(std::istream& in, RinexEpoch& epoch, int count) {
    std::string line;
    for (int i = 0; i < count && std::getline(in, line); ++i) {
        epoch.special.push_back(line);
    }
}

void AddNavValues(RinexNavRecord& record, const std::string& line, size_t at) {
    for (; at < line.size(); at += kNavFieldWidth) {
        std::string field = Trim(Column(line, at, kNavFieldWidth));
        if (!field.empty()) {
            // Fortran writes exponents with D, which strtod does not accept: 1.5D-05 becomes
            // 1.5E-05.
            std::replace(field.begin(), field.end(), 'D', 'E');
            // Blank fields add nothing, so an index into values counts the fields present and not
            // the columns.
            record.values.push_back(std::strtod(field.c_str(), nullptr));
        }
    }
}

constexpr size_t kDifferencesKept = 10;

void Differ(ObsAgreement& agreement, const std::string& what) {
    // Only the first ten differences are kept, so a list of ten may stand for more.
    if (agreement.differences.size() < kDifferencesKept) {
        agreement.differences.push_back(what);
    }
}

bool SameValue(char type, const std::string& ours, const std::string& theirs) {
    if (type == 'S') {
        // Signal strength matches when ours equals theirs with the decimals cut off: 45.000 agrees
        // with 45.750.
        return std::atof(ours.c_str()) == std::trunc(std::atof(theirs.c_str()));
    }
    return ours == theirs;
}

// Pseudoranges as C, whatever the code.
std::string Band(const std::string& type) { return {type[0] == 'P' ? 'C' : type[0], type.size() > 1 ? type[1] : ' '}; }

// The value of a type, or else of the first type of the same kind and band.
std::map<std::string, RinexObsValue>::const_iterator FindType(const std::map<std::string, RinexObsValue>& values,
                                                              const std::string& type) {
    const auto exact = values.find(type);
    if (exact != values.end()) {
        return exact;
    }
    // Among several candidates the map's key order decides. The result is end() when no type fits.
    return std::find_if(values.begin(), values.end(), [&](const auto& v) { return Band(v.first) == Band(type); });
}

bool HasBand(const std::vector<std::string>& types, const std::string& type) {
    return std::any_of(types.begin(), types.end(), [&](const std::string& t) { return Band(t) == Band(type); });
}

// Goes through our satellites and values only; what just the other file contains is not reported.
void CompareEpoch(ObsAgreement& agreement, const RinexEpoch& ours, const RinexEpoch& theirs,
                  const std::map<char, std::vector<std::string>>& theirTypes,
                  const std::map<std::string, std::string>& labels) {
    for (const auto& [sat, values] : ours.sats) {
        const auto found = theirs.sats.find(sat);
        if (found == theirs.sats.end()) {
            Differ(agreement, ours.time + " " + sat + " missing");
            continue;
        }
        const auto types = theirTypes.find(sat[0]);
        for (const auto& [type, value] : values) {
            // Types whose band the other file does not declare for this system are skipped and not
            // counted as compared.
            if (types == theirTypes.end() || !HasBand(types->second, type)) {
                continue;
            }
            // The key is the system letter plus the type without its first letter. For G05 and L2W
            // it is "G2W"; if that maps to "2P", the other file is searched for L2P.
            const auto label = labels.find(sat.substr(0, 1) + type.substr(1));
            const std::string theirType = type.substr(0, 1) + (label != labels.end() ? label->second : type.substr(1));
            const auto theirValue = FindType(found->second, theirType);
            ++agreement.compared;
            if (theirValue == found->second.end() || !SameValue(type[0], value.value, theirValue->second.value)) {
                // The end() test must come first here too, since there is no value to print when
                // none was found.
                Differ(agreement, ours.time + " " + sat + " " + type + " " + value.value + " vs " + theirType + " " +
                                      (theirValue == found->second.end() ? "none" : theirValue->second.value));
            }
        }
    }
}

}  // namespace

RinexObsReader::RinexObsReader(const std::filesystem::path& file) : in_(file) {
    // The types and version are taken from header_, so it has to be read before them.
    header_ = ReadHeader(in_);
    types_ = ObsTypes(header_);
    rinex3_ = Version(header_) >= 3.0;
}

bool RinexObsReader::Next(RinexEpoch& epoch) {
    // Clears what the previous epoch left, so callers can reuse one object.
    epoch = RinexEpoch{};
    return rinex3_ ? NextRinex3(epoch) : NextRinex2(epoch);
}

bool RinexObsReader::NextObservations(RinexEpoch& epoch) {
    while (Next(epoch)) {
        // Flags 0 and 1 mark epochs with observations; higher flags carry special lines.
        if (epoch.flag <= 1) {
            return true;
        }
    }
    return false;
}

bool RinexObsReader::NextRinex3(RinexEpoch& epoch) {
    std::string line;
    // Skips ahead to the next epoch line, which starts with '>'. If there is none, the failed
    // getline ends the reading below.
    while (std::getline(in_, line) && !line.starts_with(">")) {
    }
    if (!in_) {
        return false;
    }
    epoch.time = Time(line, 2, false);
    epoch.flag = Int(line, 31, 1);
    const int count = Int(line, 32, 3);
    if (epoch.flag > 1) {
        ReadSpecial(in_, epoch, count);
        return true;
    }
    for (int i = 0; i < count && std::getline(in_, line); ++i) {
        const std::string sat = SatId(line.substr(0, 3));
        const auto types = types_.find(sat[0]);
        for (size_t t = 0; types != types_.end() && t < types->second.size(); ++t) {
            // The satellite takes three columns, so the third type (t = 2) starts at column 35.
            AddValue(epoch, sat, types->second[t], line, 3 + kFieldWidth * t);
        }
    }
    return true;
}

bool RinexObsReader::NextRinex2(RinexEpoch& epoch) {
    std::string line;
    if (!std::getline(in_, line)) {
        return false;
    }
    epoch.time = Time(line, 0, true);
    epoch.flag = Int(line, 28, 1);
    const int count = Int(line, 29, 3);
    if (epoch.flag > 1) {
        ReadSpecial(in_, epoch, count);
        return true;
    }
    std::vector<std::string> sats;
    for (int i = 0; i < count; ++i) {
        // Twelve satellites fit on a line. The thirteenth (i = 12) starts a continuation line,
        // where the list begins at column 32 again.
        if (i > 0 && i % kV2SatsPerLine == 0) {
            std::getline(in_, line);
        }
        sats.push_back(SatId(Column(line, 32 + 3 * (i % kV2SatsPerLine), 3)));
    }
    const std::vector<std::string>& types = types_[' '];
    // Rounds up: seven types need (7 + 4) / 5 = 2 lines. The seventh (t = 6) is then on the second
    // line at column 16.
    const size_t linesPerSat = (types.size() + kV2FieldsPerLine - 1) / kV2FieldsPerLine;
    for (const std::string& sat : sats) {
        std::vector<std::string> lines(linesPerSat);
        for (std::string& l : lines) {
            std::getline(in_, l);
        }
        for (size_t t = 0; t < types.size(); ++t) {
            AddValue(epoch, sat, types[t], lines[t / kV2FieldsPerLine], kFieldWidth * (t % kV2FieldsPerLine));
        }
    }
    return true;
}

std::vector<RinexEpoch> ReadRinexEpochs(const std::filesystem::path& file) {
    RinexObsReader reader(file);
    std::vector<RinexEpoch> epochs;
    for (RinexEpoch epoch; reader.Next(epoch);) {
        // Moving from epoch is fine because Next resets it before filling it again.
        epochs.push_back(std::move(epoch));
    }
    return epochs;
}

ObsAgreement CompareWithConvbin(const std::filesystem::path& oursFile, const std::filesystem::path& theirsFile,
                                const std::map<std::string, std::string>& labels) {
    RinexObsReader ours(oursFile), theirs(theirsFile);
    ObsAgreement agreement;
    RinexEpoch mine, their;
    bool more = theirs.NextObservations(their);
    while (ours.NextObservations(mine)) {
        // Both files must be in time order. Epochs found only in theirs are passed over silently,
        // while ours without a partner are reported below.
        while (more && their.time < mine.time) {
            more = theirs.NextObservations(their);
        }
        if (!more || their.time != mine.time) {
            Differ(agreement, mine.time + " missing");
            continue;
        }
        ++agreement.epochs;
        CompareEpoch(agreement, mine, their, theirs.types(), labels);
    }
    return agreement;
}

RinexNavFile ReadRinexNav(const std::filesystem::path& path) {
    std::ifstream in(path);
    RinexNavFile file;
    file.header = ReadHeader(in);
    const bool v3 = Version(file.header) >= 3.0;
    for (std::string line; std::getline(in, line);) {
        // A version 3 record starts with a satellite in the first column. In version 2 a digit of
        // the year stands in column 3, where continuation lines have the blank or sign of their
        // first value.
        const bool first = v3 ? !line.empty() && line[0] != ' ' : line.size() > 3 && std::isdigit(line[3]);
        if (first) {
            RinexNavRecord& record = file.records.emplace_back();
            record.sat = Trim(line.substr(0, v3 ? 3 : 2));
            record.epoch = Column(line, v3 ? 4 : 3, 19);
            // The first line's values follow the 19 columns of the epoch: 4 + 19 = 23, or 3 + 19 =
            // 22.
            AddNavValues(record, line, v3 ? 23 : 22);
        } else if (!file.records.empty()) {
            AddNavValues(file.records.back(), line, v3 ? 4 : 3);
        }
    }
    return file;
}

}  // namespace testkit
