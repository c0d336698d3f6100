// Four serial channels at once, each fed 10 MB of mixed GNSS stream through
// its stream parser: every frame arrives, none is lost, damaged or out of
// order within its kind.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <mutex>
#include <thread>

#include "iobase/kvns_parser.h"
#include "iobase/router.h"
#include "iobase/rtk_types.h"
#include "iobase/uart.h"
#include "logging/logger_helper.h"
#include "testkit/gnss_stream.h"
#include "testkit/pty_pair.h"

namespace {

constexpr int kChannels = 4;
// 10 << 20 is 10485760 bytes for each channel.
constexpr size_t kBytesPerChannel = 10 << 20;

// Digests what arrives, per connection id; remembers anything unexpected.
class DigestRouter : public CRouter {
public:
    // The channels deliver here while the test thread polls the counts, hence the lock. The range
    // of the connection id is tested before it is used as an index, and a message that its digest
    // does not accept counts as a stray.
    int SendMsg(std::shared_ptr<CMsg> msg) override {
        const std::lock_guard lock(mutex_);
        const int channel = msg->MsgSrc();
        if (channel < 0 || channel >= kChannels || !digests_[channel].Add(*msg)) {
            ++strays_;
        }
        return 0;
    }
    size_t Frames() const {
        const std::lock_guard lock(mutex_);
        size_t frames = 0;
        for (const auto& digest : digests_) {
            frames += digest.Frames();
        }
        return frames;
    }
    // Returns a copy made under the lock, so the caller can compare it while messages still
    // arrive.
    testkit::GnssStreamDigest Digest(int channel) const {
        const std::lock_guard lock(mutex_);
        return digests_[channel];
    }
    int Strays() const {
        const std::lock_guard lock(mutex_);
        return strays_;
    }

private:
    mutable std::mutex mutex_;
    std::array<testkit::GnssStreamDigest, kChannels> digests_;
    int strays_ = 0;
};

TEST(CUartStress, FourChannelsCarryTenMegabytesEachWithoutLossOrReordering) {
    // Warnings only: a debug line per frame would cost more than the frames.
    logger_helper log(RTK_LOG_NAME);
    ASSERT_EQ(1, log.Init(nullptr, 0, 0, logger_helper::OUT_SYNC, logger_helper::OUT_CONSOLE, logger_helper::OUT_WARN));
    const auto frames = testkit::MakeGnssFrames(kBytesPerChannel);
    const std::string stream = testkit::Concatenate(frames);
    const testkit::GnssStreamDigest expected = testkit::DigestOf(frames);

    // Router and lines are declared before the channels and so outlive them; the channels hold a
    // plain pointer to the router.
    DigestRouter router;
    std::array<testkit::PtyPair, kChannels> lines;
    std::vector<std::unique_ptr<CUart>> channels;
    for (int i = 0; i < kChannels; ++i) {
        auto channel = std::make_unique<CUart>(lines[i].slavePath());
        channel->SetConnId(i);
        ASSERT_EQ(0, channel->Open());
        channel->MsgParser(new CKvnsParser(DEVT_GNSS));
        channel->MsgRouter(&router);
        // Reading starts last, when parser and router are in place, so that no bytes arrive
        // without them.
        channel->SetAsync(IO_WAIT_READ, true);
        channels.push_back(std::move(channel));
    }

    std::vector<std::thread> writers;
    for (int i = 0; i < kChannels; ++i) {
        // Pieces of differing sizes, so frames straddle the reads.
        writers.emplace_back([&, i] {
            // The channels use pieces of 1000, 1777, 2554 and 3331 bytes.
            const size_t piece = 1000 + 777 * static_cast<size_t>(i);
            for (size_t at = 0; at < stream.size(); at += piece) {
                lines[i].Write(std::string_view(stream).substr(at, piece));
            }
        });
    }
    for (auto& writer : writers) {
        writer.join();
    }
    // Joined writers mean only that the bytes were handed over, not that they were parsed, so the
    // test waits for the frame count. If a frame is lost the wait ends at the deadline and the
    // digests below show which channel is short.
    const size_t total = expected.Frames() * kChannels;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(4);
    while (router.Frames() < total && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    EXPECT_EQ(0, router.Strays());
    for (int i = 0; i < kChannels; ++i) {
        EXPECT_TRUE(router.Digest(i) == expected) << "channel " << i << ": " << router.Digest(i).Frames() << " of "
                                                  << expected.Frames() << " frames";
    }
}

}  // namespace
