/*
 * Names a dump file after its channel and opens it for writing, emptied, with mode 0666.
 */
#include "dump_file.h"

#include "iobase/cutil.h"
#include "taskkit/file_writer.h"

std::string DefaultDumpName(const std::string& channelPath) {
    return "DUMP_" + CUtil::GetFileName(channelPath) + ".bin";
}

aht::UniqueFd OpenDumpFile(const std::string& path) { return aht::OpenWriteFile(path, aht::WriteStart::kEmpty, 0666); }
