// rxphoto: a field book on the receiver's vision link that takes one
// key-frame photo. Connects (retrying until rxcore serves), starts a photo
// survey, turns the camera and key frames on, prints the name of the first
// key-frame photo the receiver sends, then turns key frames and the camera
// off again.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "link_arguments.h"
#include "testkit/photo_link_client.h"

namespace {

using namespace std::chrono_literals;
using testkit::PhotoLinkClient;

constexpr char kUsage[] =
    "usage: rxphoto <host> <port> [--from <address>] [--wait <seconds>]\n"
    "  takes a key-frame photo on the vision link and prints its name; waits up to\n"
    "  --wait seconds (default: one try) for the receiver to accept the connection.\n";

// The field book's words on the vision link.
constexpr uint32_t kSurveyVersion = 2;
constexpr uint32_t kSurveyFunction = 1;
constexpr uint32_t kCameraCommand = 3;         // on/off, rate, camera
constexpr uint32_t kTransparentCommand = 100;  // an algorithm message
constexpr uint32_t kAnswerFrame = 3;
constexpr uint32_t kAlgorithmSwitch = 0;  // the message switching key frames
constexpr uint32_t kCameraRate = 10;
constexpr uint32_t kFrontCamera = 1;
// Files before the first key frame may be thumbnails.
constexpr int kFilesToSkip = 200;
// An ASan build of rxcore on a busy machine is slow to bring its cameras up.
constexpr auto kAnswerLimit = 60s;

// Little-endian words.
std::vector<uint8_t> Words(std::initializer_list<uint32_t> values) {
    std::vector<uint8_t> bytes;
    for (const uint32_t value : values) {
        for (int shift = 0; shift < 32; shift += 8) {
            bytes.push_back(static_cast<uint8_t>(value >> shift));
        }
    }
    return bytes;
}

// The answer to a command; other frames are kept.
bool Answered(PhotoLinkClient& client, uint32_t command) {
    while (const auto frame = client.NextOfType(kAnswerFrame, kAnswerLimit)) {
        const auto response = PhotoLinkClient::AsResponse(*frame);
        if (response && response->command == command) {
            return true;
        }
    }
    return false;
}

// The first key-frame photo's name, without the ".raw" the link adds.
std::optional<std::string> KeyFrameName(PhotoLinkClient& client) {
    for (int i = 0; i < kFilesToSkip; ++i) {
        const auto file = client.NextFile(kAnswerLimit);
        if (!file) {
            return std::nullopt;
        }
        if (file->keyFrame != 0) {
            const std::string suffix = ".raw";
            return file->name.ends_with(suffix) ? file->name.substr(0, file->name.size() - suffix.size()) : file->name;
        }
    }
    return std::nullopt;
}

int Fail(const char* what) {
    std::fprintf(stderr, "rxphoto: %s\n", what);
    return 1;
}

}  // namespace

int main(int argc, char* argv[]) {
    const auto arguments = sandbox_tools::ParseLinkArguments(argc, argv);
    if (!arguments || !arguments->rest.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    PhotoLinkClient client;
    const auto port = static_cast<uint16_t>(arguments->port);
    if (!sandbox_tools::ConnectWithin(arguments->wait,
                                      [&] { return client.Connect(port, arguments->host, arguments->from); })) {
        return Fail("the vision link did not accept the connection");
    }
    if (!client.SendInit(kSurveyVersion, kSurveyFunction) || !client.NextOfType(kAnswerFrame, kAnswerLimit)) {
        return Fail("no answer to the survey start");
    }
    if (!client.Send(kCameraCommand, Words({1, kCameraRate, kFrontCamera})) || !Answered(client, kCameraCommand)) {
        return Fail("the camera did not come on");
    }
    if (!client.Send(kTransparentCommand, Words({kAlgorithmSwitch, 1}))) {
        return Fail("key frames could not be switched on");
    }
    const auto name = KeyFrameName(client);
    client.Send(kTransparentCommand, Words({kAlgorithmSwitch, 0}));
    client.Send(kCameraCommand, Words({0, 0, kFrontCamera}));
    Answered(client, kCameraCommand);
    if (!name) {
        return Fail("no key-frame photo came");
    }
    std::printf("key-frame photo: %s\n", name->c_str());
    return 0;
}
