// A pool of fixed-size slots in chained blocks, with a free list of released slots.
//
// A block is a link word to the next block followed by the pool's slots; a slot is an 8-byte
// header (first byte 1 while the slot is in use) followed by the element. Element sizes are
// rounded up to a multiple of 8 so that 64-bit fields and pointers inside elements are aligned.
// No locks: a pool belongs to one user at a time.
#pragma once

#include <cstdint>

// Bytes in front of every element of a slot.
constexpr int32_t ARENA_SLOT_HEADER_SIZE = 8;

struct Arena {
    int32_t elementSize; // requested size rounded up to a multiple of 8
    int32_t slotsPerBlock;
    unsigned char* firstBlock;
    unsigned char* currentBlock;
    int32_t usedInCurrent;    // slots handed out of the current block
    unsigned char* freeList;  // first released element, chained through its first word
    unsigned char* iterBlock; // active-slot iteration: block and next slot; none when idle
    int32_t iterIndex;
};

// A pool of `elementSize`-byte elements, `slotsPerBlock` per block, with its first block.
// Returns none for a size or count below 1, or when memory fails.
Arena* initArena(int32_t elementSize, int32_t slotsPerBlock);

// A cleared element: a released one first, else the next unused slot of the current block,
// else the first slot of a new block. Returns none when memory fails.
void* newArenaElement(Arena* pool);

// Clears `element`, marks its slot free and puts it on the free list. A slot already free is
// left alone.
void deleteArenaElement(Arena* pool, void* element);

// Frees every block and the pool itself.
void deleteArena(Arena* pool);

// The next in-use element in block and slot order. A non-zero `restart`, or no iteration in
// progress, starts from the first slot. Returns none at the end (the next call starts again).
void* findArenaNextActiveElement(Arena* pool, int restart);

// Frees every block but the first, clears the first and resets the use count, the free list
// and the iteration. Returns 0.
int cleanArenaSpace(Arena* pool);
