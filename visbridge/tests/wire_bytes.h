#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "taskkit/gcc12_string_warnings.h"

// Expected wire bytes, written field by field in little-endian order.
class WireBytes {
public:
    WireBytes& u32(uint32_t value) { return Raw(&value, sizeof value); }
    WireBytes& u64(uint64_t value) { return Raw(&value, sizeof value); }
    WireBytes& f32(float value) { return Raw(&value, sizeof value); }
    WireBytes& f64(double value) { return Raw(&value, sizeof value); }
    // The text zero-padded to `size` bytes (cut when longer).
    WireBytes& text(const std::string& value, size_t size) {
        std::vector<uint8_t> field(size, 0);
        std::memcpy(field.data(), value.data(), std::min(value.size(), size));
        bytes_.insert(bytes_.end(), field.begin(), field.end());
        return *this;
    }
    WireBytes& bytes(const std::vector<uint8_t>& value) {
        bytes_.insert(bytes_.end(), value.begin(), value.end());
        return *this;
    }
    // The vision link head: magic, frame type, length of the rest.
    WireBytes& head(uint32_t type, uint32_t rest) { return u32(0xABCDEFCC).u32(type).u32(rest); }

    operator const std::vector<uint8_t>&() const { return bytes_; }
    const std::vector<uint8_t>& get() const { return bytes_; }

private:
    RX_GCC12_STRING_WARNINGS_OFF
    WireBytes& Raw(const void* value, size_t size) {
        const auto* first = static_cast<const uint8_t*>(value);
        bytes_.insert(bytes_.end(), first, first + size);
        return *this;
    }
    RX_GCC12_STRING_WARNINGS_ON

    std::vector<uint8_t> bytes_;
};
