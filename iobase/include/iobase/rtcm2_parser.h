#pragma once

#include <memory>

class CParser;

// Cuts RTCM 2 messages out of a stream of six-of-eight bytes fed in chunks of
// any size: 30-bit words with GPS parity, a word sent after D30* = 1 carrying
// its data bits complemented, word 1 starting with the preamble 0x66 and
// word 2 giving the number N of data words. Each message with N >= 1 goes to
// the owner's OnRtcm2Got as its decoded data bits, 3 bytes per word (with
// the preamble the right way up whichever polarity it was sent in).
class CRtcm2Parser {
public:
    // The owner is not owned and may be null (messages are then dropped).
    explicit CRtcm2Parser(CParser* owner);
    ~CRtcm2Parser();
    CRtcm2Parser(const CRtcm2Parser&) = delete;
    CRtcm2Parser& operator=(const CRtcm2Parser&) = delete;

    void PutData(const char* data, unsigned int length);

private:
    class Framer;
    std::unique_ptr<Framer> _framer;
};
