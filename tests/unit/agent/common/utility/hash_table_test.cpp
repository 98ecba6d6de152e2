/*
 * Exercises a hash table that hands out zeroed memory for fixed-size elements under 64-bit keys.
 * An add returns a pointer into the table, which the caller fills in; find and delete go by the
 * key and, where duplicates are allowed, also by the element's data. The tests cover both kinds of
 * table, and then growth, iteration and reset. Buckets are kept few so that keys collide and the
 * chains are really used.
 */
#include "agent/common/utility/hash_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>

namespace {

struct Row {
    int32_t id;
    int32_t weight;
};

// Returns nonzero for a match, the reverse of memcmp. The weight is ignored.
int sameId(const void* element, const void* data) {
    return static_cast<const Row*>(element)->id == static_cast<const Row*>(data)->id;
}

// In a table without duplicates a repeated key gives back the old entry, so this would overwrite
// its id. The null check lets the caller assert on a failed add.
Row* put(HashTable* t, int64_t key, int32_t id) {
    auto* r = static_cast<Row*>(addHtElement(t, key));
    if (r != nullptr)
        r->id = id;
    return r;
}

TEST(HashTable, WithoutDuplicatesAKeyHasOneEntry) {
    HashTable* t = initHashTable(sizeof(Row), 7, 0);
    ASSERT_NE(t, nullptr);
    Row* first = put(t, 42, 1);
    EXPECT_EQ(addHtElement(t, 42), first);
    EXPECT_EQ(first->id, 1); // returned as it is, not cleared
    EXPECT_EQ(getHtElementsNum(t), 1);
    // Keys that share a bucket (mod 7), and negative keys (taken unsigned).
    put(t, 49, 2);
    put(t, -1, 3);
    // 42 and 49 share bucket 0, and so do the absent keys 35 and 0. Finding nothing for these
    // shows that the keys themselves are compared.
    struct {
        int64_t key;
        int32_t id; // 0: absent
    } const lookups[] = {{42, 1}, {49, 2}, {-1, 3}, {35, 0}, {0, 0}};
    for (const auto& l : lookups) {
        auto* r = static_cast<Row*>(findHtElement(t, l.key, nullptr, nullptr));
        EXPECT_EQ(r != nullptr ? r->id : 0, l.id) << l.key;
    }
    EXPECT_EQ(deleteHtElement(t, 42, nullptr, nullptr), 1);
    EXPECT_EQ(deleteHtElement(t, 42, nullptr, nullptr), 0);
    // Taking 42 out must leave the rest of its bucket's chain reachable.
    EXPECT_EQ(findHtElement(t, 49, nullptr, nullptr) != nullptr, true);
    EXPECT_EQ(getHtElementsNum(t), 2);
    deleteHashTable(t);
}

TEST(HashTable, DuplicatesAreToldApartByTheirData) {
    HashTable* t = initHashTable(sizeof(Row), 3, 1);
    ASSERT_NE(t, nullptr);
    Row* a = put(t, 5, 10);
    Row* b = put(t, 5, 20);
    EXPECT_NE(a, b);
    // The weight matters for the bytewise search. b never had its weight set, so it matches only
    // because a new element starts as zeros.
    Row want{20, 0};
    EXPECT_EQ(findHtElement(t, 5, &want, sameId), b);
    EXPECT_EQ(findHtElement(t, 5, &want, nullptr), b);   // bytewise
    EXPECT_EQ(findHtElement(t, 5, nullptr, nullptr), b); // newest first in the chain
    Row other{30, 0};
    EXPECT_EQ(findHtElement(t, 5, &other, sameId), nullptr);
    EXPECT_EQ(deleteHtElement(t, 5, nullptr, nullptr), 0); // no data removes nothing
    EXPECT_EQ(deleteHtElement(t, 5, &other, sameId), 0);
    EXPECT_EQ(deleteHtElement(t, 5, &want, sameId), 1);
    EXPECT_EQ(findHtElement(t, 5, nullptr, nullptr), a);
    EXPECT_EQ(getHtElementsNum(t), 1);
    deleteHashTable(t);
}

TEST(HashTable, GrowsPastOneBlockIteratesAllAndResets) {
    HashTable* t = initHashTable(sizeof(Row), 16, 0);
    ASSERT_NE(t, nullptr);
    const int32_t n = 250; // three blocks of entries
    for (int32_t i = 0; i < n; i++)
        ASSERT_NE(put(t, int64_t{i} * 1000003, i), nullptr);
    // Deletes the even ids, which leaves 125 odd ones, the lowest being 1.
    for (int32_t i = 0; i < n; i += 2)
        ASSERT_EQ(deleteHtElement(t, int64_t{i} * 1000003, nullptr, nullptr), 1);
    std::set<int32_t> seen;
    // The argument 1 starts the iteration afresh and 0 continues it; null marks the end.
    for (void* e = findHtNextElement(t, 1); e != nullptr; e = findHtNextElement(t, 0))
        seen.insert(static_cast<Row*>(e)->id);
    EXPECT_EQ(seen.size(), static_cast<size_t>(n / 2));
    EXPECT_EQ(*seen.begin(), 1);
    for (int32_t i = 1; i < n; i += 2) {
        auto* r = static_cast<Row*>(findHtElement(t, int64_t{i} * 1000003, nullptr, nullptr));
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->id, i);
    }
    resetHashTable(t);
    EXPECT_EQ(getHtElementsNum(t), 0);
    // This key was still present before the reset. The table stays usable, as the add below shows.
    EXPECT_EQ(findHtElement(t, 1000003, nullptr, nullptr), nullptr);
    EXPECT_EQ(findHtNextElement(t, 1), nullptr);
    EXPECT_NE(put(t, 1, 1), nullptr);
    deleteHashTable(t);
}

} // namespace
