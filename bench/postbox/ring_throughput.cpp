// Ring throughput: one producer thread sends fixed-size messages through a
// postbox ring (sendMessage / dispatchMsg) to one consumer thread, against
// boost::lockfree::spsc_queue carrying the same framed bytes, and against
// memcpy moving the same bytes in one thread.
//
// Two memcpy references: each message into one small destination that stays
// in the first-level cache (the least any copy costs), and each message in
// turn into an area the size of the ring (the same memory the ring's
// producer writes, without the second thread).
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <boost/lockfree/spsc_queue.hpp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench_compare.h"
#include "postbox/postbox.h"

namespace {

constexpr int kSender = 1;
constexpr int kReceiver = 2;
constexpr size_t kRingBytes = 16u << 20;  // what createSpscQueue reserves
constexpr size_t kStreamBytes = 256u << 20;

// The two threads of every ring run on the same two processors, the first
// two the process may use (choose them with taskset), so that all rings are
// measured across the same pair of caches.
class ThreadPlacement {
public:
    ThreadPlacement() {
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        sched_getaffinity(0, sizeof allowed, &allowed);
        for (int cpu = 0; cpu < CPU_SETSIZE && count_ < 2; ++cpu) {
            if (CPU_ISSET(cpu, &allowed)) {
                cpus_[count_++] = cpu;
            }
        }
    }
    void PinProducer() const { Pin(0); }
    void PinConsumer() const { Pin(1); }
    std::string Describe() const {
        return count_ == 2
                   ? "producer on cpu " + std::to_string(cpus_[0]) + ", consumer on cpu " + std::to_string(cpus_[1])
                   : "threads not pinned";
    }

private:
    void Pin(int which) const {
        if (count_ < 2) {
            return;
        }
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpus_[which], &one);
        pthread_setaffinity_np(pthread_self(), sizeof one, &one);
    }
    int cpus_[2] = {};
    int count_ = 0;
};

const ThreadPlacement gPlacement;

// Keeps the compiler from dropping copies whose result nobody reads.
void Touch(const void* p) { asm volatile("" : : "r"(p) : "memory"); }

std::vector<unsigned char> MessageBuffer(size_t payload) {
    std::vector<unsigned char> buffer(POSTBOX_HEADER_LEN + payload);
    for (size_t i = 0; i < buffer.size(); ++i) {
        buffer[i] = static_cast<unsigned char>(i * 7);
    }
    return buffer;
}

size_t gReceived = 0;  // counted by the callback, on the consumer's thread

// One round of each contender moves `messages` messages of `payload` bytes
// and returns the time per message. Rings and areas live across rounds, so
// only the first round pays for touching fresh pages.
class Contenders {
public:
    Contenders() : boostQueue_(kRingBytes), area_(kRingBytes) {
        createSpscQueue(kSender, kReceiver, [](void* message) {
            Touch(message);
            ++gReceived;
        });
    }

    double Postbox(size_t payload, size_t messages) {
        return Round(messages, [&] {
            gReceived = 0;
            std::thread producer([&] {
                gPlacement.PinProducer();
                auto buffer = MessageBuffer(payload);
                const int totalLen = static_cast<int>(buffer.size());
                for (size_t i = 0; i < messages; ++i) {
                    while (sendMessage(kSender, kReceiver, 1, totalLen, buffer.data()) == 0) {
                    }
                }
            });
            while (gReceived < messages) {
                dispatchMsg(kReceiver);
            }
            producer.join();
        });
    }

