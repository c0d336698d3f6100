#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

namespace tilt {

// A fixed ring keeping the newest N entries: a write into a full ring drops
// the oldest. Indices count up for the life of the ring (an entry's slot is
// its index modulo N), so [Begin, End) are the entries held, oldest first.
template <class T, size_t N>
class OverwritingRing {
public:
    static constexpr size_t kCapacity = N;

    void Push(const T& entry) {
        slots_[write_ % N] = entry;
        ++write_;
        if (write_ - read_ > N) {
            ++read_;
        }
    }

    uint64_t Begin() const { return read_; }
    uint64_t End() const { return write_; }
    size_t Size() const { return static_cast<size_t>(write_ - read_); }
    bool Empty() const { return write_ == read_; }

    // Index within [Begin, End).
    const T& At(uint64_t index) const { return slots_[index % N]; }
    T& At(uint64_t index) { return slots_[index % N]; }

    // Drops the entries before index (none beyond End).
    void DropBefore(uint64_t index) { read_ = std::clamp(index, read_, write_); }

    void Clear() {
        slots_ = {};
        read_ = 0;
        write_ = 0;
    }

private:
    std::array<T, N> slots_{};
    uint64_t read_ = 0;
    uint64_t write_ = 0;
};

}  // namespace tilt
