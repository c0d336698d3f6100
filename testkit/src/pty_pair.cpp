/*
 * Opens a pseudo-terminal in raw mode and lets a test act at its master end while a program uses
 * the slave by its path. The pair holds the slave open itself, so a program closing its end does
 * not hang up the line. Write and Read work on the master; the other two queries look at the
 * slave.
 */
#include "testkit/pty_pair.h"

#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace testkit {

namespace {

// Picks up errno, so it must be called right after the failing call.
std::system_error SystemError(const char* what) { return std::system_error(errno, std::generic_category(), what); }

}  // namespace

PtyPair::PtyPair() {
    int master = -1;
    int slave = -1;
    char name[256] = {};
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) {
        throw SystemError("openpty");
    }
    master_ = aht::UniqueFd(master);
    slave_ = aht::UniqueFd(slave);
    slavePath_ = name;
    termios raw{};
    tcgetattr(slave, &raw);
    // Without raw mode the terminal would echo what is written, translate line ends and hold input
    // back until a newline.
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
}

void PtyPair::Write(std::string_view bytes) const {
    if (!aht::WriteAll(master_.get(), bytes.data(), bytes.size())) {
        throw SystemError("write to the pseudo-terminal master");
    }
}

// Returns early with fewer bytes on a timeout, an error or a hang-up, so callers compare the size.
std::string PtyPair::Read(size_t count, std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string bytes;
    char buffer[4096];
    while (bytes.size() < count) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd readable{master_.get(), POLLIN, 0};
        if (left.count() <= 0 || poll(&readable, 1, static_cast<int>(left.count())) < 1) {
            break;
        }
        // Asks for no more than is missing, which leaves later bytes for the next Read.
        const ssize_t n = read(master_.get(), buffer, std::min(sizeof buffer, count - bytes.size()));
        if (n <= 0) {
            break;
        }
        bytes.append(buffer, static_cast<size_t>(n));
    }
    return bytes;
}

// Counts bytes written to the master that no reader has fetched yet; a failed query reads as 0.
size_t PtyPair::PendingForSlave() const {
    int pending = 0;
    return ioctl(slave_.get(), FIONREAD, &pending) == 0 && pending > 0 ? static_cast<size_t>(pending) : 0;
}

termios PtyPair::SlaveSettings() const {
    termios settings{};
    tcgetattr(slave_.get(), &settings);
    return settings;
}

}  // namespace testkit
