/*
 * Runs a peer program as a child process with redirected standard streams, and supplies the TCP
 * helpers for choosing a port and seeing when it is served. A test picks a port, starts the
 * program with it, waits for it to listen and then stops it, which the destructor does otherwise.
 * pid_ is positive while a child is still to be reaped; once it is reaped, its result moves to
 * status_ and pid_ becomes -1, so no signal goes to a process id the kernel may have reused.
 */
#include "testkit/peer_runner.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <thread>

#include "spawn_args.h"

extern char** environ;

namespace testkit {
namespace {

using namespace std::chrono_literals;

// The probe is a full connection, so the peer can see a client that connects and closes without
// sending.
bool ConnectOnce(const std::string& host, int port) {
    const int fd = ConnectTcp(host, port);
    if (fd < 0) {
        return false;
    }
    close(fd);
    return true;
}

bool CanBind(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    // The port is released again below, so the answer is a snapshot and not a reservation.
    const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return bound;
}

constexpr int kFirstTestPort = 10000;

int FirstEphemeralPort() {
    // Stays in force when the file cannot be opened, as the failed extraction leaves the variable
    // alone.
    int first = 32768;
    std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> first;
    // Keeps at least 1000 ports to draw from: a range starting at 1024 still gives 11000.
    return std::max(first, kFirstTestPort + 1000);
}

// Follows the shell's convention: exit code 3 stays 3, death by SIGKILL becomes 128 + 9 = 137.
int StatusOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

}  // namespace

// Gives the caller a descriptor to close, or -1. The host has to be a dotted IPv4 address, as
// inet_pton looks up no names.
int ConnectTcp(const std::string& host, int port, int receiveBuffer) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    // Has to come before connect, because the window scale is settled in the TCP handshake. Zero
    // keeps the system's buffer size.
    if (receiveBuffer > 0) {
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1 ||
        connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Gives -1 when 100 random draws find no port that can be bound.
int FreeTcpPort() {
    // Below the kernel's ephemeral range: a client socket of a test running
    // alongside can never take the port before our peer binds it.
    static std::mt19937 generator(static_cast<unsigned>(getpid()) ^ std::random_device{}());
    std::uniform_int_distribution<int> ports(kFirstTestPort, FirstEphemeralPort() - 1);
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (const int port = ports(generator); CanBind(port)) {
            return port;
        }
    }
    return -1;
}

bool WaitForTcpPort(const std::string& host, int port, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Tests the deadline last, so even a zero timeout makes one attempt.
    do {
        if (ConnectOnce(host, port)) {
            return true;
        }
        std::this_thread::sleep_for(20ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

PeerProgram::PeerProgram(const std::vector<std::string>& argv, const std::filesystem::path& output)
    : PeerProgram(argv, PeerSetup{.output = output, .terminalIn = {}, .terminalOut = {}, .directory = {}}) {}

// The file actions run in the child in the order they are added here, which the steps below rely
// on. If the spawn fails, pid_ is not set and Running reports false.
PeerProgram::PeerProgram(const std::vector<std::string>& argv, const PeerSetup& setup) {
    const SpawnArgs args(argv);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const int outputFlags = O_WRONLY | O_CREAT | O_TRUNC;
    if (setup.terminalIn.empty()) {
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, setup.terminalIn.c_str(), O_RDWR | O_NOCTTY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, setup.output.c_str(), outputFlags, 0644);
    if (setup.terminalOut.empty()) {
        // Needs the standard error opened just before. The two then share one file offset, so
        // neither stream overwrites the other's output.
        posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, setup.terminalOut.c_str(), O_RDWR | O_NOCTTY, 0);
    }
    if (!setup.directory.empty()) {
        // Added last, so relative paths of the output and the terminals are still resolved in the
        // parent's directory.
        posix_spawn_file_actions_addchdir_np(&actions, setup.directory.c_str());
    }
    pid_t pid = 0;
    if (args.program() != nullptr && posix_spawnp(&pid, args.program(), &actions, nullptr, args.argv(), environ) == 0) {
        pid_ = pid;
    }
    posix_spawn_file_actions_destroy(&actions);
}

PeerProgram::~PeerProgram() { Stop(); }

bool PeerProgram::WaitUntilListening(int port, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Running also notices a program that has exited, which ends the wait without using up the
    // timeout.
    while (Running()) {
        if (ConnectOnce("127.0.0.1", port)) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

bool PeerProgram::Running() {
    if (pid_ <= 0) {
        return false;
    }
    int status = 0;
    // A child can be reaped just once, so its status has to be saved here for a later Stop.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = StatusOf(status);
        pid_ = -1;
        return false;
    }
    return true;
}

// Asks with SIGTERM, and after five seconds forces the end with SIGKILL. May be called again: it
// then returns the saved status.
int PeerProgram::Stop() {
    if (!Running()) {
        return status_;
    }
    kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) != pid_) {
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid_, SIGKILL);
            // Can block without a deadline, since SIGKILL cannot be caught or ignored.
            waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(10ms);
    }
    status_ = StatusOf(status);
    pid_ = -1;
    return status_;
}

}  // namespace testkit
