/*
 * Copies data to a dump file, with one mutex letting several threads open, append and close.
 * Append does nothing while no file is open, so callers need not ask first.
 */
#include "radio/tx_dump_file.h"

#include "logging/logger_helper.h"
#include "taskkit/file_writer.h"

bool CTxDumpFile::Open(const std::string& path) {
    const std::lock_guard lock(_mutex);
    CloseLocked();
    _file = aht::OpenWriteStream(path, aht::WriteStart::kEmpty);
    return _file != nullptr;
}

void CTxDumpFile::Close() {
    const std::lock_guard lock(_mutex);
    CloseLocked();
}

// Callers hold _mutex. Clearing the pointer makes a second close harmless.
void CTxDumpFile::CloseLocked() {
    if (_file != nullptr) {
        std::fclose(_file);
        _file = nullptr;
    }
}

void CTxDumpFile::Append(const char* data, int length) {
    const std::lock_guard lock(_mutex);
    if (_file == nullptr || data == nullptr || length < 1) {
        return;
    }
    // A short write ends the dump: later appends are ignored until Open is called again.
    if (std::fwrite(data, 1, static_cast<size_t>(length), _file) != static_cast<size_t>(length)) {
        RTK_LOGD("Dump radio data failed.");
        CloseLocked();
    }
}

bool CTxDumpFile::IsOpen() {
    const std::lock_guard lock(_mutex);
    return _file != nullptr;
}
