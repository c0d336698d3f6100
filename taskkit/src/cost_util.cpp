/*
 * Measures elapsed wall-clock time: setEnd returns the span since the last mark and becomes the
 * next mark itself.
 */
#include "taskkit/cost_util.h"

#include <cstdint>

#include "taskkit/comm_func.h"

void CCostUtil::setStart() { gettimeofday(&start_, nullptr); }

int CCostUtil::setEnd() {
    gettimeofday(&end_, nullptr);
    const long elapsed = CCommFunc::TimeValDiff(&start_, &end_);
    start_ = end_;
    return static_cast<int32_t>(static_cast<uint32_t>(elapsed));
}
