// The camera hardware layer stand-in: CCameraAdapter and CVideoAdapter
// answer from the scripted layer below, and every started camera delivers
// pattern frames on its own thread.
#include "camhal/camhal_standin.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace {

using Clock = std::chrono::steady_clock;

// One open camera. The capture thread holds it too, so a camera closed from
// its own image callback lives until that thread ends.
struct CameraState {
    explicit CameraState(const _camera_config& openedWith) : config(openedWith) {}

    // Const, so the capture thread reads it without a lock; a different configuration takes a new
    // CameraState.
    const _camera_config config;
    // Stays held across the join in StopCapture, and is taken before `mutex` where both are
    // needed.
    std::mutex control;  // serialises starting and stopping the thread
    std::thread thread;  // under control

    std::mutex mutex;  // guards stop and remaining
    std::condition_variable wake;
    // True means no capture is running. RunCapture sets it too when a counted run ends, and
    // StartCapture reads it to choose between a new count for the running thread and a new thread.
    bool stop = true;
    int remaining = 0;  // frames still to deliver, -1 without end

    // Advances for every triggered frame, even with no image callback registered; `delivered`
    // counts only frames whose callback has returned.
    std::atomic<uint32_t> sequence{0};
    std::atomic<int> delivered{0};
};
using CameraPtr = std::shared_ptr<CameraState>;

// The layer as scripted; every field under `mutex`.
struct Layer {
    // Released before a registered callback runs and before a capture thread is joined:
    // DeliverFrame takes it for each frame, so a join under it could wait forever.
    std::mutex mutex;
    std::vector<std::string> calls;
    std::map<int, CameraPtr> cameras;
    std::map<int, camhal_standin::FrameFormat> formats;
    // An entry of 0 means the same as no entry.
    std::map<int, int> addFailures;
    std::map<int, int> pushCounts;
    std::map<int, camhal_standin::Push> lastPushes;
    CCameraAdapter::SyscounterCallback syscounter = nullptr;
    CCameraAdapter::ImageCallback imageCallback;
    CVideoAdapter::CameraChangeCallback cameraChange;
};

Layer& layer() {
    static Layer instance;
    return instance;
}

// The file named by CAMHAL_JOURNAL, opened for appending on first use;
// none without the setting.
std::FILE* JournalFile() {
    // The environment is read once per process, so setting the variable after the first journalled
    // call has no effect. When the file cannot be opened the result is null and the calls are kept
    // in memory only.
    static std::FILE* const file = [] {
        const char* path = std::getenv("CAMHAL_JOURNAL");
        return path != nullptr && *path != '\0' ? std::fopen(path, "ae") : nullptr;
    }();
    return file;
}

// With the layer's mutex held. Each line reaches the file at once, so
// another process reads the calls while this one runs.
void JournalLocked(std::string call) {
    // Writing under the layer's mutex keeps the lines whole and in the same order as `calls`.
    if (std::FILE* file = JournalFile()) {
        std::fprintf(file, "%s\n", call.c_str());
        std::fflush(file);
    }
    layer().calls.push_back(std::move(call));
}

// Takes the layer's mutex itself, which is not recursive; code that already holds it has to call
// JournalLocked.
void Journal(std::string call) {
    const std::lock_guard lock(layer().mutex);
    JournalLocked(std::move(call));
}

// Serves the plain function pointer and the std::function callbacks alike, as both test false when
// empty.
template <class Callback>
std::string SetOrNone(const Callback& callback) {
    return callback ? "set" : "none";
}

// Nanoseconds are cut to whole microseconds: 2 s and 3500 ns give 2000003.
long long MonotonicUs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

// Only the low eight bits are kept, so the pattern wraps: x = 300 with kx = 1 and the other terms
// 0 gives 44.
uint8_t PatternByte(uint32_t x, uint32_t y, uint32_t sequence, uint32_t kx, uint32_t ky, uint32_t ks) {
    return static_cast<uint8_t>(x * kx + y * ky + sequence * ks);
}

