#pragma once

#include <cstdio>
#include <mutex>
#include <string>

// The radio's transmit dump: the bytes sent, raw, appended from the direct
// send and the paced step while the controller may switch the dump. Every
// operation takes the file's own lock, so a switch never closes the file
// under an append.
class CTxDumpFile {
public:
    CTxDumpFile() = default;
    ~CTxDumpFile() { Close(); }
    CTxDumpFile(const CTxDumpFile&) = delete;
    CTxDumpFile& operator=(const CTxDumpFile&) = delete;

    // Closes the file open so far and creates (truncates) the new one; false
    // when it cannot be opened.
    bool Open(const std::string& path);
    void Close();
    // Appends when a file is open; a failed append logs "Dump radio data
    // failed." and closes the file.
    void Append(const char* data, int length);
    bool IsOpen();

private:
    void CloseLocked();

    std::mutex _mutex;
    std::FILE* _file = nullptr;
};
