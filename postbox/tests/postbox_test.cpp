/*
 * Exercises the message layer through createSpscQueue, sendMessage and dispatchMsg, from the
 * header bytes to a run with two threads. Messages are built with Message or Send, dispatched on
 * the test's own thread and compared with what the callback recorded. The rings belong to the
 * process and keep their first callback, so tests that create the same pair each need a fresh
 * process.
 */
#include "postbox/postbox.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kReceiver = 5;

struct Received {
    tagPostboxMsgHeader header;
    std::string payload;
};

// Keeps a copy of every message its callback is handed.
class Recorder {
public:
    // The callback holds a pointer to this recorder, which must therefore outlive every dispatch
    // that can reach it.
    std::function<void(void*)> Callback() {
        return [this](void* message) {
            Received r;
            // Copied out because dispatchMsg reuses one buffer for the messages that follow.
            std::memcpy(&r.header, message, sizeof r.header);
            // The length comes from the header, so zero bytes inside a payload are kept.
            r.payload.assign(static_cast<const char*>(message) + POSTBOX_HEADER_LEN, r.header.usPayloadLen);
            got.push_back(r);
        };
    }
    std::vector<Received> got;
};

// A message buffer with room for the header in front of the payload.
std::vector<unsigned char> Message(const std::string& payload) {
    std::vector<unsigned char> buffer(POSTBOX_HEADER_LEN + payload.size());
    std::memcpy(buffer.data() + POSTBOX_HEADER_LEN, payload.data(), payload.size());
    return buffer;
}

// Returns what sendMessage returns: header plus payload length when queued, 0 when refused.
int Send(int sender, int type, const std::string& payload, int receiver = kReceiver) {
    auto buffer = Message(payload);
    return sendMessage(sender, receiver, type, static_cast<int>(buffer.size()), buffer.data());
}

// Byte i is seed * 31 + i, cut to eight bits. Seeds 1 and 2 start at 31 and 62, so a payload
// swapped with its neighbour or shifted by a few bytes compares unequal.
std::string Pattern(int seed, size_t len) {
    std::string text(len, '\0');
    for (size_t i = 0; i < len; ++i) {
        text[i] = static_cast<char>(seed * 31 + i);
    }
    return text;
}

class PostboxTest : public ::testing::Test {
protected:
    Recorder recorder;
};

TEST_F(PostboxTest, SendWritesTheHeaderAndDispatchHandsOverTheWholeMessage) {
    ASSERT_EQ(0, createSpscQueue(3, kReceiver, recorder.Callback()));
    auto buffer = Message("abcd");
    auto* header = reinterpret_cast<tagPostboxMsgHeader*>(buffer.data());
    EXPECT_EQ(14, sendMessage(3, kReceiver, 0x0107, 14, header));

    // Five little-endian 16-bit fields: magic, sender, receiver, type and payload length. The
    // total of 14 less the 10 header bytes gives 4. sendMessage writes the header into the
    // caller's buffer, which is why it can be read back here.
    const std::vector<unsigned char> wire = {0xCD, 0xAB, 3, 0, kReceiver, 0, 0x07, 0x01, 4, 0};
    EXPECT_EQ(wire, std::vector<unsigned char>(buffer.begin(), buffer.begin() + POSTBOX_HEADER_LEN));

    dispatchMsg(kReceiver);
    ASSERT_EQ(1u, recorder.got.size());
    const Received& r = recorder.got[0];
    EXPECT_EQ(POSTBOX_MSG_MAGIC, r.header.usMagic);
    EXPECT_EQ(3, r.header.usSenderId);
    EXPECT_EQ(kReceiver, r.header.usReceiverId);
    EXPECT_EQ(0x0107, r.header.usMsgType);
    EXPECT_EQ("abcd", r.payload);
}

TEST_F(PostboxTest, AHeaderOnlyMessageArrivesWithAnEmptyPayload) {
    ASSERT_EQ(0, createSpscQueue(3, kReceiver, recorder.Callback()));
    EXPECT_EQ(POSTBOX_HEADER_LEN, Send(3, 9, ""));
    dispatchMsg(kReceiver);
    ASSERT_EQ(1u, recorder.got.size());
    EXPECT_EQ(0, recorder.got[0].header.usPayloadLen);
    EXPECT_EQ(9, recorder.got[0].header.usMsgType);
}

