#pragma once

#include <string_view>

#include "iobase/parser.h"

// Stream parser of a cellular module's AT port: collects the bytes into
// lines (CR dropped, LF ends a line) and queues each line that begins with a
// known reply prefix as a CAtMsg with its reply type, the parser's device
// type as destination and its tag. An echoed IMEI request ("AT+CGSN" or
// "AT+GSN") is joined with a colon to the line after it into one reply of
// type 4. Other lines ("OK", "ERROR", echoes) are dropped, and so is a line
// that does not fit the 2,047-byte work buffer, up to its LF, with one
// warning. The fields of the replies are not interpreted.
//
// PutData runs on the channel's feeding thread; readers take the messages
// with GetMsg on theirs.
class CAtParser : public CParser {
public:
    static constexpr int kBufferSize = 2048;  // the work buffer, terminating NUL included

    CAtParser(int devt, int tag);

    // -1 for null data or a length below 1; otherwise 0.
    int PutData(const char* data, int length) override;

private:
    enum class State {
        kLines,        // collecting ordinary lines
        kImeiFollows,  // an echoed IMEI request waits for the next line
        kSkipping,     // dropping a line too long for the buffer, up to its LF
    };

    void Take(char byte);
    void CompleteLine();
    void Queue(std::string_view line, int replyType);
    void ResetLine();

    const int _tag;
    State _state = State::kLines;
};
