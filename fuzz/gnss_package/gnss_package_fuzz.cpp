// Runs the Unicore package check of both families over arbitrary files.
// The result must be one of the check's codes, a file that passes must hold
// at least one block, and a file the Unicore family accepts the mini family
// (which compares the lower half of the CRC field only) accepts too.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "gnss/unicore_package.h"

namespace {

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

int CheckAs(const uint8_t* data, size_t size, gnssfw::UnicoreFamily family) {
    FILE* file = size == 0 ? nullptr : fmemopen(const_cast<uint8_t*>(data), size, "rb");
    const int result = gnssfw::check_package_file(file, family);
    if (file != nullptr) {
        std::fclose(file);
    }
    Check(result == gnssfw::PACKAGE_OK || result == gnssfw::PACKAGE_SIZE || result == gnssfw::PACKAGE_TRUNCATED ||
          result == gnssfw::PACKAGE_CRC || result == gnssfw::PACKAGE_SUM);
    Check(result != gnssfw::PACKAGE_OK || size >= sizeof(gnssfw::UnicoreBlockHeader));
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int unicore = CheckAs(data, size, gnssfw::UnicoreFamily::kUnicore);
    const int mini = CheckAs(data, size, gnssfw::UnicoreFamily::kMini);
    Check(unicore != gnssfw::PACKAGE_OK || mini == gnssfw::PACKAGE_OK);
    return 0;
}
