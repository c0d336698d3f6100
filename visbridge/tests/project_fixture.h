#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include "devutil/phg_adapter.h"
#include "file_manager_fixture.h"
#include "project/image_group.h"
#include "project/project_manager.h"
#include "testkit/output_capture.h"
#include "testkit/phg_fake.h"
#include "testkit/temp_dir.h"

// Ids of the projects the tests make by hand.
inline constexpr const char* kIdA = "0f1e2d3c-4b5a-11ee-8c90-0242ac120002";
inline constexpr const char* kIdB = "1a2b3c4d-5e6f-11ee-9abc-def012345678";

// A group of n poses whose every field tells it apart, its path naming
// the project under the key-frame root.
inline vc::ImageGroupPtr Group(uint16_t n, const std::string& path) {
    vc::ImageGroupPtr group = vc::NewImageGroup(n);
    group->coordinate_zero[0] = 31.2;
    group->coordinate_zero[1] = 121.5;
    group->coordinate_zero[2] = 12.3;
    group->quality = 0.5;
    group->landmark_id = 7;
    group->cloud_id = 9;
    path.copy(group->path, sizeof group->path - 1);
    for (size_t i = 0; i < n; ++i) {
        ImageEntry_t* pose = vc::PoseAt(group.get(), i);
        pose->gpstow = static_cast<uint32_t>(1000 * (i + 1));
        for (int k = 0; k < 3; ++k) {
            pose->position[k] = 1.5 * static_cast<double>(i) - k;
            pose->attitude[k] = 0.001 * static_cast<double>(i + k);
            pose->extra[k] = -static_cast<double>(i * 10 + k);
        }
        for (int k = 0; k < 36; ++k) {
            pose->covariance[k] = static_cast<double>(i * 100 + k) / 7.0;
        }
    }
    return group;
}

// The group's file bytes, foot included.
inline std::string FileOf(const ImageGroupInfo_t* group) {
    std::string bytes;
    vc::CProjectManager::SerializeImageGroupInfo(group, bytes);
    return bytes;
}

// A project store over a fresh record root, with the scripted algorithm
// plug-in loaded (its calls are recorded) and local time in UTC.
class ProjectTest : public FileManagerTest {
protected:
    ProjectTest() {
        setenv("TZ", "UTC", 1);
        tzset();
        setenv("VISION_PHG_LIB_NAME", PHG_FAKE_PATH, 1);
        testkit::OutputCapture quiet(STDOUT_FILENO);
        CPhgAdapter::instance()->Start("VC_LOG");
    }
    ~ProjectTest() override {
        testkit::OutputCapture quiet(STDOUT_FILENO);
        CPhgAdapter::instance()->Stop();
    }

    std::filesystem::path ProjectDir(const std::string& id) const { return projects / id; }

    // A project directory, with proj.inf when text is given.
    void MakeProject(const std::string& id, const std::string& info = {}) const {
        std::filesystem::create_directories(ProjectDir(id));
        if (!info.empty()) {
            testkit::WriteFile(ProjectDir(id) / "proj.inf", info);
        }
    }

    const std::filesystem::path projects = record / "keyframe_n";
    vc::CProjectManager store;
    testkit::PhgFake fake{PHG_FAKE_PATH};
};
