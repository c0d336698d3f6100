/*
 * Tests the byte ring directly, without message framing: size rounding, partial and whole writes,
 * peeking, wrapping, and sharing through a named object. The heap tests use an 8-byte ring so that
 * full, empty and wrapped states are reached with a few literal bytes. Put or PutWhole fills a
 * ring, and Take empties it into a string whose length shows how much Get returned.
 */
#include "postbox/unlock_queue.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testkit/output_capture.h"

namespace {

const unsigned char* Bytes(const std::string& text) { return reinterpret_cast<const unsigned char*>(text.data()); }

std::string Take(UnlockQueue& ring, unsigned int n) {
    std::vector<unsigned char> buffer(n);
    // Get fills the buffer while the arguments are evaluated, before the string is built from
    // them.
    return std::string(buffer.begin(), buffer.begin() + ring.Get(buffer.data(), n));
}

TEST(UnlockQueueTest, RequestedSizeIsRoundedUpToAPowerOfTwo) {
    const struct {
        int requested;
        unsigned int size;
    } cases[] = {{-3, 0}, {0, 0}, {1, 1}, {5, 8}, {8, 8}, {9, 16}, {0xA00000, 16u << 20}};
    for (const auto& c : cases) {
        EXPECT_EQ(c.size, UnlockQueue(c.requested).GetSize()) << c.requested;
    }
}

class HeapRingTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(1, ring.MmapShm("unused", UnlockQueue::PLACE_HEAP)); }
    UnlockQueue ring{8};
};

TEST_F(HeapRingTest, PutTakesWhatFitsAndGetWhatIsThere) {
    EXPECT_EQ(8u, ring.Put(Bytes("0123456789"), 10));
    // All 8 bytes are usable: a full ring has counters 8 apart and an empty one 0, so no slot is
    // kept free to tell them apart.
    EXPECT_EQ(0u, ring.Put(Bytes("x"), 1));
    EXPECT_EQ("01234567", Take(ring, 20));
    EXPECT_EQ("", Take(ring, 1));
}

TEST_F(HeapRingTest, PeekLeavesTheBytesForGet) {
    ASSERT_EQ(6u, ring.Put(Bytes("abcdef"), 6));
    unsigned char front[4] = {};
    EXPECT_EQ(4u, ring.Peek(front, 4));
    EXPECT_EQ("abcd", std::string(front, front + 4));
    EXPECT_EQ("abcdef", Take(ring, 8));
}

TEST_F(HeapRingTest, PutWholeWritesAllOrNothing) {
    EXPECT_EQ(5u, ring.PutWhole(Bytes("abcde"), 5));
    // Five bytes are in use, so four do not fit but the next three fit exactly.
    EXPECT_EQ(0u, ring.PutWhole(Bytes("fghi"), 4));
    EXPECT_EQ(3u, ring.PutWhole(Bytes("fgh"), 3));
    EXPECT_EQ("abcdefgh", Take(ring, 8));
}

TEST_F(HeapRingTest, BytesStraddlingTheEndComeBackIntact) {
    // Lengths 1..8 in turn walk the start of each write over every offset.
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    // The first eight writes start at offsets 0, 1, 3, 6, 2, 7, 5 and 4. The start index i % 18 is
    // at most 17, so substr always finds its 8 letters.
    for (unsigned int i = 0; i < 64; ++i) {
        const unsigned int len = i % 8 + 1;
        const std::string chunk = alphabet.substr(i % 18, len);
        ASSERT_EQ(len, ring.Put(Bytes(chunk), len)) << i;
        ASSERT_EQ(chunk, Take(ring, len)) << i;
    }
}

// A shared-memory object of this test's own, removed at the end.
class SharedMemoryTest : public ::testing::Test {
protected:
    // Runs after the test body's rings have unmapped the object. Where none was created the call
    // just fails, and its result is ignored.
    ~SharedMemoryTest() override { ::shm_unlink(name.c_str()); }
    const std::string name = "/rx_postbox_test_" + std::to_string(::getpid());
};

TEST_F(SharedMemoryTest, CreatorAndOpenerShareTheRingAndOnlyTheOwnerMayOpenIt) {
    UnlockQueue creator(64);
    UnlockQueue opener(64);
    ASSERT_EQ(1, creator.MmapShm(name.c_str(), UnlockQueue::PLACE_SHM_CREATE));
    // Both sides attach before the first Put, because MmapShm also zeroes the counters when it
    // opens an existing ring.
    ASSERT_EQ(1, opener.MmapShm(name.c_str(), UnlockQueue::PLACE_SHM_OPEN));

    EXPECT_EQ(11u, creator.Put(Bytes("hello world"), 11));
    EXPECT_EQ("hello world", Take(opener, 64));

    const int fd = ::shm_open(name.c_str(), O_RDONLY, 0);
    ASSERT_GE(fd, 0);
    struct stat st {};
    ASSERT_EQ(0, ::fstat(fd, &st));
    ::close(fd);
    EXPECT_EQ(0600u, st.st_mode & 0777);
    // 64 bytes of control words plus 64 of data.
    EXPECT_EQ(64 + 64, st.st_size);
}

TEST_F(SharedMemoryTest, OpeningAMissingObjectFailsWithTheSystemError) {
    UnlockQueue ring(64);
    testkit::OutputCapture err(STDERR_FILENO);
    EXPECT_EQ(-1, ring.MmapShm(name.c_str(), UnlockQueue::PLACE_SHM_OPEN));
    EXPECT_EQ("shm_open: No such file or directory\n", err.Take());
}

}  // namespace
