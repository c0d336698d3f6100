// Scenario 10: a photo survey on the camera unit with the IMU
// micro-controller. rxcore runs with the simulated algorithm library and the
// camera hardware stand-in (its calls journalled to a file), the simulated
// micro-controller on /dev/ttyHS1 and /oem on a tmpfs of its own; a field
// book on the vision link starts a survey, takes key frames, clicks a
// feature, lists and downloads the project, ends the survey and deletes the
// project.

#include <sys/mount.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <sstream>
#include <thread>

#include "camhal/camhal_standin.h"
#include "e2e_sandbox.h"
#include "testkit/mcu_packets.h"
#include "testkit/mcu_sim.h"
#include "testkit/photo_link_client.h"
#include "testkit/pty_pair.h"
#include "visbridge/phg_msg_set.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace e2e {
namespace {

using Bytes = std::vector<uint8_t>;
using testkit::PhotoLinkClient;

constexpr uint16_t kVisionPort = 8776;
constexpr int kWidth = 640;
constexpr int kHeight = 400;

// Little-endian words, then a text field of a fixed size.
Bytes Words(std::initializer_list<uint32_t> values, const std::string& text = {}, size_t textSize = 0) {
    Bytes bytes;
    for (const uint32_t value : values) {
        for (int shift = 0; shift < 32; shift += 8) {
            bytes.push_back(static_cast<uint8_t>(value >> shift));
        }
    }
    bytes.insert(bytes.end(), text.begin(), text.end());
    bytes.resize(bytes.size() + textSize - std::min(textSize, text.size()));
    return bytes;
}

// The key frames' pictures (.jpg) or records (.bin) below a folder, by name.
std::map<std::string, Bytes> FilesEndingIn(const fs::path& folder, const std::string& suffix) {
    std::map<std::string, Bytes> files;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(folder, error); it != fs::recursive_directory_iterator();
         it.increment(error)) {
        if (it->is_regular_file() && it->path().extension() == suffix) {
            const std::string text = testkit::ReadFile(it->path());
            files.emplace(it->path().filename().string(), Bytes(text.begin(), text.end()));
        }
    }
    return files;
}

// The folder holding the first key-frame picture; empty while there is none.
fs::path ProjectFolder(const fs::path& folder) {
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(folder, error); it != fs::recursive_directory_iterator();
         it.increment(error)) {
        if (it->path().extension() == ".jpg") {
            return it->path().parent_path();
        }
    }
    return {};
}

// The stand-in camera's frame of that sequence as the capture converts it
// (NV12 to blue-green-red), here through OpenCV directly.
Bytes ConvertedFrame(uint32_t sequence) {
    std::vector<uint8_t> nv12 = camhal_standin::FrameBytes({}, kWidth, kHeight, sequence);
    cv::Mat bgr;
    cv::cvtColor(cv::Mat(kHeight * 3 / 2, kWidth, CV_8UC1, nv12.data()), bgr, cv::COLOR_YUV2BGR_NV12);
    return Bytes(bgr.data, bgr.data + bgr.total() * bgr.elemSize());
}

// A picture's name as the field book gets it carries ".raw" behind the file's.
std::string FileNameOf(const PhotoLinkClient::File& file) {
    const std::string suffix = ".raw";
    return file.name.ends_with(suffix) ? file.name.substr(0, file.name.size() - suffix.size()) : file.name;
}

cv::Size DecodedSize(const Bytes& jpeg) {
    const cv::Mat image = cv::imdecode(jpeg, cv::IMREAD_COLOR);
    return image.size();
}

class E2ePhotoSurvey : public E2eSandbox {
protected:
    // Survey camera with bottom and front stakeout cameras, IMU module 5.
    E2ePhotoSurvey() { identity = testkit::SandboxCameraIdentity(); }