// Chroma is filled as rows of full width whose coordinates start again at (0, 0), so the
// semi-planar and planar formats get the same bytes and uvOrder changes none. At 8x6 the luma
// takes bytes 0 to 47; byte 57 is chroma (1, 1), which in frame 0 is 5 + 7 = 12. A zero width
// leaves the buffer empty, so the divisions are not reached.
void FillYuv(std::vector<uint8_t>& bytes, uint32_t width, uint32_t height, uint32_t sequence) {
    const uint64_t lumaBytes = uint64_t{width} * height;
    for (uint64_t i = 0; i < bytes.size(); ++i) {
        const bool luma = i < lumaBytes;
        const uint64_t at = luma ? i : i - lumaBytes;
        const auto x = static_cast<uint32_t>(at % width);
        const auto y = static_cast<uint32_t>(at / width);
        bytes[i] = luma ? PatternByte(x, y, sequence, 1, 2, 3) : PatternByte(x, y, sequence, 5, 7, 11);
    }
}

// Stores each sample low byte first. At (300, 100) of frame 0 the sum 900 + 500 = 1400 is masked
// to 376, or 0x178, stored as 0x78, 0x01.
void FillRaw10(std::vector<uint8_t>& bytes, uint32_t width, uint32_t sequence) {
    for (uint64_t i = 0; i < bytes.size() / 2; ++i) {
        const auto x = static_cast<uint32_t>(i % width);
        const auto y = static_cast<uint32_t>(i / width);
        const auto sample = static_cast<uint16_t>((x * 3 + y * 5 + sequence * 7) & 0x3FF);
        bytes[2 * i] = static_cast<uint8_t>(sample);
        bytes[2 * i + 1] = static_cast<uint8_t>(sample >> 8);
    }
}

// One frame of the camera, handed to the image callback on this thread.
void DeliverFrame(CameraState& camera) {
    camhal_standin::FrameFormat format;
    CCameraAdapter::ImageCallback callback;
    {
        // Copies the format and callback so the lock is free again before SystemCounterUs, which
        // takes it, and before the callback, which may call back into the layer. A format or
        // callback set meanwhile applies from the next frame.
        const std::lock_guard lock(layer().mutex);
        if (const auto found = layer().formats.find(camera.config.index); found != layer().formats.end()) {
            format = found->second;
        }
        callback = layer().imageCallback;
    }
    // Counted before the callback check, so frames triggered while none is registered show as a
    // gap in the numbers the next callback sees.
    const uint32_t sequence = camera.sequence++;
    const long long triggeredUs = camhal_standin::SystemCounterUs();
    if (!callback) {
        return;
    }
    const auto width = static_cast<uint32_t>(camera.config.width);
    const auto height = static_cast<uint32_t>(camera.config.height);
    // Owned by this call and freed when it returns, so a callback that keeps the pixels has to
    // copy them.
    std::vector<uint8_t> bytes = camhal_standin::FrameBytes(format, width, height, sequence);

    // Zeroed first, which leaves gpsTowUs, the reserved fields and tv_usec at 0.
    _image_info frame{};
    frame.cameraId = static_cast<uint32_t>(camera.config.index);
    frame.format = format.format;
    frame.colorOrder = format.colorOrder;
    frame.uvOrder = format.uvOrder;
    frame.rotation = format.rotation;
    frame.size = static_cast<uint32_t>(bytes.size());
    frame.width = width;
    frame.height = height;
    frame.data = bytes.data();
    frame.sequence = sequence;
    frame.captureTime.tv_sec = static_cast<time_t>(triggeredUs);
    frame.exposureUs = format.exposureUs;
    callback(frame);
    // Raised after the callback returns, so Delivered can be one behind what the callback has
    // already recorded.
    ++camera.delivered;
}

