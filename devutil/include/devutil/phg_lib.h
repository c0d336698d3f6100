#pragma once

// The interface between the receiver and the photogrammetry/tilt algorithm
// library, a shared object loaded at run time whose C entry points begin
// with PhgLib. The records cross between separately built objects of one
// 64-bit little-endian process with natural C alignment, so every size and
// offset below is binding (checked by the static_asserts). The library and
// the simulated one define the entries declared at the end; the host never
// calls them directly, it resolves them by name (CPhgAdapter).

#include <cstddef>
#include <cstdint>

extern "C" {

// Dead-reckoning configuration, logged by the host as "ver, imutype,
// gnsstype, rtktype, gyrlsb, acclsb, dalsb, dvlsb".
struct DrCfg_tag {
    uint16_t ver;  // 6
    uint16_t imutype;
    int16_t gnsstype;
    uint8_t rtktype;
    uint8_t reserved;
    double gyrlsb;
    double acclsb;
    double dalsb;
    double dvlsb;
    double calib[6];  // gyroscope bias x, y, z, then mounting angle x, y, z (0 until calibrated)
};
static_assert(sizeof(DrCfg_tag) == 88);
static_assert(offsetof(DrCfg_tag, imutype) == 2 && offsetof(DrCfg_tag, gnsstype) == 4);
static_assert(offsetof(DrCfg_tag, rtktype) == 6 && offsetof(DrCfg_tag, gyrlsb) == 8);
static_assert(offsetof(DrCfg_tag, acclsb) == 16 && offsetof(DrCfg_tag, dalsb) == 24);
static_assert(offsetof(DrCfg_tag, dvlsb) == 32 && offsetof(DrCfg_tag, calib) == 40);

// Lever arm offsets x, y, z in metres.
struct DrHwCfg_tag {
    double x;
    double y;
    double z;
};
static_assert(sizeof(DrHwCfg_tag) == 24);

// Camera calibration; calibrated when |extrinsics[15]| > 1e-8.
struct CameraParameters {
    uint16_t width;
    uint16_t height;
    uint8_t type;  // 0: pinhole with distortion
    uint8_t reserved[3];
    double intrinsics[4];
    double distortion[5];
    double extrinsics[16];  // 4 x 4, row by row
};
static_assert(sizeof(CameraParameters) == 208);
static_assert(offsetof(CameraParameters, height) == 2 && offsetof(CameraParameters, type) == 4);
static_assert(offsetof(CameraParameters, intrinsics) == 8 && offsetof(CameraParameters, distortion) == 40);
static_assert(offsetof(CameraParameters, extrinsics) == 80);

// Start options of PhgLibInit; the host clears it before filling it.
struct PhgLibInitOptions {
    const char* config_file_path;  // PHG_OPTION_FILE_PATH, null when unset
    char* keyframe_folder_path;    // owned by the host, freed after PhgLibInit returns
    DrCfg_tag* drcfg;              // dead-reckoning configuration at start
    CameraParameters* camera_param;  // front camera, null when not calibrated; may be improved by the library
    void* reserved;                // always null
};
static_assert(sizeof(PhgLibInitOptions) == 40);
static_assert(offsetof(PhgLibInitOptions, keyframe_folder_path) == 8 && offsetof(PhgLibInitOptions, drcfg) == 16);
static_assert(offsetof(PhgLibInitOptions, camera_param) == 24 && offsetof(PhgLibInitOptions, reserved) == 32);

// Six inertial axes as the IMU delivers them: rotation x, y, z then
// acceleration x, y, z, integers or floats by IMU kind.
union ImuAxes_t {
    int32_t raw[6];
    float value[6];
};

// One IMU sample of a fusion packet.
struct FusionImuSample_t {
    uint16_t word0;  // carried through from the IMU
    int16_t word1;   // carried through from the IMU
    uint32_t time_us;
    ImuAxes_t axes;
};
static_assert(sizeof(FusionImuSample_t) == 32);
static_assert(offsetof(FusionImuSample_t, time_us) == 4 && offsetof(FusionImuSample_t, axes) == 8);

inline constexpr int kFusionMaxSamples = 20;

// One GNSS fix with n IMU samples, laid out like the micro-controller's
// fusion packet; 88 + 32 n bytes are handed over.
struct FusionData_tag {
    uint8_t head[3];  // A1 BF C8
    uint8_t checksum;
    uint8_t ver;      // 6
    uint8_t count;    // n, at most 20
    uint8_t pos_type;
    uint8_t vel_type;
    uint16_t seq;
    uint16_t fw_ver;  // 0 when the host builds the packet
    uint32_t tow_ms;
    double pos[3];    // ECEF
    double vel[3];
    float std_dev[6]; // position x, y, z, then velocity x, y, z
    FusionImuSample_t samples[kFusionMaxSamples];
};
static_assert(offsetof(FusionData_tag, checksum) == 3 && offsetof(FusionData_tag, ver) == 4);
static_assert(offsetof(FusionData_tag, count) == 5 && offsetof(FusionData_tag, pos_type) == 6);
static_assert(offsetof(FusionData_tag, vel_type) == 7 && offsetof(FusionData_tag, seq) == 8);
static_assert(offsetof(FusionData_tag, fw_ver) == 10 && offsetof(FusionData_tag, tow_ms) == 12);
static_assert(offsetof(FusionData_tag, pos) == 16 && offsetof(FusionData_tag, vel) == 40);
static_assert(offsetof(FusionData_tag, std_dev) == 64 && offsetof(FusionData_tag, samples) == 88);
static_assert(sizeof(FusionData_tag) == 88 + 32 * kFusionMaxSamples);

// One raw GNSS position (bytes 24-151 of the micro-controller's raw GNSS
// packet); the bytes not named pass through.
struct PosRaw_tag {
    uint8_t head[4];
    uint32_t tow_ms;
    uint8_t reserved[8];
    double pos[3];  // ECEF x, y, z
    uint8_t tail[88];
};
static_assert(sizeof(PosRaw_tag) == 128);
static_assert(offsetof(PosRaw_tag, tow_ms) == 4 && offsetof(PosRaw_tag, pos) == 16);

// One raw IMU packet of the micro-controller as received.
struct ImuRawData_tag {
    uint8_t head[16];
    uint32_t tow_ms;
    uint16_t counter;
    uint8_t reserved[2];
    uint32_t time_of_second;
    uint8_t tail[24];
};
static_assert(sizeof(ImuRawData_tag) == 52);
static_assert(offsetof(ImuRawData_tag, tow_ms) == 16 && offsetof(ImuRawData_tag, counter) == 20);
static_assert(offsetof(ImuRawData_tag, time_of_second) == 24);

// Tilt solution status written by the library; the host reads the named
// fields, the other bytes belong to the library.
struct TiltStat_tag {
    uint8_t lib0;
    uint8_t valid;
    uint8_t lib2[2];
    uint32_t time_ms;
    double values_c[3];
    double ecef[3];  // corrected position
    uint8_t lib56[24];
    float std_dev[3];
    float values_b[3];
    uint8_t lib104[12];
    float values_d[3];
};
static_assert(sizeof(TiltStat_tag) == 128);
static_assert(offsetof(TiltStat_tag, valid) == 1 && offsetof(TiltStat_tag, time_ms) == 4);
static_assert(offsetof(TiltStat_tag, values_c) == 8 && offsetof(TiltStat_tag, ecef) == 32);
static_assert(offsetof(TiltStat_tag, std_dev) == 80 && offsetof(TiltStat_tag, values_b) == 92);
static_assert(offsetof(TiltStat_tag, values_d) == 116);

// A tilt calibration request.
struct TiltCalibReq_t {
    uint32_t count;
    uint8_t reserved[4];
    double ref[3];  // reference ECEF x, y, z
};
static_assert(sizeof(TiltCalibReq_t) == 32);
static_assert(offsetof(TiltCalibReq_t, ref) == 8);

// One camera image lent to the library for the duration of the call.
struct ImageData_t {
    uint64_t time_ms;     // GPS time of week
    const uint8_t* data;  // 3 bytes per pixel, rows without padding
    uint32_t width;
    uint32_t height;
    uint32_t type;  // OpenCV pixel type code, 16 (8-bit three-channel)
    uint8_t reserved[4];
};
static_assert(sizeof(ImageData_t) == 32);
static_assert(offsetof(ImageData_t, data) == 8 && offsetof(ImageData_t, width) == 16);
static_assert(offsetof(ImageData_t, height) == 20 && offsetof(ImageData_t, type) == 24);

struct FrameDataEntry_t {
    uint8_t bytes[24];
};

// Per-frame result of the library: 8 + 24 m bytes, 32 when m is 0.
struct FrameData_t {
    uint8_t head[6];
    uint16_t count;  // m
    FrameDataEntry_t entries[1];
};
static_assert(sizeof(FrameData_t) == 32);
static_assert(offsetof(FrameData_t, count) == 6 && offsetof(FrameData_t, entries) == 8);

// One image of an image group.
struct ImageEntry_t {
    uint32_t gpstow;
    uint8_t reserved[4];
    double position[3];
    double attitude[3];
    double covariance[36];  // 6 x 6, row by row
    double extra[3];
};
static_assert(sizeof(ImageEntry_t) == 368);
static_assert(offsetof(ImageEntry_t, position) == 8 && offsetof(ImageEntry_t, attitude) == 32);
static_assert(offsetof(ImageEntry_t, covariance) == 56 && offsetof(ImageEntry_t, extra) == 344);

// The image set of one photogrammetry project: 176 + 368 max(num_img, 1)
// bytes.
struct ImageGroupInfo_t {
    uint8_t type;
    uint8_t lib1;
    uint16_t num_img;
    uint8_t reserved[4];
    double coordinate_zero[3];
    double quality;
    uint32_t landmark_id;
    uint32_t cloud_id;
    char path[128];  // project identifier text, NUL-terminated
    ImageEntry_t images[1];
};
static_assert(sizeof(ImageGroupInfo_t) == 544);
static_assert(offsetof(ImageGroupInfo_t, num_img) == 2 && offsetof(ImageGroupInfo_t, coordinate_zero) == 8);
static_assert(offsetof(ImageGroupInfo_t, quality) == 32 && offsetof(ImageGroupInfo_t, landmark_id) == 40);
static_assert(offsetof(ImageGroupInfo_t, cloud_id) == 44 && offsetof(ImageGroupInfo_t, path) == 48);
static_assert(offsetof(ImageGroupInfo_t, images) == 176);

// How the host feeds the tilt solution.
enum PhgMethodT : int {
    PHG_METHOD_FUSION = 0,  // combined IMU/GNSS packets (FusionData_tag)
    PHG_METHOD_RAW = 1,     // raw IMU and GNSS records (ImuRawData_tag, PosRaw_tag)
};

// Callbacks the library calls back through.
typedef int (*PhgTiltStatCB)(TiltStat_tag* stat);
typedef int (*PhgCalibProgressCB)(int code, char* data, int length);
typedef int (*PhgMemoryTransferCB)(unsigned long id, int length, const void* data);
typedef int (*PhgFrameDataCB)(const FrameData_t* frame);
typedef int (*PhgImageGroupInfoCB)(const ImageGroupInfo_t* group);
typedef int (*PhgImageInfoCB)(unsigned int, unsigned char);

// Every entry point of the library, in the order of the adapter's entry
// table, one row each:
//
//   X(name, result, (parameters), (arguments), lookup, wrapper)
//
// name is the symbol without its PhgLib prefix, result its C result type.
// lookup is the entry's place in the order the adapter resolves and logs the
// entries. wrapper says how the adapter's PtrPhgLib<name> is written: PLAIN
// only calls the entry (answering for it when it is missing), OWN also
// records its input in the algorithm input dump and is written by hand.
// The declarations below, the adapter's entry table, its look-up list and
// its wrappers are all generated from this list.
#define PHG_LIB_ENTRIES(X)                                                                                           \
    X(Init, int, (const PhgLibInitOptions* options), (options), 0, PLAIN)                                            \
    X(Destroy, int, (DrCfg_tag * cfg), (cfg), 1, PLAIN)                                                              \
    X(PostboxInit, void, (), (), 2, PLAIN)                                                                           \
    X(SetFusionData, int, (const FusionData_tag* data), (data), 9, PLAIN)                                            \
    X(UpdateCfg, int, (const DrCfg_tag* cfg), (cfg), 7, OWN)                                                         \
    X(SetHwCfg, int, (const DrHwCfg_tag* cfg), (cfg), 8, PLAIN)                                                      \
    X(LogInit, int, (const char* path, int level, int toStderr), (path, level, toStderr), 12, PLAIN)                 \
    X(LogShutdown, int, (), (), 13, PLAIN)                                                                           \
    X(SetImageData, int, (const ImageData_t* image), (image), 10, PLAIN)                                             \
    X(SetImageInfoCB, int, (PhgImageInfoCB callback), (callback), 11, PLAIN)                                         \
    X(RegisterCB, int, (PhgTiltStatCB callback), (callback), 3, PLAIN)                                               \
    X(Reset, int, (), (), 4, OWN)                                                                                    \
    X(CalibStart, void, (const double* values, unsigned count, PhgCalibProgressCB callback),                         \
      (values, count, callback), 5, PLAIN)                                                                           \
    X(VerInfo, void, (char* buffer, int size), (buffer, size), 6, PLAIN)                                             \
    X(MemoryTransferGetType, int, (unsigned long id), (id), 15, PLAIN)                                               \
    X(MemoryTransferGetDataID, int, (unsigned long id), (id), 16, PLAIN)                                             \
    X(MemoryTransferGetImageHeight, int, (unsigned long id), (id), 17, PLAIN)                                        \
    X(MemoryTransferGetImageWidth, int, (unsigned long id), (id), 18, PLAIN)                                         \
    X(MemoryTransferGetOpenCVType, int, (unsigned long id), (id), 19, PLAIN)                                         \
    X(SetMemoryTransferCB, int, (PhgMemoryTransferCB callback), (callback), 20, PLAIN)                               \
    X(FreeMemoryTransfer, int, (unsigned long id), (id), 21, PLAIN)                                                  \
    X(SetFrameDataCB, int, (PhgFrameDataCB callback), (callback), 22, PLAIN)                                         \
    X(EnableVisualOdometer, int, (int on), (on), 14, OWN)                                                            \
    X(OpenOldImageGroup, int, (const ImageGroupInfo_t* group), (group), 23, PLAIN)                                   \
    X(SetImageGroupInfoCB, int, (PhgImageGroupInfoCB callback), (callback), 24, PLAIN)                               \
    X(SetKeyframeFolderPath, int, (const char* folder), (folder), 25, PLAIN)                                         \
    X(CalibCamera, int,                                                                                              \
      (const char* markFile, const char* rawRecording, const char* initialParams, CameraParameters* result),         \
      (markFile, rawRecording, initialParams, result), 26, PLAIN)                                                    \
    X(CheckAccuracyApriltags, int, (const char* path, int* count, double* values), (path, count, values), 27, PLAIN) \
    X(GetTargetPose, int, (unsigned int key, const double* input, double* out1, double* out2),                       \
      (key, input, out1, out2), 28, PLAIN)                                                                           \
    X(GetGnssExtrinsics, void, (double* out), (out), 29, PLAIN)                                                      \
    X(SetGnss, int, (const PosRaw_tag* record), (record), 30, OWN)                                                   \
    X(SetImu, int, (const ImuRawData_tag* record), (record), 31, OWN)

// The entry points themselves.
#define PHG_LIB_DECLARE(name, result, params, args, lookup, wrapper) result PhgLib##name params;
PHG_LIB_ENTRIES(PHG_LIB_DECLARE)
#undef PHG_LIB_DECLARE

}  // extern "C"