    // The same framing as the postbox: the consumer takes the header, then
    // the payload it announces.
    double BoostSpsc(size_t payload, size_t messages) {
        return Round(messages, [&] {
            std::thread producer([&] {
                gPlacement.PinProducer();
                auto buffer = MessageBuffer(payload);
                for (size_t i = 0; i < messages; ++i) {
                    while (boostQueue_.write_available() < buffer.size()) {
                    }
                    boostQueue_.push(buffer.data(), buffer.size());
                }
            });
            std::vector<unsigned char> message(POSTBOX_HEADER_LEN + payload);
            for (size_t received = 0; received < messages;) {
                if (boostQueue_.read_available() < POSTBOX_HEADER_LEN) {
                    continue;
                }
                boostQueue_.pop(message.data(), POSTBOX_HEADER_LEN);
                while (boostQueue_.read_available() < payload) {
                }
                boostQueue_.pop(message.data() + POSTBOX_HEADER_LEN, payload);
                Touch(message.data());
                ++received;
            }
            producer.join();
        });
    }

    double MemcpyCacheHot(size_t payload, size_t messages) {
        const auto source = MessageBuffer(payload);
        std::vector<unsigned char> destination(source.size());
        return Round(messages, [&] {
            for (size_t i = 0; i < messages; ++i) {
                std::memcpy(destination.data(), source.data(), source.size());
                Touch(destination.data());
            }
        });
    }

    double MemcpyRingSized(size_t payload, size_t messages) {
        const auto source = MessageBuffer(payload);
        return Round(messages, [&] {
            size_t offset = 0;
            for (size_t i = 0; i < messages; ++i) {
                if (offset + source.size() > area_.size()) {
                    offset = 0;
                }
                std::memcpy(area_.data() + offset, source.data(), source.size());
                Touch(area_.data() + offset);
                offset += source.size();
            }
        });
    }

private:
    template <class Run>
    static double Round(size_t messages, Run&& run) {
        return bench::BestNsPerOp(run, messages, 1);
    }

    boost::lockfree::spsc_queue<unsigned char> boostQueue_;
    std::vector<unsigned char> area_;
};

void PrintRate(const char* what, double nsPerMessage, size_t messageBytes) {
    std::printf("  %-28s %12.0f msg/s %10.0f MB/s %8.1f ns/msg\n", what, 1e9 / nsPerMessage,
                messageBytes * 1e3 / nsPerMessage, nsPerMessage);
}

}  // namespace

int main() {
    gPlacement.PinConsumer();
    std::printf("%s\n", gPlacement.Describe().c_str());
    Contenders contenders;
    constexpr int kRounds = 5;
    // The postbox must move messages at least as fast as boost's queue.
    constexpr double kTargetVersusBoost = 1.0;
    const struct {
        const char* name;
        size_t payload;
    } cases[] = {{"64 B payload", 64}, {"4 KiB payload", 4096}};
    for (const auto& c : cases) {
        const size_t messageBytes = POSTBOX_HEADER_LEN + c.payload;
        const size_t messages = kStreamBytes / messageBytes;
        // Rounds alternate between the contenders, so that a neighbour's
        // burst of work hurts them alike; each keeps its best round.
        double ours = 1e30, boost = 1e30, hot = 1e30, ringSized = 1e30;
        for (int round = 0; round < kRounds; ++round) {
            ours = std::min(ours, contenders.Postbox(c.payload, messages));
            boost = std::min(boost, contenders.BoostSpsc(c.payload, messages));
            hot = std::min(hot, contenders.MemcpyCacheHot(c.payload, messages));
            ringSized = std::min(ringSized, contenders.MemcpyRingSized(c.payload, messages));
        }
        std::printf("%s (%zu-byte messages, %zu per round, best of %d)\n", c.name, messageBytes, messages, kRounds);
        PrintRate("postbox ring, 2 threads", ours, messageBytes);
        PrintRate("boost spsc_queue, 2 threads", boost, messageBytes);
        PrintRate("memcpy, cache-hot", hot, messageBytes);
        PrintRate("memcpy, ring-sized area", ringSized, messageBytes);
        bench::PrintComparison(std::string(c.name) + " vs boost spsc", ours, "boost spsc_queue", boost,
                               kTargetVersusBoost);
        bench::PrintComparison(std::string(c.name) + " vs memcpy", ours, "memcpy cache-hot", hot);
    }
    return 0;
}
