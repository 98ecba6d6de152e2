/*
 * Checks a list that copies fixed-size elements into nodes of its own, by comparing its contents
 * after appends, removals and a sort with plain vectors. The helpers wrap append and getNext so
 * that the tests can work with bare numbers. Growth of the node pool is seen through its first and
 * current block pointers.
 */
#include "agent/common/utility/list.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "agent/common/utility/arena.h"

namespace {

struct Item {
    int64_t value;
    const char* tag;
};

// Passing nullptr to getNext asks for the first element and passing an element asks for the one
// after it, so an empty list gives an empty vector.
std::vector<int64_t> values(const List* list) {
    std::vector<int64_t> out;
    for (void* p = getNext(list, nullptr); p != nullptr; p = getNext(list, p))
        out.push_back(static_cast<Item*>(p)->value);
    return out;
}

void add(List* list, int64_t v) {
    Item item{v, nullptr};
    ASSERT_EQ(append(list, &item), 0);
}

int byValue(const void* a, const void* b) {
    int64_t x = static_cast<const Item*>(a)->value, y = static_cast<const Item*>(b)->value;
    return x > y ? 1 : (x < y ? -1 : 0);
}

TEST(List, AppendKeepsCopiesInOrder) {
    List* list = createList(sizeof(Item));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(getNext(list, nullptr), nullptr);
    Item a{1, "a"};
    ASSERT_EQ(append(list, &a), 0);
    a.value = 99; // the list holds its own copy
    add(list, 2);
    EXPECT_EQ(values(list), (std::vector<int64_t>{1, 2}));
    EXPECT_EQ(entries(list), 2);
    deleteList(list);
}

TEST(List, RemovalKeepsHeadAndTailRight) {
    struct {
        std::vector<int64_t> start;
        int64_t removed;
        int result;
        std::vector<int64_t> afterAppending7;
    } const cases[] = {
        {{1, 2, 3}, 3, 0, {1, 2, 7}}, // tail: the element before becomes the tail
        {{1, 2, 3}, 1, 0, {2, 3, 7}}, // head
        {{1, 2, 3}, 2, 0, {1, 3, 7}}, // middle
        {{5}, 5, 0, {7}},             // only element
        {{1, 2, 2}, 2, 0, {1, 2, 7}}, // first match only
        {{1, 2}, 9, 4, {1, 2, 7}},    // no match
        {{}, 1, 4, {7}},              // empty list
    };
    for (const auto& c : cases) {
        List* list = createList(sizeof(Item));
        for (int64_t v : c.start)
            add(list, v);
        // Built just as add builds an item, null tag included, so the key equals a stored element
        // in every field.
        Item key{c.removed, nullptr};
        EXPECT_EQ(listRemove(list, &key), c.result) << c.removed;
        // Shows whether the tail survived the removal: a stale tail would lose the 7.
        add(list, 7);
        EXPECT_EQ(values(list), c.afterAppending7) << c.removed;
        EXPECT_EQ(entries(list), static_cast<int32_t>(c.afterAppending7.size()));
        deleteList(list);
    }
}

TEST(List, NodeFiftyOneComesFromASecondBlockAndSortMovesContents) {
    List* list = createList(sizeof(Item));
    for (int64_t v = 60; v > 0; v--)
        add(list, v);
    void* firstNode = getNext(list, nullptr);
    listSort(list, byValue);
    EXPECT_EQ(getNext(list, nullptr), firstNode); // nodes stay, contents move
    std::vector<int64_t> sorted;
    for (int64_t v = 1; v <= 60; v++)
        sorted.push_back(v);
    EXPECT_EQ(values(list), sorted);
    deleteList(list);

    List* fifty = createList(sizeof(Item));
    for (int64_t v = 0; v < 50; v++)
        add(fifty, v);
    // Fifty elements still fit the first block; the next one makes the pool move on to another.
    EXPECT_EQ(fifty->pool->firstBlock, fifty->pool->currentBlock);
    add(fifty, 50);
    EXPECT_NE(fifty->pool->firstBlock, fifty->pool->currentBlock);
    deleteList(fifty);
}

} // namespace
