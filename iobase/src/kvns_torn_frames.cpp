#include "kvns_torn_frames.h"

#include <algorithm>
#include <string_view>

#include "fieldbook_pieces.h"
#include "kvns_frame_checks.h"

using namespace kvns;

namespace {

// Places in front of a pause where the app's lines may begin, and behind it
// where the frame may go on, that are tried: each pair costs a check.
constexpr size_t kMostPlaces = 8;

std::string_view Text(const std::vector<uint8_t>& bytes, size_t from, size_t to) {
    return {reinterpret_cast<const char*>(bytes.data()) + from, to - from};
}

bool AllTyped(std::string_view text) {
    return std::ranges::all_of(text, [](char c) { return fieldbook::IsTypedByte(static_cast<uint8_t>(c)); });
}

void AddPlace(std::vector<size_t>& places, size_t place) {
    if (places.size() < kMostPlaces && std::ranges::find(places, place) == places.end()) {
        places.push_back(place);
    }
}

// A pause in a kept frame's input, and the places around it that the app's
// lines may take.
struct Pause {
    size_t at = 0;
    // Where the app's lines written in front of the pause may begin (`at`
    // for none), and where the frame may go on behind those written after
    // it (`at` for none).
    std::vector<size_t> cuts;
    std::vector<size_t> resumes;
    size_t scanned = 0;         // input behind the pause looked at for lines
    size_t pieces = 0;          // lines found there
    bool resumesKnown = false;  // no more can follow
    uint64_t tried = 0;         // bit cut * kMostPlaces + resume

    // The whole typed lines right in front of the pause: where each may
    // begin, its framing line end with it or not, or where the app's
    // command begins behind frame bytes.
    void FindCuts(const std::vector<uint8_t>& bytes, size_t& steps) {
        cuts.push_back(at);
        size_t end = at;
        for (size_t piece = 0; piece < TornFrames::kMostGapPieces && end > 0 && bytes[end - 1] == '\n'; ++piece) {
            const size_t from = end - 1 - std::min(end - 1, TornFrames::kMostGapBytes);
            const size_t lineFeed = Text(bytes, from, end - 1).rfind('\n');
            const size_t start = lineFeed == std::string_view::npos ? from : from + lineFeed + 1;
            const std::string_view text = Text(bytes, start, end - 1);
            steps += text.size();
            if (at - start > TornFrames::kMostGapBytes) {
                return;
            }
            if (!AllTyped(text)) {
                if (const size_t command = fieldbook::GluedCommand(text, steps); command != std::string_view::npos) {
                    AddPlace(cuts, start + command);
                }
                return;
            }
            AddPlace(cuts, start);
            if (start > 0) {
                AddPlace(cuts, start - 1);
                if (start > 1 && bytes[start - 2] == '\r') {
                    AddPlace(cuts, start - 2);
                }
            }
            end = start;
        }
    }

    // The whole typed lines right behind the pause, as far as they have
    // come: where the frame may go on behind each.
    void FindResumes(const std::vector<uint8_t>& bytes, size_t& steps) {
        if (resumes.empty()) {
            resumes.push_back(at);
        }
        if (scanned < at) {
            scanned = at;
        }
        while (!resumesKnown && scanned < bytes.size()) {
            const auto c = bytes[scanned++];
            ++steps;
            if (scanned - at > TornFrames::kMostGapBytes || (c != '\n' && !fieldbook::IsTypedByte(c))) {
                resumesKnown = true;
            } else if (c == '\n') {
                AddPlace(resumes, scanned);
                resumesKnown = ++pieces == TornFrames::kMostGapPieces || resumes.size() == kMostPlaces;
            }
        }
    }
};

}  // namespace

class TornFrames::Kept {
public:
    Kept(uint64_t begin, const uint8_t* bytes, size_t size) : _begin(begin), _bytes(bytes, bytes + size) {}

    uint64_t Begin() const { return _begin; }
    uint64_t End() const { return _begin + _bytes.size(); }
    // Where its length says it ends; where its bytes so far end while its
    // header has not told.
    uint64_t ClaimedEnd() const { return _begin + (Claims() ? static_cast<size_t>(_total) : _bytes.size()); }
    bool Claims() const { return _total > 0; }
    Span Claimed() const { return {_begin, ClaimedEnd()}; }

    void NotePause(size_t& steps) {
        if (!_pauses.empty() && _pauses.back().at == _bytes.size()) {
            return;
        }
        if (_pauses.size() == kMostPauses) {
            _pauses.erase(_pauses.begin());
        }
        Pause& pause = _pauses.emplace_back();
        pause.at = _bytes.size();
        pause.FindCuts(_bytes, steps);
    }

    // Takes the next input bytes it may want (all, as far as its claim and
    // the lines of a pause reach); how many it took.
    size_t Take(const char* data, size_t length) {
        const size_t room = MostBytes() - std::min(MostBytes(), _bytes.size());
        const size_t taken = std::min(room, length);
        _bytes.insert(_bytes.end(), data, data + taken);
        if (_total == 0) {
            _total = FrameTotal(_bytes.data(), static_cast<int>(_bytes.size()));
        }
        return taken;
    }

