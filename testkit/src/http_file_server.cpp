/*
 * Serves a directory over HTTP on the loopback address by running Python's http.server as a child
 * program. Port 0 lets the system pick a free port, which Ready reads from the program's log. Url
 * is useful only after Ready has returned true.
 */
#include "testkit/http_file_server.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "testkit/temp_dir.h"
#include "testkit/wait_until.h"

namespace testkit {

namespace {

// The port in http.server's "Serving HTTP on <host> port <port> ..." line,
// 0 before that whole line is there.
int ServingPort(const std::string& log) {
    constexpr std::string_view kBefore = " port ";
    const size_t at = log.find(kBefore);
    // Without the line end the number may be half written: "port 43" could still become "port
    // 43210".
    if (at == std::string::npos || log.find('\n', at) == std::string::npos) {
        return 0;
    }
    return std::atoi(log.c_str() + at + kBefore.size());
}

}  // namespace

HttpFileServer::HttpFileServer(const std::filesystem::path& directory, const std::filesystem::path& log)
    : log_(log),
      program_({"python3", "-u", "-m", "http.server", "0", "--bind", "127.0.0.1", "--directory", directory.string()},
               log) {}

bool HttpFileServer::Ready(std::chrono::milliseconds timeout) {
    // Both waits share one deadline: with a timeout of 5000 ms and 1200 ms spent on the log line,
    // 3800 ms remain for the port. The first wait also ends early if the program exits.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    WaitUntil(
        [&] {
            port_ = ServingPort(Log());
            return port_ > 0 || !program_.Running();
        },
        timeout);
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return port_ > 0 && program_.WaitUntilListening(port_, std::max(left, std::chrono::milliseconds(0)));
}

std::string HttpFileServer::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::string HttpFileServer::Log() const { return ReadFile(log_); }

}  // namespace testkit
