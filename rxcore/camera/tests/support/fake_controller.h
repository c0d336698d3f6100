/*
 * Stands in for the controller by answering its getters from public fields that a test fills in,
 * and by turning the trigger and configuration calls into text lines in a journal. The getters
 * read their fields without a lock, so a test sets them before another thread can ask. The mutex
 * guards the journal alone.
 */
#pragma once

// The controller as the vision bridge sees it: set stores, times and method,
// the trigger and tilt-switch calls journalled, rover information from a
// set record.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "camera/vc_controller.h"
#include "visbridge/vc_host.h"

class FakeVcController : public IVcController {
public:
    std::shared_ptr<CDeviceInfoStore> devInfo;
    CRtkCfg* rtkCfg = nullptr;
    int64_t curGpsTow = 0;
    int64_t adjustVal = 0;
    int phgMethod = 1;
    vc::RoverInfoParam rover{};

    std::shared_ptr<CDeviceInfoStore> GetDeviceInfo() override { return devInfo; }
    CRtkCfg* GetRtkCfg() override { return rtkCfg; }
    int64_t GetCurGpsTow() override { return curGpsTow; }
    int64_t GetGpsTowAdjustVal() override { return adjustVal; }
    int GetPhgMethod() override { return phgMethod; }
    int SetCameraTrigger(int mode, int freq) override {
        Record("trigger(" + std::to_string(mode) + "," + std::to_string(freq) + ")");
        return 0;
    }
    int ChangeConfigForVc() override {
        Record("ChangeConfigForVc");
        return 0;
    }
    void GetRoverInfoForVc(vc::RoverInfoParam& info) override { info = rover; }

    // Hands out a copy made under the lock, so a test can examine it while another thread goes on
    // recording.
    std::vector<std::string> Calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    void Record(std::string call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }
    std::mutex mutex_;
    std::vector<std::string> calls_;
};
