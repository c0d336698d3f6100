/*
 * Exercises CRouter's defaults and, through small test channels, the channel base class CBaseIo.
 * Bytes given to Dispatch either pass through the channel's parser, which queues messages, or
 * leave as one raw data message; a RecordingRouter keeps what arrives. The descriptor tests call
 * SetFdSet and then GetIoEvent by hand, in the order a select loop would, while others wait for
 * the monitor thread to serve the channel. Tests that compare console text need their
 * OutputCapture in place before the lines are printed.
 */
#include "iobase/base_io.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "channel_test_util.h"
#include "frame_builders.h"
#include "iobase/data_msg.h"
#include "iobase/kvns_parser.h"
#include "iobase/parser.h"
#include "iobase/router.h"
#include "iobase/rtk_types.h"
#include "iobase/text_msg.h"
#include "taskkit/gcc12_string_warnings.h"
#include "testkit/output_capture.h"
#include "taskkit/gcc12_string_warnings.h"
#include "testkit/recording_router.h"

using iobase_test::CountOf;
using iobase_test::SocketChannel;
using testkit::OutputCapture;
using testkit::RecordingRouter;

namespace {

// Queues one text message per line of the bytes; counts its own deletion.
class LineParser : public CParser {
public:
    // The device type given to the base class is what PutData later stamps on each message as
    // destination. A null counter simply turns the counting off.
    explicit LineParser(int* deleted = nullptr) : CParser(DEVT_BLUE, 0), deleted_(deleted) {}
    // The counter is written during destruction, so it must outlive the parser, and with it the
    // channel that owns the parser.
    ~LineParser() override {
        if (deleted_ != nullptr) {
            ++*deleted_;
        }
    }
    int PutData(const char* data, int length) override {
        const std::string bytes(data, static_cast<size_t>(length));
        // For "one\ntwo\n" the first round finds end 3 and queues bytes 0 to 2, the next starts at
        // 4 and finds 7, and the search from 8 ends the loop. Bytes after the last newline are not
        // kept for the next call.
        for (size_t start = 0, end; (end = bytes.find('\n', start)) != std::string::npos; start = end + 1) {
            // The source is left at 0 here; the dispatch test relies on that to see the channel
            // put its connection id there.
            PushMsg(std::make_shared<CTextMsg>(bytes.data() + start, static_cast<int>(end - start), Devt(), 0));
        }
        return length;
    }

private:
    // Borrowed from the test, and null when nobody counts.
    int* deleted_;
};

// A shared channel never registered: only its identity is looked at.
class IdleChannel : public CBaseIo {
public:
    explicit IdleChannel(int ioType) : CBaseIo(ioType, 0, true) {}
    int Open() override { return 0; }
    int Close() override { return 0; }
    int Read(char*, int) override { return 0; }
    int Write(const char*, int) override { return 0; }
    int EventCB(IoEvent) override { return 0; }
};

// The cast is unchecked, so call this only for arrivals known to be text messages, such as those a
// LineParser queued.
std::string TextOf(const RecordingRouter::Arrival& arrival) {
    return static_cast<const CTextMsg&>(*arrival.msg).GetText();
}

// The shared message forms and the plain pointer forms of the command and data calls are separate
// overloads, so each one is called.
TEST(CRouter, EveryDefaultOperationDropsTheItemAndReturnsZero) {
    CRouter router;
    Cmd_t cmd{CMD_SYS, 1, 0, 0, nullptr};
    EXPECT_EQ(0, router.SendMsg(std::make_shared<CMsg>(1, 2)));
    EXPECT_EQ(0, router.SendCmd(&cmd));
    EXPECT_EQ(0, router.SendCmdNB(std::make_shared<CCmdMsg>(&cmd, 0, 0)));
    EXPECT_EQ(0, router.SendCmdNB(&cmd));
    EXPECT_EQ(0, router.SendData(std::make_shared<CDataMsg>("ab", 2, DATA_TYPE_RAW, 0, 0)));
    EXPECT_EQ(0, router.SendData("ab", 2));
}

TEST(CBaseIo, DispatchWithoutParserSendsOneRawDataMessageStampedByTheChannel) {
    RecordingRouter router;
    SocketChannel channel("raw", false);
    // Device type and connection id are set before dispatching because the message is stamped from
    // them: the type becomes its destination, the id its source.
    channel.SetDevt(DEVT_GNSS);
    channel.SetConnId(9999);
    channel.MsgRouter(&router);

    EXPECT_EQ(0, channel.Dispatch("hello", 5));
    const auto messages = router.Messages();
    ASSERT_EQ(1u, messages.size());
    const auto& data = static_cast<const CDataMsg&>(*messages[0].msg);
    EXPECT_EQ(MSG_TYPE_DATA, data.MsgType());
    EXPECT_EQ(DATA_TYPE_RAW, data._dataType);
    EXPECT_EQ(DEVT_GNSS, data.MsgDst());
    EXPECT_EQ(9999, data.MsgSrc());
    // The text is built from Size(), so the check does not depend on a terminating zero behind the
    // bytes.
    EXPECT_EQ("hello", std::string(data.GetBuff(), static_cast<size_t>(data.Size())));
}

TEST(CBaseIo, DispatchRefusesNoBytesAndDropsThemWithoutRouter) {
    RecordingRouter router;
    SocketChannel channel("raw", false);
    EXPECT_EQ(0, channel.Dispatch("hello", 5));  // no router yet
    channel.MsgRouter(&router);
    // Null or empty input is an error, -1, whereas good bytes without a router gave 0 above. The
    // empty list at the end also shows that the earlier "hello" was not held back for the router
    // set later.
    EXPECT_EQ(-1, channel.Dispatch(nullptr, 5));
    EXPECT_EQ(-1, channel.Dispatch("hello", 0));
    EXPECT_TRUE(router.Messages().empty());
}

TEST(CBaseIo, DispatchHandsOnEveryParsedMessageInOrderWithTheConnectionIdAsSource) {
    RecordingRouter router;
    SocketChannel channel("parsed", false);
    channel.SetConnId(0x5001);
    // The channel takes ownership of the parser, so the test never deletes it.
    channel.MsgParser(new LineParser);
    channel.MsgRouter(&router);

    // The length covers the newlines: 4 + 4 + 6 = 14 bytes. One byte less would cut the last
    // newline, and "three" would not be queued.
    EXPECT_EQ(0, channel.Dispatch("one\ntwo\nthree\n", 14));
    const auto messages = router.Messages();
    ASSERT_EQ(3u, messages.size());
    const char* expected[] = {"one", "two", "three"};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(expected[i], TextOf(messages[i]));
        // LineParser queued the message with source 0, so this value can only have been filled in
        // on the way through the channel.
        EXPECT_EQ(0x5001, messages[i].msg->MsgSrc());
        EXPECT_EQ(DEVT_BLUE, messages[i].msg->MsgDst()) << "stamped by the parser";
    }
}

