/*
 * Checks a growable text buffer that is enlarged by whole chunks, keeps its text NUL-terminated
 * and holds on to its capacity when it is reset.
 */
#include "agent/net/string_buffer.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Growth covers the shortfall in whole chunks. With chunks of 1024, 5000 bytes need five, so 5120.
// Exactly 1024 bytes stay at 1024, so the NUL is not counted in the capacity. With chunks of 10, 9
// + 1 fills the first and one more byte makes 20.
TEST(StringBuffer, GrowsByTheChunksTheRestNeeds) {
    struct Case {
        int32_t chunk;
        std::vector<int32_t> appends;
        int32_t capacity;
    } const cases[] = {
        {1024, {5000}, 5120},
        {1024, {1024}, 1024},
        {1024, {1000, 30}, 2048},
        {10, {9, 1, 1}, 20},
        {4096, {1, 8191}, 8192},
    };
    for (const Case& c : cases) {
        StringBuffer* sb = newStringBuffer(c.chunk);
        ASSERT_NE(sb, nullptr);
        std::string expect;
        for (int32_t n : c.appends) {
            std::string part(static_cast<size_t>(n), static_cast<char>('a' + expect.size() % 26));
            EXPECT_EQ(appendString(sb, part.data(), n), n);
            expect += part;
        }
        EXPECT_EQ(sb->capacity, c.capacity) << c.chunk;
        EXPECT_EQ(sb->capacity, sb->chunkSize * sb->chunkCount);
        EXPECT_EQ(getSize(sb), static_cast<int32_t>(expect.size()));
        EXPECT_EQ(std::string(getString(sb)), expect); // NUL-terminated
        resetBuffer(sb);
        EXPECT_EQ(getSize(sb), 0);
        EXPECT_STREQ(getString(sb), "");
        EXPECT_EQ(sb->capacity, c.capacity);
        freeStringBuffer(sb);
    }
    EXPECT_EQ(newStringBuffer(0), nullptr);
    StringBuffer* sb = newStringBuffer(4);
    EXPECT_EQ(appendStringNullTerminated(sb, "hello"), 5);
    EXPECT_STREQ(getString(sb), "hello");
    freeStringBuffer(sb);
}

} // namespace
