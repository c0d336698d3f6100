#pragma once

// Where the app's lines begin in a session's stream, as any reader of the
// stream could know it, and how each whole frame arrived: told from the
// session's bytes and the times of its writes alone, never from what a
// parser makes of them.
//
// A frame candidate is a lead byte whose header holds a byte typed text
// never holds (RTCM 3: D3 and six reserved bits 0; CMR: STX, a status, type
// 93 or 94; AA 44 CC 10 or AA 44 12), or an RTCM 2 message whose two header
// words pass their parity. Its claimed bytes run from its lead byte to where
// its header says it ends, read from the bytes in the stream at its lead (a
// frame cut inside its header has it completed by the bytes behind the
// cut). A candidate lies only where bytes of no line and of no whole frame
// lie: in a frame damaged on its way, a joined tail, a frame given up.
#include <cstddef>
#include <optional>
#include <string_view>

#include "fieldbook_sessions.h"

namespace fieldbook {

// The link is quiet once no byte came for this long; a frame still short is
// cut off once it has waited four times that; a candidate whose rest has
// not come within 2 s of its link going quiet is given up.
inline constexpr double kQuietSeconds = 0.4;
inline constexpr double kCutOffSeconds = 4 * kQuietSeconds;
inline constexpr double kGiveUpSeconds = kQuietSeconds + 2.0;

// Where the candidate beginning at `at` claims to end (possibly past the
// bytes); nullopt where no candidate begins there or the bytes end inside
// its header.
std::optional<size_t> ClaimedEnd(std::string_view bytes, size_t at);

// Whether the bytes at `at` hold a whole RTCM 2 message to any reader: its
// header and every word to its claimed end pass their parity.
bool Rtcm2Whole(std::string_view bytes, size_t at);

// Fills in how and when each of the session's whole frames arrived, its claims and
// where each of its lines begins (a line written inside a torn frame's
// pause stays so).
void Settle(Session& session);

}  // namespace fieldbook
