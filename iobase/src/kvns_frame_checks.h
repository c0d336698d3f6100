#pragma once

#include <cstdint>

// What the bytes held of a binary, RTCM 3 or CMR frame make of it, from
// their first byte (the frame's lead byte) on.
namespace kvns {

// The frame's whole length (check included) once its header tells it, 0
// before, -1 when the bytes held are no acceptable frame start.
int FrameTotal(const uint8_t* frame, int held);

// Whether the frame of `total` bytes (FrameTotal) passes its check: CRC-32,
// CRC-24Q, or CMR's ETX and byte sum.
bool FrameChecks(const uint8_t* frame, int total);

// What a frame candidate's header says on a field book's link.
enum class Header { kUndecided, kFrame, kText };

// A field book's line is text a person typed, in any script (UTF-8,
// Latin-1, GBK: the lead bytes 0xAA and 0xD3 are common in it). A frame
// begins only where its header holds a byte such text never holds, a
// control byte: a CMR packet's STX (whatever its status, which carries the
// base's flags) with a CMR type behind it (so that the small numbers of a
// damaged frame's bytes, searched again, seldom start one); RTCM 3's
// reserved bits, which are 0, put 0x00-0x03 behind the preamble; a binary
// log's third sync byte 0x12; the maker's frame's header length 0x10. A
// short-header log (AA 44 B5) holds none: only the board sends it, and it
// makes no message but on the board's port.
Header TypedTextHeader(const uint8_t* frame, int held);

}  // namespace kvns
