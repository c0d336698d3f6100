// rxsandbox: builds a sandbox root for the receiver and runs a program in
// it (see Usage). Meant to run inside fresh user and network namespaces
// (scripts/sandbox, the sandbox tests), where "root" can set up the network
// and nothing it does reaches the host.

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "testkit/peer_runner.h"
#include "testkit/pty_pair.h"
#include "testkit/run_program.h"
#include "testkit/sandbox_root.h"
#include "testkit/sandbox_run.h"
#include "testkit/wait_until.h"

namespace fs = std::filesystem;

namespace {

constexpr char kUsage[] =
    "usage: rxsandbox root <dir>\n"
    "         builds a sandbox root in dir\n"
    "       rxsandbox run <dir> [--net] -- <program> [arguments...]\n"
    "         runs the program with RX_SYSROOT=<dir>, the root's stand-ins first on PATH,\n"
    "         pseudo-terminals at /dev/ttyHS5 and /dev/ttyMSM0 and the simulated GNSS board\n"
    "         (gnss_board_sim beside rxsandbox; journal <dir>/gnss_board.journal, received\n"
    "         corrections <dir>/gnss_board.corrections) at\n"
    "         /dev/ttyHS3 (a port the root links already keeps its link); --net first sets\n"
    "         up wlan0 10.77.0.1/24 and its peer 10.77.0.2 (in a network namespace of its\n"
    "         own). Exits with the program's status.\n";

// The serial ports the receiver opens: radio, serial output.
constexpr const char* kSerialPorts[] = {"/dev/ttyHS5", "/dev/ttyMSM0"};

// The GNSS board's data port, where the simulated board's program (beside
// this launcher) links its data line; it answers board commands there and
// streams its logs once a second. Its journal and output stay in the root.
constexpr char kBoardPort[] = "/dev/ttyHS3";
constexpr char kBoardProgram[] = "gnss_board_sim";
constexpr char kBoardJournal[] = "gnss_board.journal";
// The correction bytes the board received, as they came.
constexpr char kBoardCorrections[] = "gnss_board.corrections";
constexpr char kBoardOutput[] = "gnss_board.txt";
constexpr auto kBoardStartLimit = std::chrono::seconds(20);

volatile sig_atomic_t child = 0;

void Forward(int signal) {
    if (child > 0) {
        kill(child, signal);
    }
}

int Fail(const std::string& message) {
    std::fprintf(stderr, "rxsandbox: %s\n", message.c_str());
    return 2;
}

// The pseudo-terminal pairs behind the serial ports, linked into the root;
// they live as long as the returned pairs. A port the root links already
// keeps its link (a test that drives that line itself made it).
std::vector<std::unique_ptr<testkit::PtyPair>> LinkSerialPorts(const fs::path& root) {
    std::vector<std::unique_ptr<testkit::PtyPair>> pairs;
    for (const char* port : kSerialPorts) {
        const fs::path link = root / fs::path(port).relative_path();
        if (fs::is_symlink(link)) {
            continue;
        }
        auto pair = std::make_unique<testkit::PtyPair>();
        fs::create_symlink(pair->slavePath(), link);
        pairs.push_back(std::move(pair));
    }
    return pairs;
}

// The simulated board on the board's data port, unless the root links that
// port already (a test that drives the board's line made it); null then.
std::unique_ptr<testkit::PeerProgram> StartBoard(const fs::path& root) {
    const fs::path link = root / fs::path(kBoardPort).relative_path();
    if (fs::is_symlink(link)) {
        return nullptr;
    }
    fs::create_directories(link.parent_path());
    const fs::path program = fs::read_symlink("/proc/self/exe").parent_path() / kBoardProgram;
    auto board =
        std::make_unique<testkit::PeerProgram>(std::vector<std::string>{program.string(), "--data", link.string(),
                                                                        "--journal", (root / kBoardJournal).string(),
                                                                        "--corrections",
                                                                        (root / kBoardCorrections).string()},
                                               root / kBoardOutput);
    if (!testkit::WaitUntil([&] { return fs::is_symlink(link) || !board->Running(); }, kBoardStartLimit) ||
        !fs::is_symlink(link)) {
        throw std::runtime_error("the simulated GNSS board did not come up: see " + (root / kBoardOutput).string());
    }
    return board;
}

// Exits with the program's status once it ends; signals to the launcher go
// on to it, and it is told to stop should the launcher die first.
int RunChild(const std::vector<std::string>& program) {
    std::vector<char*> argv;
    for (const std::string& argument : program) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        return Fail(std::string("fork: ") + std::strerror(errno));
    }
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) {
            _exit(127);
        }
        execvp(argv[0], argv.data());
        std::fprintf(stderr, "rxsandbox: cannot run %s: %s\n", argv[0], std::strerror(errno));
        _exit(127);
    }
    child = pid;
    struct sigaction forward {};
    forward.sa_handler = Forward;
    sigemptyset(&forward.sa_mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        sigaction(signal, &forward, nullptr);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return Fail(std::string("waitpid: ") + std::strerror(errno));
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int Build(const fs::path& root) {
    fs::create_directories(root);
    setenv("RX_SYSROOT", root.c_str(), 1);
    testkit::BuildSandboxRoot(root);
    return 0;
}

int Run(const fs::path& root, bool withNetwork, const std::vector<std::string>& program) {
    if (program.empty()) {
        return Fail("no program to run");
    }
    std::string failure;
    if (withNetwork && !testkit::SetUpSandboxNetwork(failure)) {
        return Fail("the sandbox network could not be set up: " + failure);
    }
    const auto ports = LinkSerialPorts(root);
    const auto board = StartBoard(root);
    setenv("RX_SYSROOT", root.c_str(), 1);
    const fs::path stubs = testkit::SandboxStubDir(root);
    const std::string path = stubs.string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "");
    setenv("PATH", path.c_str(), 1);
    // Nothing starts unless a power-off reaches the stand-in.
    if (testkit::FindOnPath("poweroff", path) != stubs / "poweroff") {
        return Fail("poweroff on PATH is not the sandbox stand-in; nothing started");
    }
    return RunChild(program);
}

}  // namespace

int main(int argc, char* argv[]) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    try {
        if (args.size() == 2 && args[0] == "root") {
            return Build(fs::absolute(args[1]));
        }
        if (args.size() >= 4 && args[0] == "run") {
            size_t next = 2;
            const bool withNetwork = args[next] == "--net";
            next += withNetwork ? 1 : 0;
            if (next < args.size() && args[next] == "--") {
                return Run(fs::absolute(args[1]), withNetwork, {args.begin() + next + 1, args.end()});
            }
        }
    } catch (const std::exception& error) {
        return Fail(error.what());
    }
    std::fputs(kUsage, stderr);
    return 2;
}
