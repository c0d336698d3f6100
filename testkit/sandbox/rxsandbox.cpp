// rxsandbox: builds a sandbox root for the receiver and runs a program in
// it (see Usage). Meant to run inside fresh user and network namespaces
// (scripts/sandbox, the sandbox tests), where "root" can set up the network
// and nothing it does reaches the host.

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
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
    "usage: rxsandbox root <dir> [--camera-unit]\n"
    "         builds a sandbox root in dir; --camera-unit: the survey camera unit with the IMU\n"
    "         micro-controller (part number 624-00A1275), both cameras calibrated, its camera\n"
    "         library's status file and log counter as a unit that has run before keeps them\n"
    "       rxsandbox run <dir> [--net] [--names] [--radio <vendor>] [--mcu] [--output <file>] -- <program>\n"
    "         [arguments...]\n"
    "         runs the program with RX_SYSROOT=<dir>, the root's stand-ins first on PATH,\n"
    "         pseudo-terminals at /dev/ttyHS5 and /dev/ttyMSM0 and the simulated GNSS board\n"
    "         (gnss_board_sim beside rxsandbox; journal <dir>/gnss_board.journal, received\n"
    "         corrections <dir>/gnss_board.corrections) at\n"
    "         /dev/ttyHS3 (a port the root links already keeps its link); --net first sets\n"
    "         up wlan0 10.77.0.1/24 and its peer 10.77.0.2 (in a network namespace of its\n"
    "         own); --names lets the root's etc/hosts and etc/resolv.conf stand for the system's\n"
    "         (in a mount namespace of its own), so that a test serves the program's host names;\n"
    "         --radio puts the simulated radio modem of that vendor (radiosim: harxon,\n"
    "         harxonmini, alinco, satel; journal <dir>/radio.journal) on the radio's line\n"
    "         /dev/ttyHS5; --mcu the simulated IMU micro-controller (mcusim; journal\n"
    "         <dir>/mcu.journal, written when it stops) at /dev/ttyHS1, relaying board\n"
    "         commands to the board's command line; --output sends the program's standard output\n"
    "         and error to the file (appended) instead of the launcher's. Exits with the program's\n"
    "         status.\n";

// The serial ports the receiver opens: radio, serial output.
constexpr const char* kSerialPorts[] = {"/dev/ttyHS5", "/dev/ttyMSM0"};

// A simulated peer, a program beside this launcher, that links its end of
// a line at a device path of the root; its standard streams go to a file
// in the root.
struct LinkedPeer {
    const char* device;
    const char* program;
    const char* output;
};

// The GNSS board's data port, where the simulated board answers board
// commands and streams its logs once a second. Its journal, the correction
// bytes it received as they came and its output stay in the root.
constexpr LinkedPeer kBoard = {"/dev/ttyHS3", "gnss_board_sim", "gnss_board.txt"};
constexpr char kBoardJournal[] = "gnss_board.journal";
constexpr char kBoardCorrections[] = "gnss_board.corrections";
// The radio modem on the radio's line (rtk.conf RADIO_UART's default).
constexpr LinkedPeer kRadio = {"/dev/ttyHS5", "radiosim", "radiosim.txt"};
constexpr char kRadioJournal[] = "radio.journal";
// The IMU micro-controller on its line.
constexpr LinkedPeer kMcu = {"/dev/ttyHS1", "mcusim", "mcusim.txt"};
constexpr char kMcuJournal[] = "mcu.journal";
// On the unit with the micro-controller, board commands go through it: the
// board's command line, linked in the root for the micro-controller.
constexpr char kBoardCommandLink[] = "gnss_board.command";
constexpr auto kPeerStartLimit = std::chrono::seconds(20);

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

fs::path DeviceLink(const fs::path& root, const char* device) { return root / fs::path(device).relative_path(); }

