// rinex_convert: the RINEX files of a raw log file (AA 44 12 logs), made in
// the order of a raw-data recording session.
//
//   rinex_convert [-v version] [-b board type] [-r receiver] [-i interval] input output-base
//
// Writes output-base.obs and output-base_<letter>.nav (see RinexSession).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "testkit/rinex_session.h"

namespace {

int Usage() {
    std::fprintf(stderr,
                 "usage: rinex_convert [-v version] [-b board] [-r receiver] [-i interval] input output-base\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    testkit::RinexSessionOptions options;
    for (int opt; (opt = getopt(argc, argv, "v:b:r:i:")) != -1;) {
        switch (opt) {
            case 'v':
                options.version = std::atoi(optarg);
                break;
            case 'b':
                options.boardType = std::atoi(optarg);
                break;
            case 'r':
                options.receiverType = optarg;
                break;
            case 'i':
                options.interval = std::atof(optarg);
                break;
            default:
                return Usage();
        }
    }
    if (optind + 2 != argc) {
        return Usage();
    }
    std::error_code error;
    const auto size = std::filesystem::file_size(argv[optind], error);
    std::ifstream in(argv[optind], std::ios::binary);
    std::string logs(error ? 0 : size, '\0');
    if (error || !in.read(logs.data(), static_cast<std::streamsize>(logs.size()))) {
        std::fprintf(stderr, "rinex_convert: cannot read %s\n", argv[optind]);
        return 1;
    }
    testkit::RinexSession session(argv[optind + 1], options);
    session.Input(logs);
    session.Finish();
    return 0;
}
