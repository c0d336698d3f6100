/*
 * Opens sockets and runs code inside the user and network namespaces of another process, and
 * builds the commands that start a program in new ones. A process that joins a foreign user
 * namespace cannot simply go back, so the joining is done in a forked child; for a socket, the
 * child makes it there and passes the descriptor back over a socket pair. The socket stays tied to
 * the namespace it was made in, so the caller can use it from outside. SetUpSandboxNetwork instead
 * configures the network namespace its caller is already in.
 */
#include "testkit/sandbox_run.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "taskkit/unique_fd.h"
#include "testkit/run_program.h"
#include "testkit/sandbox_root.h"
#include "testkit/temp_dir.h"

namespace testkit {

namespace {

// The new user namespace maps the caller to root, which is what lets an ordinary user create and
// configure the network namespace.
const std::vector<std::string> kUnshare = {"unshare", "--user", "--map-root-user", "--net", "--"};

// The receiver's wlan0 and the field book's end of the link.
const std::vector<std::vector<std::string>> kNetworkSetup = {
    {"link", "set", "lo", "up"},
    {"link", "add", "wlan0", "type", "veth", "peer", "name", "fbpeer"},
    {"addr", "add", std::string(kSandboxWlanAddress) + "/24", "dev", "wlan0"},
    {"addr", "add", std::string(kSandboxPeerAddress) + "/24", "dev", "fbpeer"},
    {"link", "set", "wlan0", "up"},
    {"link", "set", "fbpeer", "up"},
};

// Takes dotted IPv4 addresses, no host names. inet_pton does not set errno for malformed text,
// hence the fixed EINVAL. Port 0 lets the kernel choose one on bind.
sockaddr_in Ipv4(const std::string& address, int port) {
    sockaddr_in result{};
    result.sin_family = AF_INET;
    result.sin_port = htons(static_cast<uint16_t>(port));
    if (::inet_pton(AF_INET, address.c_str(), &result.sin_addr) != 1) {
        throw std::system_error(EINVAL, std::generic_category(), "not an IPv4 address: " + address);
    }
    return result;
}

// Joins the namespace unless this process is in it already.
bool Join(int nsFd, const char* own, int type) {
    struct stat theirs {};
    struct stat ours {};
    // Device and inode together identify a namespace. The test is needed because setns refuses to
    // enter the user namespace the process is already in.
    if (::fstat(nsFd, &theirs) == 0 && ::stat(own, &ours) == 0 && theirs.st_ino == ours.st_ino &&
        theirs.st_dev == ours.st_dev) {
        return true;
    }
    return ::setns(nsFd, type) == 0;
}

// Joins the network namespace: directly where this process may (root of
// the first user namespace may enter any), else through its user
// namespace. Only a single-threaded process can join a user namespace, and
// a ThreadSanitizer runtime starts a thread in every forked child, so the
// direct way comes first.
bool JoinNetwork(int userNs, int netNs) {
    // In the second way the user namespace must come first: joining it grants the capabilities
    // that entering the network one needs.
    return ::setns(netNs, CLONE_NEWNET) == 0 ||
           (Join(userNs, "/proc/self/ns/user", CLONE_NEWUSER) && Join(netNs, "/proc/self/ns/net", CLONE_NEWNET));
}

// The forked process: system calls only. Joins the namespaces, makes the
// socket (`make` returns it, or -1 with errno set) and sends it, or the
// errno of the step that failed, over the channel.
template <class Make>
[[noreturn]] void MakeAndSend(int userNs, int netNs, const Make& make, int channel) {
    int error = 0;
    int fd = -1;
    if (!JoinNetwork(userNs, netNs) || (fd = make()) < 0) {
        error = errno;
    }
    char control[CMSG_SPACE(sizeof(int))] = {};
    // The error number is sent even on success, as 0: on a stream socket a descriptor needs at
    // least one byte of ordinary data to travel with.
    iovec data{&error, sizeof error};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    if (error == 0) {
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
    }
    ::sendmsg(channel, &message, MSG_NOSIGNAL);
    // Skips exit handlers and the stdio buffers copied from the parent. A descriptor in flight
    // keeps its socket open after this process ends.
    _exit(0);
}

// Receives what MakeAndSend sent: the socket, or throws with its errno.
int ReceiveSocket(int channel) {
    int error = 0;
    char control[CMSG_SPACE(sizeof(int))] = {};
    iovec data{&error, sizeof error};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    // A child that died before sending gives end of file, so 0 bytes, and ends up here as EPIPE.
    // The flag keeps the received descriptor from leaking into programs started later.
    if (::recvmsg(channel, &message, MSG_CMSG_CLOEXEC) != static_cast<ssize_t>(sizeof error)) {
        throw std::system_error(EPIPE, std::generic_category(), "no answer from the namespace member");
    }
    const cmsghdr* header = CMSG_FIRSTHDR(&message);
    if (error != 0 || header == nullptr || header->cmsg_type != SCM_RIGHTS) {
        throw std::system_error(error != 0 ? error : EPROTO, std::generic_category(), "connect in the sandbox");
    }
    int fd = -1;
    std::memcpy(&fd, CMSG_DATA(header), sizeof fd);
    return fd;
}

int OpenNamespace(pid_t member, const char* kind) {
    const std::string path = "/proc/" + std::to_string(member) + "/ns/" + kind;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        throw std::system_error(errno, std::generic_category(), path);
    }
    return fd;
}

// A socket made by `make` in the namespaces of the process `member`.
template <class Make>
int SocketInNamespaceOf(pid_t member, const Make& make) {
    // Opened before the fork, so that a missing member throws here in the parent and the child
    // inherits ready descriptors.
    const aht::UniqueFd userNs(OpenNamespace(member, "user"));
    const aht::UniqueFd netNs(OpenNamespace(member, "net"));
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        throw std::system_error(errno, std::generic_category(), "socketpair");
    }
    const aht::UniqueFd ours(ends[0]);
    aht::UniqueFd theirs(ends[1]);
    const pid_t child = ::fork();
    if (child < 0) {
        throw std::system_error(errno, std::generic_category(), "fork");
    }
    if (child == 0) {
        MakeAndSend(userNs.get(), netNs.get(), make, theirs.get());
    }
    // The parent's copy of the child's end must go first: while it is open, a child that dies
    // silently would leave ReceiveSocket waiting forever.
    theirs.Close();
    int status = 0;
    const auto reap = [&] {
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    };
    // The child is reaped whether or not the socket arrived, so no zombie is left.
    try {
        const int fd = ReceiveSocket(ours.get());
        reap();
        return fd;
    } catch (...) {
        reap();
        throw;
    }
}

}  // namespace

