#include "dump_file.h"

#include <fcntl.h>

#include "iobase/cutil.h"

std::string DefaultDumpName(const std::string& channelPath) {
    return "DUMP_" + CUtil::GetFileName(channelPath) + ".bin";
}

aht::UniqueFd OpenDumpFile(const std::string& path) {
    return aht::UniqueFd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
}
