/*
 * Opens both ends of one named pipe in a fresh temporary directory, inside a single process. The
 * first test follows five bytes from the writing end to the reading end and then looks at what the
 * reader sees once the writer has closed. The second collects refusals, which come in two kinds:
 * -1 for a bad argument or an unopened end, 0 for a transfer in the wrong direction.
 */
#include "web/rtkfifo.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "testkit/output_capture.h"
#include "testkit/temp_dir.h"

namespace {

TEST(RtkFifo, BytesWrittenAtOneEndAreReadAtTheOther) {
    testkit::TempDir dir;
    const std::string path = (dir / "pipe").string();
    rtkfifo_t reader{};
    rtkfifo_t writer{};
    ASSERT_EQ(0, rtkfifo_init(&reader, path.c_str(), 0, 0));  // no writer yet: does not wait
    ASSERT_EQ(0, rtkfifo_init(&writer, path.c_str(), 1, 0));  // reuses the pipe
    struct stat st {};
    ASSERT_EQ(0, stat(path.c_str(), &st));
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    // 0133 holds the execute bits and the write bits of group and others. Testing that none is
    // set, not that the mode equals 0644, also passes under a stricter umask: 077 would give 0600.
    EXPECT_EQ(0u, st.st_mode & 0133);  // at most 0644

    EXPECT_EQ(5, rtkfifo_write(&writer, "hello", 5));
    EXPECT_EQ(0, rtkfifo_close(&writer));
    char buffer[16] = {};
    EXPECT_EQ(5, rtkfifo_read(&reader, buffer, sizeof buffer));
    EXPECT_EQ("hello", std::string(buffer, 5));

    // The reader's own write end keeps the pipe open: no end of file.
    ASSERT_EQ(0, rtkfifo_setnonblock(reader.fd, 1));
    // The pipe is empty and still has a writer, so a blocking read would hang here; an end of file
    // would have given 0, not -1.
    EXPECT_EQ(-1, rtkfifo_read(&reader, buffer, sizeof buffer));
    EXPECT_EQ(0, rtkfifo_close(&reader));
    EXPECT_EQ(-1, reader.fd);
    EXPECT_EQ(-1, reader.extraFd);
}

TEST(RtkFifo, BadArgumentsAndTheWrongEndAreRefused) {
    testkit::TempDir dir;
    const std::string path = (dir / "pipe").string();
    rtkfifo_t reader{};
    rtkfifo_t writer{};
    ASSERT_EQ(0, rtkfifo_init(&reader, path.c_str(), 0, 1));
    ASSERT_EQ(0, rtkfifo_init(&writer, path.c_str(), 1, 1));
    char buffer[4] = {};
    rtkfifo_t closed{};
    // Zero would be a valid descriptor, standard input, so the unopened state has to be set by
    // hand.
    closed.fd = -1;

    EXPECT_EQ(-1, rtkfifo_init(nullptr, path.c_str(), 0, 0));
    EXPECT_EQ(-1, rtkfifo_init(&closed, nullptr, 0, 0));
    EXPECT_EQ(-1, rtkfifo_read(nullptr, buffer, 4));
    EXPECT_EQ(-1, rtkfifo_read(&reader, nullptr, 4));
    EXPECT_EQ(-1, rtkfifo_read(&reader, buffer, 0));
    EXPECT_EQ(-1, rtkfifo_write(&writer, buffer, -1));
    EXPECT_EQ(-1, rtkfifo_write(&closed, buffer, 4));
    EXPECT_EQ(-1, rtkfifo_setnonblock(0, 1));
    EXPECT_EQ(-1, rtkfifo_close(&closed));
    EXPECT_EQ(-1, rtkfifo_close(nullptr));
    EXPECT_EQ(0, rtkfifo_read(&writer, buffer, 4));   // a writer does not read
    EXPECT_EQ(0, rtkfifo_write(&reader, buffer, 4));  // a reader does not write

    testkit::OutputCapture out(STDOUT_FILENO);
    EXPECT_EQ(-1, rtkfifo_init(&closed, (dir / "missing" / "pipe").c_str(), 0, 0));
    EXPECT_NE(std::string::npos, out.Take().find("fifo create failed."));
    rtkfifo_close(&reader);
    rtkfifo_close(&writer);
}

}  // namespace