void RunCapture(const CameraPtr& camera) {
    // A rate below 1 is taken as 1, which keeps the division below valid; 200 frames a second give
    // a period of 5 ms.
    const int fps = std::max(camera->config.maxFps, 1);
    const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(1)) / fps;
    auto next = Clock::now();
    while (true) {
        {
            std::unique_lock lock(camera->mutex);
            // The wait is both frame timer and stop signal: it returns true as soon as stop is
            // set, and false when the deadline passes without it. The first deadline is the start
            // time, so the first frame goes out at once.
            if (camera->wake.wait_until(lock, next, [&] { return camera->stop; })) {
                return;
            }
            // Reached one period after the last counted frame: at 100 frames a second a count of 3
            // delivers at about 0, 10 and 20 ms and ends at 30 ms. Setting stop under the same
            // lock means StartCapture sees either a thread that will take a new count or one that
            // has ended.
            if (camera->remaining == 0) {
                camera->stop = true;
                return;
            }
            // A negative count is left alone and so never reaches 0.
            if (camera->remaining > 0) {
                --camera->remaining;
            }
        }
        // Called without the camera's mutex, because the callback may stop or close this camera,
        // which locks it.
        DeliverFrame(*camera);
        // Advances from the previous deadline and not from the current time, so a slow callback
        // does not shift the schedule; late frames follow without a pause until it is caught up.
        next += period;
    }
}

void StartCapture(const CameraPtr& camera, int count) {
    const std::lock_guard control(camera->control);
    {
        const std::lock_guard lock(camera->mutex);
        // A running capture keeps its thread and timing, and the new count replaces the old one: 5
        // requested with 2 left leaves 5, not 7.
        if (!camera->stop) {
            camera->remaining = count;
            return;
        }
    }
    // Assigning to a std::thread that is still joinable would terminate the process.
    if (camera->thread.joinable()) {
        camera->thread.join();  // it ended after its last counted frame
    }
    {
        // Has to precede the thread's start, or RunCapture would see stop still set and return
        // without a frame.
        const std::lock_guard lock(camera->mutex);
        camera->stop = false;
        camera->remaining = count;
    }
    // The thread stores its own copy of the pointer, which RunCapture's reference parameter then
    // refers to.
    camera->thread = std::thread(RunCapture, camera);
}

void StopCapture(const CameraPtr& camera) {
    const std::lock_guard control(camera->control);
    {
        const std::lock_guard lock(camera->mutex);
        // Set under the mutex so the wake-up cannot fall between RunCapture's check of stop and
        // its wait.
        camera->stop = true;
    }
    camera->wake.notify_all();
    if (!camera->thread.joinable()) {
        return;
    }
    // A thread cannot join itself. Detached, it finishes the current callback, finds stop set and
    // ends; on the other path the join makes sure the last callback has returned.
    if (camera->thread.get_id() == std::this_thread::get_id()) {
        camera->thread.detach();  // closed from its own image callback
    } else {
        camera->thread.join();
    }
}

// The returned pointer shares ownership, so the state stays valid after the lock is released even
// if another thread closes the camera.
CameraPtr FindCamera(int index) {
    const std::lock_guard lock(layer().mutex);
    const auto found = layer().cameras.find(index);
    return found != layer().cameras.end() ? found->second : nullptr;
}

// Removes the camera from the map before it is stopped, so only one caller gets it to stop, and
// IsOpen turns false while its thread may still be finishing a frame.
CameraPtr TakeCamera(int index) {
    const std::lock_guard lock(layer().mutex);
    const auto found = layer().cameras.find(index);
    if (found == layer().cameras.end()) {
        return nullptr;
    }
    CameraPtr camera = std::move(found->second);
    layer().cameras.erase(found);
    return camera;
}

void CloseAllCameras() {
    std::map<int, CameraPtr> cameras;
    {
        const std::lock_guard lock(layer().mutex);
        // Swapped out under the lock and stopped outside it, since the threads need the lock to
        // finish their frames.
        cameras.swap(layer().cameras);
    }
    for (auto& [index, camera] : cameras) {
        StopCapture(camera);
    }
}

// Tests compare this text literally, so its order and wording are part of what they check.
std::string Describe(const _camera_config& config) {
    char text[160];
    std::snprintf(text, sizeof text, "index=%d, flags=0x%x, fps=%d..%d, streams=%d, %dx%d, mode=%d", config.index,
                  config.flags, config.minFps, config.maxFps, config.streams, config.width, config.height, config.mode);
    return text;
}

std::string Describe(const GstConfigData& config) {
    char text[96];
    std::snprintf(text, sizeof text, "%dx%d, fps=%d..%d, ", config.camera.width, config.camera.height,
                  config.camera.minFps, config.camera.fps);
    // The two strings are appended outside the fixed buffer, so their length is not limited by it.
    return text + config.format + ", " + config.host + ":" + std::to_string(config.port);
}

}  // namespace