TEST(CBaseIo, OwnsItsParserAndSharesItsRouterWithIt) {
    RecordingRouter router;
    // Declared outside the block, as the channel's destructor still deletes a parser that writes
    // to it.
    int deleted = 0;
    {
        SocketChannel channel("owner", false);
        auto* first = new LineParser(&deleted);
        channel.MsgParser(first);
        channel.MsgRouter(&router);
        // The parser was set first, so setting the router has to reach a parser already in place.
        // For the second parser the order is reversed, and it must receive the router on being
        // set.
        EXPECT_EQ(&router, first->MsgRouter());

        auto* second = new LineParser(&deleted);
        channel.MsgParser(second);
        // Replacing a parser deletes the old one at once, so the pointer first must not be used
        // from here on.
        EXPECT_EQ(1, deleted);
        EXPECT_EQ(&router, second->MsgRouter());
        EXPECT_EQ(second, channel.MsgParser());

        // A null parser is allowed: it deletes the current one and puts the channel back to
        // sending raw data.
        channel.MsgParser(nullptr);
        EXPECT_EQ(2, deleted);
        channel.Dispatch("a\n", 2);
        EXPECT_EQ(MSG_TYPE_DATA, router.Messages().at(0).msg->MsgType()) << "raw data without parser";

        // Left in place on purpose, so that the third deletion can come only from the channel's
        // destructor.
        channel.MsgParser(new LineParser(&deleted));
    }
    EXPECT_EQ(3, deleted) << "deleted with the channel";
}

