#pragma once

#include <memory>

class CParser;

// Cuts CMR packets out of a byte stream fed in chunks of any size: STX 0x02,
// status 0x00, type 0x93 or 0x94, length L, L data bytes, the byte sum of
// status to data modulo 256, ETX 0x03. Each checked packet goes to the
// owner's OnCmrGot without its checksum and ETX (L + 4 bytes).
class CCmrParser {
public:
    // The owner is not owned and may be null (packets are then dropped).
    explicit CCmrParser(CParser* owner);
    ~CCmrParser();
    CCmrParser(const CCmrParser&) = delete;
    CCmrParser& operator=(const CCmrParser&) = delete;

    void PutData(const char* data, unsigned int length);

private:
    class Framer;
    std::unique_ptr<Framer> _framer;
};
