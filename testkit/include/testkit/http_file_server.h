#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "testkit/peer_runner.h"

namespace testkit {

// python3's http.server serving a directory on 127.0.0.1, logging its
// requests. It binds a port of its own choosing and names it: a port picked
// for it beforehand could be taken meanwhile by a server of a test running
// alongside, which would then answer in its place.
class HttpFileServer {
public:
    HttpFileServer(const std::filesystem::path& directory, const std::filesystem::path& log);

    // Waits until the server named its port and accepts connections there;
    // false when it ended or the time ran out first.
    bool Ready(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // The port it serves on, 0 before Ready.
    int port() const { return port_; }
    // "http://127.0.0.1:<port>" followed by the path.
    std::string Url(const std::string& path) const;
    // What the server logged: its port line and the request lines.
    std::string Log() const;

private:
    std::filesystem::path log_;
    PeerProgram program_;
    int port_ = 0;
};

}  // namespace testkit