// A peer that has not logged in may be anyone: what the channel's parser
// makes of its bytes (a line for each frame, each base-information line)
// is logged only while the channel logs its own lines, whether the parser
// came before or after the switch; the messages go on all the same.
TEST(CBaseIo, TheParsersLinesFollowTheChannelsOwnLines) {
    // One RTCM3 frame followed by one base-information line, so the parser has one occasion for
    // each of the two log lines counted below.
    const std::string bytes = iobase_test::Rtcm3Frame(iobase_test::Rtcm3Payload(1074, 40)) + "<baseinfo 31.1 121.2\r\n";
    struct Case {
        const char* what;
        bool parserFirst;
        bool logged;
    };
    for (const Case& c : {Case{"off, then a parser", false, false}, Case{"a parser, then off", true, false},
                          Case{"a parser, off, on again", true, true}}) {
        RecordingRouter router;
        SocketChannel channel("peer", false);
        channel.MsgRouter(&router);
        // With the parser first, the switch must be passed on to it; with the parser second, the
        // channel must remember the switch and apply it to the newcomer.
        if (c.parserFirst) {
            channel.MsgParser(new CKvnsParser(DEVT_BLUE));
        }
        channel.SetOwnLinesLogged(false);
        if (!c.parserFirst) {
            channel.MsgParser(new CKvnsParser(DEVT_BLUE));
        }
        // Changes something only in the third case, where logging comes back on; in the other two
        // it repeats the off.
        channel.SetOwnLinesLogged(c.logged);
        // Capturing starts after the setup, so lines printed while the channel was built are not
        // counted.
        OutputCapture out(STDOUT_FILENO);
        channel.Dispatch(bytes.data(), static_cast<int>(bytes.size()));
        const std::string console = out.Take();
        // Two arrivals are expected in all three cases: silencing the log must not cost a message.
        EXPECT_EQ(2u, router.Messages().size()) << c.what;
        EXPECT_EQ(c.logged ? 1u : 0u, CountOf(console, "[RTCM3]<dev-12>")) << c.what << "\n" << console;
        EXPECT_EQ(c.logged ? 1u : 0u, CountOf(console, "Get Basebub")) << c.what << "\n" << console;
    }
}

TEST(CBaseIo, KeepsNamesOfAtMost31Characters) {
    SocketChannel channel("", false);
    // Forty characters go in and the first 31 stay, so the kept name ends in the 0 that opens the
    // fourth group of ten. A null name is taken as the empty one.
    channel.SetName("0123456789012345678901234567890123456789");
    EXPECT_STREQ("0123456789012345678901234567890", channel.GetName());
    channel.SetName(nullptr);
    EXPECT_STREQ("", channel.GetName());
}

TEST(CBaseIo, KeepsDeviceTypesInRangeAndPassesThemToTheParser) {
    SocketChannel channel("devt", false);
    auto* parser = new LineParser;
    channel.MsgParser(parser);
    EXPECT_EQ(DEVT_BLUE, parser->Devt()) << "the parser keeps its own until told";
    EXPECT_EQ(DEVT_RADIO, channel.SetDevt(DEVT_RADIO));
    EXPECT_EQ(DEVT_RADIO, parser->Devt());
    // SetDevt returns the type in force after the call. 17 and -1 are out of range, so the earlier
    // DEVT_RADIO stays and is returned.
    EXPECT_EQ(DEVT_RADIO, channel.SetDevt(17));
    EXPECT_EQ(DEVT_RADIO, channel.SetDevt(-1));
    EXPECT_EQ(DEVT_RADIO, channel.GetDevt());
}

TEST(CBaseIo, KeepsIoTypesInRange) {
    struct Case {
        int given;
        int kept;
    };
    // The accepted range is 0 to 10. A value outside it becomes 0, unlike a bad device type, which
    // leaves the previous one standing.
    for (const Case& c : {Case{0, 0}, Case{1, 1}, Case{10, 10}, Case{11, 0}, Case{-3, 0}}) {
        EXPECT_EQ(c.kept, IdleChannel(c.given).GetIoType()) << c.given;
    }
}

TEST(CBaseIo, DescriptorZeroCountsAsOpenAndIsWatched) {
    SocketChannel channel("zero", false);
    // Makes descriptor 0, the process's standard input, a second reference to the channel's
    // socket, so the socket survives closing the original number below.
    ASSERT_EQ(0, dup2(channel.GetHandle(), 0));
    channel.Close();
    channel.UseHandle(0);
    EXPECT_TRUE(channel.IsOpen());
    channel.Watch();

    fd_set readSet, writeSet, exceptSet;
    FD_ZERO(&readSet);
    FD_ZERO(&writeSet);
    FD_ZERO(&exceptSet);
    // -1 stands for no descriptor yet, which lets the check tell a collected descriptor 0 from
    // none at all.
    int maxFd = -1;
    EXPECT_TRUE(channel.SetFdSet(&readSet, &writeSet, &exceptSet, maxFd));
    EXPECT_EQ(0, maxFd);
    EXPECT_TRUE(FD_ISSET(0, &readSet));
    EXPECT_TRUE(FD_ISSET(0, &exceptSet));
    EXPECT_FALSE(FD_ISSET(0, &writeSet));
    FD_ZERO(&exceptSet);  // as select leaves them for a readable descriptor
    EXPECT_EQ(IO_EVENT_READ, channel.GetIoEvent(&readSet, &writeSet, &exceptSet));

    channel.Feed();
    // The monitor serves the channel on its own thread, hence the waiting instead of a direct
    // check.
    EXPECT_TRUE(iobase_test::WaitUntil([&] { return channel.services > 0; })) << "served by the monitor";
}

