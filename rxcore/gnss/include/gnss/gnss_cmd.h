#pragma once

#include <string>

// One board command ready to send.
class CGnssCmd {
public:
    CGnssCmd() = default;
    CGnssCmd(std::string text, int retry, bool log = true) : text(std::move(text)), retry(retry), log(log) {}
    virtual ~CGnssCmd() = default;
    CGnssCmd(const CGnssCmd&) = default;
    CGnssCmd& operator=(const CGnssCmd&) = default;

    // The whole command text with its framing characters; empty when the
    // command could not be packed.
    std::string text;
    // Repeated tries after the first (packers keep it within 0..10).
    int retry = 0;
    // The sender logs the command, its tries and the answers.
    bool log = true;
};
