#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "camhal/camera_hal.h"

// Control of the camera hardware layer stand-in. Every started camera runs a
// thread that delivers frames at the camera's maximum frame rate to the
// image callback, in the format a test sets, filled with a pattern of
// (x, y, sequence) that FrameBytes reproduces. Frames are stamped with the
// registered system counter (CLOCK_MONOTONIC in microseconds until one is
// registered). Every call of CCameraAdapter and CVideoAdapter is journalled,
// except PushSourceData, which is counted. With CAMHAL_JOURNAL naming a file,
// each journalled call is also appended to it as a line at once, so a test
// reads the calls of a receiver running as another process.
//
// Process-wide; every call may come from any thread.
namespace camhal_standin {

// What a camera's frames look like; the default is NV12 for blue-green-red
// output, unrotated.
struct FrameFormat {
    uint32_t format = IMAGE_FORMAT_YUV420SP;
    uint32_t colorOrder = 1;
    uint32_t uvOrder = 0;
    uint32_t rotation = 0;
    // Added to the natural size (width x height x 3/2 for YUV, x 2 for
    // RAW10); the frame's buffer holds exactly the resulting size.
    int sizeDelta = 0;
    uint32_t exposureUs = 5000;
};

// The natural byte count of a frame: width x height x 3/2, or x 2 for RAW10.
uint64_t NaturalSize(uint32_t format, uint32_t width, uint32_t height);
// The bytes of frame `sequence`, as a camera of that size delivers it.
std::vector<uint8_t> FrameBytes(const FrameFormat& format, uint32_t width, uint32_t height, uint32_t sequence);

// Format of the camera's later frames.
void SetFrameFormat(int index, const FrameFormat& format);
// The camera's next addCamera calls return `result` and open nothing; 0
// lets them succeed again.
void FailAddCamera(int index, int result);

// The calls so far, in order, each as "name(arguments)" (the journal file
// keeps every line; clearing does not touch it).
std::vector<std::string> Calls();
// The calls of one name.
std::vector<std::string> CallsOf(const std::string& name);
void ClearCalls();

// Frames handed to the image callback since the camera was last added.
int Delivered(int index);
bool IsOpen(int index);
bool IsCapturing(int index);

struct Push {
    GstSrcData source;
    unsigned size;
};
int Pushes(int index);
std::optional<Push> LastPush(int index);

// Calls the camera-change callback, when one is registered, on this thread.
void FireCameraChange(int index);

// What a frame triggered now would carry in its capture time.
long long SystemCounterUs();

}  // namespace camhal_standin
