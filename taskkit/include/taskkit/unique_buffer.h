#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <utility>

namespace aht {

// One owned byte buffer handed from thread to thread or filled by a reader:
// a zeroed block of fixed capacity and the length of the bytes in use.
// Move-only; the block is released with array delete.
class unique_buffer {
public:
    unique_buffer() = default;
    explicit unique_buffer(std::uint32_t capacity) : data_(new char[capacity]()), capacity_(capacity) {}
    unique_buffer(unique_buffer&& other) noexcept
        : data_(std::move(other.data_)),
          capacity_(std::exchange(other.capacity_, 0)),
          length_(std::exchange(other.length_, 0)) {}
    unique_buffer& operator=(unique_buffer&& other) noexcept {
        data_ = std::move(other.data_);
        capacity_ = std::exchange(other.capacity_, 0);
        length_ = std::exchange(other.length_, 0);
        return *this;
    }

    char* data() { return data_.get(); }
    const char* data() const { return data_.get(); }
    std::uint32_t capacity() const { return capacity_; }
    std::uint32_t length() const { return length_; }
    bool empty() const { return length_ == 0; }

    // Marks the first `length` bytes as in use; false (and nothing changed)
    // beyond the capacity.
    bool set_length(std::uint32_t length) {
        if (length > capacity_) {
            return false;
        }
        length_ = length;
        return true;
    }

    // The bytes in use.
    std::span<const char> bytes() const { return {data_.get(), length_}; }

private:
    std::unique_ptr<char[]> data_;
    std::uint32_t capacity_ = 0;
    std::uint32_t length_ = 0;
};

}  // namespace aht
