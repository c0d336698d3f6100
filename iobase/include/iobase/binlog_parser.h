#pragma once

#include <memory>

class CParser;
class BinlogFramer;

// Cut binary logs out of a byte stream fed in chunks of any size and hand
// each whole frame whose CRC-32 checks to the owner: sync bytes, a fixed-size
// header holding the message length (u16 little-endian, at most 0x3E00), the
// body and a little-endian CRC-32 over header and body. A frame failing a
// check is searched again for a frame start inside it. The owner is not
// owned and may be null (frames are then dropped).

// Sync AA 44 12 1C (the header length, 28), message length at bytes 8-9;
// frames go to OnGnssbGot.
class CGnssbParser {
public:
    explicit CGnssbParser(CParser* owner);
    ~CGnssbParser();
    CGnssbParser(const CGnssbParser&) = delete;
    CGnssbParser& operator=(const CGnssbParser&) = delete;

    void PutData(const char* data, unsigned int length);

private:
    std::unique_ptr<BinlogFramer> _framer;
};

// Sync AA 44 B5, 24-byte header, message length at bytes 6-7; frames go to
// OnUnicGot.
class CUnicParser {
public:
    explicit CUnicParser(CParser* owner);
    ~CUnicParser();
    CUnicParser(const CUnicParser&) = delete;
    CUnicParser& operator=(const CUnicParser&) = delete;

    void PutData(const char* data, unsigned int length);

private:
    std::unique_ptr<BinlogFramer> _framer;
};
