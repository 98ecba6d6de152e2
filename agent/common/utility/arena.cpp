// A pool of fixed-size slots in chained blocks, with a free list of released slots.
#include "agent/common/utility/arena.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t LINK_SIZE = 8; // the block's link word, padded so slots stay 8-aligned
static_assert(sizeof(void*) <= LINK_SIZE, "block link must fit its word");
constexpr size_t FREE_LINK_SIZE = sizeof(unsigned char*); // free-list word of a released element

size_t slotSize(const Arena* pool) {
    return ARENA_SLOT_HEADER_SIZE + static_cast<size_t>(pool->elementSize);
}

// Computed in size_t, because the product of two int32_t values can exceed 32 bits.
size_t blockSize(const Arena* pool) {
    return LINK_SIZE + slotSize(pool) * static_cast<size_t>(pool->slotsPerBlock);
}

// Blocks are raw bytes, so the link is copied with memcpy. The last block's link is null.
unsigned char* nextBlock(unsigned char* block) {
    unsigned char* next;
    memcpy(&next, block, sizeof next);
    return next;
}

void setNextBlock(unsigned char* block, unsigned char* next) {
    memcpy(block, &next, sizeof next);
}

// Does not check `index`; callers keep it within 0..slotsPerBlock-1.
unsigned char* slotAt(const Arena* pool, unsigned char* block, int32_t index) {
    return block + LINK_SIZE + slotSize(pool) * static_cast<size_t>(index);
}

unsigned char* newBlock(const Arena* pool) {
    // Zeroed memory gives a null link and marks every slot as not in use.
    return static_cast<unsigned char*>(calloc(1, blockSize(pool)));
}

} // namespace

Arena* initArena(int32_t elementSize, int32_t slotsPerBlock) {
    // The upper limit keeps the `+ 7` of the rounding from overflowing. Sizes 1, 8 and 13 become
    // 8, 8 and 16.
    if (elementSize < 1 || slotsPerBlock < 1 || elementSize > INT32_MAX - 8)
        return nullptr;
    Arena* pool = static_cast<Arena*>(calloc(1, sizeof(Arena)));
    if (pool == nullptr)
        return nullptr;
    // Multiple of 8: aligned 64-bit fields, and room for the free-list word.
    pool->elementSize = (elementSize + 7) / 8 * 8;
    pool->slotsPerBlock = slotsPerBlock;
    // blockSize reads elementSize and slotsPerBlock, so both must be set by now.
    pool->firstBlock = newBlock(pool);
    if (pool->firstBlock == nullptr) {
        free(pool);
        return nullptr;
    }
    pool->currentBlock = pool->firstBlock;
    return pool;
}

void* newArenaElement(Arena* pool) {
    if (pool == nullptr)
        return nullptr;
    unsigned char* element;
    if (pool->freeList != nullptr) {
        element = pool->freeList;
        // The first bytes of a released element hold the pointer to the next free one, which
        // becomes the new head.
        memcpy(&pool->freeList, element, FREE_LINK_SIZE);
        memset(element, 0, FREE_LINK_SIZE); // the rest was cleared on release
    } else {
        // With 4 slots per block, the fifth element taken without reuse opens a second block. If
        // that allocation fails, the pool is unchanged.
        if (pool->usedInCurrent == pool->slotsPerBlock) {
            unsigned char* block = newBlock(pool);
            if (block == nullptr)
                return nullptr;
            setNextBlock(pool->currentBlock, block);
            pool->currentBlock = block;
            pool->usedInCurrent = 0;
        }
        element = slotAt(pool, pool->currentBlock, pool->usedInCurrent++) + ARENA_SLOT_HEADER_SIZE;
    }
    element[-ARENA_SLOT_HEADER_SIZE] = 1;
    return element;
}

void deleteArenaElement(Arena* pool, void* element) {
    if (pool == nullptr || element == nullptr)
        return;
    unsigned char* e = static_cast<unsigned char*>(element);
    // Ignores a second release; otherwise the element would be on the free list twice and be
    // handed to two callers.
    if (e[-ARENA_SLOT_HEADER_SIZE] == 0)
        return;
    memset(e, 0, static_cast<size_t>(pool->elementSize));
    e[-ARENA_SLOT_HEADER_SIZE] = 0;
    // Must follow the memset, which would erase the link.
    memcpy(e, &pool->freeList, FREE_LINK_SIZE);
    pool->freeList = e;
}

void deleteArena(Arena* pool) {
    if (pool == nullptr)
        return;
    unsigned char* block = pool->firstBlock;
    while (block != nullptr) {
        // Read before the free, since the link lives inside the block.
        unsigned char* next = nextBlock(block);
        free(block);
        block = next;
    }
    free(pool);
}

void* findArenaNextActiveElement(Arena* pool, int restart) {
    if (pool == nullptr)
        return nullptr;
    // The cursor is kept in the pool, so only one walk can run at a time. After the null that ends
    // a walk, the next call starts again at the first block.
    if (restart != 0 || pool->iterBlock == nullptr) {
        pool->iterBlock = pool->firstBlock;
        pool->iterIndex = 0;
    }
    while (pool->iterBlock != nullptr) {
        while (pool->iterIndex < pool->slotsPerBlock) {
            // The index moves on before the return, so the next call resumes behind this slot even
            // if its element has been released meanwhile.
            unsigned char* slot = slotAt(pool, pool->iterBlock, pool->iterIndex++);
            if (slot[0] == 1)
                return slot + ARENA_SLOT_HEADER_SIZE;
        }
        pool->iterBlock = nextBlock(pool->iterBlock);
        pool->iterIndex = 0;
    }
    return nullptr;
}

int cleanArenaSpace(Arena* pool) {
    if (pool == nullptr)
        return 0;
    // Only the later blocks are freed. The link must be read here because the memset below clears
    // it.
    unsigned char* block = nextBlock(pool->firstBlock);
    while (block != nullptr) {
        unsigned char* next = nextBlock(block);
        free(block);
        block = next;
    }
    memset(pool->firstBlock, 0, blockSize(pool));
    pool->currentBlock = pool->firstBlock;
    pool->usedInCurrent = 0;
    // The free list and the cursor may point into blocks just freed, so both are reset.
    pool->freeList = nullptr;
    pool->iterBlock = nullptr;
    pool->iterIndex = 0;
    return 0;
}
