// rxfbclient: a field book at the terminal. Connects to the receiver's
// field-book port, sends every line typed as one command ("login" sends the
// login of the sandbox unit) and prints what the receiver sends back, one
// item per line, with its checksum checked.

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "testkit/fieldbook_client.h"
#include "testkit/sandbox_root.h"

namespace {

constexpr char kUsage[] =
    "usage: rxfbclient <host> <port> [--from <address>]\n"
    "  sends each line of standard input as a field-book command; \"login\" logs in as the\n"
    "  field book of the sandbox unit. Prints acknowledgements, reports, NMEA and binary\n"
    "  frames as they arrive.\n";

void Print(const testkit::FieldBookItem& item) {
    using Kind = testkit::FieldBookItem::Kind;
    const char* mark = item.checked ? "" : "  [bad checksum]";
    switch (item.kind) {
        case Kind::kAck:
        case Kind::kReport:
        case Kind::kNmea:
            std::printf("%s%s\n", item.Line().c_str(), mark);
            break;
        case Kind::kBinaryLog:
        case Kind::kMakerFrame:
        case Kind::kRtcm3:
            std::printf("[%s %u, %zu bytes]%s\n", testkit::KindName(item.kind), item.MessageId(), item.bytes.size(),
                        mark);
            break;
        case Kind::kUnknown:
            std::printf("[%zu bytes of no known kind]\n", item.bytes.size());
            break;
    }
    std::fflush(stdout);
}

bool SendTyped(testkit::FieldBookClient& client, const std::string& line) {
    if (line == "login") {
        const testkit::SandboxIdentity unit;
        return client.Login(testkit::SandboxSsid(unit), unit.loginPrefix);
    }
    return line.empty() || client.SendCommand(line);
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc != 3 && !(argc == 5 && std::string(argv[3]) == "--from")) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    try {
        testkit::FieldBookClient client(argv[1], std::atoi(argv[2]), argc == 5 ? argv[4] : "");
        std::printf("connected to %s:%s; type commands, \"login\" to log in\n", argv[1], argv[2]);
        std::fflush(stdout);
        pollfd watched[2] = {{STDIN_FILENO, POLLIN, 0}, {client.fd(), POLLIN, 0}};
        while (true) {
            if (poll(watched, 2, -1) < 0) {
                continue;
            }
            if (watched[0].revents != 0) {
                std::string line;
                if (!std::getline(std::cin, line)) {
                    return 0;
                }
                if (!SendTyped(client, line)) {
                    std::fputs("rxfbclient: send failed\n", stderr);
                }
            }
            if (watched[1].revents != 0) {
                while (auto item = client.Next(std::chrono::milliseconds(0))) {
                    Print(*item);
                }
                if (client.Closed()) {
                    std::puts("the receiver closed the connection");
                    return 0;
                }
            }
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "rxfbclient: %s\n", error.what());
        return 1;
    }
}
