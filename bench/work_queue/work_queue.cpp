// The cost of a push and a take on a worker's queue (WorkQueue) with 1,000,
// 10,000 and 100,000 entries waiting, commands and data interleaved, in one
// run: against push_back and pop_front on a std::deque of the same entries,
// and against the queue's own cost at 1,000 entries, which it keeps at any
// length (the target).
#include "controller/work_queue.h"

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench_compare.h"
#include "iobase/cmd_msg.h"
#include "iobase/rtk_types.h"
#include "iobase/text_msg.h"

namespace {

// Every third entry a command, the rest data.
std::vector<std::shared_ptr<CMsg>> Entries(size_t count) {
    std::vector<std::shared_ptr<CMsg>> entries;
    for (size_t i = 0; i < count; ++i) {
        if (i % 3 == 0) {
            entries.push_back(std::make_shared<CCmdMsg>(CMD_SYS, 0, nullptr, 0, DEVT_NET, 0));
        } else {
            entries.push_back(std::make_shared<CTextMsg>("data", 0, DEVT_NET, 0));
        }
    }
    return entries;
}

// Takes every entry, the data bound not applied: the queue holds them all.
double Ours(const std::vector<std::shared_ptr<CMsg>>& entries) {
    WorkQueue<CMsg> queue;
    return bench::BestNsPerOp(
        [&] {
            for (const auto& entry : entries) {
                if (entry->MsgType() == MSG_TYPE_CMD) {
                    queue.Push(entry, std::nullopt);
                } else {
                    queue.PushData(entry);
                }
            }
            while (queue.TakeFront()) {
            }
        },
        entries.size());
}

double Deque(const std::vector<std::shared_ptr<CMsg>>& entries) {
    std::deque<std::shared_ptr<CMsg>> queue;
    return bench::BestNsPerOp(
        [&] {
            for (const auto& entry : entries) {
                queue.push_back(entry);
            }
            while (!queue.empty()) {
                queue.pop_front();
            }
        },
        entries.size());
}

}  // namespace

int main() {
    return bench::Main("bench_work_queue", [] {
        const double atFirst = Ours(Entries(1000));
        for (const size_t count : {1000, 10000, 100000}) {
            const auto entries = Entries(count);
            const double ours = Ours(entries);
            const std::string what = "push and take, " + std::to_string(count) + " waiting";
            bench::PrintComparison(what, ours, "std::deque", Deque(entries));
            bench::PrintComparison(what, ours, "ours at 1000", atFirst, 2.0);
        }
    });
}
