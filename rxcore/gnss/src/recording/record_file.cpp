/*
 * Wraps a stdio stream that is created on demand and given up at its first error. Failures in
 * Open, Write, Check and Flush lead to GiveUp, which closes the stream and sets failed_; from then
 * on Open returns null until Reset starts over.
 */
#include "record_file.h"

#include <cerrno>
#include <cstring>
#include <string_view>

#include "logging/logger_helper.h"
#include "taskkit/file_writer.h"

namespace recording {

RecordFile::RecordFile(const char* mode, Buffering buffering) : mode_(mode), buffering_(buffering) {}

RecordFile::~RecordFile() { Close(); }

FILE* RecordFile::Open(const std::string& path, const std::function<void(FILE*)>& onCreate) {
    // With a file open the new path is ignored; after a failure this returns null without trying
    // again.
    if (fp_ != nullptr || failed_) {
        return fp_;
    }
    path_ = path;
    const std::string_view mode = mode_;
    fp_ = aht::OpenWriteStream(path, mode.starts_with('a') ? aht::WriteStart::kAppend : aht::WriteStart::kEmpty, 0644,
                               mode.find('+') != std::string_view::npos ? aht::ReadBack::kYes : aht::ReadBack::kNo);
    if (fp_ == nullptr) {
        GiveUp("create");
        return nullptr;
    }
    if (buffering_ == Buffering::kNone) {
        std::setvbuf(fp_, nullptr, _IONBF, 0);
    }
    if (onCreate) {
        onCreate(fp_);
        Check();
    }
    return fp_;
}

bool RecordFile::Write(const void* data, size_t size) {
    if (fp_ == nullptr) {
        return false;
    }
    if (std::fwrite(data, 1, size, fp_) != size) {
        GiveUp("write");
        return false;
    }
    return true;
}

bool RecordFile::Check() {
    if (fp_ != nullptr && std::ferror(fp_) != 0) {
        GiveUp("write");
    }
    return fp_ != nullptr;
}

void RecordFile::Flush() {
    if (fp_ != nullptr && std::fflush(fp_) != 0) {
        GiveUp("write");
    }
}

void RecordFile::Close() {
    // fclose writes out what is still buffered, so a full disk may show only here.
    if (fp_ != nullptr && std::fclose(fp_) != 0 && !failed_) {
        failed_ = true;
        RTK_LOGE("static record: cannot write %s: %s", path_.c_str(), std::strerror(errno));
    }
    fp_ = nullptr;
}

void RecordFile::Reset() {
    // Close comes first because a failing close sets failed_ again.
    Close();
    failed_ = false;
}

void RecordFile::GiveUp(const char* what) {
    // Kept before fclose, which can overwrite errno, so that the log names the first error.
    const int error = errno;
    failed_ = true;
    if (fp_ != nullptr) {
        std::fclose(fp_);
        fp_ = nullptr;
    }
    RTK_LOGE("static record: cannot %s %s: %s", what, path_.c_str(), std::strerror(error));
}

}  // namespace recording
