#pragma once

// Building device information partitions for the tests: valid records sealed
// with zlib's CRC-32 computed here, and the partition as a 16 MiB regular
// file under the sandbox root.

#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>

#include "config/devinfo_format.h"
#include "testkit/temp_dir.h"

namespace devinfo_test {

template <std::size_t N>
void PutText(char (&field)[N], std::string_view text) {
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), std::min(N, text.size()));
}

// Recomputes the checksum over bytes 0 to 123, whatever they hold.
inline void Reseal(SysInfo_tag& info) {
    info.crc = static_cast<std::uint32_t>(::crc32(0L, reinterpret_cast<const Bytef*>(&info), 124));
}

inline SysInfo_tag MakeSysInfo(std::string_view serial, std::string_view partNo, std::string_view hwVersion) {
    SysInfo_tag info{};
    std::memcpy(info.magic, "KVNS", 4);
    info.version = 1;
    PutText(info.serialNo, serial);
    PutText(info.partNo, partNo);
    PutText(info.wifiMac, "A0B1C2D3E4F5");
    PutText(info.btMac, "001122334455");
    PutText(info.imei1, "860000000000001");
    PutText(info.gnssCardNo, "GNSS0001");
    PutText(info.hwVersion, hwVersion);
    Reseal(info);
    return info;
}

// Sets every calibration value of the configuration records from seed.
inline void FillCalibration(devinfo::Image& image, double seed) {
    std::memcpy(image.sysCfg.magic, "KVNS", 4);
    image.sysCfg.tiltCalib = {static_cast<std::uint64_t>(seed), seed + 0.1, seed + 0.2, seed + 0.3,
                              seed + 0.4, seed + 0.5, seed + 0.6};
    std::fill(std::begin(image.sysCfg.radioFreqList.bytes), std::end(image.sysCfg.radioFreqList.bytes),
              static_cast<unsigned char>(static_cast<std::uint64_t>(seed)));
    std::memcpy(image.sysCfg2.magic, "KVNS", 4);
    double value = seed;
    const auto next = [&value] { return value += 0.25; };
    for (CameraCalib_tag* calib : {&image.sysCfg2.front, &image.sysCfg2.bottom}) {
        std::ranges::generate(calib->intrinsics, next);
        std::ranges::generate(calib->distortion, next);
        std::ranges::generate(calib->extrinsics, next);
    }
}

// A valid copy: identity, a patterned reserved record (which the store must
// carry through) and calibration values from seed.
inline devinfo::Image MakeImage(std::string_view serial, std::string_view partNo, double seed,
                                std::string_view hwVersion = "V1.0") {
    devinfo::Image image{};
    image.sysInfo = MakeSysInfo(serial, partNo, hwVersion);
    for (std::size_t i = 0; i < sizeof image.reserved.bytes; ++i) {
        image.reserved.bytes[i] = static_cast<unsigned char>(i * 7 + 3);
    }
    FillCalibration(image, seed);
    return image;
}

inline std::string_view RecordBytes(const devinfo::Image& image, const devinfo::ChunkLayout& record) {
    return {reinterpret_cast<const char*>(&image) + record.imageOffset, record.size};
}

// The bytes a written copy holds: every record at the start of its chunk,
// zeros behind it.
inline std::string ExpectedCopyBytes(const devinfo::Image& image) {
    std::string bytes(devinfo::kCopySize, '\0');
    for (const auto& record : devinfo::kCopyLayout) {
        bytes.replace(record.chunkOffset, record.size, RecordBytes(image, record));
    }
    return bytes;
}

// The device information partition of the sandbox root: a 16 MiB file.
class PartitionFile {
public:
    explicit PartitionFile(const testkit::SysRoot& root) : path_(root.at(devinfo::kPartitionPath)) {
        std::filesystem::create_directories(path_.parent_path());
        std::ofstream(path_, std::ios::binary).close();
        std::filesystem::resize_file(path_, devinfo::kPartitionSize);
    }

    const std::filesystem::path& path() const { return path_; }

    // Writes the four records at their chunks, leaving the rest as it is.
    void PutCopy(int copy, const devinfo::Image& image) const {
        for (const auto& record : devinfo::kCopyLayout) {
            Put(devinfo::CopyOffset(copy) + record.chunkOffset, RecordBytes(image, record));
        }
    }

    void Put(std::int64_t offset, std::string_view bytes) const {
        std::fstream file(path_, std::ios::binary | std::ios::in | std::ios::out);
        file.seekp(offset);
        file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

    std::string Get(std::int64_t offset, std::size_t size) const {
        std::string bytes(size, '\0');
        std::ifstream file(path_, std::ios::binary);
        file.seekg(offset);
        file.read(bytes.data(), static_cast<std::streamsize>(size));
        return bytes;
    }

    std::string CopyBytes(int copy) const { return Get(devinfo::CopyOffset(copy), devinfo::kCopySize); }

    devinfo::Image ReadImage(int copy) const {
        devinfo::Image image{};
        for (const auto& record : devinfo::kCopyLayout) {
            const std::string bytes = Get(devinfo::CopyOffset(copy) + record.chunkOffset, record.size);
            std::memcpy(reinterpret_cast<char*>(&image) + record.imageOffset, bytes.data(), record.size);
        }
        return image;
    }

private:
    std::filesystem::path path_;
};

inline bool SameBytes(const void* a, const void* b, std::size_t size) { return std::memcmp(a, b, size) == 0; }

// Runs body in a forked child and returns its exit status; -1 when the child
// did not exit normally.
inline int RunInChild(const std::function<int()>& body) {
    const pid_t child = fork();
    if (child == 0) {
        _exit(body());
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

}  // namespace devinfo_test
