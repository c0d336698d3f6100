#pragma once

#include "gnss/gnss_rsp_parser.h"

// Answers of Unicore boards: "$command,", the command, ",response:", the
// answer, CR LF.
class CUnicoreRspParser : public CGnssRspParser {
public:
    std::string getHead() override { return "$command,"; }
    std::string getRspStart() override { return ",response:"; }
    std::string getTail() override { return "\r\n"; }

    // The number right after the first "build" in a version text (any
    // case), or after the first "gsp" when there is no "build"; 0 when
    // there is none.
    static int GetBuildVersion(const std::string& text);
};
