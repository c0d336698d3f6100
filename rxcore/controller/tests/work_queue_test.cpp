// A worker's queue: commands and data taken in the order they came, a
// newer event of a link in the place of the one that waits, data bounded
// whatever fills it.

#include "controller/work_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "iobase/cmd_msg.h"
#include "iobase/rtk_types.h"
#include "iobase/text_msg.h"

namespace {

using Queue = WorkQueue<CMsg>;

std::shared_ptr<CMsg> Data(const std::string& text) { return std::make_shared<CTextMsg>(text.c_str(), 0, DEVT_NET, 0); }

std::shared_ptr<CMsg> Command(int subId, int source) {
    return std::make_shared<CCmdMsg>(CMD_NET, subId, nullptr, 0, DEVT_NET, source);
}

WaitingKey LinkKey(int source) { return {CMD_NET, NET_CMD_CONNECTED, source, 0}; }

// What the queue holds, in the order a worker takes it.
std::vector<std::shared_ptr<CMsg>> TakeAll(Queue& queue) {
    std::vector<std::shared_ptr<CMsg>> taken;
    while (auto next = queue.TakeFront()) {
        taken.push_back(std::move(next));
    }
    return taken;
}

TEST(WorkQueue, TakesCommandsAndDataInTheOrderTheyCame) {
    Queue queue;
    const std::vector<std::shared_ptr<CMsg>> posted = {Data("d1"), Command(NET_CMD_RESOLVE, 8), Data("d2"),
                                                       Data("d3"), Command(NET_CMD_RESOLVE, 9), Command(99, 0),
                                                       Data("d4")};
    for (const auto& entry : posted) {
        if (entry->MsgType() == MSG_TYPE_CMD) {
            queue.Push(entry, std::nullopt);
        } else {
            EXPECT_TRUE(queue.PushData(entry).empty());
        }
    }
    EXPECT_EQ(posted, queue.Snapshot());
    EXPECT_EQ(posted, TakeAll(queue));
    EXPECT_TRUE(queue.Empty());
}

// A newer event of a link takes the place of the one that still waits; once
// that one is taken, the next waits at the back.
TEST(WorkQueue, ALinksNewerEventTakesThePlaceOfTheOneThatWaits) {
    Queue queue;
    const auto up = Command(NET_CMD_CONNECTED, 8);
    const auto data = Data("d");
    const auto other = Command(NET_CMD_CONNECTED, 9);
    const auto down = Command(NET_CMD_DISCONNECTED, 8);
    EXPECT_EQ(nullptr, queue.Push(up, LinkKey(8)));
    queue.PushData(data);
    queue.Push(other, LinkKey(9));
    EXPECT_EQ(up, queue.Push(down, LinkKey(8))) << "what it replaced, to be released";
    EXPECT_EQ((std::vector<std::shared_ptr<CMsg>>{down, data, other}), TakeAll(queue));

    const auto again = Command(NET_CMD_CONNECTED, 8);
    queue.PushData(data);
    EXPECT_EQ(nullptr, queue.Push(again, LinkKey(8))) << "none of the link waits";
    EXPECT_EQ((std::vector<std::shared_ptr<CMsg>>{data, again}), TakeAll(queue));
}

// A link's events are its connections': one of an earlier connection, come
// late, takes not the place of the one of the link's connection now.
TEST(WorkQueue, AnEventOfAnotherConnectionOfTheLinkTakesNoOnesPlace) {
    Queue queue;
    const auto up = Command(NET_CMD_CONNECTED, 8);
    const auto staleDown = Command(NET_CMD_DISCONNECTED, 8);
    EXPECT_EQ(nullptr, queue.Push(up, WaitingKey{CMD_NET, NET_CMD_CONNECTED, 8, 2}));
    EXPECT_EQ(nullptr, queue.Push(staleDown, WaitingKey{CMD_NET, NET_CMD_CONNECTED, 8, 1}));
    EXPECT_EQ((std::vector<std::shared_ptr<CMsg>>{up, staleDown}), TakeAll(queue));
}

// A closed connection's command lines may leave the command thread's queue
// from anywhere: a link's event still takes the place of its own waiting
// one, never another entry's.
TEST(WorkQueue, ALinksEventKeepsItsPlaceWhenLinesBeforeItLeave) {
    WorkQueue<CCmdMsg> queue;
    const auto line = [](const char* text) {
        return std::make_shared<CCmdMsg>(CMD_TEXT, 0, text, static_cast<int>(std::strlen(text)), DEVT_BLUE, 0x5001);
    };
    const auto gone = line("gone");
    const auto kept = line("kept");
    const auto up = std::make_shared<CCmdMsg>(CMD_NET, NET_CMD_CONNECTED, nullptr, 0, DEVT_NET, 8);
    const auto down = std::make_shared<CCmdMsg>(CMD_NET, NET_CMD_DISCONNECTED, nullptr, 0, DEVT_NET, 8);
    queue.Push(gone, std::nullopt);
    queue.Push(up, LinkKey(8));
    queue.Push(kept, std::nullopt);
    std::erase(queue.items, gone);
    queue.Push(down, LinkKey(8));
    EXPECT_EQ((std::vector<std::shared_ptr<CCmdMsg>>{down, kept}), queue.Snapshot());
    EXPECT_EQ(down, queue.TakeFront());
    EXPECT_EQ(kept, queue.TakeFront());
    EXPECT_EQ(nullptr, queue.TakeFront());
}

// However many events the links post, one waits per link: a hundred
// thousand of four links leave four.
TEST(WorkQueue, EventsAreBoundedByTheLinksTheyTellOf) {
    Queue queue;
    for (int i = 0; i < 100000; ++i) {
        const int link = 8 + i % 4;
        queue.Push(Command(i % 3 == 0 ? NET_CMD_DISCONNECTED : NET_CMD_CONNECTED, link), LinkKey(link));
    }
    EXPECT_EQ(4U, queue.Size());
}

// More than 200 data entries when the worker looks are all discarded and
// counted; its commands stay. 200 are kept.
TEST(WorkQueue, DataPastItsLimitIsDiscardedWhenTheWorkerLooks) {
    for (const size_t waiting : {Queue::kDataLimit, Queue::kDataLimit + 100}) {
        Queue queue;
        const auto command = Command(99, 0);
        for (size_t i = 0; i < waiting; ++i) {
            queue.PushData(Data("d"));
            if (i == 10) {
                queue.Push(command, std::nullopt);
            }
        }
        Queue::Discarded discarded;
        const auto first = queue.Take(discarded);
        if (waiting > Queue::kDataLimit) {
            EXPECT_EQ(command, first);
            EXPECT_EQ(static_cast<long long>(waiting), queue.TakeDiscardedCount());
            EXPECT_EQ(waiting, discarded.size());
            EXPECT_TRUE(queue.Empty());
        } else {
            EXPECT_EQ(MSG_TYPE_TEXT, first->MsgType());
            EXPECT_EQ(0, queue.TakeDiscardedCount());
            EXPECT_EQ(waiting, queue.Size());
        }
    }
}

// A worker stalled in a handler does not look: its producers apply the
// bound in its place, and its queue stays within it.
TEST(WorkQueue, DataStaysWithinItsLimitBehindAStalledWorker) {
    Queue queue;
    queue.PushData(Data("in hand"));
    Queue::Discarded discarded;
    ASSERT_TRUE(queue.Take(discarded)) << "the worker is busy with it";
    size_t most = 0;
    for (int i = 0; i < 100000; ++i) {
        queue.PushData(Data("d"));
        most = std::max(most, queue.Size());
    }
    EXPECT_LE(most, Queue::kDataLimit + 1);
    EXPECT_EQ(100000, queue.TakeDiscardedCount() + static_cast<long long>(queue.Size()));
}

// A producer wakes the worker only when it gave work to an empty queue, the
// only one the worker waits on: every entry posted one at a time, while the
// worker waits or while it is busy with one, is taken. A wake-up lost would
// leave the worker waiting for ever with entries queued.
TEST(WorkQueue, AnUpdateGivingWorkToAnEmptyQueueWakesTheWorkerAndNoEntryWaitsUnseen) {
    Queue queue;
    constexpr int kEntries = 20000;
    int taken = 0;
    std::thread worker([&] {
        while (taken < kEntries) {
            std::unique_lock lock(queue.mutex);
            queue.cond.wait(lock, [&] { return !queue.Empty(); });
            Queue::Discarded discarded;
            taken += queue.Take(discarded) ? 1 : 0;
        }
    });
    for (int i = 0; i < kEntries; ++i) {
        EXPECT_EQ(nullptr, queue.Update([&] { return queue.Push(Command(NET_CMD_RESOLVE, i), std::nullopt); }));
    }
    worker.join();
    EXPECT_EQ(kEntries, taken);
    EXPECT_TRUE(queue.Empty());
}

}  // namespace
