#pragma once

#include <memory>
#include <string>
#include <vector>

#include "devutil/raw_input.h"

namespace rawtest {

// A decoder state as a recording session starts it.
inline std::unique_ptr<gnss::raw_t> NewRaw() {
    auto raw = std::make_unique<gnss::raw_t>();
    gnss::Initial_raw(raw.get(), 0);
    return raw;
}

// Feeds a whole buffer, one input_korvanb call per completed log; the
// results that are not kRawNone.
inline std::vector<int> FeedAll(gnss::raw_t* raw, const std::string& bytes) {
    std::vector<int> results;
    const auto* end = reinterpret_cast<const unsigned char*>(bytes.data()) + bytes.size();
    int left = static_cast<int>(bytes.size());
    while (left > 0) {
        const int result = gnss::input_korvanb(raw, end - left, &left);
        if (result != gnss::kRawNone) {
            results.push_back(result);
        }
    }
    return results;
}

// Feeds one log and returns its result.
inline int Feed(gnss::raw_t* raw, const std::string& log) {
    int left = static_cast<int>(log.size());
    return gnss::input_korvanb(raw, reinterpret_cast<const unsigned char*>(log.data()), &left);
}

}  // namespace rawtest
