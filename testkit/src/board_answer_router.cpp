#include "testkit/board_answer_router.h"

#include <algorithm>

#include "devutil/korvan_msg_helper.h"
#include "iobase/frame_msg.h"

namespace testkit {

int BoardAnswerRouter::SendMsg(std::shared_ptr<CMsg> msg) {
    if (!msg || msg->MsgType() != MSG_TYPE_KORVAN) {
        return 0;
    }
    const auto& frame = static_cast<const CKorvanMsg&>(*msg);
    const int room = frame.Size() - static_cast<int>(CKorvanMsgHelper::kHeaderSize + CKorvanMsgHelper::kCrcSize);
    if (frame.MsgId() == kAnswerMsgId && room >= 0) {
        callback_(frame.GetData(), std::min<unsigned>(frame.DataLen(), static_cast<unsigned>(room)));
    }
    return 0;
}

}  // namespace testkit
