#pragma once

// The camera hardware layer as the receiver uses it: the capture class
// CCameraAdapter, which opens cameras and hands every captured frame to an
// image callback on its own thread, and the video streamer CVideoAdapter,
// which sends a camera's frames to the field book during stakeout. Every call
// is a static member: the layer is one per process.
//
// Camera indices are the layer's own: 0 the bottom camera, 1 the front
// camera.

#include <sys/time.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// Pixel formats of _image_info::format.
enum ImageFormat : uint32_t {
    IMAGE_FORMAT_YUV420SP = 0,  // Y plane, then interleaved chroma (NV12 or NV21 by uvOrder)
    IMAGE_FORMAT_YUV420P = 1,   // Y plane, then the V and U planes (YV12)
    IMAGE_FORMAT_RAW10 = 2,     // 10-bit Bayer samples (GB pattern) in 16-bit words
};

// One captured frame, handed to the image callback by reference; the pixels
// stay valid until the callback returns.
struct _image_info {
    uint32_t cameraId;  // the layer's camera index (the host may replace it by its own id)
    uint32_t reserved4;
    uint32_t format;      // ImageFormat
    uint32_t colorOrder;  // 1: convert to blue-green-red, any other value red-green-blue
    uint32_t uvOrder;     // IMAGE_FORMAT_YUV420SP: 0 U before V (NV12), 1 V before U (NV21)
    uint32_t rotation;    // 0 none, 1 90 degrees clockwise, 2 180 degrees, 3 90 degrees counter-clockwise
    uint32_t size;        // bytes at data
    uint32_t width;
    uint32_t height;
    uint32_t reserved36;
    uint8_t* data;
    uint32_t sequence;  // frame number of this camera since it was added
    uint32_t reserved52;
    // The seconds member holds the system counter (microseconds) at which the
    // frame was triggered; the microseconds member is 0.
    timeval captureTime;
    uint32_t exposureUs;
    uint32_t reserved76;
    int64_t gpsTowUs;  // 0 from the layer; the host stamps the image's GPS time of week
};
static_assert(sizeof(_image_info) == 88);
static_assert(offsetof(_image_info, format) == 8 && offsetof(_image_info, colorOrder) == 12);
static_assert(offsetof(_image_info, uvOrder) == 16 && offsetof(_image_info, rotation) == 20);
static_assert(offsetof(_image_info, size) == 24 && offsetof(_image_info, width) == 28);
static_assert(offsetof(_image_info, height) == 32 && offsetof(_image_info, data) == 40);
static_assert(offsetof(_image_info, sequence) == 48 && offsetof(_image_info, captureTime) == 56);
static_assert(offsetof(_image_info, exposureUs) == 72 && offsetof(_image_info, gpsTowUs) == 80);

// Bits of _camera_config::flags.
inline constexpr uint32_t CAMERA_CONFIG_FLAG_CAPTURE = 1u << 0;  // frames go to the image callback

// How a camera is opened.
struct _camera_config {
    int32_t index;   // the layer's camera index
    uint32_t flags;  // CAMERA_CONFIG_FLAG_*
    int32_t minFps;
    int32_t maxFps;   // the rate frames are delivered at
    int32_t streams;  // output streams, 1
    int32_t width;
    int32_t height;
    int32_t mode;  // 0
    int32_t reserved[4];
};

enum Trigger_Type : int32_t {
    TRIGGER_TYPE_DEFAULT = 0,
};

// A video stream's camera part.
struct GstCameraConfig {
    int32_t width;
    int32_t height;
    int32_t minFps;
    int32_t fps;
};

// A video stream: the camera part, the pixel format text and the UDP
// destination.
struct GstConfigData {
    GstCameraConfig camera;
    std::string format;
    std::string host;
    int32_t port;
};

// What comes with each frame pushed into a video stream.
struct GstSrcData {
    int32_t index;
    uint32_t sequence;
    int64_t gpsTowUs;
};

class CCameraAdapter {
public:
    // Returns the system counter in microseconds; frames are stamped with it.
    using SyscounterCallback = long long (*)();
    // Called on the camera's capture thread for every frame.
    using ImageCallback = std::function<void(_image_info&)>;

    CCameraAdapter() = delete;

    static int initialize(const std::string& loggerName);
    // Stops and closes every camera; no image callback runs afterwards.
    static void destroy();
    static void setSyscounterCallbackFunc(SyscounterCallback callback);
    static void setCameraImageCallbackFunc(ImageCallback callback);

    // 0 when the camera is opened with that configuration.
    static int addCamera(const _camera_config& config);
    // count -1 starts delivering frames without end, 0 stops (the camera
    // stays open), n > 0 delivers n more frames. 0, or -1 for a camera that
    // is not open.
    static int requestCapture(int index, Trigger_Type trigger, int count);
    static int delCamera(int index);
    static int delAllCamera();
};

class CVideoAdapter {
public:
    // Called with the layer's index of the camera the stream switched to.
    using CameraChangeCallback = std::function<void(int index)>;

    CVideoAdapter() = delete;

    static int Init();
    static void SetCameraChangeCallbackFunc(CameraChangeCallback callback);

    static int AddVideo(int index);
    static int AddConfigData(int index, int source, const GstConfigData& config);
    static int SelectCamera(int index, int source);
    static int DelVideo(int index);
    static int DelAllVideo();
    // One frame for the camera's video stream.
    static int PushSourceData(int index, const GstSrcData& source, const char* data, unsigned size);
};
