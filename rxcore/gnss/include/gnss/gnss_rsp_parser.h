#pragma once

#include <map>
#include <string>

// The result of one board answer.
struct OemCmdRet_t {
    static constexpr int kOk = 1;       // the answer holds "OK"
    static constexpr int kRefused = 2;  // any other answer
    int ret = kRefused;
};

// Cuts a board family's answers out of the text that the board sends back:
// each answer is the family's head, the command it answers, the answer
// start, the answer, the tail. Text that does not complete an answer is
// kept for the next call; text in front of the first head can never belong
// to an answer and is not kept. Used by one thread at a time.
class CGnssRspParser {
public:
    virtual ~CGnssRspParser() = default;

    // Adds `len` bytes and enters every complete answer into `results`,
    // keyed by the command it echoes (blanks, CR and LF trimmed); a command
    // already there keeps its first result.
    virtual void parseRets(const char* data, int len, std::map<std::string, OemCmdRet_t>& results);

    virtual std::string getHead() = 0;
    virtual std::string getRspStart() = 0;
    virtual std::string getTail() = 0;

    // The text received and not yet consumed by a complete answer.
    const std::string& Kept() const { return kept_; }

private:
    // Drops what lies in front of the first head (all but a possible
    // partial head at the end when there is none).
    void DropBeforeHead(const std::string& head);

    std::string kept_;
};
