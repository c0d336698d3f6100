#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace testkit {

// A TCP port on 127.0.0.1 that nothing holds right now, chosen at random
// below the kernel's ephemeral range.
int FreeTcpPort();

// A TCP connection to host (a dotted IPv4 address) and port: the descriptor,
// which the caller owns, or -1 when the connect failed. A receive buffer size
// above 0 is set before connecting, so the window stays that small.
int ConnectTcp(const std::string& host, int port, int receiveBuffer = 0);

// True once a TCP connection to host:port is accepted within `timeout`.
bool WaitForTcpPort(const std::string& host, int port, std::chrono::milliseconds timeout);

// Where a peer program's standard streams go and where it runs: standard
// input from `terminalIn` (a pseudo-terminal slave; /dev/null when empty),
// standard output to `terminalOut` (to `output` when empty), standard
// error to `output`. An empty `directory` keeps the caller's working
// directory.
struct PeerSetup {
    std::filesystem::path output = "/dev/null";
    std::filesystem::path terminalIn;
    std::filesystem::path terminalOut;
    std::filesystem::path directory;
};

// A peer program run in the background for the length of a test: started
// from an argument vector (found on PATH or by path), its standard output
// and error going to a file. Destroying it stops exactly the process it
// started (SIGTERM, then SIGKILL after a second) and reaps it.
class PeerProgram {
public:
    explicit PeerProgram(const std::vector<std::string>& argv, const std::filesystem::path& output = "/dev/null");
    PeerProgram(const std::vector<std::string>& argv, const PeerSetup& setup);
    ~PeerProgram();
    PeerProgram(const PeerProgram&) = delete;
    PeerProgram& operator=(const PeerProgram&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // Waits until the program accepts TCP connections on 127.0.0.1:port;
    // false when it exited or the time ran out first.
    bool WaitUntilListening(int port, std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // True while the process has not ended.
    bool Running();
    // Stops the process now (as the destructor does): SIGTERM, SIGKILL after
    // a grace of 5 s (a sanitizer build's exit is slow on a loaded machine);
    // its exit status, or 128 + the signal that ended it.
    int Stop();

private:
    pid_t pid_ = -1;
    int status_ = -1;
};

}  // namespace testkit