// ---- The layer's calls ----

int CCameraAdapter::initialize(const std::string& loggerName) {
    Journal("initialize(" + loggerName + ")");
    return 0;
}

void CCameraAdapter::destroy() {
    Journal("destroy()");
    // Cameras are stopped before the callback and counter are cleared. The camera-change callback,
    // frame formats, scripted failures, push counts and recorded calls outlive this call.
    CloseAllCameras();
    const std::lock_guard lock(layer().mutex);
    layer().imageCallback = nullptr;
    layer().syscounter = nullptr;
}

void CCameraAdapter::setSyscounterCallbackFunc(SyscounterCallback callback) {
    const std::lock_guard lock(layer().mutex);
    // Journalled under the same lock as the assignment, so the journal shows callbacks in the
    // order they took effect.
    JournalLocked("setSyscounterCallbackFunc(" + SetOrNone(callback) + ")");
    layer().syscounter = callback;
}

void CCameraAdapter::setCameraImageCallbackFunc(ImageCallback callback) {
    const std::lock_guard lock(layer().mutex);
    JournalLocked("setCameraImageCallbackFunc(" + SetOrNone(callback) + ")");
    layer().imageCallback = std::move(callback);
}

int CCameraAdapter::addCamera(const _camera_config& config) {
    Journal("addCamera(" + Describe(config) + ")");
    {
        const std::lock_guard lock(layer().mutex);
        // A scripted failure returns before an already open camera of this index is touched, so
        // that one keeps running.
        if (const auto failure = layer().addFailures.find(config.index);
            failure != layer().addFailures.end() && failure->second != 0) {
            return failure->second;
        }
    }
    // Adding an open index again replaces the camera: the old thread is stopped first, and the new
    // state starts at sequence 0, idle until requestCapture.
    if (CameraPtr previous = TakeCamera(config.index)) {
        StopCapture(previous);
    }
    const std::lock_guard lock(layer().mutex);
    layer().cameras[config.index] = std::make_shared<CameraState>(config);
    return 0;
}

int CCameraAdapter::requestCapture(int index, Trigger_Type trigger, int count) {
    Journal("requestCapture(" + std::to_string(index) + ", " + std::to_string(trigger) + ", " + std::to_string(count) +
            ")");
    const CameraPtr camera = FindCamera(index);
    if (!camera) {
        return -1;
    }
    // Other negative counts behave like -1, and the trigger is only journalled.
    if (count == 0) {
        StopCapture(camera);
    } else {
        StartCapture(camera, count);
    }
    return 0;
}

int CCameraAdapter::delCamera(int index) {
    Journal("delCamera(" + std::to_string(index) + ")");
    // Deleting a camera that is not open is no error.
    if (CameraPtr camera = TakeCamera(index)) {
        StopCapture(camera);
    }
    return 0;
}

int CCameraAdapter::delAllCamera() {
    Journal("delAllCamera()");
    CloseAllCameras();
    return 0;
}

int CVideoAdapter::Init() {
    Journal("Init()");
    return 0;
}

void CVideoAdapter::SetCameraChangeCallbackFunc(CameraChangeCallback callback) {
    const std::lock_guard lock(layer().mutex);
    JournalLocked("SetCameraChangeCallbackFunc(" + SetOrNone(callback) + ")");
    layer().cameraChange = std::move(callback);
}

// The stream calls keep no state: they are journalled and return 0 whatever the index.
int CVideoAdapter::AddVideo(int index) {
    Journal("AddVideo(" + std::to_string(index) + ")");
    return 0;
}

int CVideoAdapter::AddConfigData(int index, int source, const GstConfigData& config) {
    Journal("AddConfigData(" + std::to_string(index) + ", " + std::to_string(source) + ", " + Describe(config) + ")");
    return 0;
}

int CVideoAdapter::SelectCamera(int index, int source) {
    Journal("SelectCamera(" + std::to_string(index) + ", " + std::to_string(source) + ")");
    return 0;
}

int CVideoAdapter::DelVideo(int index) {
    Journal("DelVideo(" + std::to_string(index) + ")");
    return 0;
}

int CVideoAdapter::DelAllVideo() {
    Journal("DelAllVideo()");
    return 0;
}