TEST(CBaseIo, ReportsTheWaitMaskItWasGivenForLaterRestore) {
    SocketChannel channel("mask", false);
    EXPECT_EQ(0, channel.GetAsync());
    channel.SetAsync(IO_WAIT_READ | IO_WAIT_WRITE, true);
    EXPECT_EQ(IO_WAIT_READ | IO_WAIT_WRITE, channel.GetAsync());
    // Passing false takes away only the named bits: read and write less write leaves read.
    channel.SetAsync(IO_WAIT_WRITE, false);
    EXPECT_EQ(IO_WAIT_READ, channel.GetAsync());
}

TEST(CBaseIo, ClosedChannelIsNotWatchedAndReportsClose) {
    SocketChannel channel("closed", false);
    channel.Watch();
    channel.Close();
    fd_set sets[3];
    for (fd_set& set : sets) {
        FD_ZERO(&set);
    }
    int maxFd = -1;
    EXPECT_FALSE(channel.IsOpen());
    // Closing outweighs the earlier Watch: nothing is collected and maxFd keeps its -1. GetIoEvent
    // then reports a close instead of no event.
    EXPECT_FALSE(channel.SetFdSet(&sets[0], &sets[1], &sets[2], maxFd));
    EXPECT_EQ(-1, maxFd);
    EXPECT_EQ(IO_EVENT_CLOSE, channel.GetIoEvent(&sets[0], &sets[1], &sets[2]));
}

// A channel that closes and reopens while the monitor waits in select may get
// the same descriptor number back; what select says of that number concerns
// the file that is gone (an exception on it closed the fresh channel).
TEST(CBaseIo, EventsOfADescriptorReplacedSinceCollectionAreNotReported) {
    // The monitor's thread is in its loop first: its start (its first log
    // line reads the time zone's file) takes a descriptor for a moment, and
    // would take the number the reopen is to get back (1 run in 300).
    {
        // The probe lives in its own block so that its descriptors are released before the channel
        // under test takes its own.
        SocketChannel probe("probe", false);
        probe.Watch();
        probe.Feed();
        ASSERT_TRUE(iobase_test::WaitUntil([&] { return probe.services > 0; })) << "served by the monitor";
    }
    // Shared and never registered: only this test collects its descriptor
    // (the monitor thread, woken by the reopen, would collect it again).
    SocketChannel channel("reopened", true);
    channel.Watch();
    fd_set sets[3];
    for (fd_set& set : sets) {
        FD_ZERO(&set);
    }
    int maxFd = -1;
    ASSERT_TRUE(channel.SetFdSet(&sets[0], &sets[1], &sets[2], maxFd));
    const int number = channel.GetHandle();

    // Between Close and Open nothing else may take a descriptor, or the reopened channel gets
    // another number and the test loses its point.
    channel.Close();
    channel.Open();
    ASSERT_EQ(number, channel.GetHandle()) << "the lowest free number comes back";
    // The sets still carry the number's bits from the first collection, yet they must not be
    // credited to the newly opened file.
    EXPECT_EQ(IO_EVENT_NONE, channel.GetIoEvent(&sets[0], &sets[1], &sets[2]));

    for (fd_set& set : sets) {
        FD_ZERO(&set);
    }
    ASSERT_TRUE(channel.SetFdSet(&sets[0], &sets[1], &sets[2], maxFd));
    // Collection marked the number for reading and for exceptions. With the read set cleared, only
    // the exception bit can produce the event.
    FD_ZERO(&sets[0]);
    EXPECT_EQ(IO_EVENT_EXCEPT, channel.GetIoEvent(&sets[0], &sets[1], &sets[2])) << "collected again, it counts";
}

