#pragma once

// What the sandbox's field-book tools share: their arguments
//   <host> <port> [--from <address>] [--wait <seconds>] [more...]
// and connecting with retries until the wait is over.

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace sandbox_tools {

struct LinkArguments {
    std::string host;
    int port = 0;
    std::string from;              // the source address; the kernel's choice when empty
    std::chrono::seconds wait{0};  // how long to keep trying to connect
    std::vector<std::string> rest;
};

inline std::optional<LinkArguments> ParseLinkArguments(int argc, char* argv[]) {
    if (argc < 3) {
        return std::nullopt;
    }
    LinkArguments arguments;
    arguments.host = argv[1];
    arguments.port = std::atoi(argv[2]);
    int next = 3;
    for (; next + 1 < argc; next += 2) {
        const std::string option = argv[next];
        if (option == "--from") {
            arguments.from = argv[next + 1];
        } else if (option == "--wait") {
            arguments.wait = std::chrono::seconds(std::atol(argv[next + 1]));
        } else {
            break;
        }
    }
    arguments.rest.assign(argv + next, argv + argc);
    const bool strayOption = !arguments.rest.empty() && arguments.rest.front().starts_with("--");
    if (arguments.port <= 0 || arguments.port > 65535 || strayOption) {
        return std::nullopt;
    }
    return arguments;
}

// Tries `connect` every half second until it succeeds or the wait is over;
// true when it succeeded.
template <typename Connect>
bool ConnectWithin(std::chrono::seconds wait, Connect connect) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (!connect()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    return true;
}

}  // namespace sandbox_tools
