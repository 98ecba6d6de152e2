// A hash table of fixed-size elements keyed by a 64-bit number.
//
// The bucket of a key is the key taken as unsigned 64-bit modulo the bucket count; new entries
// go to the front of their chain. Entries (key, chain pointer, element) come from an Arena of
// 100 entries per block. Without duplicates a key has one entry; with duplicates several
// entries of a key are told apart by their data. No locks.
#pragma once

#include <cstdint>

struct Arena;

// Entries allocated at a time.
constexpr int32_t HASH_ENTRIES_PER_BLOCK = 100;

struct HashTable {
    Arena* pool;
    void** buckets; // bucketCount chain heads
    int32_t elementSize;
    int32_t bucketCount;
    int32_t duplicates; // 0: one entry per key
    int32_t count;
};

// Data match of findHtElement and deleteHtElement: non-zero when `element` matches `data`.
typedef int (*HtCompare)(const void* element, const void* data);

// An empty table. Returns none for a size or bucket count below 1, or when memory fails.
HashTable* initHashTable(int32_t elementSize, int32_t bucketCount, int32_t duplicates);

// Without duplicates, the element of an existing entry with `key` as it is; otherwise the
// cleared element of a new entry, for the caller to fill. Returns none when memory fails.
void* addHtElement(HashTable* table, int64_t key);

// The first element of the key's chain with `key` and, when `data` is given, matching it:
// `compare`(element, data) non-zero, or without `compare` equal bytes over the element size.
// Returns none when nothing matches.
void* findHtElement(HashTable* table, int64_t key, const void* data, HtCompare compare);

// Removes the first entry with `key` (without duplicates) or with `key` and matching `data`
// (with duplicates; no data removes nothing). Returns 1 when an entry was removed, else 0.
int deleteHtElement(HashTable* table, int64_t key, const void* data, HtCompare compare);

// Iterates over every element in pool order; non-zero `restart` starts again. Returns none at
// the end.
void* findHtNextElement(HashTable* table, int restart);

// The number of entries.
int32_t getHtElementsNum(const HashTable* table);

// Removes every entry: clears the buckets and the count and cleans the pool.
void resetHashTable(HashTable* table);

// Frees the entries, the buckets and the table.
void deleteHashTable(HashTable* table);
