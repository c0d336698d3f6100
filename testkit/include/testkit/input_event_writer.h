#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace testkit {

// The far end of an input event device: a FIFO made at the path and held
// open read-write, so a reader's open never waits and its reopen finds the
// device again. Writes the device's 24-byte event records (time, u16 type,
// u16 code, s32 value).
class InputEventWriter {
public:
    explicit InputEventWriter(const std::filesystem::path& fifo);
    ~InputEventWriter();
    InputEventWriter(const InputEventWriter&) = delete;
    InputEventWriter& operator=(const InputEventWriter&) = delete;

    // One record stamped with the current time.
    static std::string Record(uint16_t type, uint16_t code, int32_t value);

    void Event(uint16_t type, uint16_t code, int32_t value) { Raw(Record(type, code, value)); }
    // A key event (type 1): value 1 press, 0 release, 2 auto-repeat.
    void Key(uint16_t code, int32_t value) { Event(1, code, value); }
    void Raw(const std::string& bytes);
    // Closes the FIFO: a reader then reads end of file.
    void Close();

private:
    int fd_ = -1;
};

}  // namespace testkit
