/*
 * Checks what the message classes keep from their constructor arguments: type, destination,
 * source, birth time and a private copy of the payload. The text, command and data cases each pair
 * a normal payload with null, empty or odd lengths, since the classes report those differently. A
 * null text has length -1, while a command or data message without a usable payload has size 0 and
 * a null pointer but keeps its ids or data type.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "iobase/cmd_msg.h"
#include "iobase/data_msg.h"
#include "iobase/rtk_types.h"
#include "iobase/text_msg.h"

namespace {

TEST(CMsg, KeepsDestinationSourceAndMonotonicBirthTime) {
    CMsg msg(3, 7);
    EXPECT_EQ(3, msg.MsgDst());
    EXPECT_EQ(7, msg.MsgSrc());
    EXPECT_EQ(MSG_TYPE_BASE, msg.MsgType());
    msg.SetDst(DEVT_GNSS);
    msg.SetSrc(0x1001);
    EXPECT_EQ(DEVT_GNSS, msg.MsgDst());
    EXPECT_EQ(0x1001, msg.MsgSrc());

    // Same clock and unit as BirthTime, so the values can be compared directly.
    const auto steadyMs = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    };
    const auto before = steadyMs();
    const CMsg first(0, 0);
    // The sleep lasts at least 5 ms, and cutting both times down to whole milliseconds cannot
    // shrink that gap below 5. Only a lower bound is checked, so a slow machine does not fail the
    // test.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const CMsg second(0, 0);
    const auto after = steadyMs();
    EXPECT_GE(static_cast<int64_t>(first.BirthTime()), before);
    EXPECT_GE(second.BirthTime() - first.BirthTime(), 5u);
    EXPECT_LE(static_cast<int64_t>(second.BirthTime()), after);
}

TEST(CTextMsg, CopiesTheTextWithATerminatingNul) {
    // Length 0 means "measure the text": "ABC" with 0 is held with length 3, while "ABCDEF" with 3
    // is cut to "ABC". An empty text is still a non-null "", unlike a null one.
    const struct {
        const char* text;
        int length;
        const char* held;
        int heldLength;
    } cases[] = {
        {"ABC", 0, "ABC", 3},
        {"ABCDEF", 3, "ABC", 3},
        {"", 0, "", 0},
        {nullptr, 5, nullptr, -1},
    };
    for (const auto& c : cases) {
        const CTextMsg msg(c.text, c.length, DEVT_GNSS, 0);
        EXPECT_EQ(MSG_TYPE_TEXT, msg.MsgType());
        EXPECT_EQ(c.heldLength, msg.Length());
        if (c.held == nullptr) {
            EXPECT_EQ(nullptr, msg.GetText());
        } else {
            EXPECT_STREQ(c.held, msg.GetText());
        }
    }
    // With an explicit length the copy does not stop at an embedded NUL: all three bytes are kept
    // and the terminator follows at index 3.
    const CTextMsg withNul("A\0B", 3, 0, 0);
    EXPECT_EQ(3, withNul.Length());
    EXPECT_EQ('B', withNul.GetText()[2]);
    EXPECT_EQ('\0', withNul.GetText()[3]);
}

TEST(CCmdMsg, OwnsACopyOfThePayloadFollowedByNul) {
    char payload[] = "hello";
    CCmdMsg msg(CMD_TEXT, 0, payload, 5, DEVT_BLUE, 0x5001);
    // Changing the source after construction shows that the message holds its own bytes.
    payload[0] = 'j';
    EXPECT_EQ(MSG_TYPE_CMD, msg.MsgType());
    EXPECT_EQ(CMD_TEXT, msg.CmdId());
    EXPECT_EQ(0, msg.SubId());
    EXPECT_EQ(5, msg.Size());
    EXPECT_EQ(5, msg.Length());
    Cmd_t* cmd = msg.GetCmd();
    ASSERT_NE(nullptr, cmd);
    EXPECT_EQ(0, cmd->result);
    EXPECT_STREQ("hello", cmd->payload);
    // GetCmd gives access to the message's own record, so a result written through it is seen by
    // the next call.
    cmd->result = -1;
    EXPECT_EQ(-1, msg.GetCmd()->result);

    // Three ways to have no payload: a null pointer with length 10, and "abc" with length 0 or -1.
    for (int length : {10, 0, -1}) {
        CCmdMsg empty(9, 3, length == 10 ? nullptr : "abc", length, 0, 0);
        EXPECT_EQ(9, empty.CmdId());
        EXPECT_EQ(3, empty.SubId());
        EXPECT_EQ(0, empty.Size());
        EXPECT_EQ(nullptr, empty.GetCmd()->payload);
    }
}

TEST(CCmdMsg, CopiesARecord) {
    char text[] = "TOP";
    const Cmd_t record{CMD_GNSS_WRITE, 1, 7, 3, text};
    CCmdMsg copy(&record, 0, 0);
    EXPECT_EQ(CMD_GNSS_WRITE, copy.CmdId());
    EXPECT_EQ(1, copy.SubId());
    EXPECT_EQ(7, copy.GetCmd()->result);
    EXPECT_EQ(3, copy.Size());
    EXPECT_NE(text, copy.GetCmd()->payload);
    EXPECT_STREQ("TOP", copy.GetCmd()->payload);

    // A size of 8 without a payload is not believed; the copy reports 0.
    const Cmd_t sizeWithoutPayload{CMD_SYS, 24, 0, 8, nullptr};
    CCmdMsg noPayload(&sizeWithoutPayload, 0, 0);
    EXPECT_EQ(0, noPayload.Size());
    EXPECT_EQ(nullptr, noPayload.GetCmd()->payload);

    CCmdMsg noRecord(nullptr, 0, 0);
    EXPECT_EQ(nullptr, noRecord.GetCmd());
    EXPECT_EQ(0, noRecord.CmdId());
    EXPECT_EQ(0, noRecord.SubId());
    EXPECT_EQ(0, noRecord.Size());
}

TEST(CDataMsg, KeepsTheDataTypeWithOrWithoutPayload) {
    const CDataMsg data("\xD3\x00", 2, DATA_TYPE_RTCM3, DEVT_NET, 8);
    EXPECT_EQ(MSG_TYPE_DATA, data.MsgType());
    EXPECT_EQ(2, data.Size());
    // Compares three bytes for a size of 2: the payload, whose second byte is itself zero, and the
    // NUL added after it.
    EXPECT_EQ(0, std::memcmp("\xD3\x00\x00", data.GetBuff(), 3));
    EXPECT_EQ(DATA_TYPE_RTCM3, data._dataType);

    const CDataMsg empty("abc", 0, DATA_TYPE_RTCM3, 0, 0);
    EXPECT_EQ(nullptr, empty.GetBuff());
    EXPECT_EQ(0, empty.Size());
    EXPECT_EQ(DATA_TYPE_RTCM3, empty._dataType);
}

}  // namespace
