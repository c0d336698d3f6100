#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "devutil/phg_adapter.h"
#include "ring_peer.h"
#include "testkit/output_capture.h"
#include "visbridge/phg_msg_set.h"

// One camera image as the camera library lends it: w x h pixels of three
// bytes, patterned by its time.
struct FedImage {
    FedImage(uint32_t time, uint32_t width = 4, uint32_t height = 2) : pixels(size_t{width} * height * 3) {
        for (size_t i = 0; i < pixels.size(); ++i) {
            pixels[i] = static_cast<uint8_t>(time + i);
        }
        record.time_ms = time;
        record.data = pixels.data();
        record.width = width;
        record.height = height;
        record.type = 16;
    }
    std::vector<uint8_t> pixels;
    ImageData_t record{};
};

// libfeaturesim.so loaded as the algorithm library through the adapter, as
// the main program loads it, over the test base the test needs.
template <class Base>
class PluginTestOn : public Base {
protected:
    PluginTestOn() {
        setenv("VISION_PHG_LIB_NAME", FEATURESIM_PATH, 1);
        testkit::OutputCapture quiet(STDOUT_FILENO);
        adapter->Start("VC_LOG");
    }
    ~PluginTestOn() override {
        testkit::OutputCapture quiet(STDOUT_FILENO);
        adapter->PtrPhgLibDestroy(nullptr);
        adapter->Stop();
    }

    // Starts the estimator and the ring toward it, as the main program does.
    void Init() {
        testkit::OutputCapture quiet(STDOUT_FILENO);
        ASSERT_EQ(0, adapter->PtrPhgLibInit(nullptr));
        ASSERT_EQ(0, adapter->PtrPhgLibPostboxInit());
    }

    // An export the adapter does not resolve, looked up by its symbol.
    template <class Function>
    static Function* Entry(const char* symbol) {
        void* handle = dlopen(FEATURESIM_PATH, RTLD_NOW | RTLD_NOLOAD);
        auto* entry = reinterpret_cast<Function*>(dlsym(handle, symbol));
        dlclose(handle);
        return entry;
    }
    static void SwitchVision(unsigned mode) { Entry<void(unsigned)>("_Z22PhgLibMockSwitchVisionj")(mode); }

    int Feed(const FedImage& image) { return adapter->PtrPhgLibSetImageData(&image.record); }

    // Two whole worker turns, measured by erase round trips on the test's
    // ring [10][11]: whatever was fed or sent before has been handled. The
    // other messages that arrived meanwhile are returned.
    static std::vector<RingPeer::Answer> Turns() {
        std::vector<RingPeer::Answer> others;
        for (int turn = 0; turn < 2; ++turn) {
            RingPeer::Send(vc::PHG_MSG_ERASE_LANDMARK, RingPeer::BytesOf(uint32_t{0xFFFFFFFF}));
            bool answered = false;
            while (!answered) {
                std::vector<RingPeer::Answer> arrived = RingPeer::Await(1);
                if (arrived.empty()) {
                    ADD_FAILURE() << "no erase answer";
                    return others;
                }
                for (RingPeer::Answer& answer : arrived) {
                    if (answer.type == vc::PHG_MSG_ERASE_LANDMARK_RSP && !answered) {
                        answered = true;
                    } else {
                        others.push_back(std::move(answer));
                    }
                }
            }
        }
        return others;
    }

    CPhgAdapter* adapter = CPhgAdapter::instance();
};
using PluginTest = PluginTestOn<::testing::Test>;

// The key frames handed to the memory-transfer callback, with a copy of
// their pixels.
class KeyFrameLog {
public:
    struct KeyFrame {
        unsigned long id;
        std::vector<uint8_t> pixels;
    };
    static int Collect(unsigned long id, int length, const void* data) {
        const auto* first = static_cast<const uint8_t*>(data);
        const std::lock_guard lock(Frames().mutex);
        Frames().list.push_back({id, std::vector<uint8_t>(first, first + length)});
        return 0;
    }
    static std::vector<KeyFrame> Taken() {
        const std::lock_guard lock(Frames().mutex);
        return Frames().list;
    }
    static std::vector<unsigned long> Ids() {
        std::vector<unsigned long> ids;
        for (const KeyFrame& frame : Taken()) {
            ids.push_back(frame.id);
        }
        return ids;
    }

private:
    struct List {
        std::mutex mutex;
        std::vector<KeyFrame> list;
    };
    static List& Frames() {
        static List frames;
        return frames;
    }
};
