#pragma once

// Helpers of the web link tests: socket paths inside the test's own
// directory and the python3 peer that stands in for the other end.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "testkit/peer_runner.h"
#include "testkit/temp_dir.h"
#include "testkit/wait_until.h"
#include "web/rtkmsg.h"

namespace web_test {

using testkit::WaitUntil;

// Both ends' socket paths in a fresh directory, set for this process.
struct LinkPaths {
    LinkPaths() { rtkmsg_set_paths(server.c_str(), client.c_str()); }

    testkit::TempDir dir;
    std::string server = (dir / "srv").string();
    std::string client = (dir / "cli").string();
    std::string stranger = (dir / "other").string();
};

// The python3 peer (web_peer.py) bound to `own`, talking to `peer`. Its
// start-up and end are waited for with a long deadline: on a loaded
// two-core machine a python3 start can take seconds.
class WebPeer {
public:
    WebPeer(const std::string& mode, const std::string& own, const std::string& peer,
            const std::vector<std::string>& args = {})
        : own_(RemoveStaleSocket(own)), program_(Argv(mode, own, peer, args), output_.path() / "peer.txt") {}

    // Waits until the peer's socket is bound.
    bool WaitBound() {
        return WaitUntil([this] { return std::filesystem::exists(own_); }, kPeerDeadline);
    }
    // Waits for the peer to end; its exit status.
    int Finish() {
        WaitUntil([this] { return !program_.Running(); }, kPeerDeadline);
        return program_.Stop();
    }
    // What the peer printed.
    std::string Output() const { return testkit::ReadFile(output_.path() / "peer.txt"); }

private:
    static constexpr std::chrono::seconds kPeerDeadline{60};

    // An earlier peer's socket at the path would make the bind fail.
    static std::string RemoveStaleSocket(const std::string& path) {
        if (std::filesystem::is_socket(path)) {
            std::filesystem::remove(path);
        }
        return path;
    }
    static std::vector<std::string> Argv(const std::string& mode, const std::string& own, const std::string& peer,
                                         const std::vector<std::string>& args) {
        std::vector<std::string> argv = {"python3", WEB_PEER_SCRIPT, mode, own, peer};
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }

    testkit::TempDir output_;
    std::string own_;
    testkit::PeerProgram program_;
};

}  // namespace web_test