RX_GCC12_STRING_WARNINGS_OFF
TEST(CBaseIo, DescriptorBeyondSelectsLimitIsRefusedOnceWithALogLine) {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    // A process may raise its soft limit up to the hard one without privileges. dup2 fails for
    // numbers at or above the soft limit, and the raised value stays for the rest of the process.
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    // With the common FD_SETSIZE of 1024 the test uses descriptor 1029 and skips unless the limit
    // is above 1032.
    if (limit.rlim_cur <= FD_SETSIZE + 8) {
        GTEST_SKIP() << "descriptor limit too low";
    }
    OutputCapture out(STDOUT_FILENO);  // the monitor may refuse it first, at once
    SocketChannel channel("high", false);
    const int high = FD_SETSIZE + 5;
    ASSERT_EQ(high, dup2(channel.GetHandle(), high));
    channel.Close();
    channel.UseHandle(high);
    channel.Watch();

    fd_set sets[3];
    for (fd_set& set : sets) {
        FD_ZERO(&set);
    }
    int maxFd = -1;
    // FD_SET on a number of FD_SETSIZE or more would write outside the set, so the channel must
    // decline. Asking twice, with the monitor possibly asking too, must still give a single log
    // line.
    EXPECT_FALSE(channel.SetFdSet(&sets[0], &sets[1], &sets[2], maxFd));
    EXPECT_FALSE(channel.SetFdSet(&sets[0], &sets[1], &sets[2], maxFd));
    EXPECT_EQ(-1, maxFd);
    EXPECT_EQ(IO_EVENT_NONE, channel.GetIoEvent(&sets[0], &sets[1], &sets[2]));
    const std::string console = out.Take();
    EXPECT_EQ(1u, CountOf(console, "io[2-high] fd " + std::to_string(high) + " is beyond select's limit")) << console;
}
RX_GCC12_STRING_WARNINGS_ON

TEST(CBaseIo, DestructionClosesTheDescriptorBeforeItsLastLine) {
    OutputCapture out(STDOUT_FILENO);
    int fd = -1;
    {
        SocketChannel channel("gone", false);
        fd = channel.GetHandle();
    }
    const std::string console = out.Take();
    // Both texts are searched from the start of the output and their positions compared, which
    // proves the order of the two lines.
    const size_t closed = console.find("close fd: " + std::to_string(fd) + "\n");
    const size_t finished = console.find("CBaseIo[2-gone] destroy finish\n");
    ASSERT_NE(std::string::npos, closed) << console;
    ASSERT_NE(std::string::npos, finished) << console;
    EXPECT_LT(closed, finished);
    // F_GETFD fails with -1 on a number that is not open, so this looks at the descriptor itself
    // and not just at the log.
    EXPECT_EQ(-1, fcntl(fd, F_GETFD)) << "descriptor closed";
}

TEST(CBaseIo, SharedChannelWithoutOwnerIsNotRegistered) {
    OutputCapture out(STDOUT_FILENO);
    SocketChannel channel("orphan", true);
    // The channel is marked as shared but sits on the stack, so no shared_ptr owns it. getPtr has
    // nothing to hand out, and registration stops with a log line.
    channel.AddToIoList();
    EXPECT_EQ(nullptr, channel.getPtr());
    const std::string console = out.Take();
    EXPECT_EQ(1u, CountOf(console, "io[2-orphan] cant get weak ptr of this\n")) << console;
    EXPECT_EQ(0u, CountOf(console, "Io add to new list"));
}

TEST(CBaseIo, SharedChannelRegistersThroughItsOwner) {
    OutputCapture out(STDOUT_FILENO);
    auto channel = std::make_shared<SocketChannel>("owned", true);
    // With make_shared as owner, getPtr yields a pointer to the same object, which is what
    // registration needs.
    EXPECT_EQ(channel, channel->getPtr());
    channel->AddToIoList();
    const std::string console = out.Take();
    // The type 2 and connection id 7 come from SocketChannel's own setup. The blank before the
    // newline is part of the text compared.
    EXPECT_EQ(1u, CountOf(console, "Io add to new list: iotype=2, connId=7, name=owned, fd=" +
                                       std::to_string(channel->GetHandle()) + " \n"))
        << console;
}

TEST(CBaseIo, TimedTransfersAreNotImplementedByDefault) {
    OutputCapture out(STDOUT_FILENO);
    SocketChannel channel("untimed", false);
    char buffer[4];
    EXPECT_EQ(0, channel.TimedRead(buffer, 4, 1000));
    EXPECT_EQ(0, channel.TimedWrite("ab", 2, 1000));
    EXPECT_EQ(0, channel.Flush(3));
    // Three calls but two lines, so not every default announces itself.
    EXPECT_EQ(2u, CountOf(out.Take(), "method not implemented.\n"));
}

}  // namespace