// The pixels are not read; only the newest source record and size are kept for each index.
int CVideoAdapter::PushSourceData(int index, const GstSrcData& source, const char*, unsigned size) {
    const std::lock_guard lock(layer().mutex);
    ++layer().pushCounts[index];
    layer().lastPushes[index] = camhal_standin::Push{source, size};
    return 0;
}

// ---- Control ----

namespace camhal_standin {

// Multiplies in 64 bits and before halving, so an odd pixel count rounds down: 3x3 YUV gives 27 /
// 2 = 13 bytes.
uint64_t NaturalSize(uint32_t format, uint32_t width, uint32_t height) {
    const uint64_t pixels = uint64_t{width} * height;
    return format == IMAGE_FORMAT_RAW10 ? pixels * 2 : pixels * 3 / 2;
}

std::vector<uint8_t> FrameBytes(const FrameFormat& format, uint32_t width, uint32_t height, uint32_t sequence) {
    const uint64_t natural = NaturalSize(format.format, width, height);
    std::vector<uint8_t> bytes(natural);
    if (format.format == IMAGE_FORMAT_RAW10) {
        FillRaw10(bytes, width, sequence);
    } else {
        FillYuv(bytes, width, height, sequence);
    }
    // The pattern is laid out first and the delta applied after, so a negative one cuts the tail
    // and a positive one appends zeros. The sum is signed and held at 0 or above: 12 bytes with -2
    // give 10, with -20 none.
    bytes.resize(static_cast<size_t>(std::max<int64_t>(static_cast<int64_t>(natural) + format.sizeDelta, 0)), 0);
    return bytes;
}

void SetFrameFormat(int index, const FrameFormat& format) {
    const std::lock_guard lock(layer().mutex);
    // Kept by index apart from the cameras, so a format can be set before addCamera and survives
    // closing.
    layer().formats[index] = format;
}

void FailAddCamera(int index, int result) {
    const std::lock_guard lock(layer().mutex);
    layer().addFailures[index] = result;
}

std::vector<std::string> Calls() {
    const std::lock_guard lock(layer().mutex);
    return layer().calls;
}

std::vector<std::string> CallsOf(const std::string& name) {
    std::vector<std::string> calls = Calls();
    // The added parenthesis makes the whole name match: "del" finds neither delCamera nor
    // delAllCamera.
    std::erase_if(calls, [&](const std::string& call) { return !call.starts_with(name + "("); });
    return calls;
}

void ClearCalls() {
    const std::lock_guard lock(layer().mutex);
    layer().calls.clear();
}

// The count belongs to the open camera, so it reads 0 once that is closed.
int Delivered(int index) {
    const CameraPtr camera = FindCamera(index);
    return camera ? camera->delivered.load() : 0;
}

bool IsOpen(int index) { return FindCamera(index) != nullptr; }

// After a counted run this stays true until the thread wakes one period after the last frame; by
// then that frame's callback has returned and been counted.
bool IsCapturing(int index) {
    const CameraPtr camera = FindCamera(index);
    if (!camera) {
        return false;
    }
    const std::lock_guard lock(camera->mutex);
    return !camera->stop;
}

int Pushes(int index) {
    const std::lock_guard lock(layer().mutex);
    const auto found = layer().pushCounts.find(index);
    return found != layer().pushCounts.end() ? found->second : 0;
}

std::optional<Push> LastPush(int index) {
    const std::lock_guard lock(layer().mutex);
    const auto found = layer().lastPushes.find(index);
    return found != layer().lastPushes.end() ? std::optional<Push>(found->second) : std::nullopt;
}

void FireCameraChange(int index) {
    CVideoAdapter::CameraChangeCallback callback;
    {
        const std::lock_guard lock(layer().mutex);
        // Copied so the callback runs without the lock and may call the layer itself.
        callback = layer().cameraChange;
    }
    if (callback) {
        callback(index);
    }
}

long long SystemCounterUs() {
    CCameraAdapter::SyscounterCallback counter;
    {
        const std::lock_guard lock(layer().mutex);
        counter = layer().syscounter;
    }
    return counter != nullptr ? counter() : MonotonicUs();
}

}  // namespace camhal_standin
