#pragma once

#include <string>
#include <vector>

#include "iobase/msg.h"

// NMEA sentence type codes (CNmeaMsg::NmeaType); the controller selects
// sentences for output with the bit 1 << code.
enum NmeaTypeT {
    NMEA_OTHER = 0,
    NMEA_GGA = 2,
    NMEA_GLL = 3,
    NMEA_GRS = 4,
    NMEA_GSA = 5,
    NMEA_GST = 6,
    NMEA_GSV = 7,
    NMEA_RMB = 8,
    NMEA_RMC = 9,
    NMEA_VTG = 10,
    NMEA_ZDA = 11,
    NMEA_HDT = 12,
    NMEA_NTR = 13,
    NMEA_RMA = 14,
};

// One NMEA sentence as received (line end included when it was passed in),
// split into fields at construction.
class CNmeaMsg : public CMsg {
public:
    // The first length bytes of text, or the NUL-terminated text when the
    // length is below 1; a null text gives an empty sentence.
    CNmeaMsg(const char* text, int length, int dst);

    int MsgType() const override { return MSG_TYPE_NMEA; }
    const std::string& GetNmea() const { return _sentence; }
    unsigned MaxField() const { return static_cast<unsigned>(_fields.size()); }
    // Field 0 is the address ("$GPGGA"); the checksum digits are the last
    // field when "*" and CR LF end the sentence. An empty string for a field
    // that does not exist.
    const std::string& GetField(unsigned i) const;
    // True when the sentence holds a "*" after its last comma.
    bool HasChecksum() const { return _hasChecksum; }
    int NmeaType() const { return _type; }
    // Talker mask: GP 1, GL 2, GA 4, GB/BD 8, GQ 16, GN 255, else 0.
    int SvType() const;
    // Rewrites field i in the sentence text and its checksum digits (lower
    // case); the field list keeps the old value. Only for sentences starting
    // with "$" and an existing field.
    void SetField(const std::string& value, unsigned i);

private:
    void SplitFields();
    int SentenceType() const;

    bool _hasChecksum = false;
    int _type = NMEA_OTHER;
    std::string _sentence;
    std::vector<std::string> _fields;
};
