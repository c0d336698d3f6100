#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <random>
#include <string>

#include "config/device_info_store.h"
#include "devinfo_test_util.h"

using namespace devinfo_test;

namespace {

constexpr int kKills = 200;

// Generation n of the block: every record but the reserved one follows n.
devinfo::Image Generation(std::uint64_t n) {
    devinfo::Image image = MakeImage("QRS2231234567", "627XYZ01234", static_cast<double>(n));
    PutText(image.sysInfo.gnssCardNo, "GEN" + std::to_string(n));
    Reseal(image.sysInfo);
    return image;
}

bool IsGeneration(const devinfo::Image& image) {
    const devinfo::Image expected = Generation(image.sysCfg.tiltCalib.date);
    return SameBytes(&image, &expected, sizeof image);
}

void Apply(CDeviceInfoStore& store, const devinfo::Image& generation) {
    store.SetSysInfo(&generation.sysInfo);
    store.UpdateSysCfg(&generation.sysCfg);
    for (DevCamera_t camera : {DEV_CAMERA_FRONT, DEV_CAMERA_BOTTOM}) {
        const CameraCalib_tag& calib = camera == DEV_CAMERA_FRONT ? generation.sysCfg2.front : generation.sysCfg2.bottom;
        store.UpdateVisionPara(camera, VISION_PARA_INTRINSICS, calib.intrinsics, 4);
        store.UpdateVisionPara(camera, VISION_PARA_DISTORTION, calib.distortion, 5);
        store.UpdateVisionPara(camera, VISION_PARA_EXTRINSICS, calib.extrinsics, 16);
    }
}

// The child: loads the block, then flushes one generation after the other
// until it is killed. It reports ready after its first flush, so that on a
// loaded machine kills still land among flushes, not always before them.
[[noreturn]] void FlushForever(int readyFd) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    const int devNull = open("/dev/null", O_WRONLY);
    dup2(devNull, STDOUT_FILENO);
    CDeviceInfoStore store;
    TiltCalibData_tag calib{};
    store.GetTiltCalibData(&calib);
    for (std::uint64_t n = calib.date + 1;; ++n) {
        Apply(store, Generation(n));
        store.FlushInfo();
        if (n == calib.date + 1 && write(readyFd, "r", 1) != 1) {
            _exit(1);
        }
    }
}

// How long one flush takes here, so that kills fall before, inside and after
// flushes on a fast machine and on a loaded one alike.
std::chrono::microseconds FlushDuration() {
    constexpr int kFlushes = 3;
    CDeviceInfoStore store;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kFlushes; ++i) {
        store.FlushInfo();
    }
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start) / kFlushes;
}

TEST(DeviceInfoFlushKill, AKillAtAnyMomentLeavesAValidCopyWithOldOrNewValues) {
    testkit::SysRoot root;
    PartitionFile partition(root);
    partition.PutCopy(0, Generation(0));
    partition.PutCopy(5, Generation(0));

    const unsigned seed = std::random_device{}();
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 random(seed);
    std::uniform_int_distribution<long> delayUs(0, FlushDuration().count() * 3 / 2);
    std::uint64_t loaded = 0;
    int inFlight = 0;  // kills that left the two copies different

    for (int round = 0; round < kKills; ++round) {
        SCOPED_TRACE(round);
        int ready[2];
        ASSERT_EQ(0, pipe(ready));
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(ready[0]);
            FlushForever(ready[1]);
        }
        close(ready[1]);
        char byte = 0;
        const bool started = read(ready[0], &byte, 1) == 1;
        close(ready[0]);
        usleep(static_cast<useconds_t>(delayUs(random)));
        kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(child, waitpid(child, &status, 0));
        ASSERT_TRUE(started);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

        // Each valid copy is one whole generation; copies are at most one apart.
        const devinfo::Image copies[] = {partition.ReadImage(0), partition.ReadImage(5)};
        const bool valid[] = {devinfo::CheckSysValid(&copies[0].sysInfo), devinfo::CheckSysValid(&copies[1].sysInfo)};
        ASSERT_TRUE(valid[0] || valid[1]);
        for (int i = 0; i < 2; ++i) {
            ASSERT_TRUE(!valid[i] || IsGeneration(copies[i])) << "copy " << (i == 0 ? 0 : 5);
        }
        const std::uint64_t dates[] = {copies[0].sysCfg.tiltCalib.date, copies[1].sysCfg.tiltCalib.date};
        if (valid[0] && valid[1]) {
            ASSERT_LE(std::max(dates[0], dates[1]) - std::min(dates[0], dates[1]), 1u);
        }
        inFlight += !(valid[0] && valid[1] && dates[0] == dates[1]);

        // A fresh load finds a whole generation, never older than the last one.
        CDeviceInfoStore store;
        TiltCalibData_tag calib{};
        ASSERT_EQ(0, store.GetTiltCalibData(&calib));
        ASSERT_TRUE(devinfo::CheckSysValid(store.GetSysInfo()));
        ASSERT_GE(calib.date, loaded);
        const devinfo::Image expected = Generation(calib.date);
        ASSERT_TRUE(SameBytes(store.GetSysInfo(), &expected.sysInfo, sizeof expected.sysInfo));
        ASSERT_TRUE(SameBytes(store.GetSysCfg(), &expected.sysCfg, sizeof expected.sysCfg));
        loaded = calib.date;
    }
    EXPECT_GT(loaded, 0u) << "no flush completed";
    EXPECT_GT(inFlight, 0) << "no kill landed inside a flush";
}

}  // namespace
