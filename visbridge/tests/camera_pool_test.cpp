/*
 * Exercises the size-class buffer pool and the camera messages that keep their data in it. The
 * pool is static, so its counters outlive a single test: each test gives its buffers back and
 * reads the in-use counts to see where a request landed and whether it returned. Peaks are kept
 * apart from the current counts and last until Uninit. The message tests use the same counters to
 * show who owns a buffer after construction, copy and assignment.
 */
#include "core/camera_pool.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <regex>
#include <vector>

#include "core/camera_msg.h"
#include "testkit/output_capture.h"
#include "visbridge/vc_vocabulary.h"

namespace {

using testkit::CountOf;
using testkit::OutputCapture;
using vc::CCameraMsg;
using vc::CCameraPool;
using vc::CVcMsg;

// 7 * 1024 * 1024 bytes, the largest request the pool serves itself.
constexpr int kClass4Chunk = 7340032;
// Chunks in one class-4 block; the purge test asks for one more to force a second block.
constexpr int kClass4Block = 28;

// Sums all classes, so a buffer charged to the wrong class or not given back shows up even where a
// test looks at one class.
int Taken() {
    int total = 0;
    for (int c = 0; c < CCameraPool::kClassCount; ++c) {
        total += CCameraPool::InUse(c);
    }
    return total;
}

TEST(CameraPool, ARequestGoesToTheSmallestClassThatFits) {
    struct Case {
        int size;
        int sizeClass;
    };
    // The pairs sit on both sides of a limit: 128 still fits class 0 and 129 moves to class 1,
    // 307200 fits class 3 and 307201 moves to class 4.
    for (const Case c : {Case{1, 0}, Case{100, 0}, Case{128, 0}, Case{129, 1}, Case{2048, 2}, Case{2049, 3},
                         Case{307200, 3}, Case{307201, 4}, Case{kClass4Chunk, 4}}) {
        void* buffer = CCameraPool::allocBuf(c.size);
        ASSERT_NE(nullptr, buffer);
        EXPECT_EQ(1, CCameraPool::InUse(c.sizeClass)) << c.size;
        EXPECT_EQ(1, Taken()) << c.size;
        // Writes every requested byte, so a chunk smaller than the request would be overrun here.
        std::memset(buffer, 0xA5, static_cast<size_t>(c.size));
        CCameraPool::freeBuf(&buffer);
        EXPECT_EQ(nullptr, buffer);
        EXPECT_EQ(0, Taken()) << c.size;
    }
}

TEST(CameraPool, OverSevenMebibytesComesFromTheSystemWithBothErrorLines) {
    OutputCapture out(STDOUT_FILENO);
    void* buffer = CCameraPool::allocBuf(kClass4Chunk + 1);
    ASSERT_NE(nullptr, buffer);
    // A system buffer is not counted in any class. It still goes back through freeBuf, which logs
    // the second error line.
    EXPECT_EQ(0, Taken());
    std::memset(buffer, 0, kClass4Chunk + 1);
    CCameraPool::freeBuf(&buffer);
    EXPECT_EQ(nullptr, buffer);
    const std::string log = out.Take();
    EXPECT_EQ(2u, CountOf(log, "[E] [camera_pool.cpp:"));
    EXPECT_NE(std::string::npos, log.find("] malloc from pool fail, malloc from system. size=7340033\n")) << log;
    EXPECT_TRUE(
        std::regex_search(log, std::regex(R"(\[E\] \[camera_pool\.cpp:\d+,freeBuf\] malloc free 0x[0-9a-f]+\n)")))
        << log;
}

TEST(CameraPool, FreeingNothingDoesNothing) {
    CCameraPool::freeBuf(nullptr);
    void* none = nullptr;
    CCameraPool::freeBuf(&none);
    EXPECT_EQ(0, Taken());
}

TEST(CameraPool, MaximaCountAndUninitResetsThem) {
    std::vector<void*> buffers;
    for (int i = 0; i < 3; ++i) {
        // 300000 bytes fall in class 3, which takes 2049 to 307200.
        buffers.push_back(CCameraPool::allocBuf(300000));
    }
    EXPECT_EQ(3, CCameraPool::MaxInUse(3));
    for (void*& buffer : buffers) {
        CCameraPool::freeBuf(&buffer);
    }
    // The peak stays at 3 although nothing is in use any more; only the Uninit below brings it to
    // 0.
    EXPECT_EQ(3, CCameraPool::MaxInUse(3));
    CCameraPool::Uninit(false);
    EXPECT_EQ(0, CCameraPool::MaxInUse(3));
}

// With a class-4 buffer in use a purge frees only the wholly free block; once
// nothing is in use it frees all, and a second purge only resets the maxima.
TEST(CameraPool, UninitWithABufferInUseFreesOnlyFreeBlocks) {
    std::vector<void*> buffers;
    for (int i = 0; i <= kClass4Block; ++i) {  // one chunk more than a block: two blocks
        buffers.push_back(CCameraPool::allocBuf(kClass4Chunk));
    }
    // The first buffer pins its block, while the 28 others are freed, which leaves the other block
    // wholly free.
    void* kept = buffers.front();
    for (size_t i = 1; i < buffers.size(); ++i) {
        CCameraPool::freeBuf(&buffers[i]);
    }
    ASSERT_EQ(1, CCameraPool::InUse(4));

    OutputCapture out(STDOUT_FILENO);
    // The first call releases the free block and logs ret=1. The second finds only the pinned
    // block and logs ret=0. The counter is 1 both times, for the kept buffer.
    CCameraPool::Uninit(true);
    CCameraPool::Uninit(true);
    std::string log = out.Take();
    EXPECT_NE(std::string::npos, log.find("] release pool<4>: ret=1, counter=1\n")) << log;
    EXPECT_NE(std::string::npos, log.find("] release pool<4>: ret=0, counter=1\n")) << log;
    EXPECT_NE(std::string::npos, log.find("] release pool<3> purge: ret=0\n")) << "class 3 held nothing: " << log;

    std::memset(kept, 1, kClass4Chunk);  // still ours
    CCameraPool::freeBuf(&kept);
    OutputCapture purge(STDOUT_FILENO);
    CCameraPool::Uninit(true);
    log = purge.Take();
    EXPECT_NE(std::string::npos, log.find("] release pool<4> purge: ret=1\n")) << log;

    void* again = CCameraPool::allocBuf(kClass4Chunk);
    CCameraPool::freeBuf(&again);
    // The peak is 1 and not 29 because the purge before this allocation had reset it.
    ASSERT_EQ(1, CCameraPool::MaxInUse(4));
    CCameraPool::Uninit(true);
    OutputCapture idle(STDOUT_FILENO);
    CCameraPool::Uninit(true);
    log = idle.Take();
    EXPECT_EQ(std::string::npos, log.find("pool<4>")) << "purged already: " << log;
    EXPECT_EQ(0, CCameraPool::MaxInUse(4));
}

TEST(CameraMsg, ABufferFromThePoolZeroedAndGivenBack) {
    {
        CCameraMsg msg(100, vc::CAMERA_MSG_HB_FRAME, 3, 4);
        ASSERT_NE(nullptr, msg.GetDataAddr());
        EXPECT_EQ(msg.GetDataAddr(), msg.GetBuff());
        EXPECT_EQ(100, msg.Size());
        EXPECT_EQ(1, CCameraPool::InUse(0));
        // A recycled chunk can carry old bytes, such as the 0xA5 written by an earlier test, so
        // the zeros are checked over the full size.
        EXPECT_EQ(std::vector<unsigned char>(100, 0),
                  std::vector<unsigned char>(msg.GetDataAddr(), msg.GetDataAddr() + 100));
        EXPECT_EQ(vc::CAMERA_MSG_HB_FRAME, msg.CameraMsgType());
        EXPECT_EQ(3, msg.MsgDst());
        EXPECT_EQ(4, msg.MsgSrc());
        EXPECT_EQ(CVcMsg::kCameraMsg, msg.MsgType());
    }
    EXPECT_EQ(0, Taken());
}

TEST(CameraMsg, SizeZeroHasNoBuffer) {
    // A negative size is treated as zero: -5 reads back as Size() 0 and takes nothing from the
    // pool.
    for (const int size : {0, -5}) {
        CCameraMsg msg(size, vc::CAMERA_MSG_INNER_CMD, 0, 0);
        EXPECT_EQ(nullptr, msg.GetDataAddr());
        EXPECT_EQ(0, msg.Size());
        EXPECT_EQ(0, Taken());
    }
}

TEST(CameraMsg, CopiesAreDeepAndHaveNoAddress) {
    CCameraMsg original(2000, vc::CAMERA_MSG_FRAME, 5, 6);
    // The last byte of the 2000, so a copy that is one byte short fails.
    original.GetDataAddr()[1999] = 0x5A;
    CCameraMsg copy(original);
    EXPECT_NE(original.GetDataAddr(), copy.GetDataAddr());
    EXPECT_EQ(0x5A, copy.GetDataAddr()[1999]);
    EXPECT_EQ(vc::CAMERA_MSG_FRAME, copy.CameraMsgType());
    // Destination and source are reset to -1 in a copy, while type and birth time are carried
    // over.
    EXPECT_EQ(-1, copy.MsgDst());
    EXPECT_EQ(-1, copy.MsgSrc());
    EXPECT_EQ(original.BirthTime(), copy.BirthTime());

    CCameraMsg assigned(10, vc::CAMERA_MSG_UPLOAD, 1, 1);
    // The target held 10 bytes from class 0. Assignment gives that buffer back and takes one from
    // class 2, where original, copy and assigned then make 3.
    assigned = original;
    EXPECT_EQ(2000, assigned.Size());
    EXPECT_EQ(0x5A, assigned.GetDataAddr()[1999]);
    EXPECT_EQ(0, CCameraPool::InUse(0)) << "the small buffer went back";
    EXPECT_EQ(3, CCameraPool::InUse(2));
}

TEST(CameraMsg, PropsAndBirthTime) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    CVcMsg base(1, 2);
    EXPECT_EQ(CVcMsg::kBaseMsg, base.MsgType());
    // Birth time is in milliseconds of the monotonic clock: 12 s and 345678901 ns would give
    // 12345. The clock is read before the message is made, hence "at least".
    EXPECT_GE(base.BirthTime(),
              static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000);

    CCameraMsg msg(4, vc::CAMERA_MSG_FRAME, 1, 2);
    msg.UpdateMsgProps(vc::CAMERA_MSG_CAMERA_SWITCHED, 7, 8);
    EXPECT_EQ(vc::CAMERA_MSG_CAMERA_SWITCHED, msg.CameraMsgType());
    EXPECT_EQ(7, msg.MsgDst());
    EXPECT_EQ(8, msg.MsgSrc());
}

}  // namespace
