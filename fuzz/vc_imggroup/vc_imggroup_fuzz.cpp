// Feeds the image group file parser any bytes, from a heap block of exactly
// their length so that a read past them is caught. Whatever group it makes
// must survive being written and read again unchanged (checked up to 1024
// poses, so that inputs with the largest counts do not slow the run).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "fuzz_check.h"
#include "logging/logger_helper.h"
#include "project/project_manager.h"

namespace {

using fuzz::Require;

bool QuietLogs() {
    static logger_helper log("VC_LOG");
    return log.Init(nullptr, 0, 0, 0, logger_helper::OUT_CONSOLE, logger_helper::OUT_OFF) == 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = QuietLogs();
    (void)quiet;
    const std::unique_ptr<char[]> bytes(new char[size]);
    std::memcpy(bytes.get(), data, size);
    const vc::ImageGroupPtr group = vc::CProjectManager::ParseImageGroupInfo(bytes.get(), size);
    if (!group || group->num_img > 1024) {
        return 0;
    }
    std::string file;
    vc::CProjectManager::SerializeImageGroupInfo(group.get(), file);
    Require(file.size() == 222 + 412 * static_cast<size_t>(group->num_img));
    const vc::ImageGroupPtr again = vc::CProjectManager::ParseImageGroupInfo(file.data(), file.size());
    Require(again != nullptr);
    Require(std::memcmp(group.get(), again.get(), vc::ImageGroupRecordSize(group->num_img)) == 0);
    return 0;
}
