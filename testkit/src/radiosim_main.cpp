// radiosim <vendor> <link-path> <journal>: one simulated radio modem
// (harxon, harxonmini, alinco, satel) on a pseudo-terminal line whose slave
// is linked at <link-path>, every command written to <journal> as one line.
// Runs until SIGTERM or SIGINT, then removes the link. Harxon modules read
// their mode line in the sandbox root named by RX_SYSROOT.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <mutex>

#include "testkit/radio_sim.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: radiosim harxon|harxonmini|alinco|satel <link-path> <journal>\n");
        return 2;
    }
    const std::string link = argv[2];
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);  // before any thread starts

    testkit::PtyPair line;
    std::ofstream journal(argv[3], std::ios::trunc);
    std::mutex journalMutex;
    std::unique_ptr<testkit::RadioSim> sim = testkit::MakeRadioSim(argv[1], line);
    if (!sim || !journal) {
        std::fprintf(stderr, "radiosim: unknown vendor %s or journal %s not writable\n", argv[1], argv[3]);
        return 2;
    }
    sim->OnCommand([&](const std::string& command) {
        const std::lock_guard lock(journalMutex);
        journal << testkit::JournalLine(command) << std::endl;
    });
    unlink(link.c_str());
    if (symlink(line.slavePath().c_str(), link.c_str()) != 0) {
        std::perror("radiosim: symlink");
        return 1;
    }
    int signal = 0;
    sigwait(&stop, &signal);
    unlink(link.c_str());
    return 0;
}
