// The paced step against slow peers, direct writes, channel resets and
// objects destroyed while their timer runs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "radio/rtk_serial.h"
#include "radio_test_kit.h"
#include "testkit/pty_tap.h"

namespace {

using namespace radio_test;
using testkit::PtyPair;
using testkit::PtyTap;

// A channel whose every write takes 700 ms, longer than a tick period, and
// that notes how many writes ran at once.
class SlowChannel : public CBaseIo {
public:
    SlowChannel() : CBaseIo(IO_TYPE_UART, 0, false) {}
    ~SlowChannel() override { RemoveFromIoList(); }

    bool IsOpen() override { return true; }
    int Open() override { return 0; }
    int Close() override { return 0; }
    int Read(char* /*buffer*/, int /*length*/) override { return 0; }
    int Write(const char* /*data*/, int length) override {
        const int running = ++_running;
        _mostAtOnce = std::max(_mostAtOnce.load(), running);
        std::this_thread::sleep_for(700ms);
        --_running;
        ++_writes;
        return length;
    }
    int EventCB(IoEvent /*event*/) override { return 0; }

    std::atomic<int> _running{0};
    std::atomic<int> _mostAtOnce{0};
    std::atomic<int> _writes{0};
};

// The slave end of a pseudo-terminal line as a channel the event monitor
// does not watch (its descriptor is its own), reopened without flushing and
// taking bytes 64 at a time, as a slow serial driver does: what the far end
// sees is only what the output's locks let through.
class PtyChannel : public CBaseIo {
public:
    explicit PtyChannel(std::string path) : CBaseIo(IO_TYPE_UART, 0, false), _slave(std::move(path)) { Open(); }
    ~PtyChannel() override {
        RemoveFromIoList();
        Close();
    }

    bool IsOpen() override { return _fd >= 0; }
    int Open() override {
        Close();
        _fd = ::open(_slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        return _fd >= 0 ? 0 : -1;
    }
    int Close() override {
        if (_fd >= 0) {
            ::close(_fd);
            _fd = -1;
        }
        return 0;
    }
    int Read(char* buffer, int length) override { return static_cast<int>(::read(_fd, buffer, length)); }
    int Write(const char* data, int length) override {
        for (int done = 0; done < length; done += kPiece) {
            const int fd = _fd;
            if (fd < 0 || !aht::WriteAll(fd, data + done, static_cast<size_t>(std::min(kPiece, length - done)))) {
                return done > 0 ? done : -1;
            }
            std::this_thread::sleep_for(200us);
        }
        return length;
    }
    int EventCB(IoEvent /*event*/) override { return 0; }

private:
    static constexpr int kPiece = 64;

    const std::string _slave;
    std::atomic<int> _fd{-1};
};

TEST(PacingLocks, ASlowPeerNeverSeesOverlappingSteps) {
    RadioRoot root;
    TestRadio radio(3996);
    auto* channel = new SlowChannel;
    radio.SetDataIo(channel);
    radio.SetDataMode();
    radio.StartTransmit();
    for (int i = 0; i < 20; ++i) {
        std::shared_ptr<CDataMsg> msg = Filler(1000);
        radio.SendDataMsg(msg);
    }
    ASSERT_TRUE(WaitUntil([&] { return channel->_writes >= 3; }, 10s));
    radio.StopTransmit();
    EXPECT_TRUE(WaitUntil([&] { return channel->_running == 0; }));
    EXPECT_EQ(1, channel->_mostAtOnce);
    EXPECT_EQ(channel->_writes.load(), radio.GetPacingState().tickcnt)
        << "an expiry that found a step running counted no tick";
}

TEST(PacingLocks, DirectWritesStayWholeWhilePacedOutputAndResetsRun) {
    PtyPair line;
    PtyTap tap(line);
    CRtkSerial serial;
    serial.SetDataIo(new PtyChannel(line.slavePath()));
    serial.SetSpeed(2500);
    serial.StartTransmit();

    // Blocks back to back for more than two tick periods, so paced writes
    // fall due while a block is being written.
    constexpr int kBlocks = 300;
    std::atomic<bool> writing{true};
    std::thread paced([&] {
        while (writing) {
            std::shared_ptr<CDataMsg> msg = Filler(150, '.');
            serial.SendDataMsg(msg);
            std::this_thread::sleep_for(20ms);
        }
    });
    std::thread resets([&] {
        while (writing) {
            serial.Reset();
            std::this_thread::sleep_for(15ms);
        }
    });
    std::string expected;
    for (int block = 0; block < kBlocks; ++block) {
        const char letter = static_cast<char>('A' + block % 26);
        const std::string bytes(1000, letter);
        EXPECT_EQ(1000, serial.Write(bytes.data(), 1000)) << "block " << block;
        expected += letter;
    }
    writing = false;
    paced.join();
    resets.join();

    ASSERT_TRUE(tap.WaitForBytes(kBlocks * 1000u, 10s));
    serial.StopTransmit();
    const std::string bytes = tap.Bytes();
    std::string letters;
    for (size_t i = 0; i < bytes.size();) {
        const size_t end = std::min(bytes.find_first_not_of(bytes[i], i), bytes.size());
        if (bytes[i] != '.') {
            EXPECT_EQ(1000u, end - i) << "block " << letters.size() << " cut at " << i;
            letters += bytes[i];
        }
        i = end;
    }
    EXPECT_EQ(expected, letters);
    EXPECT_NE(std::string::npos, bytes.find('.')) << "paced output ran meanwhile";
}

TEST(PacingLocks, OutputsDestroyedWhileTheirTimerRunsLeaveNothingBehind) {
    constexpr int kThreads = 10;
    constexpr int kCycles = 10;
    std::vector<std::thread> threads;
    std::atomic<int> cycles{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&cycles, t] {
            PtyPair line;
            PtyTap tap(line);
            for (int cycle = 0; cycle < kCycles; ++cycle) {
                CRtkSerial serial;
                serial.SetDataIo(OpenUart(line));
                serial.SetSpeed(2500);
                serial.StartTransmit();
                for (int i = 0; i < 5; ++i) {
                    std::shared_ptr<CDataMsg> msg = Filler(400);
                    serial.SendDataMsg(msg);
                }
                // Around the first tick at 200 ms, so some objects die mid-step.
                std::this_thread::sleep_for(std::chrono::milliseconds(150 + 10 * ((cycle + t) % 10)));
                ++cycles;
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(kThreads * kCycles, cycles);
}

}  // namespace