TEST_F(PostboxTest, LowerSendersComeFirstEachInItsOwnOrder) {
    // Sender 10 is created and sends first, so the expected order can only come from dispatchMsg
    // scanning sender ids upwards and draining each ring before the next.
    ASSERT_EQ(0, createSpscQueue(10, kReceiver, recorder.Callback()));
    ASSERT_EQ(0, createSpscQueue(3, kReceiver, recorder.Callback()));
    for (const auto& [sender, text] : {std::pair{10, "a"}, {3, "b"}, {10, "c"}, {3, "d"}}) {
        ASSERT_GT(Send(sender, 1, text), 0);
    }
    dispatchMsg(kReceiver);
    std::string order;
    for (const auto& r : recorder.got) {
        order += std::to_string(r.header.usSenderId) + r.payload + " ";
    }
    EXPECT_EQ("3b 3d 10a 10c ", order);
}

TEST_F(PostboxTest, LengthsOutsideTheFrameAreRefusedAndTheLargestPasses) {
    ASSERT_EQ(0, createSpscQueue(3, kReceiver, recorder.Callback()));
    std::vector<unsigned char> buffer(POSTBOX_MAX_MSG_LEN + 1);
    // Both sides of the accepted range, with the int extremes to show that the check comes before
    // any arithmetic or narrowing of the length.
    for (int totalLen : {INT_MIN, -1, 0, POSTBOX_HEADER_LEN - 1, POSTBOX_MAX_MSG_LEN + 1, INT_MAX}) {
        EXPECT_EQ(0, sendMessage(3, kReceiver, 1, totalLen, buffer.data())) << totalLen;
    }
    // The cast picks the byte-pointer overload; a bare nullptr would fit both overloads equally
    // well and not compile.
    EXPECT_EQ(0, sendMessage(3, kReceiver, 1, POSTBOX_HEADER_LEN, static_cast<unsigned char*>(nullptr)));
    EXPECT_EQ(POSTBOX_MAX_MSG_LEN, Send(3, 2, Pattern(1, UINT16_MAX)));

    dispatchMsg(kReceiver);
    // Exactly one message arrives, so the refused calls left no bytes in the ring.
    ASSERT_EQ(1u, recorder.got.size());
    EXPECT_EQ(2, recorder.got[0].header.usMsgType);
    EXPECT_EQ(Pattern(1, UINT16_MAX), recorder.got[0].payload);
}

TEST_F(PostboxTest, AMessageThatDoesNotFitWholeIsRefusedAndFramingHolds) {
    ASSERT_EQ(0, createSpscQueue(3, kReceiver, recorder.Callback()));
    // 255 largest messages leave 63241 bytes of the 16 MiB ring free.
    constexpr int kFitting = 255;
    for (int i = 0; i < kFitting; ++i) {
        ASSERT_EQ(POSTBOX_MAX_MSG_LEN, Send(3, i, Pattern(i, UINT16_MAX))) << i;
    }
    // This message needs 65545 bytes and only 63241 are free, so nothing is written. A partial
    // write would make the reader take later bytes for a header.
    EXPECT_EQ(0, Send(3, 999, Pattern(999, UINT16_MAX)));
    // A refusal does not close the ring: these 1010 bytes still fit in the room that is left.
    EXPECT_EQ(POSTBOX_HEADER_LEN + 1000, Send(3, 1000, Pattern(1000, 1000)));

    dispatchMsg(kReceiver);
    ASSERT_EQ(kFitting + 1u, recorder.got.size());
    for (int i = 0; i < kFitting; ++i) {
        ASSERT_EQ(i, recorder.got[i].header.usMsgType);
        ASSERT_EQ(Pattern(i, UINT16_MAX), recorder.got[i].payload) << i;
    }
    EXPECT_EQ(1000, recorder.got.back().header.usMsgType);
    EXPECT_EQ(Pattern(1000, 1000), recorder.got.back().payload);
}

// Message 255 starts at byte 16713975, so 63241 of its bytes lie before the ring's end and 2304 at
// its start. Dispatching after each send keeps the ring empty, so every send finds room.
TEST_F(PostboxTest, MessagesStraddlingTheRingEndArriveIntact) {
    ASSERT_EQ(0, createSpscQueue(3, kReceiver, recorder.Callback()));
    // 300 largest messages pass more than the ring's 16 MiB through it.
    for (int i = 0; i < 300; ++i) {
        ASSERT_EQ(POSTBOX_MAX_MSG_LEN, Send(3, i, Pattern(i, UINT16_MAX))) << i;
        dispatchMsg(kReceiver);
        ASSERT_EQ(i + 1u, recorder.got.size());
        ASSERT_EQ(Pattern(i, UINT16_MAX), recorder.got.back().payload) << i;
    }
}

