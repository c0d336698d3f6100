// The flashing run: catch the bootloader, check and read the image, mass
// erase, write it block by block from the flash base, start it.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "gnss/package_digest.h"
#include "imu/stm32_boot.h"
#include "taskkit/regular_file.h"

namespace {

constexpr char kImageSuffix[] = ".bin";
// More than any STM32's flash: the image is read whole into memory.
constexpr long kImageMax = 16L << 20;

struct FileClose {
    void operator()(FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<FILE, FileClose>;

// Releases the channel on every way out of the run, as the variant says.
class ChannelRelease {
public:
    explicit ChannelRelease(bool release) : _release(release) {}
    ~ChannelRelease() {
        if (_release) {
            STBL_STOP();
        }
    }
    ChannelRelease(const ChannelRelease&) = delete;
    ChannelRelease& operator=(const ChannelRelease&) = delete;

private:
    bool _release;
};

int Fail(const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
    return -1;
}

// The whole image, or nothing after the step's line.
std::optional<std::vector<char>> ReadImage(const char* firmwarePath, FilePtr& file) {
    file.reset(aht::OpenRegularStream(firmwarePath));
    if (!file) {
        Fail("main()--fail to open mcu firmware.");
        return std::nullopt;
    }
    std::printf("main()--succeed to open mcu firmware.\n");
    std::fseek(file.get(), 0, SEEK_END);
    const long size = std::ftell(file.get());
    std::rewind(file.get());
    std::printf("mcu firmware size is %ld\n", size);
    if (size > kImageMax) {
        Fail("main()--mcu firmware is larger than any flash.");
        return std::nullopt;
    }
    std::vector<char> image(size > 0 ? static_cast<size_t>(size) : 0, static_cast<char>(0xFF));
    if (size < 0 || std::fread(image.data(), 1, image.size(), file.get()) != image.size()) {
        Fail("main()--fail to read mcu firmware.");
        return std::nullopt;
    }
    std::printf("main()--succeed to read mcu firmware.\n");
    return image;
}

// An empty image would leave the MCU erased and report success; a digest
// file beside the image must match it.
bool ImageAcceptable(const char* firmwarePath, FILE* file, const std::vector<char>& image) {
    if (image.empty()) {
        Fail("main()--mcu firmware is empty, nothing to flash.");
        return false;
    }
    switch (gnssfw::VerifyPackageDigest(firmwarePath, file, kImageSuffix)) {
        case gnssfw::DigestVerdict::kMatch:
            std::printf("main()--mcu firmware matches its digest file.\n");
            return true;
        case gnssfw::DigestVerdict::kAbsent:
            std::printf("main()--no digest file beside the mcu firmware, not verified.\n");
            return true;
        case gnssfw::DigestVerdict::kMismatch:
            break;
    }
    Fail("main()--mcu firmware does not match its digest file.");
    return false;
}

// 256-byte blocks from the flash base. The counter printed after each block
// counts it only while more than one block's bytes remained before it.
bool WriteImage(const std::vector<char>& image) {
    const int size = static_cast<int>(image.size());
    int counted = 0;
    for (int offset = 0; offset < size; offset += MAX_DATA_SIZE) {
        const int remaining = size - offset;
        const int n = std::min(MAX_DATA_SIZE, remaining);
        if (STBL_WRITE(static_cast<int>(kMcuFlashBase) + offset, n, image.data() + offset) != STBL_OK) {
            Fail("main()--fail to write the  mcu firmware.");
            return false;
        }
        if (remaining > MAX_DATA_SIZE) {
            ++counted;
        }
        std::printf("block: %d\n", counted);
    }
    return true;
}

}  // namespace

int mcuboot_loadflash(const char* devicePath, const char* firmwarePath) {
    return mcuboot_loadflash(devicePath, firmwarePath, McuBootVariant{});
}

int mcuboot_loadflash(const char* devicePath, const char* firmwarePath, const McuBootVariant& variant) {
    if (devicePath == nullptr || firmwarePath == nullptr) {
        return Fail("main()---mcuboot parameter invalid.");
    }
    const ChannelRelease release(variant.releaseChannel);
    std::printf("Communicate with MCU stm32 bootloader!\n");
    if (STBL_Init_BL(devicePath, variant) != STBL_OK) {
        return Fail("main()---STBL_Init_BL fail.");
    }
    std::printf("main()---STBL_Init_BL success.\n");
    FilePtr file;
    const std::optional<std::vector<char>> image = ReadImage(firmwarePath, file);
    if (!image || !ImageAcceptable(firmwarePath, file.get(), *image)) {
        return -1;
    }
    if (const uint8_t erased = STBL_EXT_ERASE(STBL_GLOBAL_ERASE, nullptr); erased != STBL_OK) {
        if (variant.printEraseCode) {
            std::printf("main()--fail to erase the whole mcu flash,ret=%d\r\n", erased);
        }
        return Fail("main()--fail to erase the whole mcu flash.");
    }
    std::printf("main()--succeed to erase the whole mcu flash.\n");
    if (!WriteImage(*image)) {
        return -1;
    }
    std::printf("main()--succeed to write the  mcu firmware!\n");
    std::fflush(stdout);
    std::this_thread::sleep_for(variant.waits.beforeGo);
    if (STBL_GO(static_cast<int>(kMcuFlashBase)) != STBL_OK) {
        return Fail("main()--fail to send go command.");
    }
    std::printf("main()--succeed to send go command.\n");
    std::fflush(stdout);
    return 0;
}
