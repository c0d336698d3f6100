#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vc {

// Cuts one connection's byte stream into vision link frames (u32 magic,
// u32 type, u32 length L of the rest). Bytes before a magic are skipped; a
// partial frame waits for more bytes. A frame announcing more than
// kMaxFrameRest bytes is refused, so the held bytes stay bounded. The buffer
// grows with what is pending and is reused across reads. It logs nothing:
// whether a connection's lines are logged is its owner's to say.
class CHbRecvSm {
public:
    static constexpr uint32_t kMaxFrameRest = 1048576;

    enum class ParseResult {
        Ok,
        FrameTooLong,  // the connection must go; nothing more is parsed
    };

    CHbRecvSm();

    // Appends the bytes, then every complete frame, head included, to
    // `frames` in order of arrival.
    ParseResult Parse(const unsigned char* bytes, size_t length, std::vector<std::string>& frames);

    std::chrono::steady_clock::time_point CreateTime() const { return created_; }
    size_t Held() const { return used_; }
    size_t Capacity() const { return buffer_.size(); }
    // The length the refused frame announced; 0 before one was refused.
    uint32_t RefusedLength() const { return refusedLength_; }

private:
    void Append(const unsigned char* bytes, size_t length);
    void Consume(size_t count);

    std::chrono::steady_clock::time_point created_;
    std::vector<unsigned char> buffer_;
    size_t used_ = 0;
    uint32_t refusedLength_ = 0;
};

}  // namespace vc
