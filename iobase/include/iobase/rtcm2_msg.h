#pragma once

#include <cstdint>

#include "iobase/msg.h"

// Assembles one RTCM 2 message from received 6-of-8 bytes, bit by bit: finds
// the preamble at any bit position, checks each word's parity and keeps the
// decoded data (3 bytes per word).
class CRTCMv2 : public CMsg {
public:
    explicit CRTCMv2(int dst);

    int MsgType() const override { return MSG_TYPE_RTCM2; }
    // Clears the decoded count, bit count, expected length and word register;
    // returns 0.
    int Reset();
    // Feeds one received byte: 1 when a message is complete (GetData,
    // Length), -1 on a parity failure, 0 otherwise (also for a byte whose top
    // bits are not 01, which is ignored).
    int PutByte(unsigned char byte);
    const unsigned char* GetData() const { return _data; }
    // Decoded bytes of the message: 3 per word, known after its second word.
    int Length() const { return _expected; }
    // Checks a word's parity and writes its three data bytes: 0, or -1 on a
    // parity error.
    static int decodeWord(unsigned int word, unsigned char* out);
    int decodeMsg() { return 0; }

private:
    // Handles one bit already shifted into the register.
    int TakeBit();

    unsigned char _data[128];
    int _decoded;
    int _bits;
    int _expected;
    uint32_t _word;
};
