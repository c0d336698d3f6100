#include "kvns_torn_frames.h"

#include <algorithm>
#include <string_view>

#include "fieldbook_pieces.h"
#include "kvns_frame_checks.h"

using namespace kvns;

namespace {

// Places in front of a pause where the app's lines may begin, and behind it
// where the frame may go on; of their pairs, so many are tried, each a
// check of the frame.
constexpr size_t kMostPlaces = 8;
constexpr size_t kMostTries = 6;

std::string_view Text(const std::vector<uint8_t>& bytes, size_t from, size_t to) {
    return {reinterpret_cast<const char*>(bytes.data()) + from, to - from};
}

// The app's text: typed bytes and line ends.
bool IsText(char c) { return c == '\n' || fieldbook::IsTypedByte(static_cast<uint8_t>(c)); }

// Whether a piece, its line feed taken off, is as the app writes a line (a
// value of its may hold a control byte), or the CR LF in front of one.
bool AppsLine(std::string_view piece, size_t& steps) {
    const size_t text = std::min(piece.find_first_not_of("\r "), piece.size());
    const std::string_view line = piece.substr(text);
    const bool typed = std::ranges::all_of(line, [](char c) { return fieldbook::IsTypedByte(static_cast<uint8_t>(c)); });
    steps += piece.size();
    return line.empty() || fieldbook::LooksLikeLine(line.substr(0, line.size() - (line.ends_with('\r') ? 1 : 0)),
                                                     typed, false, steps);
}

// The budget of a kept frame's work, its steps counted as all are. A scan
// for the app's lines around a pause costs what it reads, at most some
// times kMostGapBytes: it is begun while the budget holds that much.
struct Budget {
    size_t& steps;
    std::ptrdiff_t& left;

    bool Affords(size_t cost) const { return left >= static_cast<std::ptrdiff_t>(cost); }
    bool AffordsScan() const { return Affords(TornFrames::kMostGapBytes); }
    void Charge(size_t cost) {
        steps += cost;
        left -= static_cast<std::ptrdiff_t>(cost);
    }
    bool Pay(size_t cost) {
        if (!Affords(cost)) {
            return false;
        }
        Charge(cost);
        return true;
    }
};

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
    size_t scanned = 0;         // where the next piece behind the pause begins
    size_t pieces = 0;          // lines found there
    bool resumesKnown = false;  // no more can follow
    uint64_t tried = 0;         // bit cut * kMostPlaces + resume

    // The app's whole lines right in front of the pause: where each may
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
            if (!AppsLine(text, steps)) {
                const std::string_view body = text.ends_with('\r') ? text.substr(0, text.size() - 1) : text;
                if (const size_t command = fieldbook::GluedCommand(body, steps); command != std::string_view::npos) {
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

    // The app's whole lines right behind the pause, as far as they have
    // come: where the frame may go on behind each.
    void FindResumes(const std::vector<uint8_t>& bytes, size_t& steps) {
        if (resumes.empty()) {
            resumes.push_back(at);
            scanned = at;
        }
        while (!resumesKnown && scanned < bytes.size()) {
            const size_t lineFeed = Text(bytes, scanned, bytes.size()).find('\n');
            const size_t end = lineFeed == std::string_view::npos ? bytes.size() : scanned + lineFeed + 1;
            if (end - at > TornFrames::kMostGapBytes) {
                resumesKnown = true;
            } else if (lineFeed == std::string_view::npos) {
                return;  // the piece is not whole yet
            } else if (!AppsLine(Text(bytes, scanned, end - 1), steps)) {
                resumesKnown = true;
            } else {
                AddPlace(resumes, end);
                scanned = end;
                resumesKnown = ++pieces == TornFrames::kMostGapPieces || resumes.size() == kMostPlaces;
            }
        }
    }
};

}  // namespace

class TornFrames::Kept {
public:
    Kept(uint64_t begin, const uint8_t* bytes, size_t size, Clock::time_point keptAt, uint64_t answeredTo = 0)
        : _begin(begin), _bytes(bytes, bytes + size), _keptAt(keptAt), _answeredTo(std::max(begin, answeredTo)) {}

