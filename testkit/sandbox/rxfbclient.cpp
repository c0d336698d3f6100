// rxfbclient: a field book at the terminal. Connects to the receiver's
// field-book port (retrying for a while when asked to), sends every line
// typed as one command ("login" sends the login of the sandbox unit) and
// prints what the receiver sends back, one item per line, with its checksum
// checked. Given commands on its command line, it sends them in turn
// instead, each once the one before was acknowledged (a mode command once
// the switch is done), prints the acknowledgements and reports, and ends
// after the last acknowledgement.

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "link_arguments.h"
#include "testkit/fieldbook_client.h"
#include "testkit/sandbox_root.h"

namespace {

using namespace std::chrono_literals;

constexpr char kUsage[] =
    "usage: rxfbclient <host> <port> [--from <address>] [--wait <seconds>] [<command>...]\n"
    "  sends each line of standard input as a field-book command; \"login\" logs in as the\n"
    "  field book of the sandbox unit. Prints acknowledgements, reports, NMEA and binary\n"
    "  frames as they arrive. --wait: keeps trying to connect for that long (default: one\n"
    "  try). With commands: sends them in turn, each after the acknowledgement of the one\n"
    "  before (of a mode command: after the device information that follows the switch),\n"
    "  prints the acknowledgements and reports, and ends after the last acknowledgement\n"
    "  (status 1 when one does not come within a minute).\n";

// An ASan build of rxcore on a busy machine can be slow to answer.
constexpr auto kAckLimit = 60s;

// Connected within the wait; null, the last refusal printed, when no
// connection was accepted.
std::unique_ptr<testkit::FieldBookClient> Connect(const sandbox_tools::LinkArguments& arguments) {
    std::unique_ptr<testkit::FieldBookClient> client;
    std::string refusal;
    sandbox_tools::ConnectWithin(arguments.wait, [&] {
        try {
            client = std::make_unique<testkit::FieldBookClient>(arguments.host, arguments.port, arguments.from);
            return true;
        } catch (const std::system_error& error) {
            refusal = error.what();
            return false;
        }
    });
    if (!client) {
        std::fprintf(stderr, "rxfbclient: %s\n", refusal.c_str());
    }
    return client;
}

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

// The next acknowledgement, the reports before it printed; none within the
// limit.
std::optional<testkit::FieldBookItem> NextAck(testkit::FieldBookClient& client) {
    return client.NextWhere(
        [](const testkit::FieldBookItem& item) {
            if (item.kind == testkit::FieldBookItem::Kind::kReport) {
                Print(item);
            }
            return item.kind == testkit::FieldBookItem::Kind::kAck;
        },
        kAckLimit);
}

// A work-mode switch is done when the receiver reports the device
// information to every field book after it ("<devinfo OK").
bool SwitchesMode(const std::string& command, const testkit::FieldBookItem& ack) {
    return command.starts_with("mode ") && ack.Line().ends_with(" OK");
}

// Sends each command once the one before was acknowledged; prints the
// acknowledgements and reports up to the last acknowledgement.
int RunCommands(testkit::FieldBookClient& client, const std::vector<std::string>& commands) {
    for (const std::string& command : commands) {
        if (!SendTyped(client, command)) {
            std::fprintf(stderr, "rxfbclient: sending \"%s\" failed\n", command.c_str());
            return 1;
        }
        auto ack = NextAck(client);
        if (ack) {
            Print(*ack);
        }
        if (ack && SwitchesMode(command, *ack)) {
            while ((ack = NextAck(client)) && !ack->Line().starts_with("<devinfo")) {
                Print(*ack);
            }
            if (ack) {
                Print(*ack);
            }
        }
        if (!ack) {
            std::fprintf(stderr, "rxfbclient: no acknowledgement of \"%s\"\n", command.c_str());
            return 1;
        }
    }
    return 0;
}

// The lines typed, read straight from the descriptor: one read may bring
// several lines, and a buffered reader would keep all but the first until
// the descriptor shows more input.
class TypedLines {
public:
    explicit TypedLines(int fd) : fd_(fd) {}

    // Hands on every complete line that has arrived, and at the end of the
    // input a last one without its line end; false at the end.
    bool Read(const std::function<void(const std::string&)>& onLine) {
        char buffer[4096];
        const ssize_t count = ::read(fd_, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) {
            return true;
        }
        if (count <= 0) {
            if (!pending_.empty()) {
                onLine(pending_);
            }
            return false;
        }
        pending_.append(buffer, static_cast<size_t>(count));
        for (size_t end; (end = pending_.find('\n')) != std::string::npos; pending_.erase(0, end + 1)) {
            onLine(pending_.substr(0, end));
        }
        return true;
    }

private:
    int fd_;
    std::string pending_;
};

// Sends what is typed, each line as soon as it is read, and prints
// everything that comes until the input or the connection ends.
int RunTyped(testkit::FieldBookClient& client) {
    TypedLines typed(STDIN_FILENO);
    const auto send = [&client](const std::string& line) {
        if (!SendTyped(client, line)) {
            std::fputs("rxfbclient: send failed\n", stderr);
        }
    };
    pollfd watched[2] = {{STDIN_FILENO, POLLIN, 0}, {client.fd(), POLLIN, 0}};
    while (true) {
        if (poll(watched, 2, -1) < 0) {
            continue;
        }
        if (watched[0].revents != 0 && !typed.Read(send)) {
            return 0;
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
}

}  // namespace

int main(int argc, char* argv[]) {
    const auto arguments = sandbox_tools::ParseLinkArguments(argc, argv);
    if (!arguments) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    try {
        const auto client = Connect(*arguments);
        if (!client) {
            return 1;
        }
        if (!arguments->rest.empty()) {
            return RunCommands(*client, arguments->rest);
        }
        std::printf("connected to %s:%d; type commands, \"login\" to log in\n", arguments->host.c_str(),
                    arguments->port);
        std::fflush(stdout);
        return RunTyped(*client);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "rxfbclient: %s\n", error.what());
        return 1;
    }
}
