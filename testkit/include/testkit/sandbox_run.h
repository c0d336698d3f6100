#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Running a program in the sandbox: the launcher rxsandbox inside fresh user
// and network namespaces (unshare --user --map-root-user --net), which gives
// it the root's system files, the stand-ins first on PATH, pseudo-terminals
// for the serial ports and, with the network, the receiver's wlan0.
namespace testkit {

// True when this process may create user and network namespaces; otherwise
// false with the refusal in `why`.
bool NamespacesAvailable(std::string& why);

// The argument vector that runs `program` (its argument vector) under the
// launcher in the sandbox root.
std::vector<std::string> SandboxCommand(const std::filesystem::path& launcher, const std::filesystem::path& root,
                                        const std::vector<std::string>& program, bool withNetwork = true);

// The same without the fresh namespaces: for a caller that is inside the
// sandbox's namespaces already and shares them with the program.
std::vector<std::string> LauncherCommand(const std::filesystem::path& launcher, const std::filesystem::path& root,
                                         const std::vector<std::string>& program, bool withNetwork = true);

// Sets up the sandbox network in this process's network namespace: lo up,
// the receiver's wlan0 (kSandboxWlanAddress/24) and its veth peer fbpeer
// (kSandboxPeerAddress/24), both up. False with the refused `ip` call and
// its status in `failure`.
bool SetUpSandboxNetwork(std::string& failure);

// A TCP connection to host:port from the source address, made inside the
// user and network namespaces of the process `member` (a program of a
// running sandbox): the test then talks over the sandbox network as its
// peer does. A process forked for the purpose joins the namespaces,
// connects, writes `firstBytes` at once, as an app writes its login as it
// connects, and hands the socket back. Throws std::system_error.
int ConnectInNamespaceOf(pid_t member, const std::string& host, int port, const std::string& source,
                         std::string_view firstBytes = {});

// A TCP socket listening on host:port, made the same way inside the
// namespaces of `member`: a test serves the sandbox's programs from it as a
// peer of theirs (a caster, an update server). Throws std::system_error.
int ListenInNamespaceOf(pid_t member, const std::string& host, int port);

// A UDP socket bound to host:port, made the same way: a test answers the
// sandbox's programs from it (a name server on port 53). Throws
// std::system_error.
int DatagramInNamespaceOf(pid_t member, const std::string& host, int port);

// A process forked into the user and network namespaces of the process
// `member` that runs `body` and ends: an outsider on the sandbox network.
// The test process has threads, so `body` makes system calls only (no
// allocation, no lock). The handle kills and reaps it when it goes.
class ForkedInNamespace {
public:
    ForkedInNamespace(pid_t member, const std::function<void()>& body);
    ~ForkedInNamespace();
    ForkedInNamespace(const ForkedInNamespace&) = delete;
    ForkedInNamespace& operator=(const ForkedInNamespace&) = delete;

    // Waits for its end; its wait status.
    int Wait();

private:
    pid_t pid_ = -1;
};

}  // namespace testkit