    Clock::time_point KeptAt() const { return _keptAt; }
    // What came of it: its claimed bytes, as far as they came.
    Span Came() const { return {_begin, std::min(ClaimedEnd(), End())}; }

    uint64_t Begin() const { return _begin; }
    uint64_t End() const { return _begin + _bytes.size(); }
    // Where its length says it ends; where its bytes so far end while its
    // header has not told.
    uint64_t ClaimedEnd() const { return _begin + (Claims() ? static_cast<size_t>(_total) : _bytes.size()); }
    bool Claims() const { return _total > 0; }
    Span Claimed() const { return {_begin, ClaimedEnd()}; }

    // The link went quiet at `now`: where bytes came since the last quiet
    // that are not the app's whole lines written where a line begins (its
    // poll, behind a line end or its own in front), its rest is coming, and
    // the time it is waited for counts from now. A frame's own text goes on
    // from where the pause cut it.
    void Quiet(Clock::time_point now, Budget& budget) {
        Renew(now);
        NotePause(budget);
    }

    // The same when it is due to be let go while bytes still come.
    void Renew(Clock::time_point now) {
        if (_bytes.size() > _sizeAtQuiet && !AppsLinesSinceQuiet()) {
            _keptAt = now;
        }
        _sizeAtQuiet = _bytes.size();
        _textSinceQuiet = true;
        _wordsSinceQuiet = false;
    }

    void NotePause(Budget& budget) {
        if ((!_pauses.empty() && _pauses.back().at == _bytes.size()) || !budget.AffordsScan()) {
            return;
        }
        if (_pauses.size() == kMostPauses) {
            _pauses.erase(_pauses.begin());
        }
        Pause& pause = _pauses.emplace_back();
        pause.at = _bytes.size();
        size_t scanned = 0;
        pause.FindCuts(_bytes, scanned);
        budget.Charge(scanned);
    }

    // Takes the next input bytes it may want (all, as far as its claim and
    // the lines of a pause reach; none behind a header that tells of no
    // frame); how many it took.
    size_t Take(const char* data, size_t length) {
        size_t taken = 0;
        for (TellTotal(); _total == 0 && taken < length; TellTotal()) {
            _bytes.push_back(static_cast<uint8_t>(data[taken++]));
        }
        if (_total > 0) {
            const size_t room = MostBytes() - std::min(MostBytes(), _bytes.size());
            const size_t more = std::min(room, length - taken);
            _bytes.insert(_bytes.end(), data + taken, data + taken + more);
            taken += more;
        }
        _textSinceQuiet = _textSinceQuiet && std::all_of(data, data + taken, IsText);
        _wordsSinceQuiet = _wordsSinceQuiet || std::any_of(data, data + taken, [](char c) {
                               return c != '\r' && c != '\n' && c != ' ';
                           });
        return taken;
    }

    // The frame made whole by the bytes it holds, if any; whether it can
    // still be.
    std::optional<Whole> Check(Budget& budget, bool& open) {
        open = _total == 0;
        if (_total <= 0) {
            return std::nullopt;  // its header has not told, or tells of no frame
        }
        const auto total = static_cast<size_t>(_total);
        if (!_contiguousTried && _bytes.size() >= total && budget.Pay(total)) {
            _contiguousTried = true;
            if (FrameChecks(_bytes.data(), _total)) {
                return Whole{{_bytes.begin(), _bytes.begin() + _total}, {_begin, _begin + total}, {}, {}, _answeredTo};
            }
        }
        bool waiting = !_contiguousTried;
        for (Pause& pause : _pauses) {
            if (!pause.resumesKnown && budget.AffordsScan()) {
                size_t scanned = 0;
                pause.FindResumes(_bytes, scanned);
                budget.Charge(scanned);
            }
            waiting = waiting || !pause.resumesKnown;
            for (size_t i = 0; i < pause.cuts.size(); ++i) {
                for (size_t j = 0; j < pause.resumes.size(); ++j) {
                    const uint64_t bit = uint64_t{1} << (i * kMostPlaces + j);
                    const size_t cut = pause.cuts[i];
                    const size_t resume = pause.resumes[j];
                    if ((pause.tried & bit) != 0 || cut == resume || cut >= total || !HeaderWithin(cut) ||
                        _tries == kMostTries) {
                        continue;
                    }
                    const size_t end = resume + total - cut;
                    if (_bytes.size() < end || !budget.Pay(total)) {
                        waiting = true;
                        continue;
                    }
                    pause.tried |= bit;
                    ++_tries;
                    if (auto whole = Joined(cut, resume)) {
                        return whole;
                    }
                }
            }
        }
        open = waiting && _bytes.size() < MostBytes();
        return std::nullopt;
    }

private:
    // Its header's length, once the bytes held tell it (a header is a few
    // bytes: they are taken one at a time until it tells).
    void TellTotal() {
        if (_total == 0) {
            _total = FrameTotal(_bytes.data(), static_cast<int>(_bytes.size()));
        }
    }

