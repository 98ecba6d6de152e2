// A singly linked list of fixed-size elements copied in by value.
#include "agent/common/utility/list.h"

#include <cstdlib>
#include <cstring>

#include "agent/common/utility/arena.h"

namespace {

// A node is the next pointer in an 8-byte word, then the element.
constexpr size_t NODE_LINK_SIZE = 8;
// Links are copied to and from the front of a node with memcpy, so a pointer wider than the word
// would run into the element bytes.
static_assert(sizeof(void*) <= NODE_LINK_SIZE, "node link must fit its word");

void* nodeNext(const void* node) {
    void* next;
    memcpy(&next, node, sizeof next);
    return next;
}

void setNodeNext(void* node, void* next) {
    memcpy(node, &next, sizeof next);
}

unsigned char* nodeElement(const void* node) {
    return static_cast<unsigned char*>(const_cast<void*>(node)) + NODE_LINK_SIZE;
}

// Steps back from an element to its node. This holds only for addresses that nodeElement produced,
// which is why getNext needs a pointer into this list and not a copy of an element.
void* elementNode(const void* element) {
    return static_cast<unsigned char*>(const_cast<void*>(element)) - NODE_LINK_SIZE;
}

void swapBytes(unsigned char* a, unsigned char* b, size_t n) {
    for (size_t i = 0; i < n; i++) {
        unsigned char t = a[i];
        a[i] = b[i];
        b[i] = t;
    }
}

} // namespace

List* createList(int32_t elementSize) {
    // The upper bound keeps the sum of element size and link word below from overflowing int32_t.
    if (elementSize < 1 || elementSize > INT32_MAX - 16)
        return nullptr;
    List* list = static_cast<List*>(calloc(1, sizeof(List)));
    if (list == nullptr)
        return nullptr;
    list->elementSize = elementSize;
    list->pool =
        initArena(elementSize + static_cast<int32_t>(NODE_LINK_SIZE), LIST_NODES_PER_BLOCK);
    if (list->pool == nullptr) {
        free(list);
        return nullptr;
    }
    return list;
}

void deleteList(List* list) {
    if (list == nullptr)
        return;
    deleteArena(list->pool);
    free(list);
}

int32_t entries(const List* list) {
    return list != nullptr ? list->count : 0;
}

ListResult append(List* list, const void* element) {
    if (list == nullptr || element == nullptr)
        return LIST_NO_MEMORY;
    // The link of the new node is not written here. Walks end at a null link, so the list relies
    // on the arena to hand out nodes whose first word is zero, reused ones included.
    void* node = newArenaElement(list->pool);
    if (node == nullptr)
        return LIST_NO_MEMORY;
    memcpy(nodeElement(node), element, static_cast<size_t>(list->elementSize));
    if (list->tail != nullptr)
        setNodeNext(list->tail, node);
    else
        list->head = node;
    list->tail = node;
    list->count++;
    return LIST_OK;
}

void* getNext(const List* list, const void* previous) {
    if (list == nullptr)
        return nullptr;
    void* node = previous == nullptr ? list->head : nodeNext(elementNode(previous));
    return node != nullptr ? nodeElement(node) : nullptr;
}

ListResult listRemove(List* list, const void* element) {
    if (list == nullptr || element == nullptr)
        return LIST_NOT_FOUND;
    void* before = nullptr;
    // The links give no way back, so `before` trails one node behind; it is null while the head is
    // examined.
    for (void* node = list->head; node != nullptr; before = node, node = nodeNext(node)) {
        if (memcmp(nodeElement(node), element, static_cast<size_t>(list->elementSize)) != 0)
            continue;
        void* next = nodeNext(node);
        if (before != nullptr)
            setNodeNext(before, next);
        else
            list->head = next;
        // When the last node goes, its predecessor becomes the tail. In a list of one, `before` is
        // null, so head and tail both end up null and the next append starts afresh.
        if (list->tail == node)
            list->tail = before;
        deleteArenaElement(list->pool, node);
        list->count--;
        return LIST_OK;
    }
    return LIST_NOT_FOUND;
}

// Passes repeat until one makes no swap: 3, 1, 2 becomes 1, 2, 3 in the first pass and the second
// ends the sort. Equal elements keep their order, because only a result above 0 swaps. A `compare`
// that returns above 0 for both orders of a pair would never let it end. Element pointers obtained
// earlier may show other contents afterwards.
void listSort(List* list, ListCompare compare) {
    if (list == nullptr || compare == nullptr || list->head == nullptr)
        return;
    size_t size = static_cast<size_t>(list->elementSize);
    bool swapped = true;
    while (swapped) {
        swapped = false;
        for (void* node = list->head; nodeNext(node) != nullptr; node = nodeNext(node)) {
            unsigned char* a = nodeElement(node);
            unsigned char* b = nodeElement(nodeNext(node));
            if (compare(a, b) > 0) {
                swapBytes(a, b, size);
                swapped = true;
            }
        }
    }
}