int ConnectInNamespaceOf(pid_t member, const std::string& host, int port, const std::string& source,
                         std::string_view firstBytes) {
    const sockaddr_in server = Ipv4(host, port);
    const sockaddr_in local = Ipv4(source.empty() ? "0.0.0.0" : source, 0);
    const bool bound = !source.empty();
    return SocketInNamespaceOf(member, [&] {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0 || (bound && ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) ||
            ::connect(fd, reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0) {
            return -1;
        }
        // send may accept part of the data, so the rest is offered again. The first bytes are thus
        // handed to the kernel before the caller holds the socket.
        for (std::string_view left = firstBytes; !left.empty();) {
            const ssize_t sent = ::send(fd, left.data(), left.size(), MSG_NOSIGNAL);
            if (sent <= 0) {
                return -1;
            }
            left.remove_prefix(static_cast<size_t>(sent));
        }
        return fd;
    });
}

int ListenInNamespaceOf(pid_t member, const std::string& host, int port) {
    const sockaddr_in address = Ipv4(host, port);
    return SocketInNamespaceOf(member, [&] {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        // SO_REUSEADDR has to precede bind; it lets the port be taken again while old connections
        // are in TIME_WAIT.
        if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
            ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0) {
            return -1;
        }
        return fd;
    });
}