    // The bytes since the last quiet are the app's whole lines written
    // where a line begins, with words in them (a line end alone is the
    // frame's, its text going on).
    bool AppsLinesSinceQuiet() const {
        return _textSinceQuiet && _wordsSinceQuiet && _bytes.back() == '\n' && LineBeginsAt(_sizeAtQuiet);
    }

    bool LineBeginsAt(size_t at) const {
        return _bytes[at] == '\r' || _bytes[at] == '\n' || (at > 0 && _bytes[at - 1] == '\n');
    }

    // Whether the bytes in front of `cut` tell the frame's length: the app's
    // lines are taken out only behind its header.
    bool HeaderWithin(size_t cut) const { return FrameTotal(_bytes.data(), static_cast<int>(cut)) == _total; }

    size_t MostBytes() const {
        return (_total > 0 ? static_cast<size_t>(_total) : static_cast<size_t>(kFrameLimit) + 8) + kMostGapBytes;
    }

    // The frame without the bytes from `cut` to `resume`, if it checks.
    std::optional<Whole> Joined(size_t cut, size_t resume) {
        const auto total = static_cast<size_t>(_total);
        std::vector<uint8_t> frame(_bytes.begin(), _bytes.begin() + static_cast<std::ptrdiff_t>(cut));
        frame.insert(frame.end(), _bytes.begin() + static_cast<std::ptrdiff_t>(resume),
                     _bytes.begin() + static_cast<std::ptrdiff_t>(resume + total - cut));
        if (!FrameChecks(frame.data(), _total)) {
            return std::nullopt;
        }
        return Whole{std::move(frame),
                     {_begin, _begin + resume + total - cut},
                     {_begin + cut, _begin + resume},
                     {_bytes.begin() + static_cast<std::ptrdiff_t>(cut),
                      _bytes.begin() + static_cast<std::ptrdiff_t>(resume)},
                     _answeredTo};
    }

