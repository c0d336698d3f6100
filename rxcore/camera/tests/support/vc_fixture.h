#pragma once

// A bridge on the recording library stand-in, with a fake controller whose
// device information is a real store on a sandbox root (product 624: survey
// camera, bottom and front stakeout cameras) and whose configuration store is
// the process's, bound to the same root.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>

#include "camera/korvan_vc.h"
#include "config/device_info_store.h"
#include "config/rtk_cfg.h"
#include "fake_controller.h"
#include "fake_vc_lib.h"
#include "testkit/output_capture.h"
#include "testkit/sandbox_root.h"
#include "testkit/temp_dir.h"

namespace vc_test {

// The clocks adjustImageTime reads, set by the test.
inline long long g_wallUs = 0;
inline long long g_counterUs = 0;
inline camera::VcClock TestClock() {
    return {[]() -> long long { return g_wallUs; }, []() -> long long { return g_counterUs; }};
}

inline testkit::SandboxIdentity CameraUnit() {
    testkit::SandboxIdentity identity;
    identity.partNumber = "624-00A1175";
    return identity;
}

class VcFixture : public ::testing::Test {
protected:
    VcFixture() {
        testkit::WriteDeviceInfo(CameraUnit());
        controller.devInfo = std::make_shared<CDeviceInfoStore>();
        controller.rtkCfg = CRtkCfg::GetInstance();
    }

    // A bridge whose callbacks are registered with the stand-in.
    CKorvanVc& Started() {
        EXPECT_EQ(bridge().InitCamera(), 0);
        fake_vc::ClearCalls();
        return bridge();
    }

    CKorvanVc& bridge() {
        if (!bridge_) {
            bridge_ = std::make_unique<CKorvanVc>(&controller, fake_vc::Table(), TestClock());
        }
        return *bridge_;
    }

    fake_vc::State& lib() { return fake_vc::Lib(); }

    testkit::SysRoot root;
    FakeVcController controller;

private:
    std::unique_ptr<CKorvanVc> bridge_;
};

}  // namespace vc_test
