#pragma once

#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <vector>

#include "devutil/phg_adapter.h"
#include "file_manager_fixture.h"
#include "model/camera_model.h"
#include "testkit/output_capture.h"
#include "testkit/phg_fake.h"

// A run model in temporary roots, with the scripted algorithm plug-in
// loaded as the algorithm library and the host's camera switches recorded.
class ModelTest : public FileManagerTest {
protected:
    ModelTest() {
        setenv("VISION_PHG_LIB_NAME", PHG_FAKE_PATH, 1);
        testkit::OutputCapture quiet(STDOUT_FILENO);
        CPhgAdapter::instance()->Start("VC_LOG");
        model->SetHostCallback(&vc::VcHostCallbacks::switchCamera, [this](const vc::VcCameraSwitchParam& param) {
            std::lock_guard lock(switchesMutex);
            switches.push_back(param);
        });
    }
    ~ModelTest() override {
        testkit::OutputCapture quiet(STDOUT_FILENO);
        CPhgAdapter::instance()->Stop();
    }

    // The host's SwitchCamera calls so far, as (function, camera) pairs.
    std::vector<std::pair<int, int>> Switches() {
        std::lock_guard lock(switchesMutex);
        std::vector<std::pair<int, int>> pairs;
        for (const vc::VcCameraSwitchParam& param : switches) {
            pairs.emplace_back(param.function, param.cameraId);
        }
        return pairs;
    }

    // The visual odometer switches the algorithm library received.
    std::vector<int> Odometer() const {
        std::vector<int> values;
        for (int call = 0; call < fake.Calls("EnableVisualOdometer"); ++call) {
            values.push_back(fake.ArgAs<int>("EnableVisualOdometer", call, 0));
        }
        return values;
    }

    testkit::PhgFake fake{PHG_FAKE_PATH};
    std::shared_ptr<vc::CCameraModel> model = std::make_shared<vc::CCameraModel>();
    std::mutex switchesMutex;
    std::vector<vc::VcCameraSwitchParam> switches;
};