    uint64_t _begin;
    std::vector<uint8_t> _bytes;  // the input from its lead byte on
    Clock::time_point _keptAt;
    size_t _sizeAtQuiet = _bytes.size();
    bool _textSinceQuiet = true;
    bool _wordsSinceQuiet = false;
    uint64_t _answeredTo;
    int _total = 0;  // its claimed length; 0 while its header has not told, -1 no frame
    bool _contiguousTried = false;
    size_t _tries = 0;  // of the frame with the app's lines taken out of a pause
    std::vector<Pause> _pauses;
};

TornFrames::TornFrames() = default;

TornFrames::~TornFrames() = default;

bool TornFrames::Empty() const { return _frames.empty(); }

bool TornFrames::HasRoom() const { return _frames.size() < kMost; }

bool TornFrames::AffordsKeeping(size_t size) const { return _work >= static_cast<std::ptrdiff_t>(size); }

bool TornFrames::Waits() const { return !_frames.empty() || _suspect.followed; }

std::optional<TornFrames::Span> TornFrames::Keep(uint64_t begin, const uint8_t* bytes, size_t size,
                                                 Clock::time_point now, size_t& steps) {
    std::optional<Span> letGo;
    if (_frames.size() == kMost) {
        letGo = _frames.front().Claimed();
        _frames.erase(_frames.begin());
    }
    Kept& kept = _frames.emplace_back(begin, bytes, size, now);
    kept.Take(nullptr, 0);
    Budget budget{steps, _work};
    budget.Charge(size);
    kept.NotePause(budget);
    return letGo;
}

bool TornFrames::Within(uint64_t at) const {
    return std::ranges::any_of(_frames, [at](const Kept& kept) {
        return at >= kept.Begin() && at < std::max(kept.ClaimedEnd(), kept.End());
    });
}

bool TornFrames::WithinClaimed(uint64_t at) const {
    return std::ranges::any_of(_frames, [at](const Kept& kept) { return kept.Claimed().Holds(at); });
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

void TornFrames::Suspect(uint64_t begin, const uint8_t* bytes, size_t size, size_t& steps) {
    Budget budget{steps, _work};
    if (!budget.Pay(size)) {
        _suspect.followed = false;
        return;
    }
    _suspect.begin = begin;
    _suspect.bytes.assign(bytes, bytes + size);  // its storage serves the next
    _suspect.most = size + kMostGapBytes;
    _suspect.controlBytes = 0;
    _suspect.followed = true;
}

void TornFrames::FollowSuspect(uint64_t at, const char* data, size_t length, size_t& steps) {
    if (!_suspect.followed) {
        return;
    }
    const uint64_t end = _suspect.begin + _suspect.bytes.size();
    if (at > end) {
        _suspect.followed = false;  // bytes between went by unseen
        return;
    }
    if (at + length <= end) {
        return;
    }
    data += end - at;
    length -= static_cast<size_t>(end - at);
    const size_t taken = std::min(length, _suspect.most - _suspect.bytes.size());
    steps += taken;
    // The app's line may hold a control byte in a value; a frame's bytes
    // hold many.
    for (size_t i = 0; i < taken; ++i) {
        if (data[i] == '\n') {
            _suspect.controlBytes = 0;
        } else if (!IsText(data[i]) && ++_suspect.controlBytes > 1) {
            _suspect.followed = false;
            return;
        }
    }
    if (taken < length) {
        _suspect.followed = false;
        return;
    }
    _suspect.bytes.insert(_suspect.bytes.end(), data, data + taken);
}

void TornFrames::Quiet(Clock::time_point now, size_t& steps) {
    if (_suspect.followed && _suspect.bytes.back() == '\n' && !Within(_suspect.begin) && _frames.size() < kMost) {
        const uint64_t end = _suspect.begin + _suspect.bytes.size();
        _frames.emplace_back(_suspect.begin, _suspect.bytes.data(), _suspect.bytes.size(), now, end).Take(nullptr, 0);
    }
    _suspect.followed = false;
    Budget budget{steps, _work};
    for (Kept& kept : _frames) {
        kept.Quiet(now, budget);
    }
}

void TornFrames::Renew(Clock::time_point now) {
    for (Kept& kept : _frames) {
        kept.Renew(now);
    }
}

TornFrames::Fed TornFrames::Feed(const char* data, size_t length, size_t& steps) {
    _work = std::min(static_cast<std::ptrdiff_t>(kWorkLimit), _work + static_cast<std::ptrdiff_t>(kWorkPerByte * length));
    Budget budget{steps, _work};
    Fed fed;
    for (auto kept = _frames.begin(); kept != _frames.end();) {
        const uint64_t from = kept->End();
        steps += kept->Take(data, length);
        bool open = true;
        if (auto whole = kept->Check(budget, open)) {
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

std::optional<TornFrames::Clock::time_point> TornFrames::FirstKeptAt() const {
    if (_frames.empty()) {
        return std::nullopt;
    }
    return std::ranges::min(_frames, {}, &Kept::KeptAt).KeptAt();
}

std::vector<TornFrames::Span> TornFrames::LetGo() { return LetGoKeptBy(Clock::time_point::max()); }

std::vector<TornFrames::Span> TornFrames::LetGoKeptBy(Clock::time_point keptBy) {
    std::vector<Span> letGo;
    std::erase_if(_frames, [&](const Kept& kept) {
        if (kept.KeptAt() > keptBy) {
            return false;
        }
        letGo.push_back(kept.Came());
        return true;
    });
    return letGo;
}
