#include "iobase/free_id.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>

namespace {

// A draw takes the number at its start, or the first free one after it,
// wrapping round the pool; a full pool gives nothing, looking at each
// number once.
TEST(DrawFreeId, TakesTheStartOrTheNextFreeNumberAndNothingWhenAllAreInUse) {
    struct Case {
        const char* what;
        std::set<int> inUse;
        int start;
        std::optional<int> drawn;
    };
    const Case cases[] = {
        {"the start is free", {}, 3, 103},
        {"the next free after the start", {103, 104}, 3, 105},
        {"wraps round to the first", {108, 109}, 8, 100},
        {"one left, before the start", {100, 102, 103, 104, 105, 106, 107, 108, 109}, 5, 101},
        {"all in use", {100, 101, 102, 103, 104, 105, 106, 107, 108, 109}, 4, std::nullopt},
    };
    for (const Case& c : cases) {
        int looks = 0;
        const auto drawn = DrawFreeId(100, 10, c.start, [&](int id) {
            ++looks;
            return c.inUse.contains(id);
        });
        EXPECT_EQ(c.drawn, drawn) << c.what;
        EXPECT_LE(looks, 10) << c.what;
    }
}

}  // namespace
