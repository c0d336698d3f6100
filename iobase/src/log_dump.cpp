/*
 * Writes a channel's data to a dump file while dumping is switched on. Opening, closing, the
 * on/off flag and each write take the same mutex, so a write can't meet a half-changed file.
 */
#include "iobase/log_dump.h"

#include "dump_file.h"

CLogDump::CLogDump(const std::string& channelName) : _channelName(channelName) {}

CLogDump::~CLogDump() { closeDump(); }

void CLogDump::logDump(bool on, std::string fileName) {
    if (on) {
        openDump(fileName);
    } else {
        closeDump();
    }
    // openDump() and closeDump() have released the mutex by now; holding it across them would lock
    // it a second time in the same thread.
    const std::lock_guard lock(_mutex);
    _dumping = on;
}

void CLogDump::openDump(const std::string& fileName) {
    const std::lock_guard lock(_mutex);
    if (_file) {
        if (fileName == _filePath) {
            return;
        }
        _file.Close();
    }
    _filePath = fileName.empty() ? DefaultDumpName(_channelName) : fileName;
    _file = OpenDumpFile(_filePath);
}

void CLogDump::closeDump() {
    const std::lock_guard lock(_mutex);
    _file.Close();
}

int CLogDump::dumpData(const char* data, int size) {
    const std::lock_guard lock(_mutex);
    if (_dumping && _file && data != nullptr && size > 0) {
        aht::WriteAll(_file.get(), data, static_cast<size_t>(size));
    }
    return 0;
}
