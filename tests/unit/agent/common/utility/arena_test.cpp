/*
 * Checks a pool that hands out slots of one size from blocks of a fixed number of slots. The tests
 * use small blocks so that a few requests already need a second or third one. They follow slots
 * through release, reuse, iteration and a clean that empties the pool.
 */
#include "agent/common/utility/arena.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>

namespace {

TEST(Arena, ElementSizesRoundUpToEightAndSlotsAreAligned) {
    struct {
        int32_t requested, rounded;
    } const cases[] = {{1, 8}, {5, 8}, {8, 8}, {9, 16}, {20, 24}};
    for (const auto& c : cases) {
        Arena* pool = initArena(c.requested, 3);
        ASSERT_NE(pool, nullptr);
        EXPECT_EQ(pool->elementSize, c.rounded) << c.requested;
        // Seven elements at three per block reach into a third block, so alignment is checked
        // beyond the first one.
        for (int i = 0; i < 7; i++) {
            void* e = newArenaElement(pool);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(e) % 8, 0u);
        }
        deleteArena(pool);
    }
    EXPECT_EQ(initArena(0, 5), nullptr);
    EXPECT_EQ(initArena(8, 0), nullptr);
}

TEST(Arena, ReleasedSlotsAreReusedClearedBeforeNewOnes) {
    Arena* pool = initArena(16, 2);
    ASSERT_NE(pool, nullptr);
    auto* a = static_cast<unsigned char*>(newArenaElement(pool));
    auto* b = static_cast<unsigned char*>(newArenaElement(pool));
    // Non-zero bytes make it visible whether a reused slot is cleared.
    memset(a, 0xAB, 16);
    memset(b, 0xCD, 16);
    deleteArenaElement(pool, a);
    deleteArenaElement(pool, a); // a second release is ignored
    auto* again = static_cast<unsigned char*>(newArenaElement(pool));
    EXPECT_EQ(again, a);
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(again[i], 0) << i;
    // The free list is empty again: the next element is new, from a second block.
    void* c = newArenaElement(pool);
    EXPECT_NE(c, a);
    EXPECT_NE(c, b);
    // Both slots of the first block are in use, so the pool had to move on.
    EXPECT_NE(pool->currentBlock, pool->firstBlock);
    deleteArena(pool);
}

TEST(Arena, IterationVisitsActiveSlotsAcrossBlocksAndCleanKeepsOneBlock) {
    Arena* pool = initArena(8, 2);
    ASSERT_NE(pool, nullptr);
    void* e[5];
    for (auto& x : e)
        x = newArenaElement(pool);
    deleteArenaElement(pool, e[1]);
    // With two slots per block the fifth element is alone in the third, so the walk must cope with
    // a block without active slots.
    deleteArenaElement(pool, e[4]);
    std::set<void*> seen;
    // Argument 1 starts the walk at the first active slot and 0 continues from the last one.
    for (void* p = findArenaNextActiveElement(pool, 1); p != nullptr;
         p = findArenaNextActiveElement(pool, 0))
        seen.insert(p);
    EXPECT_EQ(seen, (std::set<void*>{e[0], e[2], e[3]}));
    // After the end, the next call starts again.
    EXPECT_EQ(findArenaNextActiveElement(pool, 0), e[0]);

    EXPECT_EQ(cleanArenaSpace(pool), 0);
    EXPECT_EQ(findArenaNextActiveElement(pool, 1), nullptr);
    EXPECT_EQ(newArenaElement(pool), e[0]); // first slot of the kept block, no free list
    deleteArena(pool);
}

} // namespace
