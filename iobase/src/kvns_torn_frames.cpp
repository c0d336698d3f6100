#include "kvns_torn_frames.h"

#include <algorithm>

#include "kvns_frame_checks.h"

using namespace kvns;

void TornFrames::Keep(const uint8_t* bytes, size_t size) {
    if (_frames.size() == kMost) {
        _frames.pop_front();
    }
    _frames.emplace_back(bytes, bytes + size);
}

TornFrames::Fed TornFrames::Feed(const char* data, size_t length, size_t& steps) {
    Fed fed;
    for (auto frame = _frames.begin(); frame != _frames.end();) {
        size_t taken = 0;
        switch (Take(*frame, data, length, taken, steps)) {
            case Progress::kShort:
                ++frame;
                continue;
            case Progress::kWhole:
                if (fed.whole.empty()) {
                    fed.whole = std::move(*frame);
                    fed.taken = taken;
                }
                break;
            case Progress::kFailedCheck:
                fed.failedEnds[fed.failed++] = taken;
                break;
            default:
                break;
        }
        frame = _frames.erase(frame);
    }
    if (!fed.whole.empty()) {
        _frames.clear();
    }
    return fed;
}

TornFrames::Progress TornFrames::Take(std::vector<uint8_t>& bytes, const char* data, size_t length, size_t& taken,
                                      size_t& steps) {
    for (;;) {
        const int held = static_cast<int>(bytes.size());
        const Header header = TypedTextHeader(bytes.data(), held);
        const int total = header == Header::kFrame ? FrameTotal(bytes.data(), held) : 0;
        if (header == Header::kText || total < 0 || (total > 0 && held > total)) {
            return Progress::kNoFrame;
        }
        if (total > 0 && held == total) {
            steps += static_cast<size_t>(total);
            return FrameChecks(bytes.data(), total) ? Progress::kWhole : Progress::kFailedCheck;
        }
        if (taken == length) {
            return Progress::kShort;
        }
        // Until its header tells its length, a byte at a time.
        const size_t wanted = total > 0 ? std::min(static_cast<size_t>(total - held), length - taken) : 1;
        bytes.insert(bytes.end(), data + taken, data + taken + wanted);
        taken += wanted;
        steps += wanted;
    }
}
