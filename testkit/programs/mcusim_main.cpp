// mcusim: the IMU micro-controller as a program, for end-to-end runs of the
// receiver. Its application and its ROM bootloader take turns on one
// pseudo-terminal line whose slave appears as a symbolic link at the given
// path (e.g. the sandbox's /dev/ttyHS1), switched by the sysfs GPIO lines
// 386 and 483 of the sandbox root named by RX_SYSROOT. Runs until SIGTERM
// or SIGINT, then writes the journal and removes its link.
//
//   mcusim --link PATH [--version N] [--version-after-flash N] [--silent-version]
//          [--tick-ms N] [--board-command PATH] [--bootloader]
//          [--image FILE] [--journal FILE]
//
// --tick-ms N sends the data packets every N ms (default 0: none);
// --board-command relays GNSS board commands to a board's command line
// (gnss_board_sim --command); --image writes the flashed image after each
// GO. The journal holds the mode changes as they come ("<ms> mode <name>"),
// then the frames the application received ("app <ms> <id> <hex>") and the
// bootloader's commands ("boot <ms> <code> <address> <length>").
#include <getopt.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>

#include "testkit/mcu_line_sim.h"

using testkit::McuLineSim;

namespace {

struct Arguments {
    std::string link;
    McuLineSim::Options options;
    long tickMs = 0;
    std::string image;
    std::string journal;
};

std::optional<Arguments> Parse(int argc, char** argv) {
    enum { kVersion = 1, kAfterFlash, kSilent, kTick, kBoard, kBootloader, kImage, kJournal, kLink };
    const option options[] = {{"link", required_argument, nullptr, kLink},
                              {"version", required_argument, nullptr, kVersion},
                              {"version-after-flash", required_argument, nullptr, kAfterFlash},
                              {"silent-version", no_argument, nullptr, kSilent},
                              {"tick-ms", required_argument, nullptr, kTick},
                              {"board-command", required_argument, nullptr, kBoard},
                              {"bootloader", no_argument, nullptr, kBootloader},
                              {"image", required_argument, nullptr, kImage},
                              {"journal", required_argument, nullptr, kJournal},
                              {nullptr, 0, nullptr, 0}};
    Arguments arguments;
    for (int option; (option = getopt_long(argc, argv, "", options, nullptr)) != -1;) {
        switch (option) {
            case kLink:
                arguments.link = optarg;
                break;
            case kVersion:
                arguments.options.application.version = static_cast<uint32_t>(std::stoul(optarg));
                break;
            case kAfterFlash:
                arguments.options.versionAfterFlash = static_cast<uint32_t>(std::stoul(optarg));
                break;
            case kSilent:
                arguments.options.application.answerVersion = false;
                break;
            case kTick:
                arguments.tickMs = std::stol(optarg);
                break;
            case kBoard:
                arguments.options.application.boardLine = optarg;
                break;
            case kBootloader:
                arguments.options.startInBootloader = true;
                break;
            case kImage:
                arguments.image = optarg;
                break;
            case kJournal:
                arguments.journal = optarg;
                break;
            default:
                return std::nullopt;
        }
    }
    if (arguments.link.empty() || optind != argc) {
        return std::nullopt;
    }
    return arguments;
}

const char* ModeName(McuLineSim::Mode mode) {
    switch (mode) {
        case McuLineSim::Mode::kApplication:
            return "application";
        case McuLineSim::Mode::kBootloader:
            return "bootloader";
        case McuLineSim::Mode::kDown:
            break;
    }
    return "down";
}

std::string Hex(const std::string& bytes) {
    std::string hex;
    char digits[3];
    for (const char c : bytes) {
        std::snprintf(digits, sizeof digits, "%02x", static_cast<unsigned char>(c));
        hex += digits;
    }
    return hex;
}

void WriteJournalTail(std::ostream& journal, McuLineSim& mcu) {
    for (const auto& entry : mcu.application().Journal()) {
        journal << "app " << entry.at.count() << ' ' << entry.msgId << ' ' << Hex(entry.payload) << '\n';
    }
    for (const auto& entry : mcu.bootloader().Journal()) {
        char line[96];
        std::snprintf(line, sizeof line, "boot %lld %02x %08x %zu\n", static_cast<long long>(entry.at.count()),
                      entry.code, entry.address, entry.length);
        journal << line;
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::optional<Arguments> arguments = Parse(argc, argv);
    const char* root = std::getenv("RX_SYSROOT");
    if (!arguments || root == nullptr) {
        std::fprintf(stderr,
                     "usage: RX_SYSROOT=DIR mcusim --link PATH [--version N] [--version-after-flash N] "
                     "[--silent-version] [--tick-ms N] [--board-command PATH] [--bootloader] [--image FILE] "
                     "[--journal FILE]\n");
        return 2;
    }
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);  // before any thread starts

    std::ofstream journal;
    if (!arguments->journal.empty()) {
        journal.open(arguments->journal, std::ios::trunc);
    }
    std::mutex journalMutex;
    const auto started = std::chrono::steady_clock::now();
    testkit::PtyPair line;
    McuLineSim mcu(line, root, arguments->options);
    mcu.OnMode([&](McuLineSim::Mode mode) {
        const std::lock_guard lock(journalMutex);
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        journal << ms.count() << " mode " << ModeName(mode) << std::endl;
    });
    if (!arguments->image.empty()) {
        mcu.OnFlashed([path = arguments->image](const std::string& image) {
            std::ofstream(path, std::ios::binary | std::ios::trunc) << image;
        });
    }
    if (arguments->tickMs > 0) {
        mcu.application().StartTicking(std::chrono::milliseconds(arguments->tickMs));
    }
    unlink(arguments->link.c_str());
    if (symlink(line.slavePath().c_str(), arguments->link.c_str()) != 0) {
        std::perror("mcusim: symlink");
        return 1;
    }
    int signal = 0;
    sigwait(&stop, &signal);
    unlink(arguments->link.c_str());
    const std::lock_guard lock(journalMutex);
    WriteJournalTail(journal, mcu);
    return 0;
}