    void SetUp() override {
        E2eSandbox::SetUp();
        if (SetUpStopped()) {
            return;
        }
        MountOem();
        if (SetUpStopped()) {
            return;
        }
        testkit::WriteSandboxCameraCalibration();
        fs::create_symlink(mcuLine.slavePath(), root.at("/dev/ttyHS1"));
        setenv("VISION_PHG_LIB_NAME", FEATURESIM_PATH, 1);
        setenv("CAMERA_SURV_WIDTH", std::to_string(kWidth).c_str(), 1);
        setenv("CAMERA_SURV_HEIGHT", std::to_string(kHeight).c_str(), 1);
        setenv("VISION_KEY_FRAME_TO_HB_INTERVAL", "0", 1);
        setenv("CAMHAL_JOURNAL", CamhalJournal().c_str(), 1);
    }
    void TearDown() override {
        E2eSandbox::TearDown();  // the logs are on the /oem mount
        if (oemMounted) {
            ::umount2(root.at("/oem").c_str(), MNT_DETACH);
        }
    }

    // The camera library's logs of the run.
    std::string CameraLog() const {
        std::string text;
        std::error_code error;
        for (auto it = fs::recursive_directory_iterator(root.at("/oem/debug"), error);
             it != fs::recursive_directory_iterator(); it.increment(error)) {
            if (it->path().parent_path().filename() == "VC" && it->path().extension() == ".log") {
                text += testkit::ReadFile(it->path());
            }
        }
        return text;
    }
    fs::path CamhalJournal() const { return output / "camhal.journal"; }
    // The camera hardware calls rxcore made so far.
    std::vector<std::string> CamhalCalls() const {
        std::vector<std::string> calls;
        std::istringstream text(fs::exists(CamhalJournal()) ? testkit::ReadFile(CamhalJournal()) : "");
        for (std::string line; std::getline(text, line);) {
            calls.push_back(line);
        }
        return calls;
    }
    bool WaitForCamhalCall(const std::string& call) const {
        return testkit::WaitUntil([&] { return std::ranges::count(CamhalCalls(), call) > 0; }, 20s);
    }
    // The camera trigger settings the micro-controller received, in order.
    static std::vector<std::string> Triggers(const testkit::McuSim& mcu) {
        std::vector<std::string> triggers;
        for (const std::string& payload : mcu.Payloads(testkit::mcu::kData)) {
            if (payload == testkit::mcu::CameraTrigger(1, 10)) {
                triggers.push_back("on 10");
            } else if (payload == testkit::mcu::CameraTrigger(0, 0)) {
                triggers.push_back("off");
            }
        }
        return triggers;
    }

    // The answer (frame type 3) to a command; others are skipped.
    std::optional<PhotoLinkClient::Response> Answer(uint32_t command) {
        while (const auto frame = client.NextOfType(3)) {
            const auto response = PhotoLinkClient::AsResponse(*frame);
            if (response && response->command == command) {
                return response;
            }
        }
        return std::nullopt;
    }
    // The next file sent whose key-frame flag is as asked.
    std::optional<PhotoLinkClient::File> NextFile(bool keyFrame) {
        for (int i = 0; i < 200; ++i) {
            auto file = client.NextFile();
            if (!file || (file->keyFrame != 0) == keyFrame) {
                return file;
            }
        }
        return std::nullopt;
    }

