#pragma once

// The device information block on its raw eMMC partition: where the copies
// lie, how a copy is cut into chunks and the byte layout of every record.
// The main program's store and the factory writer share this one definition.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

static_assert(std::endian::native == std::endian::little, "the block is little-endian and read in place");

// System information: the factory identity of the unit. Text fields are
// ASCII, NUL-padded; a field that uses its full width has no NUL.
struct SysInfo_tag {
    char magic[4];            // "KVNS"
    std::uint32_t version;    // 1
    char serialNo[16];        // prefix(3) year(1) week(2) serial(5) ...
    char partNo[16];          // product code(3) ... hardware sub-version(5) at 6
    char wifiMac[12];         // 12 hexadecimal characters, no separators
    char btMac[12];
    char imei1[16];
    char imei2[16];
    char gnssCardNo[20];
    char hwVersion[8];
    std::uint32_t crc;        // zlib CRC-32 of the 124 bytes before it
};

// Tilt calibration: date (YYYYMMDD as a number), gyro bias, mounting angles.
struct TiltCalibData_tag {
    std::uint64_t date;
    double gyroBiasX;
    double gyroBiasY;
    double gyroBiasZ;
    double angleX;
    double angleY;
    double angleZ;
};

// The user radio frequency list; its inner layout belongs to the radio
// drivers, the block carries it as opaque bytes.
struct RadioFreqList_tag {
    unsigned char bytes[248];
};

// System configuration: tilt calibration and the radio frequency list.
struct SysCfg_tag {
    char magic[4];            // "KVNS"
    unsigned char reserved[36];
    TiltCalibData_tag tiltCalib;
    RadioFreqList_tag radioFreqList;
    unsigned char unused[256];
};

// Calibration of one camera: the parameter sets 1, 2 and 3.
struct CameraCalib_tag {
    double intrinsics[4];
    double distortion[5];
    double extrinsics[16];    // 4 x 4, row-major
};

// Camera selector of the calibration sets.
enum DevCamera_t : int {
    DEV_CAMERA_FRONT = 1,
    DEV_CAMERA_BOTTOM = 2,
};

// Parameter set numbers within a camera's calibration.
enum VisionParaType : int {
    VISION_PARA_INTRINSICS = 1,
    VISION_PARA_DISTORTION = 2,
    VISION_PARA_EXTRINSICS = 3,
};

// System configuration 2: the calibration of the two cameras.
struct SysCfg_n_tag {
    char magic[4];            // "KVNS"
    unsigned char unused[596];
    unsigned char reserved[16];
    CameraCalib_tag front;
    unsigned char gap[8];
    CameraCalib_tag bottom;
    unsigned char tail[9448];
};

// The record of the second chunk; nothing in this system interprets it.
struct DevInfoReserved_tag {
    unsigned char bytes[384];
};

namespace devinfo {

inline constexpr char kPartitionPath[] = "/dev/mmcblk0p51";
inline constexpr std::int64_t kPartitionSize = 0x1000000;  // 16 MiB; nothing reaches beyond
inline constexpr std::int64_t kCopySize = 0x200000;        // copy s starts at s x 2 MiB
inline constexpr std::int64_t kChunkSize = 0x80000;        // one record per 512 KiB chunk
inline constexpr int kPrimaryCopy = 0;
inline constexpr int kBackupCopy = 5;
inline constexpr std::uint32_t kSysInfoVersion = 1;
inline constexpr char kMagic[4] = {'K', 'V', 'N', 'S'};

constexpr std::int64_t CopyOffset(int copy) { return std::int64_t{copy} << 21; }

// The four records of one copy, in chunk order, as held in memory.
struct Image {
    SysInfo_tag sysInfo;
    DevInfoReserved_tag reserved;
    SysCfg_tag sysCfg;
    SysCfg_n_tag sysCfg2;
};

// Where one record of a copy lies and where it sits in an Image. The record
// starts its chunk; when written, the rest of the chunk is zero.
struct ChunkLayout {
    std::int64_t chunkOffset;  // within the copy
    std::size_t imageOffset;   // within Image
    std::size_t size;          // record bytes on the partition
    const char* name;          // as failure messages name it
};

inline constexpr ChunkLayout kCopyLayout[] = {
    {0x000000, offsetof(Image, sysInfo), sizeof(SysInfo_tag), "sys info"},
    {0x080000, offsetof(Image, reserved), sizeof(DevInfoReserved_tag), "reserved info"},
    {0x100000, offsetof(Image, sysCfg), sizeof(SysCfg_tag), "sys cfg"},
    {0x180000, offsetof(Image, sysCfg2), sizeof(SysCfg_n_tag), "sys cfg2"},
};
inline constexpr const ChunkLayout& kSysInfoChunk = kCopyLayout[0];

inline bool HasMagic(const char (&magic)[4]) {
    return magic[0] == kMagic[0] && magic[1] == kMagic[1] && magic[2] == kMagic[2] && magic[3] == kMagic[3];
}

inline void SetMagic(char (&magic)[4]) {
    for (int i = 0; i < 4; ++i) {
        magic[i] = kMagic[i];
    }
}

// The checksum a valid system information record carries: the zlib CRC-32
// of its bytes 0 to 123.
std::uint32_t SysInfoChecksum(const SysInfo_tag& info);

// The checksum the factory line hands over with the identity fields: the
// zlib CRC-32 of the 116 data bytes (8 to 123), without magic and version.
std::uint32_t SysInfoDataChecksum(const SysInfo_tag& info);

// The serial number as the unit reports it: the field up to its first NUL
// (all of it at full width), empty unless it starts with a letter or digit.
std::string SerialText(const SysInfo_tag& info);
// The part number likewise, "null" unless it starts with a letter or digit.
std::string ProdNumText(const SysInfo_tag& info);

// Valid: magic "KVNS" and the right checksum; a null record is invalid.
// Logs the stored and computed checksums at debug level.
bool CheckSysValid(const SysInfo_tag* info);

}  // namespace devinfo

