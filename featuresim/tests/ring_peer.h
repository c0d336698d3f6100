#pragma once

#include <cstdint>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "postbox/postbox.h"
#include "testkit/wait_until.h"

// The camera library's end of the two postbox rings, played by the test:
// it sends into ring [11][10] and owns ring [10][11], whose messages it
// collects on its own thread.
class RingPeer {
public:
    using Bytes = std::vector<uint8_t>;
    struct Answer {
        uint16_t type;
        Bytes payload;
        size_t total;  // with the header
    };

    // Creates ring [10][11] (once per process) with the collecting callback.
    static void Open() {
        createSpscQueue(POSTBOX_ID_PHG, POSTBOX_ID_VC, [](void* message) {
            tagPostboxMsgHeader header{};
            std::memcpy(&header, message, sizeof header);
            const auto* payload = static_cast<const uint8_t*>(message) + POSTBOX_HEADER_LEN;
            const std::lock_guard lock(State().mutex);
            State().answers.push_back({header.usMsgType, Bytes(payload, payload + header.usPayloadLen),
                                       size_t{POSTBOX_HEADER_LEN} + header.usPayloadLen});
        });
    }

    // One message of the given type and payload to the library.
    static void Send(uint16_t type, const Bytes& payload) {
        Bytes message(POSTBOX_HEADER_LEN + payload.size());
        std::copy(payload.begin(), payload.end(), message.begin() + POSTBOX_HEADER_LEN);
        sendMessage(POSTBOX_ID_VC, POSTBOX_ID_PHG, type, static_cast<int>(message.size()), message.data());
    }

    // Everything collected so far, taken out.
    static std::vector<Answer> Take() {
        dispatchMsg(POSTBOX_ID_VC);
        const std::lock_guard lock(State().mutex);
        return std::exchange(State().answers, {});
    }

    // Drains receiver 11 until `count` messages are collected (or a
    // generous time-out passes) and takes them out.
    static std::vector<Answer> Await(size_t count) {
        testkit::WaitUntil([count] {
            dispatchMsg(POSTBOX_ID_VC);
            const std::lock_guard lock(State().mutex);
            return State().answers.size() >= count;
        });
        return Take();
    }

    template <class Record>
    static Bytes BytesOf(const Record& record) {
        const auto* first = reinterpret_cast<const uint8_t*>(&record);
        return Bytes(first, first + sizeof record);
    }

private:
    struct Collected {
        std::mutex mutex;
        std::vector<Answer> answers;
    };
    static Collected& State() {
        static Collected collected;
        return collected;
    }
};
