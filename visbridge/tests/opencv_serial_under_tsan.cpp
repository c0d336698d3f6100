// Under ThreadSanitizer, OpenCV runs its parallel loops on the calling
// thread: its worker pool (TBB) is not instrumented, so the sanitizer cannot
// see the hand-offs to it and reports every frame buffer they share.
#include <opencv2/core/utility.hpp>

#if defined(__SANITIZE_THREAD__)
#define RX_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define RX_UNDER_TSAN 1
#endif
#endif

namespace {

#ifdef RX_UNDER_TSAN
const bool kSerialOpenCv = [] {
    cv::setNumThreads(0);
    return true;
}();
#endif

}  // namespace
