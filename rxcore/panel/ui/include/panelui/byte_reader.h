#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "taskkit/unique_fd.h"

// A forward-only source of bytes: what the WAVE parser reads a file or a
// buffer through.
class CByteReader {
public:
    virtual ~CByteReader() = default;
    // Copies up to n bytes to out; fewer only at the end of the input.
    virtual size_t Read(void* out, size_t n) = 0;
    // Moves n bytes on; false (and at the end) when fewer remain.
    virtual bool Skip(uint64_t n) = 0;
};

// The bytes of a file, read through its descriptor.
class CFileByteReader : public CByteReader {
public:
    explicit CFileByteReader(const std::string& path);
    bool IsOpen() const { return static_cast<bool>(fd_); }
    size_t Read(void* out, size_t n) override;
    bool Skip(uint64_t n) override;

private:
    aht::UniqueFd fd_;
    uint64_t size_ = 0;
    uint64_t position_ = 0;
};

// The bytes of a buffer the caller keeps alive.
class CMemoryByteReader : public CByteReader {
public:
    explicit CMemoryByteReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    size_t Read(void* out, size_t n) override;
    bool Skip(uint64_t n) override;

private:
    std::span<const uint8_t> bytes_;
};
