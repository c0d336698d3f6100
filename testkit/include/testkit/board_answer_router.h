#pragma once

#include <functional>
#include <memory>

#include "iobase/router.h"

namespace testkit {

// The router of the channel that reads the IMU micro-controller link: hands
// the payload of every maker's frame with message id 999 (a GNSS board
// answer, cut out by the channel's stream parser) to a callback on the
// channel-reading thread, as the controller hands it to the board device's
// SendCmdRspMsg. Everything else is dropped.
class BoardAnswerRouter : public CRouter {
public:
    static constexpr int kAnswerMsgId = 999;
    using Callback = std::function<void(const char* text, unsigned length)>;

    explicit BoardAnswerRouter(Callback callback) : callback_(std::move(callback)) {}

    int SendMsg(std::shared_ptr<CMsg> msg) override;

private:
    Callback callback_;
};

}  // namespace testkit
