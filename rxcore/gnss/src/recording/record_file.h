#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>

namespace recording {

// One file of a recording segment: created at its first use, closed at the
// segment's end. A file that cannot be created or written is logged once
// and then stays absent for the rest of the segment, so a full or broken
// disk costs one log line per file, not one per log.
class RecordFile {
public:
    enum class Buffering { kStdio, kNone };

    // `mode` as fopen takes it. Unbuffered, a write that returns has reached
    // the system: what Write reports as taken is what the file holds.
    explicit RecordFile(const char* mode, Buffering buffering = Buffering::kStdio);
    ~RecordFile();
    RecordFile(const RecordFile&) = delete;
    RecordFile& operator=(const RecordFile&) = delete;

    // The open file; at the first call it is created at `path` and `onCreate`
    // writes what a new file begins with. Null when it cannot be created, or
    // failed before in this segment.
    FILE* Open(const std::string& path, const std::function<void(FILE*)>& onCreate = {});
    FILE* fp() const { return fp_; }
    bool IsOpen() const { return fp_ != nullptr; }

    // Appends the bytes; false, and the file is given up, unless it took
    // them all.
    bool Write(const void* data, size_t size);
    // After a writer wrote through fp(): false, and the file is given up,
    // when the stream holds a write error.
    bool Check();
    void Flush();
    // Closes the file; the next segment may create it again.
    void Close();
    // A new segment: closes the file and forgets an earlier failure.
    void Reset();

private:
    void GiveUp(const char* what);

    const char* mode_;
    Buffering buffering_;
    std::string path_;
    FILE* fp_ = nullptr;
    bool failed_ = false;
};

}  // namespace recording
