/*
 * Plays a Linux input device through a FIFO. Record only builds the bytes of one event, and Raw
 * writes whatever bytes it gets, so a test may send events split or joined.
 */
#include "testkit/input_event_writer.h"

#include <fcntl.h>
#include <linux/input.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace testkit {

InputEventWriter::InputEventWriter(const std::filesystem::path& fifo) {
    std::filesystem::create_directories(fifo.parent_path());
    // An existing FIFO is reused.
    if (::mkfifo(fifo.c_str(), 0600) != 0 && errno != EEXIST) {
        throw std::runtime_error("InputEventWriter: mkfifo " + fifo.string() + ": " + std::strerror(errno));
    }
    // Opening for reading too keeps Linux from blocking here until a reader comes, and keeps a
    // write from raising SIGPIPE when the reader has gone.
    fd_ = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    if (fd_ < 0) {
        throw std::runtime_error("InputEventWriter: open " + fifo.string() + ": " + std::strerror(errno));
    }
}

InputEventWriter::~InputEventWriter() { Close(); }

std::string InputEventWriter::Record(uint16_t type, uint16_t code, int32_t value) {
    static_assert(sizeof(input_event) == 24);
    input_event event{};
    gettimeofday(&event.time, nullptr);
    event.type = type;
    event.code = code;
    event.value = value;
    return std::string(reinterpret_cast<const char*>(&event), sizeof event);
}

void InputEventWriter::Raw(const std::string& bytes) {
    if (fd_ < 0 || ::write(fd_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
        throw std::runtime_error("InputEventWriter: write failed");
    }
}

// May be called repeatedly; the destructor calls it again. Raw throws afterwards.
void InputEventWriter::Close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

}  // namespace testkit
