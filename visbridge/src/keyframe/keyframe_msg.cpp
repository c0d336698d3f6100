/*
 * Gives a key frame's memory back to the algorithm library by its id when the record dies.
 */
#include "keyframe/keyframe_msg.h"

#include "common/vc_log.h"
#include "devutil/phg_adapter.h"

namespace vc {

CKeyFramePhgData::~CKeyFramePhgData() {
    VC_LOGT("PhgLibFreeMemoryTransfer: id=%ld, gpstow=%d", static_cast<long>(id_), static_cast<int>(gpsTowMs_));
    CPhgAdapter::instance()->PtrPhgLibFreeMemoryTransfer(id_);
}

}  // namespace vc
