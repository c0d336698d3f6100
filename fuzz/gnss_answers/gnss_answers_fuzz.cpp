// Feeds both board families' answer parsers arbitrary answer text in reads
// of arbitrary sizes, and both build readers the whole text. The answers
// found must not depend on how the text was cut, every key must be trimmed,
// every result 1 or 2, and the text kept must start with the family's head
// (or be shorter than it).
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "gnss/kvs_rsp_parser.h"
#include "gnss/unicore_rsp_parser.h"

namespace {

using Results = std::map<std::string, OemCmdRet_t>;

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

bool Trimmed(const std::string& key) {
    const auto blank = [](char c) { return c == ' ' || c == '\r' || c == '\n'; };
    return key.empty() || (!blank(key.front()) && !blank(key.back()));
}

void CheckKept(CGnssRspParser& parser) {
    const std::string& kept = parser.Kept();
    const std::string head = parser.getHead();
    Check(kept.size() < head.size() || kept.compare(0, head.size(), head) == 0);
}

void Parse(CGnssRspParser& chunked, CGnssRspParser& whole, const std::string& text, size_t readSize) {
    Results inChunks;
    for (size_t at = 0; at < text.size(); at += readSize) {
        const std::string chunk = text.substr(at, readSize);
        chunked.parseRets(chunk.data(), static_cast<int>(chunk.size()), inChunks);
        CheckKept(chunked);
    }
    Results atOnce;
    whole.parseRets(text.data(), static_cast<int>(text.size()), atOnce);
    CheckKept(whole);
    Check(chunked.Kept() == whole.Kept());
    Check(inChunks.size() == atOnce.size());
    for (const auto& [key, result] : atOnce) {
        Check(Trimmed(key));
        Check(result.ret == OemCmdRet_t::kOk || result.ret == OemCmdRet_t::kRefused);
        const auto found = inChunks.find(key);
        Check(found != inChunks.end() && found->second.ret == result.ret);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    // The first byte sets the read size (1-256 bytes).
    const size_t readSize = static_cast<size_t>(data[0]) + 1;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

    CKvsRspParser kvsChunked, kvsWhole;
    Parse(kvsChunked, kvsWhole, text, readSize);
    CUnicoreRspParser unicoreChunked, unicoreWhole;
    Parse(unicoreChunked, unicoreWhole, text, readSize);
    Check(CKvsRspParser::GetBuildVersion(text) >= 0);
    Check(CUnicoreRspParser::GetBuildVersion(text) >= 0);
    return 0;
}
