/*
 * Holds one NMEA sentence as text, splits it into fields and classifies it by sentence identifier
 * and talker. The constructor copies the text, splits it and sets the type once; SvType() reads
 * the talker from the text at each call. SetField() edits the text in place and then renews the
 * checksum digits behind the "*".
 */
#include "iobase/nmea_msg.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "iobase/cutil_checksum.h"
#include "iobase/cutil_text.h"

namespace {

// GetField() returns a reference, so its empty result needs storage that outlives the call.
const std::string kNoField;
constexpr std::string_view kLineEnd = "\r\n";

struct SentenceId {
    const char* id;
    int type;
};

constexpr SentenceId kSentenceIds[] = {
    {"GGA", NMEA_GGA}, {"GLL", NMEA_GLL}, {"GRS", NMEA_GRS}, {"GSA", NMEA_GSA}, {"GST", NMEA_GST},
    {"GSV", NMEA_GSV}, {"RMB", NMEA_RMB}, {"RMC", NMEA_RMC}, {"VTG", NMEA_VTG}, {"ZDA", NMEA_ZDA},
    {"HDT", NMEA_HDT}, {"NTR", NMEA_NTR}, {"RMA", NMEA_RMA},
};

struct Talker {
    const char* id;
    int mask;
};

// "GB" and "BD" share mask 8, and "GN" sets all eight bits.
constexpr Talker kTalkers[] = {
    {"GP", 1}, {"GL", 2}, {"GA", 4}, {"GB", 8}, {"BD", 8}, {"GQ", 16}, {"GN", 255},
};

constexpr size_t kIdPos = 3;      // "$GP" then the sentence identifier
constexpr size_t kTalkerPos = 1;  // "$" then the talker

}  // namespace

CNmeaMsg::CNmeaMsg(const char* text, int length, int dst) : CMsg(dst, 0) {
    if (text != nullptr) {
        // A length below 1 means that the text must end in a NUL for strlen to find; a positive
        // length is taken as given.
        _sentence.assign(text, length < 1 ? std::strlen(text) : static_cast<size_t>(length));
    }
    if (!_sentence.empty()) {
        SplitFields();
        _type = SentenceType();
    }
}

const std::string& CNmeaMsg::GetField(unsigned i) const { return i < _fields.size() ? _fields[i] : kNoField; }

// Every piece before a "," is a field. After the last comma, the text up to a
// "*" is the last data field and the digits between "*" and CR LF one more;
// without "*", the text up to CR LF, and nothing when there is no CR LF.
void CNmeaMsg::SplitFields() {
    const std::string_view s = _sentence;
    size_t begin = 0;
    for (size_t comma; (comma = s.find(',', begin)) != std::string_view::npos; begin = comma + 1) {
        // "$GPGLL,4916.45,N*5C" with CR LF gives "$GPGLL", "4916.45", "N" and "5C", so field 0 is
        // the address with its "$".
        _fields.emplace_back(s.substr(begin, comma - begin));
    }
    const size_t star = s.find('*', begin);
    _hasChecksum = star != std::string_view::npos;
    if (_hasChecksum) {
        _fields.emplace_back(s.substr(begin, star - begin));
        begin = star + 1;
    }
    const size_t lineEnd = s.find(kLineEnd, begin);
    if (lineEnd != std::string_view::npos) {
        _fields.emplace_back(s.substr(begin, lineEnd - begin));
    }
}

int CNmeaMsg::SentenceType() const {
    if (_sentence.size() < kIdPos + 3 || _sentence[0] != '$') {
        return NMEA_OTHER;
    }
    for (const auto& entry : kSentenceIds) {
        // In "$GPGGA" positions 3 to 5 hold "GGA"; the size check above makes sure they exist.
        if (_sentence.compare(kIdPos, 3, entry.id) == 0) {
            return entry.type;
        }
    }
    return NMEA_OTHER;
}

int CNmeaMsg::SvType() const {
    if (_sentence.size() < 5 || _sentence[0] != '$') {
        return 0;
    }
    for (const auto& talker : kTalkers) {
        if (_sentence.compare(kTalkerPos, 2, talker.id) == 0) {
            return talker.mask;
        }
    }
    return 0;
}

void CNmeaMsg::SetField(const std::string& value, unsigned i) {
    if (_sentence.empty() || _sentence[0] != '$' || i >= _fields.size()) {
        return;
    }
    CUtilText::SetField(_sentence, value, static_cast<int>(i), ",*\r");
    // The star is looked up after the edit, because a value of another length moves it.
    const size_t star = _sentence.find('*');
    if (star == std::string::npos) {
        return;
    }
    // Room for two hex digits and the ending NUL; the 0xFF mask below keeps the value to two
    // digits.
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02x",
                  CUtilChecksum::NmeaCs(_sentence.data(), static_cast<int>(_sentence.size())) & 0xFF);
    _sentence.replace(star + 1, 2, digits);
}
