#pragma once

#include "gnss/gnss_rsp_parser.h"

// Answers of the maker's boards: "Input:", the command, CR LF "<", the
// answer, CR LF.
class CKvsRspParser : public CGnssRspParser {
public:
    std::string getHead() override { return "Input:"; }
    std::string getRspStart() override { return "\r\n<"; }
    std::string getTail() override { return "\r\n"; }

    // The firmware build in a version text: in a #VERSIONA log, the last
    // dot-separated number of the version field (the sixth after the ";",
    // after its "v"); in any other text holding "fw", the same taken from
    // the whole text. 0 when there is none.
    static int GetBuildVersion(const std::string& text);
};
