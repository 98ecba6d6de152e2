// A hash table of fixed-size elements keyed by a 64-bit number.
#include "agent/common/utility/hash_table.h"

#include <cstdlib>
#include <cstring>

#include "agent/common/utility/arena.h"

namespace {

// An entry: the key, the chain pointer in an 8-byte word, then the element.
struct EntryHead {
    int64_t key;
    void* next;
};
// The element starts at this fixed distance from the entry, whatever the pointer size;
// initHashTable adds the same amount to the size of an arena element.
constexpr size_t ENTRY_HEAD_SIZE = 16;
static_assert(sizeof(EntryHead) <= ENTRY_HEAD_SIZE, "entry head must fit its words");

EntryHead* head(void* entry) {
    return static_cast<EntryHead*>(entry);
}

// Callers hold this inner address, not the entry's own, so it must not be passed to free or to
// deleteArenaElement.
unsigned char* entryElement(void* entry) {
    return static_cast<unsigned char*>(entry) + ENTRY_HEAD_SIZE;
}

size_t bucketOf(const HashTable* table, int64_t key) {
    // The unsigned casts keep negative keys in range: key -1 becomes 18446744073709551615, which
    // in 10 buckets gives bucket 5, where a signed remainder would give -1.
    return static_cast<size_t>(static_cast<uint64_t>(key) %
                               static_cast<uint64_t>(table->bucketCount));
}

bool dataMatches(const HashTable* table, void* entry, const void* data, HtCompare compare) {
    if (data == nullptr)
        return true;
    if (compare != nullptr)
        return compare(entryElement(entry), data) != 0;
    // Compares raw bytes, padding included, so `data` must span a whole element and have its
    // unused bytes filled alike.
    return memcmp(entryElement(entry), data, static_cast<size_t>(table->elementSize)) == 0;
}

} // namespace

HashTable* initHashTable(int32_t elementSize, int32_t bucketCount, int32_t duplicates) {
    // The upper limit keeps elementSize plus the entry head within int32_t when the arena is made.
    if (elementSize < 1 || bucketCount < 1 || elementSize > INT32_MAX - 32)
        return nullptr;
    HashTable* table = static_cast<HashTable*>(calloc(1, sizeof(HashTable)));
    if (table == nullptr)
        return nullptr;
    table->elementSize = elementSize;
    table->bucketCount = bucketCount;
    table->duplicates = duplicates;
    table->buckets = static_cast<void**>(calloc(static_cast<size_t>(bucketCount), sizeof(void*)));
    table->pool =
        initArena(elementSize + static_cast<int32_t>(ENTRY_HEAD_SIZE), HASH_ENTRIES_PER_BLOCK);
    if (table->buckets == nullptr || table->pool == nullptr) {
        deleteHashTable(table);
        return nullptr;
    }
    return table;
}

void* addHtElement(HashTable* table, int64_t key) {
    if (table == nullptr)
        return nullptr;
    if (table->duplicates == 0) {
        // The caller gets no sign whether the element is old or new; comparing getHtElementsNum
        // before and after the call tells.
        void* found = findHtElement(table, key, nullptr, nullptr);
        if (found != nullptr)
            return found;
    }
    void* entry = newArenaElement(table->pool);
    if (entry == nullptr)
        return nullptr;
    size_t b = bucketOf(table, key);
    head(entry)->key = key;
    // With duplicates, adding A and then B under one key gives the chain B, A, so a search without
    // data finds B, the latest.
    head(entry)->next = table->buckets[b];
    table->buckets[b] = entry;
    table->count++;
    return entryElement(entry);
}

void* findHtElement(HashTable* table, int64_t key, const void* data, HtCompare compare) {
    if (table == nullptr)
        return nullptr;
    for (void* e = table->buckets[bucketOf(table, key)]; e != nullptr; e = head(e)->next) {
        if (head(e)->key == key && dataMatches(table, e, data, compare))
            return entryElement(e);
    }
    return nullptr;
}

int deleteHtElement(HashTable* table, int64_t key, const void* data, HtCompare compare) {
    if (table == nullptr || (table->duplicates != 0 && data == nullptr))
        return 0;
    // `link` is the address of the pointer that leads to `e`: the bucket head at first, then the
    // previous entry's `next`. Removing the first entry of a chain thus needs no case of its own.
    void** link = &table->buckets[bucketOf(table, key)];
    for (void* e = *link; e != nullptr; link = &head(e)->next, e = *link) {
        if (head(e)->key != key)
            continue;
        if (table->duplicates != 0 && !dataMatches(table, e, data, compare))
            continue;
        *link = head(e)->next;
        // The entry goes back to the pool after it is unlinked, since its `next` is still read for
        // that.
        deleteArenaElement(table->pool, e);
        table->count--;
        return 1;
    }
    return 0;
}

void* findHtNextElement(HashTable* table, int restart) {
    if (table == nullptr)
        return nullptr;
    // The position is not held in the table or by the caller but behind the pool, so two walks of
    // one table at the same time would disturb each other.
    void* entry = findArenaNextActiveElement(table->pool, restart);
    return entry != nullptr ? entryElement(entry) : nullptr;
}

int32_t getHtElementsNum(const HashTable* table) {
    return table != nullptr ? table->count : 0;
}

void resetHashTable(HashTable* table) {
    if (table == nullptr)
        return;
    // The buckets must be cleared together with the pool; otherwise the chains would still lead to
    // entries that were given up.
    memset(table->buckets, 0, static_cast<size_t>(table->bucketCount) * sizeof(void*));
    table->count = 0;
    cleanArenaSpace(table->pool);
}

void deleteHashTable(HashTable* table) {
    if (table == nullptr)
        return;
    deleteArena(table->pool);
    free(table->buckets);
    free(table);
}
