/*
 * Drives CUart over pseudo-terminal pairs, where the test holds the far end and can write, read,
 * hang up and look at the line settings. WatchedUart sets up a channel that is read
 * asynchronously: bytes from the far end reach the RecordingRouter on the monitor thread, either
 * raw or as messages of a CKvnsParser. The other tests call a CUart directly for settings,
 * refusals, transfers, flushing and events. As delivery runs on another thread, tests wait for a
 * message count or a condition before they compare.
 */
#include "iobase/kvns_parser.h"
#include "iobase/uart.h"

#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "channel_test_util.h"
#include "iobase/data_msg.h"
#include "iobase/rtk_types.h"
#include "testkit/gnss_stream.h"
#include "testkit/output_capture.h"
#include "testkit/pty_pair.h"
#include "testkit/recording_router.h"
#include "testkit/temp_dir.h"

using iobase_test::CountOf;
using iobase_test::WaitUntil;
using testkit::OutputCapture;
using testkit::PtyPair;
using testkit::RecordingRouter;

namespace {

using namespace std::chrono_literals;

constexpr int kConnId = 9999;

// A serial channel on a pseudo-terminal, set up as an owner does: opened,
// given its router (and parser), then watched for readable.
struct WatchedUart {
    // SetAsync comes last because data may be delivered from that moment on, and parser, router
    // and connection id must be set by then.
    explicit WatchedUart(CParser* parser = nullptr) : uart(pty.slavePath()) {
        uart.SetName("COM2");
        uart.SetDevt(DEVT_GNSS);
        uart.SetConnId(kConnId);
        EXPECT_EQ(0, uart.Open());
        uart.MsgParser(parser);
        uart.MsgRouter(&router);
        uart.SetAsync(IO_WAIT_READ, true);
    }

