#pragma once

#include <optional>

// A draw from a finite pool of numbers that peers' connections take
// (first .. first + count - 1): the number at `start`, or the first free one
// after it, wrapping round; nothing when every number is in use. A draw
// never loops: it looks at each number once at most, and a full pool is
// told at once, so the caller refuses the newcomer.
template <class InUse>
std::optional<int> DrawFreeId(int first, int count, int start, InUse&& inUse) {
    for (int step = 0; step < count; ++step) {
        const int id = first + (start + step) % count;
        if (!inUse(id)) {
            return id;
        }
    }
    return std::nullopt;
}
