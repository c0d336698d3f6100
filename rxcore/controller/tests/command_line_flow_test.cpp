// The command-line flow on its own: what it counts a line at against what
// the line holds.

#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <string>

#include "controller/command_line_flow.h"
#include "iobase/cmd_msg.h"
#include "iobase/rtk_types.h"
#include "testkit/heap_in_use.h"

namespace {

// A pool is counted at what it holds, whatever the length of its lines:
// lines held for a connection (its share taken, so none is queued) cost
// the heap no more than the flow counts them, from the shortest save to the
// longest line a field book may send. Each line made here as the reading
// thread makes it, and handed over.
TEST(CommandLineFlow, AHeldLineIsCountedAtWhatItHoldsWhateverItsLength) {
    constexpr size_t kLines = 1000;
    constexpr CCommandLineFlow::Limits kLimits{0, size_t{64} << 20, false, 0};
    for (const size_t length : {size_t{16}, size_t{40}, size_t{120}, size_t{1000}, size_t{1023}}) {
        SCOPED_TRACE(std::to_string(length) + "-byte lines");
        const std::string save = "logcast off bt";
        const std::string text = save + std::string(length - save.size() - 2, 'x') + "\r\n";
        CCommandLineFlow flow;
        CCommandLineFlow::Queue queue;
        const size_t before = testkit::HeapInUse();
        for (size_t i = 0; i < kLines; ++i) {
            auto line = std::make_shared<CCmdMsg>(CMD_TEXT, 0, text.data(), static_cast<int>(text.size()), DEVT_BLUE,
                                                  0x5001);
            line->SetOrigin(7);
            flow.Place(queue, std::move(line), nullptr, kLimits, {});
        }
        const size_t now = testkit::HeapInUse();
        const size_t held = now > before ? now - before : 0;
        const size_t counted = flow.HeldBytesOf({0x5001, 7});
        std::cout << length << "-byte lines: " << held / kLines << " bytes held for each, "
                  << counted / kLines << " counted\n";
        EXPECT_EQ(kLines, flow.HeldBy({0x5001, 7}));
        EXPECT_LE(held, counted) << held / kLines << " bytes held for each line, " << counted / kLines
                                 << " counted";
    }
}

}  // namespace
