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
template <size_t Capacity>
class ScanWindow {
public:
    // Takes as many of the bytes as there is room for; returns how many.
    size_t Take(const char* data, size_t length) {
        if (_bytes.empty()) {
            _bytes.resize(Capacity);
        }
        if (_end + length > Capacity) {
            Compact();
        }
        const size_t taken = std::min(length, Capacity - _end);
        std::memcpy(_bytes.data() + _end, data, taken);
        _end += taken;
        return taken;
    }

    // The next byte not yet scanned; false when all were.
    bool Next(uint8_t& byte) {
        if (_scan == _end) {
            return false;
        }
        byte = _bytes[_scan++];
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
    const uint8_t* Ahead() const { return _bytes.data() + _scan; }
    size_t Unscanned() const { return _end - _scan; }
    // The next `count` bytes are scanned without a look.
    void Skip(size_t count) { _scan += count; }
    // The frame's bytes from `offset` on are scanned again (none past the
    // bytes taken).
    void ScanFrom(size_t offset) { _scan = _start + offset; }
    // The first `count` bytes of the frame are not needed any more.
    void Drop(size_t count) { _start += count; }

    // The frame in progress: from its first byte to the last byte scanned.
    const char* Frame() const { return reinterpret_cast<const char*>(_bytes.data()) + _start; }
    size_t FrameSize() const { return _scan - _start; }
    // Where the frame begins and the next byte to scan lies in the input,
    // counted from its first byte.
    uint64_t FrameAt() const { return _dropped + _start; }
    uint64_t ScanAt() const { return _dropped + _scan; }

private:
    // Moves the frame in progress and the bytes not yet scanned to the front.
    void Compact() {
        std::memmove(_bytes.data(), _bytes.data() + _start, _end - _start);
        _dropped += _start;
        _scan -= _start;
        _end -= _start;
        _start = 0;
    }

    uint64_t _dropped = 0;  // input bytes moved out of the front
    size_t _start = 0;      // first byte still needed
    size_t _scan = 0;       // next byte to scan
    size_t _end = 0;        // one past the last byte taken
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