TEST_F(PostboxTest, UnknownPairsAndIdsOutOfRangeCarryNothing) {
    // The pair is valid but has no ring yet, which sendMessage reports as 0, the same as a
    // refusal.
    EXPECT_EQ(0, Send(3, 1, "x"));
    // Each case puts one id just outside the range, on the sender's or the receiver's side.
    for (const auto& [sender, receiver] : {std::pair{-1, 1}, {1, -1}, {20, 1}, {1, 20}}) {
        EXPECT_EQ(-1, createSpscQueue(sender, receiver, recorder.Callback()));
        EXPECT_EQ(0, Send(sender, 1, "x", receiver));
        dispatchMsg(receiver);
    }
    EXPECT_TRUE(recorder.got.empty());
}

TEST_F(PostboxTest, ASecondCreateKeepsTheFirstCallback) {
    Recorder later;
    ASSERT_EQ(0, createSpscQueue(3, kReceiver, recorder.Callback()));
    // An existing ring counts as success, so the caller gets 0 although its callback is dropped.
    ASSERT_EQ(0, createSpscQueue(3, kReceiver, later.Callback()));
    ASSERT_GT(Send(3, 1, "x"), 0);
    dispatchMsg(kReceiver);
    EXPECT_EQ(1u, recorder.got.size());
    EXPECT_TRUE(later.got.empty());
}

TEST_F(PostboxTest, ARingWithoutCallbackIsSkipped) {
    // Sender 2 is scanned before sender 3, so skipping its ring must not end the scan. Draining it
    // would call an empty std::function, which throws.
    ASSERT_EQ(0, createSpscQueue(2, kReceiver, nullptr));
    ASSERT_EQ(0, createSpscQueue(3, kReceiver, recorder.Callback()));
    ASSERT_GT(Send(2, 1, "skipped"), 0);
    ASSERT_GT(Send(3, 1, "delivered"), 0);
    dispatchMsg(kReceiver);
    ASSERT_EQ(1u, recorder.got.size());
    EXPECT_EQ("delivered", recorder.got[0].payload);
}

// The payload of message seq: its number, then seq % 61 bytes of a pattern,
// so that messages of many lengths meet the ring's end at every offset.
std::string CountedPayload(uint32_t seq) {
    std::string payload(sizeof seq, '\0');
    std::memcpy(payload.data(), &seq, sizeof seq);
    return payload + Pattern(static_cast<int>(seq), seq % 61);
}

TEST(PostboxThreadsTest, OneProducerAndOneConsumerPassAMillionMessagesInOrder) {
    constexpr uint32_t kMessages = 1'000'000;
    // Plain integers are enough, because the callback runs inside dispatchMsg on the test's thread
    // and the producer never touches them.
    uint32_t expected = 0;
    uint32_t wrong = 0;
    ASSERT_EQ(0, createSpscQueue(3, kReceiver, [&](void* message) {
                  tagPostboxMsgHeader header;
                  std::memcpy(&header, message, sizeof header);
                  const std::string payload(static_cast<const char*>(message) + POSTBOX_HEADER_LEN,
                                            header.usPayloadLen);
                  // The payload is rebuilt from the consumer's own count, so one lost or repeated
                  // message makes the following ones count as wrong too.
                  if (payload != CountedPayload(expected) || header.usMsgType != expected % 1000) {
                      ++wrong;
                  }
                  ++expected;
              }));

    // Both loops watch this limit, so a stalled ring ends in a failed count instead of a hang.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
    std::thread producer([deadline] {
        std::vector<unsigned char> buffer(POSTBOX_MAX_MSG_LEN);
        for (uint32_t seq = 0; seq < kMessages; ++seq) {
            const std::string payload = CountedPayload(seq);
            std::memcpy(buffer.data() + POSTBOX_HEADER_LEN, payload.data(), payload.size());
            const int totalLen = POSTBOX_HEADER_LEN + static_cast<int>(payload.size());
            // Every length here is valid, so 0 can only mean a full ring and the same message is
            // tried again.
            while (sendMessage(3, kReceiver, static_cast<int>(seq % 1000), totalLen, buffer.data()) == 0) {
                if (std::chrono::steady_clock::now() > deadline) {
                    return;
                }
                std::this_thread::yield();  // ring full: let the consumer run
            }
        }
    });

    while (expected < kMessages && std::chrono::steady_clock::now() < deadline) {
        const uint32_t before = expected;
        dispatchMsg(kReceiver);
        if (expected == before) {
            std::this_thread::yield();
        }
    }
    // After the join no more messages can arrive, so one last dispatch empties the ring even if
    // the loop above stopped at the deadline.
    producer.join();
    dispatchMsg(kReceiver);
    EXPECT_EQ(kMessages, expected);
    EXPECT_EQ(0u, wrong);
}

}  // namespace
