#pragma once

#include <string>

#include "taskkit/unique_fd.h"

// What the channel dump and CLogDump share: how a dump file is named and
// opened.

// "DUMP_" + the base name of the channel's path + ".bin", in the working
// directory.
std::string DefaultDumpName(const std::string& channelPath);

// Creates the file or truncates it, as fopen's "wb" does.
aht::UniqueFd OpenDumpFile(const std::string& path);