    // The frame made whole by the bytes it holds, if any; whether it can
    // still be.
    std::optional<Whole> Check(size_t& steps, bool& open) {
        open = _total == 0;
        if (_total <= 0) {
            return std::nullopt;  // its header has not told, or tells of no frame
        }
        const auto total = static_cast<size_t>(_total);
        if (!_contiguousTried && _bytes.size() >= total) {
            _contiguousTried = true;
            steps += total;
            if (FrameChecks(_bytes.data(), _total)) {
                return Whole{{_bytes.begin(), _bytes.begin() + _total}, {_begin, _begin + total}, {}, {}};
            }
        }
        bool waiting = !_contiguousTried;
        for (Pause& pause : _pauses) {
            pause.FindResumes(_bytes, steps);
            waiting = waiting || !pause.resumesKnown;
            for (size_t i = 0; i < pause.cuts.size(); ++i) {
                for (size_t j = 0; j < pause.resumes.size(); ++j) {
                    const uint64_t bit = uint64_t{1} << (i * kMostPlaces + j);
                    const size_t cut = pause.cuts[i];
                    const size_t resume = pause.resumes[j];
                    if ((pause.tried & bit) != 0 || cut == resume || cut >= total || !HeaderWithin(cut)) {
                        continue;
                    }
                    const size_t end = resume + total - cut;
                    if (_bytes.size() < end) {
                        waiting = true;
                        continue;
                    }
                    pause.tried |= bit;
                    if (auto whole = Joined(cut, resume, steps)) {
                        return whole;
                    }
                }
            }
        }
        open = waiting && _bytes.size() < MostBytes();
        return std::nullopt;
    }

private:
    // Whether the bytes in front of `cut` tell the frame's length: the app's
    // lines are taken out only behind its header.
    bool HeaderWithin(size_t cut) const { return FrameTotal(_bytes.data(), static_cast<int>(cut)) == _total; }

    size_t MostBytes() const {
        return (_total > 0 ? static_cast<size_t>(_total) : static_cast<size_t>(kFrameLimit) + 8) + kMostGapBytes;
    }

    // The frame without the bytes from `cut` to `resume`, if it checks.
    std::optional<Whole> Joined(size_t cut, size_t resume, size_t& steps) {
        const auto total = static_cast<size_t>(_total);
        std::vector<uint8_t> frame(_bytes.begin(), _bytes.begin() + static_cast<std::ptrdiff_t>(cut));
        frame.insert(frame.end(), _bytes.begin() + static_cast<std::ptrdiff_t>(resume),
                     _bytes.begin() + static_cast<std::ptrdiff_t>(resume + total - cut));
        steps += total;
        if (!FrameChecks(frame.data(), _total)) {
            return std::nullopt;
        }
        return Whole{std::move(frame),
                     {_begin, _begin + resume + total - cut},
                     {_begin + cut, _begin + resume},
                     {_bytes.begin() + static_cast<std::ptrdiff_t>(cut),
                      _bytes.begin() + static_cast<std::ptrdiff_t>(resume)}};
    }

    uint64_t _begin;
    std::vector<uint8_t> _bytes;  // the input from its lead byte on
    int _total = 0;  // its claimed length; 0 while its header has not told, -1 no frame
    bool _contiguousTried = false;
    std::vector<Pause> _pauses;
};

TornFrames::TornFrames() = default;

TornFrames::~TornFrames() = default;

bool TornFrames::Empty() const { return _frames.empty(); }

std::optional<TornFrames::Span> TornFrames::Keep(uint64_t begin, const uint8_t* bytes, size_t size, size_t& steps) {
    std::optional<Span> letGo;
    if (_frames.size() == kMost) {
        letGo = _frames.front().Claimed();
        _frames.erase(_frames.begin());
    }
    Kept& kept = _frames.emplace_back(begin, bytes, size);
    kept.Take(nullptr, 0);
    steps += size;
    kept.NotePause(steps);
    return letGo;
}

bool TornFrames::Within(uint64_t at) const {
    return std::ranges::any_of(_frames, [at](const Kept& kept) {
        return at >= kept.Begin() && at < std::max(kept.ClaimedEnd(), kept.End());
    });
}

bool TornFrames::Holds(uint64_t at) const {
    return std::ranges::any_of(_frames, [at](const Kept& kept) { return at >= kept.Begin(); });
}

std::vector<uint64_t> TornFrames::ClaimedEnds() const {
    std::vector<uint64_t> ends;
    for (const Kept& kept : _frames) {
        if (kept.Claims()) {
            ends.push_back(kept.ClaimedEnd());
        }
    }
    return ends;
}

void TornFrames::Quiet(size_t& steps) {
    for (Kept& kept : _frames) {
        kept.NotePause(steps);
    }
}

TornFrames::Fed TornFrames::Feed(const char* data, size_t length, size_t& steps) {
    Fed fed;
    for (auto kept = _frames.begin(); kept != _frames.end();) {
        const uint64_t from = kept->End();
        steps += kept->Take(data, length);
        bool open = true;
        if (auto whole = kept->Check(steps, open)) {
            fed.taken = static_cast<size_t>(std::max(whole->bytes.end, from) - from);
            fed.whole = std::move(whole);
            break;
        }
        if (open) {
            ++kept;
            continue;
        }
        fed.failed.push_back(kept->Claimed());
        kept = _frames.erase(kept);
    }
    if (fed.whole) {
        for (const Kept& kept : _frames) {
            if (!fed.whole->bytes.Holds(kept.Begin())) {
                fed.failed.push_back(kept.Claimed());
            }
        }
        _frames.clear();
    }
    return fed;
}

void TornFrames::ForgetWithin(Span span) {
    std::erase_if(_frames, [span](const Kept& kept) { return span.Holds(kept.Begin()); });
}

std::vector<TornFrames::Span> TornFrames::LetGo() {
    std::vector<Span> letGo;
    for (const Kept& kept : _frames) {
        letGo.push_back({kept.Begin(), std::min(kept.ClaimedEnd(), kept.End())});
    }
    _frames.clear();
    return letGo;
}