// The layout is the on-flash format: every size and offset is fixed.
static_assert(std::is_trivially_copyable_v<devinfo::Image> && std::is_standard_layout_v<devinfo::Image>);
static_assert(sizeof(SysInfo_tag) == 128);
static_assert(offsetof(SysInfo_tag, version) == 4);
static_assert(offsetof(SysInfo_tag, serialNo) == 8);
static_assert(offsetof(SysInfo_tag, partNo) == 24);
static_assert(offsetof(SysInfo_tag, wifiMac) == 40);
static_assert(offsetof(SysInfo_tag, btMac) == 52);
static_assert(offsetof(SysInfo_tag, imei1) == 64);
static_assert(offsetof(SysInfo_tag, imei2) == 80);
static_assert(offsetof(SysInfo_tag, gnssCardNo) == 96);
static_assert(offsetof(SysInfo_tag, hwVersion) == 116);
static_assert(offsetof(SysInfo_tag, crc) == 124);

static_assert(sizeof(TiltCalibData_tag) == 56);
static_assert(offsetof(TiltCalibData_tag, gyroBiasX) == 8);
static_assert(offsetof(TiltCalibData_tag, gyroBiasY) == 16);
static_assert(offsetof(TiltCalibData_tag, gyroBiasZ) == 24);
static_assert(offsetof(TiltCalibData_tag, angleX) == 32);
static_assert(offsetof(TiltCalibData_tag, angleY) == 40);
static_assert(offsetof(TiltCalibData_tag, angleZ) == 48);

static_assert(sizeof(RadioFreqList_tag) == 248);
static_assert(sizeof(SysCfg_tag) == 600);
static_assert(offsetof(SysCfg_tag, reserved) == 4);
static_assert(offsetof(SysCfg_tag, tiltCalib) == 40);
static_assert(offsetof(SysCfg_tag, radioFreqList) == 96);
static_assert(offsetof(SysCfg_tag, unused) == 344);

static_assert(sizeof(CameraCalib_tag) == 200);
static_assert(offsetof(CameraCalib_tag, distortion) == 32);
static_assert(offsetof(CameraCalib_tag, extrinsics) == 72);
static_assert(sizeof(SysCfg_n_tag) == 10472);
static_assert(offsetof(SysCfg_n_tag, unused) == 4);
static_assert(offsetof(SysCfg_n_tag, reserved) == 600);
static_assert(offsetof(SysCfg_n_tag, front) == 616);
static_assert(offsetof(SysCfg_n_tag, front) + offsetof(CameraCalib_tag, distortion) == 648);
static_assert(offsetof(SysCfg_n_tag, front) + offsetof(CameraCalib_tag, extrinsics) == 688);
static_assert(offsetof(SysCfg_n_tag, gap) == 816);
static_assert(offsetof(SysCfg_n_tag, bottom) == 824);
static_assert(offsetof(SysCfg_n_tag, bottom) + offsetof(CameraCalib_tag, distortion) == 856);
static_assert(offsetof(SysCfg_n_tag, bottom) + offsetof(CameraCalib_tag, extrinsics) == 896);
static_assert(offsetof(SysCfg_n_tag, tail) == 1024);

static_assert(sizeof(DevInfoReserved_tag) == 384);

static_assert(devinfo::CopyOffset(devinfo::kBackupCopy) == 0xA00000);
static_assert(devinfo::CopyOffset(7) + devinfo::kCopySize == devinfo::kPartitionSize);
static_assert(4 * devinfo::kChunkSize == devinfo::kCopySize);
static_assert(sizeof(devinfo::Image) == 128 + 384 + 600 + 10472, "no padding: images compare byte-wise");
static_assert(sizeof(devinfo::kCopyLayout) / sizeof(devinfo::ChunkLayout) == 4);
static_assert(devinfo::kCopyLayout[1].chunkOffset == devinfo::kChunkSize);
static_assert(devinfo::kCopyLayout[2].chunkOffset == 2 * devinfo::kChunkSize);
static_assert(devinfo::kCopyLayout[3].chunkOffset == 3 * devinfo::kChunkSize);