// Starts the peer with its arguments and waits until its link is there.
// The peer is told to stop when the launcher dies: a launcher killed before
// it could stop its peers (a test's hard stop) leaves none running.
std::unique_ptr<testkit::PeerProgram> StartPeer(const fs::path& root, const LinkedPeer& peer,
                                                const std::vector<std::string>& arguments) {
    const fs::path link = DeviceLink(root, peer.device);
    fs::create_directories(link.parent_path());
    std::vector<std::string> argv = {"setpriv", "--pdeathsig", "TERM", "--",
                                     (fs::read_symlink("/proc/self/exe").parent_path() / peer.program).string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    auto program = std::make_unique<testkit::PeerProgram>(argv, root / peer.output);
    if (!testkit::WaitUntil([&] { return fs::is_symlink(link) || !program->Running(); }, kPeerStartLimit) ||
        !fs::is_symlink(link)) {
        throw std::runtime_error(std::string(peer.program) + " did not come up at " + peer.device + ": see " +
                                 (root / peer.output).string());
    }
    return program;
}

// The simulated peers a run asked for beyond the board, where the
// program's output goes, and whether the root serves its host names.
struct RunChoice {
    bool names = false;
    std::string radioVendor;  // none when empty
    bool mcu = false;
    fs::path output;  // the launcher's own streams when empty
};

// The simulated board on the board's data port, unless the root links that
// port already (a test that drives the board's line made it); null then.
// With the micro-controller, the board's command line is linked at
// `commandLink` for it to relay board commands to.
std::unique_ptr<testkit::PeerProgram> StartBoard(const fs::path& root, const fs::path& commandLink) {
    if (fs::is_symlink(DeviceLink(root, kBoard.device))) {
        return nullptr;
    }
    std::vector<std::string> arguments = {"--data",        DeviceLink(root, kBoard.device).string(),
                                          "--journal",     (root / kBoardJournal).string(),
                                          "--corrections", (root / kBoardCorrections).string()};
    if (!commandLink.empty()) {
        arguments.insert(arguments.end(), {"--command", commandLink.string()});
    }
    return StartPeer(root, kBoard, arguments);
}

std::vector<std::unique_ptr<testkit::PeerProgram>> StartPeers(const fs::path& root, const RunChoice& choice) {
    std::vector<std::unique_ptr<testkit::PeerProgram>> peers;
    const fs::path boardCommand = choice.mcu ? root / kBoardCommandLink : fs::path();
    if (auto board = StartBoard(root, boardCommand)) {
        peers.push_back(std::move(board));
    }
    if (!choice.radioVendor.empty()) {
        peers.push_back(
            StartPeer(root, kRadio,
                      {choice.radioVendor, DeviceLink(root, kRadio.device).string(), (root / kRadioJournal).string()}));
    }
    if (choice.mcu) {
        std::vector<std::string> arguments = {"--link", DeviceLink(root, kMcu.device).string(), "--journal",
                                              (root / kMcuJournal).string()};
        if (fs::is_symlink(boardCommand)) {
            arguments.insert(arguments.end(), {"--board-command", boardCommand.string()});
        }
        peers.push_back(StartPeer(root, kMcu, arguments));
    }
    return peers;
}

// Points the calling process's standard output and error at the file
// (appended, created when missing); false when it cannot be opened.
bool RedirectOutput(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    const bool redirected = ::dup2(fd, STDOUT_FILENO) >= 0 && ::dup2(fd, STDERR_FILENO) >= 0;
    ::close(fd);
    return redirected;
}

// Exits with the program's status once it ends; signals to the launcher go
// on to it, and it is told to stop should the launcher die first. With an
// output file the program writes there.
int RunChild(const std::vector<std::string>& program, const fs::path& output) {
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
        if (!output.empty() && !RedirectOutput(output)) {
            std::fprintf(stderr, "rxsandbox: cannot write %s: %s\n", output.c_str(), std::strerror(errno));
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

int Build(const fs::path& root, bool cameraUnit) {
    fs::create_directories(root);
    setenv("RX_SYSROOT", root.c_str(), 1);
    if (!cameraUnit) {
        testkit::BuildSandboxRoot(root);
        return 0;
    }
    testkit::BuildSandboxRoot(root, testkit::SandboxCameraIdentity());
    testkit::WriteSandboxCameraCalibration();
    testkit::WriteSandboxCameraState(root);
    return 0;
}

// The root's name files in the place of the system's, seen by this process
// and its children only: false with the refused call in `failure`.
bool ServeNamesFromRoot(const fs::path& root, std::string& failure) {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        failure = std::string("mount namespace: ") + std::strerror(errno);
        return false;
    }
    for (const char* file : {"/etc/hosts", "/etc/resolv.conf"}) {
        const fs::path own = root / fs::path(file).relative_path();
        if (mount(own.c_str(), file, nullptr, MS_BIND, nullptr) != 0) {
            failure = own.string() + " on " + file + ": " + std::strerror(errno);
            return false;
        }
    }
    return true;
}

int Run(const fs::path& root, bool withNetwork, const RunChoice& choice, const std::vector<std::string>& program) {
    if (program.empty()) {
        return Fail("no program to run");
    }
    std::string failure;
    if (withNetwork && !testkit::SetUpSandboxNetwork(failure)) {
        return Fail("the sandbox network could not be set up: " + failure);
    }
    if (choice.names && !ServeNamesFromRoot(root, failure)) {
        return Fail("the root's host names could not be served: " + failure);
    }
    setenv("RX_SYSROOT", root.c_str(), 1);
    // The peers first: the radio's line is then the radio's, not a bare
    // pseudo-terminal's.
    const auto peers = StartPeers(root, choice);
    const auto ports = LinkSerialPorts(root);
    const fs::path stubs = testkit::SandboxStubDir(root);
    const std::string path = stubs.string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "");
    setenv("PATH", path.c_str(), 1);
    // Nothing starts unless a power-off reaches the stand-in.
    if (testkit::FindOnPath("poweroff", path) != stubs / "poweroff") {
        return Fail("poweroff on PATH is not the sandbox stand-in; nothing started");
    }
    return RunChild(program, choice.output);
}

// `run <dir> [--net] [--names] [--radio <vendor>] [--mcu] [--output <file>] -- <program...>`.
int ParseRun(const std::vector<std::string>& args) {
    bool withNetwork = false;
    RunChoice choice;
    for (size_t next = 2; next < args.size(); ++next) {
        if (args[next] == "--") {
            return Run(fs::absolute(args[1]), withNetwork, choice, {args.begin() + next + 1, args.end()});
        }
        if (args[next] == "--net") {
            withNetwork = true;
        } else if (args[next] == "--names") {
            choice.names = true;
        } else if (args[next] == "--mcu") {
            choice.mcu = true;
        } else if (args[next] == "--radio" && next + 1 < args.size()) {
            choice.radioVendor = args[++next];
        } else if (args[next] == "--output" && next + 1 < args.size()) {
            choice.output = fs::absolute(args[++next]);
        } else {
            break;
        }
    }
    std::fputs(kUsage, stderr);
    return 2;
}

}  // namespace

int main(int argc, char* argv[]) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    try {
        if (args.size() == 2 && args[0] == "root") {
            return Build(fs::absolute(args[1]), false);
        }
        if (args.size() == 3 && args[0] == "root" && args[2] == "--camera-unit") {
            return Build(fs::absolute(args[1]), true);
        }
        if (args.size() >= 2 && args[0] == "run") {
            return ParseRun(args);
        }
    } catch (const std::exception& error) {
        return Fail(error.what());
    }
    std::fputs(kUsage, stderr);
    return 2;
}
