/*
 * Tests the CParser base class through a small subclass that turns each PutData call into one
 * queued message. PushMsg fills the queue and GetMsg empties it, oldest first, returning null when
 * nothing waits. The tests also cover the device type range, one producer and one consumer thread
 * sharing the queue, and reset, which clears the work state but leaves queued messages in place.
 */
#include "iobase/parser.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "iobase/rtk_types.h"
#include "iobase/text_msg.h"

namespace {

// Queues one text message per PutData call.
class LineParser : public CParser {
public:
    LineParser(int devt, unsigned size) : CParser(devt, size) {}

    // A length of 0 lets CTextMsg measure the text itself, which is how the tests pass plain
    // literals.
    int PutData(const char* data, int length) override {
        PushMsg(std::make_shared<CTextMsg>(data, length, Devt(), 0));
        return length;
    }

    const std::vector<char>& WorkBuffer() const { return _workBuf; }
    // Makes the positions and the buffer non-zero, so that reset has something to clear. With an
    // empty buffer the fill does nothing.
    void Scribble() {
        _head = 3;
        _tail = 5;
        std::fill(_workBuf.begin(), _workBuf.end(), 'x');
    }
    int Head() const { return _head; }
    int Tail() const { return _tail; }
};

TEST(CParser, AcceptsDeviceTypesInRange) {
    EXPECT_EQ(0, LineParser(0, 0).Devt());
    EXPECT_EQ(0, LineParser(17, 0).Devt());
    EXPECT_EQ(DEVT_DISK, LineParser(DEVT_DISK, 0).Devt());

    LineParser parser(DEVT_GNSS, 0);
    EXPECT_EQ(DEVT_BLUE, parser.SetDevt(DEVT_BLUE));
    // An out-of-range type leaves the current one in place, whereas the constructor turns 17 into
    // 0.
    EXPECT_EQ(DEVT_BLUE, parser.SetDevt(17));
    EXPECT_EQ(DEVT_BLUE, parser.SetDevt(-1));
    EXPECT_EQ(0, parser.SetDevt(0));
}

TEST(CParser, HandsMessagesOutOldestFirst) {
    LineParser parser(DEVT_GNSS, 0);
    EXPECT_EQ(nullptr, parser.GetMsg());
    for (const char* line : {"one", "two", "three"}) {
        parser.PutData(line, 0);
    }
    for (const char* line : {"one", "two", "three"}) {
        // The cast gives null both for an empty queue and for another message type, so the
        // assertion must come before msg is used.
        const auto msg = std::dynamic_pointer_cast<CTextMsg>(parser.GetMsg());
        ASSERT_NE(nullptr, msg);
        EXPECT_STREQ(line, msg->GetText());
        EXPECT_EQ(DEVT_GNSS, msg->MsgDst());
    }
    EXPECT_EQ(nullptr, parser.GetMsg());
}

TEST(CParser, QueueIsSafeAcrossThreads) {
    LineParser parser(DEVT_NET, 0);
    constexpr int kMessages = 2000;
    std::thread producer([&] {
        for (int i = 0; i < kMessages; ++i) {
            parser.PutData("x", 1);
        }
    });
    int taken = 0;
    while (taken < kMessages) {
        if (parser.GetMsg() != nullptr) {
            ++taken;
        } else {
            // GetMsg does not wait for a message, so the consumer gives up its time slice while
            // the queue is empty.
            std::this_thread::yield();
        }
    }
    // After the join no push can follow, so a message found by the next check would be one too
    // many.
    producer.join();
    EXPECT_EQ(nullptr, parser.GetMsg());
}

TEST(CParser, ResetClearsPositionsAndWorkBufferButKeepsTheQueue) {
    LineParser parser(DEVT_GNSS, 16);
    EXPECT_EQ(std::vector<char>(16, '\0'), parser.WorkBuffer());
    parser.Scribble();
    parser.PutData("kept", 0);
    parser.reset();
    EXPECT_EQ(0, parser.Head());
    EXPECT_EQ(0, parser.Tail());
    EXPECT_EQ(std::vector<char>(16, '\0'), parser.WorkBuffer());
    EXPECT_NE(nullptr, parser.GetMsg());

    LineParser bufferless(DEVT_GNSS, 0);
    bufferless.Scribble();
    bufferless.reset();
    EXPECT_EQ(0, bufferless.Head());
    EXPECT_TRUE(bufferless.WorkBuffer().empty());
}

}  // namespace
