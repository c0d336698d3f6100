#pragma once

#include <cstdint>
#include <functional>

// Framed messages between components of one process over lock-free rings,
// one ring per ordered pair (sender id, receiver id), ids 0 to 19. Each ring
// has one producer thread (sendMessage) and one consumer thread (dispatchMsg
// of the receiver id), which runs the ring's callback for every message.

constexpr uint16_t POSTBOX_MSG_MAGIC = 0xABCD;
constexpr int POSTBOX_ID_PHG = 10;  // the photogrammetry algorithm library
constexpr int POSTBOX_ID_VC = 11;   // the camera library
constexpr int POSTBOX_ID_COUNT = 20;
constexpr int POSTBOX_HEADER_LEN = 10;
constexpr int POSTBOX_MAX_MSG_LEN = POSTBOX_HEADER_LEN + UINT16_MAX;

// Start of every message, little-endian, followed by usPayloadLen bytes.
struct tagPostboxMsgHeader {
    uint16_t usMagic;
    uint16_t usSenderId;
    uint16_t usReceiverId;
    uint16_t usMsgType;
    uint16_t usPayloadLen;
};
static_assert(sizeof(tagPostboxMsgHeader) == POSTBOX_HEADER_LEN);

// Creates ring [sender][receiver] (16 MiB on the heap) with the callback that
// dispatchMsg(receiver) runs for its messages. A pair that already has a ring
// keeps it and its first callback. 0 when the ring exists afterwards, -1 for
// ids outside 0..19 or when the memory cannot be had.
int createSpscQueue(int sender, int receiver, std::function<void(void*)> callback);

// Fills the header at the start of msg (payload length = totalLen - 10) and
// puts the whole totalLen bytes into ring [sender][receiver]. Returns
// totalLen, or 0 when nothing was sent: no such ring, totalLen outside
// 10..65545, or not enough room for the whole message.
int sendMessage(const int& sender, const int& receiver, const int& type, const int& totalLen, tagPostboxMsgHeader* msg);
int sendMessage(const int& sender, const int& receiver, const int& type, const int& totalLen, unsigned char* msg);

// For senders 0 to 19 in turn, hands every message waiting in ring
// [sender][receiver] to that ring's callback (a ring without callback is
// left alone). The callback gets the header followed by the payload in a
// buffer that the next message reuses: it copies what it keeps.
void dispatchMsg(const int& receiver);
