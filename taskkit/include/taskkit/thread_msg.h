#pragma once

namespace aht {

// A worker that takes a message with this id leaves its loop.
inline constexpr int MSG_ID_EXIT = -1;
// Taken and dropped: wakes a worker without work.
inline constexpr int MSG_ID_SKIP = -2;

// Base of every message posted to a task; subclasses add the payload.
class thread_msg {
public:
    explicit thread_msg(int id) : msgId(id) {}
    virtual ~thread_msg() = default;

    int msgId;
};

// Receiver of the messages a task delivers. The message is only lent for the
// call: the receiver neither keeps nor frees it.
class IThreadTaskCallback {
public:
    virtual void handleMessage(thread_msg* msg) = 0;
    virtual ~IThreadTaskCallback() = default;
};

}  // namespace aht