    testkit::PtyPair mcuLine;
    PhotoLinkClient client;
    bool oemMounted = false;

private:
    // /oem on a 4 GiB tmpfs, so the survey's free-space checks pass on any
    // disk; what the root builder put there is copied over.
    void MountOem() {
        const fs::path oem = root.at("/oem");
        const fs::path built = output / "oem-built";
        fs::copy(oem, built, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        if (::mount("tmpfs", oem.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=4g,mode=0755") != 0) {
            const int error = errno;
            return testkit::SandboxRefused("mount(tmpfs, " + oem.string() + ", size=4g) refused: " +
                                           std::strerror(error) + " (errno " + std::to_string(error) + ")");
        }
        oemMounted = true;
        fs::copy(built, oem, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    }
};

TEST_F(E2ePhotoSurvey, KeyFramesReachTheProjectTheFieldBookAndItsDownload) {
    testkit::McuSim mcu(mcuLine);
    ASSERT_GT(Start(), 0) << testkit::ReadFile(output / "rxcore.txt");
    // The library listens from its start, and rxcore registers its callbacks
    // right after: a start request served in between never reaches rxcore,
    // so the field book comes once they are in place.
    ASSERT_TRUE(WaitForLog("Finish CALL StartVc and set Callback")) << RxcoreLog();
    ASSERT_TRUE(testkit::WaitUntil(
        [&] { return client.Connect(kVisionPort, testkit::kSandboxWlanAddress, testkit::kSandboxPeerAddress); }, 20s));

    // Survey start: the front camera at the survey size and rate, the
    // micro-controller's trigger at 10 Hz.
    ASSERT_TRUE(client.SendInit(2, 1));
    ASSERT_TRUE(client.NextOfType(3)) << "hello";
    EXPECT_TRUE(testkit::WaitUntil([&] {
        return CameraLog().find(std::string(" from ") + testkit::kSandboxPeerAddress + " at PORT ") !=
               std::string::npos;
    })) << "the field book's address";
    EXPECT_TRUE(WaitForCamhalCall("addCamera(index=1, flags=0x1, fps=10..10, streams=1, 640x400, mode=0)"))
        << ::testing::PrintToString(CamhalCalls());
    // (The function is first ended, the trigger off, then the survey starts.)
    EXPECT_TRUE(testkit::WaitUntil([&] { return !Triggers(mcu).empty() && Triggers(mcu).back() == "on 10"; }));
    const size_t triggersAtStart = Triggers(mcu).size();

    // Camera on: capture starts; with thumbnails on, they reach the field book.
    ASSERT_TRUE(client.Send(3, Words({1, 10, 1})));
    ASSERT_TRUE(Answer(3));
    EXPECT_TRUE(WaitForCamhalCall("requestCapture(1, 0, -1)"));
    ASSERT_TRUE(client.Send(5, Words({1, 1, 0, 0, 0, 0, 0, 0, 0, 0})));
    const auto runParams = Answer(5);
    ASSERT_TRUE(runParams);
    EXPECT_EQ(0u, runParams->code);
    const auto thumbnail = NextFile(false);
    ASSERT_TRUE(thumbnail);
    EXPECT_FALSE(DecodedSize(thumbnail->data).empty()) << thumbnail->name;

    // Key frames on: a new project fills with <tow>.bin and <tow>_<seq>.jpg
    // pairs; each photo is also sent to the field book.
    ASSERT_TRUE(client.Send(100, Words({vc::PHG_MSG_VISION_ALGO_SET, 1})));
    const fs::path record = root.at("/oem/record");
    ASSERT_TRUE(testkit::WaitUntil([&] { return FilesEndingIn(record, ".jpg").size() >= 3; }, 30s)) << RxcoreLog();
    std::vector<PhotoLinkClient::File> photos;
    for (int i = 0; i < 3; ++i) {
        auto photo = NextFile(true);
        ASSERT_TRUE(photo) << "photo " << i;
        photos.push_back(std::move(*photo));
    }

    // Key frames off: no new ones.
    ASSERT_TRUE(client.Send(100, Words({vc::PHG_MSG_VISION_ALGO_SET, 0})));
    std::this_thread::sleep_for(500ms);
    const auto jpgs = FilesEndingIn(record, ".jpg");
    const auto bins = FilesEndingIn(record, ".bin");
    std::this_thread::sleep_for(1000ms);
    EXPECT_EQ(jpgs.size(), FilesEndingIn(record, ".jpg").size());

    long previousTow = -1;
    for (const auto& [name, bytes] : jpgs) {
        // "<tow>_<sequence>.jpg"; the camera's frame 0 has no sequence part.
        const size_t cut = name.find('_');
        const uint32_t sequence =
            cut == std::string::npos ? 0 : static_cast<uint32_t>(std::atol(name.c_str() + cut + 1));
        const long tow = std::atol(name.c_str());
        const auto bin = bins.find(std::to_string(tow) + ".bin");
        ASSERT_NE(bins.end(), bin) << name;
        EXPECT_TRUE(bin->second == ConvertedFrame(sequence)) << name;
        if (previousTow >= 0) {
            EXPECT_GE(tow - previousTow, 300) << name;
        }
        previousTow = tow;
        EXPECT_EQ(cv::Size(kWidth, kHeight), DecodedSize(bytes)) << name;
    }
    for (const auto& photo : photos) {
        const auto file = jpgs.find(FileNameOf(photo));
        ASSERT_NE(jpgs.end(), file) << photo.name;
        EXPECT_TRUE(file->second == photo.data) << photo.name;
    }

    // A click on a picture: the simulated library answers landmark 0.
    vc::FeatureUserClick_t click{};
    click.gpsTowMs = static_cast<uint32_t>(previousTow);
    const Bytes clickBytes(reinterpret_cast<const uint8_t*>(&click), reinterpret_cast<const uint8_t*>(&click + 1));
    Bytes transparent = Words({vc::PHG_MSG_USER_CLICK});
    transparent.insert(transparent.end(), clickBytes.begin(), clickBytes.end());
    ASSERT_TRUE(client.Send(100, transparent));
    const auto clicked = client.NextOfType(100);
    ASSERT_TRUE(clicked);
    EXPECT_EQ(vc::PHG_MSG_USER_CLICK_RSP, PhotoLinkClient::U32(clicked->payload, 0));
    EXPECT_EQ(click.gpsTowMs, PhotoLinkClient::U32(clicked->payload, 4));
    EXPECT_EQ(0u, PhotoLinkClient::U32(clicked->payload, 8)) << "landmark id";

    // The project list names the project with its picture count.
    const fs::path project = ProjectFolder(record);
    const std::string projectId = project.filename().string();
    ASSERT_TRUE(client.Send(6, {}));
    const auto entry = client.NextOfType(5);
    ASSERT_TRUE(entry);
    EXPECT_EQ(1u, PhotoLinkClient::U32(entry->payload, 0)) << "one project";
    EXPECT_EQ(projectId, PhotoLinkClient::Text(entry->payload, 8, 64));
    EXPECT_EQ(jpgs.size(), PhotoLinkClient::U32(entry->payload, 172)) << "image count";

    // The key-frame download: the count, then every picture of the project.
    ASSERT_TRUE(client.Send(10, Words({}, projectId, 64)));
    const auto download = Answer(10);
    ASSERT_TRUE(download);
    EXPECT_EQ(0u, download->code);
    EXPECT_EQ(jpgs.size(), PhotoLinkClient::U32(download->data, 0));
    std::map<std::string, Bytes> downloaded;
    for (int i = 0; i < 200 && downloaded.size() < jpgs.size(); ++i) {
        auto file = client.NextFile();
        ASSERT_TRUE(file);
        if (jpgs.contains(FileNameOf(*file))) {
            downloaded[FileNameOf(*file)] = std::move(file->data);
        }
    }
    EXPECT_TRUE(downloaded == jpgs);

    // Camera off ends the function: trigger off, the cameras deleted.
    ASSERT_TRUE(client.Send(3, Words({0, 0, 1})));
    EXPECT_TRUE(WaitForCamhalCall("delAllCamera()"));
    EXPECT_TRUE(WaitForCamhalCall("DelAllVideo()"));
    EXPECT_TRUE(testkit::WaitUntil([&] { return Triggers(mcu).size() > triggersAtStart; }));
    EXPECT_EQ("off", Triggers(mcu).back());

    // The project deleted.
    ASSERT_TRUE(client.Send(9, Words({}, projectId, 64)));
    const auto deleted = Answer(9);
    ASSERT_TRUE(deleted);
    EXPECT_EQ(0u, deleted->code);
    EXPECT_FALSE(fs::exists(project));

    EXPECT_TRUE(Stopped());
}

}  // namespace
}  // namespace e2e
