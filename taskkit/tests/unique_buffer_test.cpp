/*
 * Checks a move-only byte buffer that keeps its capacity apart from the length in use. The block
 * starts zeroed with length zero; callers write through data() and then declare how much is valid
 * with set_length(), which bytes() reflects.
 */
#include "taskkit/unique_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string_view>
#include <utility>

namespace {

TEST(UniqueBuffer, StartsZeroedWithNothingInUse) {
    aht::unique_buffer buffer(4096);
    ASSERT_NE(nullptr, buffer.data());
    EXPECT_EQ(4096u, buffer.capacity());
    EXPECT_TRUE(buffer.empty());
    EXPECT_TRUE(std::all_of(buffer.data(), buffer.data() + buffer.capacity(), [](char c) { return c == 0; }));
}

TEST(UniqueBuffer, LengthStaysWithinTheCapacity) {
    aht::unique_buffer buffer(3);
    std::copy_n("abc", 3, buffer.data());
    // One more than the capacity is refused and leaves the old length in place, while exactly the
    // capacity is accepted.
    EXPECT_FALSE(buffer.set_length(4));
    EXPECT_EQ(0u, buffer.length());
    EXPECT_TRUE(buffer.set_length(3));
    EXPECT_EQ("abc", std::string_view(buffer.bytes().data(), buffer.bytes().size()));
}

TEST(UniqueBuffer, MovingHandsOverTheBlockAndLeavesTheSourceEmpty) {
    aht::unique_buffer source(8);
    source.set_length(5);
    // Kept to show that both moves pass on the same block instead of copying it.
    const char* block = source.data();
    aht::unique_buffer target;
    target = std::move(source);
    EXPECT_EQ(block, target.data());
    EXPECT_EQ(8u, target.capacity());
    EXPECT_EQ(5u, target.length());
    EXPECT_EQ(nullptr, source.data());
    EXPECT_EQ(0u, source.capacity());
    EXPECT_EQ(0u, source.length());
    const aht::unique_buffer constructed(std::move(target));
    EXPECT_EQ(block, constructed.data());
    EXPECT_EQ(5u, constructed.length());
}

TEST(UniqueBuffer, ADefaultBufferOwnsNothing) {
    const aht::unique_buffer buffer;
    // With no block the pointer is null, yet bytes() must still give a usable empty range.
    EXPECT_EQ(nullptr, buffer.data());
    EXPECT_EQ(0u, buffer.capacity());
    EXPECT_TRUE(buffer.bytes().empty());
}

}  // namespace
