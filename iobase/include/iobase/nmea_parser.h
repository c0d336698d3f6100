#pragma once

#include <memory>

class CParser;

// Cuts NMEA 0183 style sentences out of a byte stream fed in chunks of any
// size: a lead character "$", "#" or "<", an address of 2 to 8 upper-case
// letters, ",", printable characters, "*" and two hex digits holding the XOR
// of everything between the lead character and "*". Each checked sentence
// goes to the owner's OnNmeaGot from its lead character to its second
// checksum digit (no line end). Sentences reach at most 480 characters
// before the "*".
class CNmeaParser {
public:
    // The owner is not owned and may be null (sentences are then dropped).
    explicit CNmeaParser(CParser* owner);
    ~CNmeaParser();
    CNmeaParser(const CNmeaParser&) = delete;
    CNmeaParser& operator=(const CNmeaParser&) = delete;

    void PutData(const char* data, unsigned int length);

private:
    class Framer;
    std::unique_ptr<Framer> _framer;
};