    // The order matters: the terminal must exist before the channel takes its path, and the
    // channel is destroyed first, while its router and terminal are still there.
    PtyPair pty;
    RecordingRouter router;
    CUart uart;
};

// The cast is unchecked, so the message must be a CDataMsg. The size is passed along because the
// data may contain zero bytes.
std::string BytesOf(const CMsg& msg) {
    const auto& data = static_cast<const CDataMsg&>(msg);
    return std::string(data.GetBuff(), static_cast<size_t>(data.Size()));
}

TEST(CUart, EachReadBecomesOneRawDataMessageOnTheMonitorThread) {
    // No parser is given, so what each read returns is passed on as it is.
    WatchedUart line;
    // A zero byte and an unfinished sentence show that raw data is neither cut at a terminator nor
    // held back for framing.
    const std::string reads[] = {"hello", std::string("\0\x01\x02", 3), "$GPGGA,partial"};
    for (size_t i = 0; i < std::size(reads); ++i) {
        line.pty.Write(reads[i]);
        // Waiting for each message before the next write keeps two writes from merging into one
        // read.
        ASSERT_TRUE(line.router.WaitForMessages(i + 1));
    }
    const auto messages = line.router.Messages();
    ASSERT_EQ(std::size(reads), messages.size());
    for (size_t i = 0; i < messages.size(); ++i) {
        const CMsg& msg = *messages[i].msg;
        EXPECT_EQ(MSG_TYPE_DATA, msg.MsgType());
        EXPECT_EQ(DATA_TYPE_RAW, static_cast<const CDataMsg&>(msg)._dataType);
        // The destination is the device type and the source is the connection id, both as set on
        // the channel.
        EXPECT_EQ(DEVT_GNSS, msg.MsgDst());
        EXPECT_EQ(kConnId, msg.MsgSrc());
        EXPECT_EQ(reads[i], BytesOf(msg));
        EXPECT_EQ("BaseIoMonitor", messages[i].thread);
    }
}

TEST(CUart, ParsedMessagesArriveInOrderFromTheConnection) {
    WatchedUart line(new CKvnsParser(DEVT_GNSS));
    const auto frames = testkit::MakeGnssFrames(20000);
    line.pty.Write(testkit::Concatenate(frames));
    // One message is expected for each frame, however the reads divide the bytes.
    ASSERT_TRUE(line.router.WaitForMessages(frames.size()));

    testkit::GnssStreamDigest received;
    for (const auto& arrival : line.router.Messages()) {
        EXPECT_TRUE(received.Add(*arrival.msg));
        EXPECT_EQ(kConnId, arrival.msg->MsgSrc());
        EXPECT_EQ(DEVT_GNSS, arrival.msg->MsgDst());
        EXPECT_EQ("BaseIoMonitor", arrival.thread);
    }
    // Equal digests cover the content of all frames, beyond their number.
    EXPECT_TRUE(received == testkit::DigestOf(frames));
}

TEST(CUart, OpenAppliesSpeedStopBitsAndRawModeAndCloseRestores) {
    PtyPair pty;
    // Kept to show that Close puts the earlier settings back.
    const termios before = pty.SlaveSettings();
    CUart uart(pty.slavePath());
    uart.SetSpeed(921600);
    uart.SetParity(8, 2, 'N');
    uart.SetTimed(5);
    ASSERT_EQ(0, uart.Open());

    const termios open = pty.SlaveSettings();
    EXPECT_EQ(B921600, cfgetispeed(&open));
    EXPECT_EQ(B921600, cfgetospeed(&open));
    EXPECT_EQ(CS8, open.c_cflag & CSIZE);
    // CRTSCTS is in the mask but not in the expected value, so this also requires hardware flow
    // control to be off.
    EXPECT_EQ(static_cast<tcflag_t>(CSTOPB | CLOCAL | CREAD), open.c_cflag & (CSTOPB | CLOCAL | CREAD | CRTSCTS));
    EXPECT_EQ(0u, open.c_lflag & (ICANON | ECHO | ECHOE | ISIG));
    EXPECT_EQ(0u, open.c_iflag & (IXON | IXOFF | INLCR | ICRNL | INPCK));
    EXPECT_EQ(0u, open.c_oflag & OPOST);
    // With VMIN 1 a read waits for at least one byte; VTIME then limits the gap between bytes,
    // here to five tenths of a second.
    EXPECT_EQ(1, open.c_cc[VMIN]);
    EXPECT_EQ(5, open.c_cc[VTIME]);

    uart.SetTimed(2);
    EXPECT_EQ(2, pty.SlaveSettings().c_cc[VTIME]) << "applied at once while open";

    EXPECT_EQ(0, uart.Close());
    const termios after = pty.SlaveSettings();
    EXPECT_EQ(cfgetospeed(&before), cfgetospeed(&after));
    EXPECT_EQ(before.c_cflag, after.c_cflag);
    EXPECT_EQ(before.c_cc[VTIME], after.c_cc[VTIME]);
}

// Character size and parity are checked on a record: a pseudo-terminal
// always reports 8 bits without parity.
TEST(CUart, ParityAndCharacterSizeAsTheRecordGetsThem) {
    struct Case {
        int dataBits;
        int stopBits;
        int parity;
        tcflag_t size;
        tcflag_t control;  // of PARENB, PARODD, CSTOPB
        tcflag_t input;    // of INPCK
    };
    // Parity letters work in either case. E and O both enable parity and input checking, O adding
    // PARODD, while N and S leave parity off. CS5 is zero on Linux, so the last case reads as CS5
    // though no size was set.
    const Case cases[] = {
        {8, 1, 'N', CS8, 0, 0},
        {7, 2, 'E', CS7, PARENB | CSTOPB, INPCK},
        {7, 1, 'o', CS7, PARENB | PARODD, INPCK},
        {6, 1, 'e', CS6, PARENB, INPCK},
        {5, 2, 'S', CS5, CSTOPB, 0},
        {9, 3, 'x', CS5, 0, 0},  // both unsupported: nothing set
    };
    PtyPair pty;
    CUart uart(pty.slavePath());
    ASSERT_EQ(0, uart.Open());
    for (const Case& c : cases) {
        // Starts from zero for each case, so the bits found were set by this call and not left by
        // the one before.
        termios record{};
        uart.setParity(&record, c.dataBits, c.stopBits, c.parity);
        EXPECT_EQ(c.size, record.c_cflag & CSIZE) << c.dataBits;
        EXPECT_EQ(c.control, record.c_cflag & (PARENB | PARODD | CSTOPB)) << static_cast<char>(c.parity);
        EXPECT_EQ(c.input, record.c_iflag & INPCK) << static_cast<char>(c.parity);
        // The receiver is enabled and modem control lines are ignored whatever the other settings,
        // even unsupported ones.
        EXPECT_EQ(static_cast<tcflag_t>(CLOCAL | CREAD), record.c_cflag & (CLOCAL | CREAD | CRTSCTS));
    }
}

TEST(CUart, UnsupportedSettingsAreLoggedOrMapToB0) {
    EXPECT_EQ(B921600, CUart::termiosSpeed(921600));
    EXPECT_EQ(B50, CUart::termiosSpeed(50));
    // A speed without a termios constant gives B0, which as a line speed means hang up, so it
    // cannot pass for a usable rate.
    EXPECT_EQ(B0, CUart::termiosSpeed(76800));

    PtyPair pty;
    CUart uart(pty.slavePath());
    ASSERT_EQ(0, uart.Open());
    OutputCapture out(STDOUT_FILENO);
    termios record{};
    uart.setParity(&record, 9, 3, 'x');
    const std::string console = out.Take();
    EXPECT_EQ(1u, CountOf(console, "Unsupported databits: 9\n")) << console;
    EXPECT_EQ(1u, CountOf(console, "Unsupported stopbits: 3\n")) << console;
}

TEST(CUart, OpenFailureAndClosedPortAreReported) {
    OutputCapture out(STDOUT_FILENO);
    CUart uart("/nonexistent/ttyS9");
    EXPECT_EQ(-1, uart.Open());
    // Closing a port that never opened succeeds and, as checked below, logs no close line.
    EXPECT_EQ(0, uart.Close());
    char buffer[8];
    EXPECT_EQ(-1, uart.Read(buffer, 8));
    EXPECT_EQ(-1, uart.Write("ab", 2));
    EXPECT_EQ(-1, uart.TimedRead(buffer, 8, 1000));
    EXPECT_EQ(-1, uart.TimedWrite("ab", 2, 1000));
    EXPECT_EQ(-1, uart.Flush(3));
    const std::string console = out.Take();
    EXPECT_EQ(1u, CountOf(console, "uart /nonexistent/ttyS9 open failed.\n")) << console;
    EXPECT_EQ(0u, CountOf(console, "close, fd=")) << console;
}

// A serial path from the settings may name any file: only a terminal is
// opened; a partition image, a FIFO or a device that is no terminal is
// refused with a log line and left as it was.
TEST(CUart, OnlyTerminalsAreOpened) {
    testkit::TempDir dir;
    const std::filesystem::path partition = dir.path() / "mmcblk0p51";
    // A known pattern, compared at the end, so that a single byte written to the file would show.
    const std::string image(4096, '\x5A');
    testkit::WriteFile(partition, image);
    const std::filesystem::path fifo = dir.path() / "fifo";
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    for (const std::string& path : {partition.string(), fifo.string(), std::string("/dev/null")}) {
        SCOPED_TRACE(path);
        OutputCapture out(STDOUT_FILENO);
        CUart uart(path);
        EXPECT_EQ(-1, uart.Open());
        EXPECT_FALSE(uart.IsOpen());
        // After the refusal the channel has no descriptor, so the command must fail and not reach
        // the file.
        EXPECT_EQ(-1, uart.Write("AT+RESET\r\n", 10));
        EXPECT_EQ(1u, CountOf(out.Take(), "uart " + path + " refused: not a terminal.\n"));
    }
    EXPECT_TRUE(testkit::ReadFile(partition) == image);

    // A link is followed: what counts is that the device behind it is a terminal, not what the
    // path itself is.
    PtyPair pty;
    const std::filesystem::path link = dir.path() / "ttyHS5";
    std::filesystem::create_symlink(pty.slavePath(), link);
    CUart uart(link.string());
    EXPECT_EQ(0, uart.Open());
}

// Two channels never share a device: another open of a device a channel
// has, by its path or through a link, is refused with a log line until the
// first lets go of it (closed or destroyed).
TEST(CUart, ADeviceOneChannelHasIsRefusedToAnother) {
    testkit::TempDir dir;
    PtyPair pty;
    const std::filesystem::path link = dir.path() / "ttyHS5";
    std::filesystem::create_symlink(pty.slavePath(), link);
    CUart board(pty.slavePath());
    board.SetName("COM2");
    ASSERT_EQ(0, board.Open());
    // Opening again on the same channel is no conflict, because the device is refused only to
    // others.
    ASSERT_EQ(0, board.Open()) << "the channel that has it opens it again";
    for (const std::string& path : {pty.slavePath(), link.string()}) {
        SCOPED_TRACE(path);
        OutputCapture out(STDOUT_FILENO);
        CUart radio(path);
        radio.SetName("RADIO");
        EXPECT_EQ(-1, radio.Open());
        EXPECT_FALSE(radio.IsOpen());
        EXPECT_EQ(-1, radio.Write("AT\r\n", 4));
        // The log line gives the path that was asked for, then the name and path of the channel
        // that holds the device. Through the link these two paths differ.
        EXPECT_EQ(1u, CountOf(out.Take(),
                              "uart " + path + " refused: the device is open on COM2 (" + pty.slavePath() + ").\n"));
    }
    EXPECT_EQ(5, board.Write("hello", 5));
    EXPECT_EQ("hello", pty.Read(5)) << "the first keeps its port as it was";

    board.Close();
    {
        CUart radio(link.string());
        EXPECT_EQ(0, radio.Open()) << "free once the first closed it";
    }
    CUart again(pty.slavePath());
    EXPECT_EQ(0, again.Open()) << "free once the channel that had it is gone";
}

TEST(CUart, WritesAndTimedTransfersReachTheFarEnd) {
    PtyPair pty;
    CUart uart(pty.slavePath());
    ASSERT_EQ(0, uart.Open());
    char buffer[16];
    // A null buffer and a zero length are both turned down with -1, even though the port is open.
    EXPECT_EQ(-1, uart.Write(nullptr, 2));
    EXPECT_EQ(-1, uart.Read(buffer, 0));

    EXPECT_EQ(5, uart.Write("hello", 5));
    EXPECT_EQ(5, uart.TimedWrite("world", 5, 100000));
    EXPECT_EQ("helloworld", pty.Read(10));

    // Nothing was sent, so the wait runs out and gives 0; -1 is kept for failures such as a closed
    // port.
    EXPECT_EQ(0, uart.TimedRead(buffer, sizeof buffer, 20000)) << "time-out";
    pty.Write("reply");
    // The five bytes are returned as soon as they are there, although the buffer has room for 16.
    ASSERT_EQ(5, uart.TimedRead(buffer, sizeof buffer, 2000000));
    EXPECT_EQ("reply", std::string(buffer, 5));
}

// The time-out is for a far end that takes nothing: a writer with no time
// left, as one that waited for a processor past it, still writes what the
// port takes.
TEST(CUart, ATimedWriteWithNoTimeLeftStillWritesWhatThePortTakes) {
    PtyPair pty;
    CUart uart(pty.slavePath());
    ASSERT_EQ(0, uart.Open());
    EXPECT_EQ(5, uart.TimedWrite("hello", 5, 0));
    EXPECT_EQ("hello", pty.Read(5));
}

TEST(CUart, TimedWriteGivesUpWhenTheFarEndStopsReading) {
    PtyPair pty;
    CUart uart(pty.slavePath());
    ASSERT_EQ(0, uart.Open());
    // 4 << 20 is 4194304 bytes, far more than a pseudo-terminal buffers, so the write must stall
    // when nobody reads.
    const std::string big(4 << 20, 'x');
    const auto start = std::chrono::steady_clock::now();
    const int written = uart.TimedWrite(big.data(), static_cast<int>(big.size()), 200000);
    const auto took = std::chrono::steady_clock::now() - start;
    // Part of the data goes out before the stall, so the call returns the count written and not an
    // error. The caller has to compare it with the length it asked for.
    EXPECT_GT(written, 0);
    EXPECT_LT(written, static_cast<int>(big.size()));
    // The bound is loose on purpose: it catches a write that hangs, not one that a busy machine
    // delays.
    EXPECT_LT(took, 10s);
    EXPECT_EQ(written, static_cast<int>(pty.Read(big.size(), 1s).size())) << "what it reports went out";
}

TEST(CUart, FlushDiscardsByQueue) {
    PtyPair pty;
    CUart uart(pty.slavePath());
    ASSERT_EQ(0, uart.Open());
    // Counts the bytes that have arrived at the port but have not been read yet.
    const auto waiting = [&] {
        int bytes = 0;
        ioctl(uart.GetHandle(), FIONREAD, &bytes);
        return bytes;
    };
    pty.Write("stale");
    // The bytes cross the terminal in their own time; a flush before they arrive would have
    // nothing to discard.
    ASSERT_TRUE(WaitUntil([&] { return waiting() == 5; }));
    // The argument picks the queue: 1 is input, 2 is output and 3 is both. Flushing output must
    // leave the five received bytes waiting.
    EXPECT_EQ(0, uart.Flush(2));
    EXPECT_EQ(5, waiting()) << "output only";
    EXPECT_EQ(0, uart.Flush(1));
    EXPECT_EQ(0, waiting());
    EXPECT_EQ(0, uart.Flush(3));
    // A value that names no queue, such as 7, gives back the handle and not 0 or -1.
    EXPECT_EQ(uart.GetHandle(), uart.Flush(7));
}

TEST(CUart, HangUpOfTheFarEndClosesTheChannelOnce) {
    OutputCapture out(STDOUT_FILENO);
    WatchedUart line;
    line.pty.Write("last words");
    // The data must be delivered before the far end closes, so that the hang-up cannot overtake
    // it.
    ASSERT_TRUE(line.router.WaitForMessages(1));
    line.pty.CloseMaster();
    ASSERT_TRUE(WaitUntil([&] { return !line.uart.IsOpen(); }));
    // Let the monitor make further passes: a closed channel is not served.
    std::this_thread::sleep_for(300ms);
    const std::string console = out.Take();
    // Exactly one of each line shows that the hang-up was handled once, though the monitor kept
    // running. The hang-up itself sends no message to the router, so only the data counts below.
    EXPECT_EQ(1u, CountOf(console, "Read failed, close.\n")) << console;
    EXPECT_EQ(1u, CountOf(console, "uart[" + line.pty.slavePath() + "] close, fd=")) << console;
    EXPECT_EQ(1u, line.router.Messages().size());
}

TEST(CUart, BadEventsCloseThePort) {
    for (IoEvent event : {IO_EVENT_CLOSE, IO_EVENT_EXCEPT}) {
        PtyPair pty;
        CUart uart(pty.slavePath());
        ASSERT_EQ(0, uart.Open());
        OutputCapture out(STDOUT_FILENO);
        // The event is passed in directly, without a monitor, so the close seen next comes from
        // this call alone.
        EXPECT_EQ(-1, uart.EventCB(event));
        EXPECT_FALSE(uart.IsOpen());
        EXPECT_EQ(1u, CountOf(out.Take(), "Recieve Bad Event " + std::to_string(event) + ".\n"));
    }
    PtyPair pty;
    CUart uart(pty.slavePath());
    ASSERT_EQ(0, uart.Open());
    // A write event is turned down with -1 as well but does not close the port, so -1 alone does
    // not mean that the channel is gone.
    EXPECT_EQ(-1, uart.EventCB(IO_EVENT_WRITE));
    EXPECT_TRUE(uart.IsOpen());
}

TEST(CUart, ReceivedBytesGoToTheDumpInOrder) {
    testkit::TempDir dir;
    WatchedUart line;
    const std::string file = (dir / "gnss.bin").string();
    // The dump is switched on before the first write, so the file should hold everything that was
    // sent.
    line.uart.LogDump(true, file);
    std::string sent;
    for (int i = 0; i < 500; ++i) {
        // The number in each chunk makes a lost, repeated or swapped piece visible in the
        // comparison.
        const std::string chunk = "chunk" + std::to_string(i) + ";";
        line.pty.Write(chunk);
        sent += chunk;
    }
    // The file is filled while the channel reads on another thread, so it is read again until it
    // matches or the wait runs out.
    EXPECT_TRUE(WaitUntil([&] { return testkit::ReadFile(file) == sent; })) << testkit::ReadFile(file);
    line.uart.LogDump(false, "");
}

}  // namespace
