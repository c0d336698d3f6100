/*
 * Loads the codec module at the first Get and forwards encoding and reading through two function
 * pointers found in it. The pointers are either both set or both null, and the forwarding methods
 * test them, so a failed load shows as false or an empty image.
 */
#include "image/image_codecs.h"

#include <dlfcn.h>

#include "common/vc_log.h"

namespace vc {

namespace {

constexpr const char* kModuleName = "libvisbridge_codecs.so";

// The module's path: beside the shared object this code is in.
std::string ModulePath() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&ImageCodecs::Get), &info) == 0 || info.dli_fname == nullptr) {
        return kModuleName;
    }
    const std::string self = info.dli_fname;
    const size_t slash = self.rfind('/');
    // "/opt/app/libcamera.so" becomes "/opt/app/" plus the module name. Without a slash the bare
    // name is left to dlopen's own search.
    return slash == std::string::npos ? kModuleName : self.substr(0, slash + 1) + kModuleName;
}

}  // namespace

const ImageCodecs& ImageCodecs::Get() {
    // Initialised once even when several threads call at the same time.
    static const ImageCodecs codecs;
    return codecs;
}

ImageCodecs::ImageCodecs() {
    const std::string path = ModulePath();
    // Never closed: the codecs serve until the process ends.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        VC_LOGE("image codecs not loaded: %s", dlerror());
        return;
    }
    // dlsym gives an untyped address, so the signatures in the header must match the module's
    // functions exactly.
    encodeJpeg_ = reinterpret_cast<EncodeJpegFn>(dlsym(module, "vc_codecs_encode_jpeg"));
    read_ = reinterpret_cast<ReadFn>(dlsym(module, "vc_codecs_read"));
    if (encodeJpeg_ == nullptr || read_ == nullptr) {
        VC_LOGE("image codecs module %s lacks its entry points", path.c_str());
        encodeJpeg_ = nullptr;
        read_ = nullptr;
    }
}

bool ImageCodecs::EncodeJpeg(const cv::Mat& image, int quality, std::vector<unsigned char>& jpeg) const {
    // Cleared first so that a failure without codecs does not leave an earlier image in the
    // buffer.
    jpeg.clear();
    return encodeJpeg_ != nullptr && encodeJpeg_(image, quality, jpeg);
}

cv::Mat ImageCodecs::Read(const std::string& path) const {
    cv::Mat image;
    if (read_ != nullptr) {
        read_(path, image);
    }
    return image;
}

}  // namespace vc