int DatagramInNamespaceOf(pid_t member, const std::string& host, int port) {
    const sockaddr_in address = Ipv4(host, port);
    return SocketInNamespaceOf(member, [&] {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            return -1;
        }
        return fd;
    });
}

ForkedInNamespace::ForkedInNamespace(pid_t member, const std::function<void()>& body) {
    const aht::UniqueFd userNs(OpenNamespace(member, "user"));
    const aht::UniqueFd netNs(OpenNamespace(member, "net"));
    pid_ = ::fork();
    if (pid_ < 0) {
        throw std::system_error(errno, std::generic_category(), "fork");
    }
    // The child leaves by _exit once the body returns, so it does not run on into the caller's
    // code. A failed join shows up as exit status 1 in Wait, not as an exception.
    if (pid_ == 0) {
        if (!JoinNetwork(userNs.get(), netNs.get())) {
            _exit(1);
        }
        body();
        _exit(0);
    }
}

ForkedInNamespace::~ForkedInNamespace() {
    // Wait sets pid_ to -1, so a child already reaped is not signalled; its number may by then
    // belong to another process.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        Wait();
    }
}

// Returns the raw waitpid status, to be read with WIFEXITED and the like, unlike RunProgram's
// decoded one. A second call returns 0 at once.
int ForkedInNamespace::Wait() {
    int status = 0;
    if (pid_ > 0) {
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }
    return status;
}

bool NamespacesAvailable(std::string& why) {
    TempDir dir;
    const std::filesystem::path output = dir / "unshare.txt";
    std::vector<std::string> probe = kUnshare;
    probe.push_back("true");
    // A nonzero status counts as refusal, which includes the -1 RunProgram gives when unshare
    // cannot be started.
    const int status = RunProgram(probe, output);
    if (status == 0) {
        return true;
    }
    why = "unshare --user --map-root-user --net refused (status " + std::to_string(status) + "): " + ReadFile(output);
    return false;
}

std::vector<std::string> LauncherCommand(const std::filesystem::path& launcher, const std::filesystem::path& root,
                                         const std::vector<std::string>& program, bool withNetwork) {
    std::vector<std::string> command = {launcher.string(), "run", root.string()};
    if (withNetwork) {
        command.push_back("--net");
    }
    // Ends the launcher's own options, so that options in `program` reach the program.
    command.push_back("--");
    command.insert(command.end(), program.begin(), program.end());
    return command;
}

std::vector<std::string> SandboxCommand(const std::filesystem::path& launcher, const std::filesystem::path& root,
                                        const std::vector<std::string>& program, bool withNetwork) {
    std::vector<std::string> command = kUnshare;
    const std::vector<std::string> launch = LauncherCommand(launcher, root, program, withNetwork);
    command.insert(command.end(), launch.begin(), launch.end());
    return command;
}

bool SetUpSandboxNetwork(std::string& failure) {
    const char* path = std::getenv("PATH");
    const std::filesystem::path ip = FindOnPath("ip", std::string(path ? path : "") + ":/usr/sbin:/sbin");
    if (ip.empty()) {
        failure = "no ip program (iproute2)";
        return false;
    }
    // ip's words go to a file of their own: opened by its name, a standard
    // stream that is a file would be truncated under the caller's output.
    const TempDir dir;
    const std::filesystem::path said = dir / "ip.txt";
    // The order matters: wlan0 and its peer must exist before they get addresses. The first
    // refusal ends the setup, and earlier steps stay in effect.
    for (const auto& arguments : kNetworkSetup) {
        std::vector<std::string> command{ip.string()};
        command.insert(command.end(), arguments.begin(), arguments.end());
        const int status = RunProgram(command, said);
        if (status != 0) {
            failure = "ip";
            for (const std::string& argument : arguments) {
                failure += " " + argument;
            }
            failure += " refused (status " + std::to_string(status) + "): " + ReadFile(said);
            return false;
        }
    }
    return true;
}

}  // namespace testkit
