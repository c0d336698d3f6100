#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

// Input bytes of a frame extractor or stream parser, kept from the first
// byte of the frame in progress on, so that a frame that fails a late check
// (length, CRC) can be searched again for a new start from the byte after
// its first one.
//
// The reader takes in as much input as fits, then pulls the bytes one by
// one with Next and tells the window what each one meant: StartFrame (this
// byte begins a frame), Forget (nothing up to here is needed any more) or
// Rescan (the frame failed: hunt again from its second byte). A reader that
// holds more than one frame (a line and the frame in it) moves the bounds
// itself: Skip, ScanFrom, Drop. The frame in progress is always contiguous,
// so a complete frame is checked and handed on in place. Capacity must
// exceed the longest frame, so that taking input always makes progress. The
// storage is made at the first input: every stream parser owns its
// extractors, which most never feed.
//
// While it holds nothing, a reader may scan the caller's bytes where they
// are (Lend) rather than take a copy, and keep what it still holds of them
// (Keep) before the caller's bytes go: the bytes a read ends in the middle
// of are all it copies.
template <size_t Capacity>
class ScanWindow {
public:
    // Takes as many of the bytes as there is room for (behind what is kept
    // of bytes lent); returns how many.
    size_t Take(const char* data, size_t length) {
        Keep();
        if (_bytes.empty()) {
            _bytes.resize(Capacity);
        }
        if (_end + length > Capacity) {
            Compact();
        }
        _base = _bytes.data();
        const size_t taken = std::min(length, Capacity - _end);
        std::memcpy(_bytes.data() + _end, data, taken);
        _end += taken;
        return taken;
    }

    // Nothing is held and every byte taken is scanned.
    bool Empty() const { return _start == _end; }
    // While Empty: the caller's bytes become the bytes to scan, in place,
    // until Keep.
    void Lend(const char* data, size_t length) {
        _dropped += _end;
        _base = reinterpret_cast<const uint8_t*>(data);
        _start = _scan = 0;
        _end = length;
    }
    // Once the bytes lent are scanned, before they go: what is held of them
    // (no more than the capacity) is copied. Nothing to do for bytes taken.
    void Keep() {
        if (_base == _bytes.data()) {
            return;
        }
        if (_bytes.empty()) {
            _bytes.resize(Capacity);
        }
        std::memcpy(_bytes.data(), _base + _start, _end - _start);
        _base = _bytes.data();
        Dropped();
    }

    // The next byte not yet scanned; false when all were.
    bool Next(uint8_t& byte) {
        if (_scan == _end) {
            return false;
        }
        byte = _base[_scan++];
        return true;
    }

    // The byte just returned by Next is the first of a frame.
    void StartFrame() { _start = _scan - 1; }
    // Nothing scanned so far will be needed again.
    void Forget() { _start = _scan; }
    // The frame in progress failed: scan again from its second byte.
    void Rescan() {
        ScanFrom(1);
        Forget();
    }

    // The bytes not scanned yet.
    const uint8_t* Ahead() const { return _base + _scan; }
    size_t Unscanned() const { return _end - _scan; }
    // The next `count` bytes are scanned without a look.
    void Skip(size_t count) { _scan += count; }
    // The frame's bytes from `offset` on are scanned again (none past the
    // bytes taken).
    void ScanFrom(size_t offset) { _scan = _start + offset; }
    // The first `count` bytes of the frame are not needed any more.
    void Drop(size_t count) { _start += count; }
    // While nothing is held and every byte taken was scanned: `count` input
    // bytes went past without being taken (another reader had them).
    void Pass(size_t count) { _dropped += count; }

    // The frame in progress: from its first byte to the last byte scanned.
    const char* Frame() const { return reinterpret_cast<const char*>(_base) + _start; }
    size_t FrameSize() const { return _scan - _start; }
    // Where the frame begins and the next byte to scan lies in the input,
    // counted from its first byte.
    uint64_t FrameAt() const { return _dropped + _start; }
    uint64_t ScanAt() const { return _dropped + _scan; }

private:
    // Moves the frame in progress and the bytes not yet scanned to the front.
    void Compact() {
        std::memmove(_bytes.data(), _bytes.data() + _start, _end - _start);
        Dropped();
    }
    // The bytes in front of the frame in progress are gone.
    void Dropped() {
        _dropped += _start;
        _scan -= _start;
        _end -= _start;
        _start = 0;
    }

    const uint8_t* _base = nullptr;  // the storage, or the bytes lent
    uint64_t _dropped = 0;           // input bytes moved out of the front
    size_t _start = 0;               // first byte still needed
    size_t _scan = 0;                // next byte to scan
    size_t _end = 0;                 // one past the last byte taken
    std::vector<uint8_t> _bytes;
};

// Runs every input byte through step(byte) via the window, taking the input
// in as many pieces as the window needs.
template <size_t Capacity, class Step>
void ScanInput(ScanWindow<Capacity>& window, const char* data, unsigned int length, Step&& step) {
    if (data == nullptr) {
        return;
    }
    while (length > 0) {
        const size_t taken = window.Take(data, length);
        data += taken;
        length -= static_cast<unsigned int>(taken);
        for (uint8_t byte; window.Next(byte);) {
            step(byte);
        }
    }
}
