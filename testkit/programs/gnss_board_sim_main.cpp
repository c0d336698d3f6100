// gnss_board_sim: the simulated GNSS board as a program, for end-to-end runs
// of the receiver. Its lines appear as symbolic links at the given paths
// (e.g. the sandbox's /dev/ttyHS3); the journal and the received
// corrections are appended to files as they come. Runs until SIGTERM or
// SIGINT, then removes its links.
//
//   gnss_board_sim --data PATH [--command PATH] [--family maker|unicore|novatel|trimble]
//                  [--journal FILE] [--corrections FILE] [--tick-ms N] [--outputs LIST]
//                  [--quality N] [--satellites N]
//
// LIST: comma-separated gga, gsa, rmc, zda, bestpos, msm, 1005, or none
// (default: all). --tick-ms 0 writes no epochs (default 1000). --quality and
// --satellites set GGA's fix quality and satellites in use (default 1, 8).
#include <getopt.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <utility>

#include "testkit/gnss_board_sim.h"

using testkit::GnssBoardSim;

namespace {

// The defaults are what a run gets when an option is left out. An empty string means the option
// was not given: main then opens no such file and asks for no command line, while an empty data
// path makes Parse refuse the arguments.
struct Arguments {
    std::string data;
    std::string command;
    GnssBoardSim::Family family = GnssBoardSim::Family::kMaker;
    std::string journal;
    std::string corrections;
    long tickMs = 1000;
    unsigned outputs = GnssBoardSim::kAllOutputs;
    int quality = 1;
    int satellites = 8;
};

constexpr std::array<std::pair<std::string_view, GnssBoardSim::Family>, 4> kFamilies = {{
    {"maker", GnssBoardSim::Family::kMaker},
    {"unicore", GnssBoardSim::Family::kUnicore},
    {"novatel", GnssBoardSim::Family::kNovatel},
    {"trimble", GnssBoardSim::Family::kTrimble},
}};

// "none" maps to 0 and so adds no bit: "none" alone turns every output off, but "none,gga" equals
// "gga".
constexpr std::array<std::pair<std::string_view, unsigned>, 8> kOutputs = {{
    {"gga", GnssBoardSim::kGga},
    {"gsa", GnssBoardSim::kGsa},
    {"rmc", GnssBoardSim::kRmc},
    {"zda", GnssBoardSim::kZda},
    {"bestpos", GnssBoardSim::kBestpos},
    {"msm", GnssBoardSim::kRtcmMsm},
    {"1005", GnssBoardSim::kRtcm1005},
    {"none", 0},
}};

// Scans the table in order for an exact, case-sensitive match. A miss is nullopt rather than a
// zero value, because 0 is a valid result for "none".
template <class T, size_t N>
std::optional<T> Lookup(const std::array<std::pair<std::string_view, T>, N>& table, std::string_view name) {
    for (const auto& [key, value] : table) {
        if (key == name) {
            return value;
        }
    }
    return std::nullopt;
}

// ORs together the bits of the names, so order and repeats don't matter: "gga,rmc,gga" gives kGga
// | kRmc. One unknown name rejects the whole list, and so does an empty name between commas, as in
// "gga,,rmc". An empty list yields 0, the same as "none".
std::optional<unsigned> ParseOutputs(const std::string& list) {
    unsigned outputs = 0;
    std::istringstream names(list);
    for (std::string name; std::getline(names, name, ',');) {
        const auto bit = Lookup(kOutputs, name);
        if (!bit) {
            return std::nullopt;
        }
        outputs |= *bit;
    }
    return outputs;
}

std::optional<Arguments> Parse(int argc, char** argv) {
    static const option kOptions[] = {
        {"data", required_argument, nullptr, 'd'},        {"command", required_argument, nullptr, 'c'},
        {"family", required_argument, nullptr, 'f'},      {"journal", required_argument, nullptr, 'j'},
        {"corrections", required_argument, nullptr, 'r'}, {"tick-ms", required_argument, nullptr, 't'},
        {"outputs", required_argument, nullptr, 'o'},     {"quality", required_argument, nullptr, 'q'},
        {"satellites", required_argument, nullptr, 's'},  {nullptr, 0, nullptr, 0},
    };
    Arguments args;
    // The empty short-option string leaves only the long options; the letters in the table are
    // just case labels. An unknown option or a missing argument comes back as '?' and ends in the
    // default case. A repeated option overwrites its earlier value.
    for (int c; (c = getopt_long(argc, argv, "", kOptions, nullptr)) != -1;) {
        // optarg can be null when getopt_long reports an error, and a std::string must not be
        // built from a null pointer.
        const std::string value = optarg == nullptr ? "" : optarg;
        switch (c) {
            case 'd':
                args.data = value;
                break;
            case 'c':
                args.command = value;
                break;
            case 'f': {
                const auto family = Lookup(kFamilies, value);
                if (!family) {
                    return std::nullopt;
                }
                args.family = *family;
                break;
            }
            case 'j':
                args.journal = value;
                break;
            case 'r':
                args.corrections = value;
                break;
            case 't':
                args.tickMs = std::strtol(value.c_str(), nullptr, 10);
                break;
            case 'q':
                args.quality = std::atoi(value.c_str());
                break;
            case 's':
                args.satellites = std::atoi(value.c_str());
                break;
            case 'o': {
                const auto outputs = ParseOutputs(value);
                if (!outputs) {
                    return std::nullopt;
                }
                args.outputs = *outputs;
                break;
            }
            default:
                return std::nullopt;
        }
    }
    // Checked after the loop because options may come in any order. optind short of argc means a
    // stray operand was left over. A tick of 0 passes, since it is the way to ask for no epochs.
    if (args.data.empty() || optind != argc || args.tickMs < 0) {
        return std::nullopt;
    }
    return args;
}

// A symbolic link to a line, replacing an old link of that name.
bool Link(const std::string& target, const std::string& path) {
    // symlink fails when the name already exists, so a link left by an earlier run has to go
    // first. The result is ignored because usually there is nothing to remove.
    unlink(path.c_str());
    if (symlink(target.c_str(), path.c_str()) != 0) {
        std::perror(path.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const std::optional<Arguments> args = Parse(argc, argv);
    if (!args) {
        std::cerr << "usage: gnss_board_sim --data PATH [--command PATH] [--family maker|unicore|novatel|trimble]\n"
                     "       [--journal FILE] [--corrections FILE] [--tick-ms N] [--outputs LIST]\n"
                     "       [--quality N] [--satellites N]\n";
        // Status 2 marks bad arguments; a link that could not be made ends with 1.
        return 2;
    }
    // New threads inherit the signal mask. If these signals stayed unblocked in another thread,
    // their default action would end the process there, before sigwait could take them and the
    // links be removed.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);  // before the simulator's thread starts

    // Declared before the simulator, whose callbacks hold references to them: locals are destroyed
    // in reverse order, so the streams outlive it.
    std::ofstream journal;
    std::ofstream corrections;
    if (!args->journal.empty()) {
        journal.open(args->journal, std::ios::app);
    }
    if (!args->corrections.empty()) {
        corrections.open(args->corrections, std::ios::app | std::ios::binary);
    }
    GnssBoardSim::Options options;
    options.family = args->family;
    options.commandLine = !args->command.empty();
    options.outputs = args->outputs;
    options.ggaQuality = args->quality;
    options.ggaSatellites = args->satellites;
    // Flushed after each entry, so a test can read the journal while the program still runs.
    options.onEntry = [&](const GnssBoardSim::Entry& entry) {
        if (journal.is_open()) {
            journal << testkit::FormatJournalEntry(entry) << '\n' << std::flush;
        }
    };
    // The bytes go out as received, with no separators, hence the binary mode above.
    options.onCorrections = [&](std::string_view bytes) {
        if (corrections.is_open()) {
            corrections.write(bytes.data(), static_cast<std::streamsize>(bytes.size())).flush();
        }
    };
    GnssBoardSim sim(options);
    // The command link is tried only when a command path was given and the data link succeeded.
    if (!Link(sim.dataPath(), args->data) || (options.commandLine && !Link(sim.commandPath(), args->command))) {
        return 1;
    }
    if (args->tickMs > 0) {
        sim.StartTicking(std::chrono::milliseconds(args->tickMs));
    }
    // Printed only once the links exist, and flushed by endl, so whoever started the program can
    // wait for this line before opening the paths.
    std::cout << "ready" << std::endl;
    int signal = 0;
    // Blocks the main thread until a stop signal comes. One that arrived since the mask was set is
    // still pending and is taken at once.
    sigwait(&stop, &signal);
    unlink(args->data.c_str());
    if (options.commandLine) {
        unlink(args->command.c_str());
    }
    return 0;
}
