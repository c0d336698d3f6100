#pragma once

#include <mutex>
#include <string>

#include "taskkit/unique_fd.h"

// A synchronous dump file, written on the caller's thread under a mutex,
// named as the channel dumps are: an empty file name means
// DUMP_<base name of the channel name>.bin in the working directory.
class CLogDump {
public:
    explicit CLogDump(const std::string& channelName);
    virtual ~CLogDump();
    CLogDump(const CLogDump&) = delete;
    CLogDump& operator=(const CLogDump&) = delete;

    // Called before dumping starts (takes no lock).
    void setIofName(const std::string& channelName) { _channelName = channelName; }
    // On opens the file, off closes it.
    void logDump(bool on, std::string fileName);
    // The file open under this name stays open and keeps its bytes; any
    // other name (an empty one always) closes it and creates or truncates
    // the new one.
    void openDump(const std::string& fileName);
    void closeDump();
    // Appends the bytes while dumping into an open file; returns 0.
    int dumpData(const char* data, int size);

private:
    aht::UniqueFd _file;
    std::string _filePath;
    std::string _channelName;
    bool _dumping = false;
    std::mutex _mutex;
};
