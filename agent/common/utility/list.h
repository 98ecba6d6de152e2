// A singly linked list of fixed-size elements copied in by value.
//
// Nodes (a next pointer followed by the element bytes) come from an Arena of 50 nodes per block.
// Elements are copied bytewise: put only trivially copyable records in a list, zero-initialised
// (removal compares every byte, padding included). The list owns the copies, not what they
// point to. No locks.
#pragma once

#include <cstdint>

struct Arena;

// Results of append and listRemove.
enum ListResult : int32_t {
    LIST_OK = 0,
    LIST_NO_MEMORY = 2, // also a missing argument of append
    LIST_NOT_FOUND = 4, // also an empty list or a missing argument of listRemove
};

// Nodes allocated at a time.
constexpr int32_t LIST_NODES_PER_BLOCK = 50;

struct List {
    int32_t count;
    int32_t elementSize;
    Arena* pool;
    void* head; // first node, none when empty
    void* tail; // last node
};

// Ordering of listSort: greater than 0 when `first` belongs behind `second`.
typedef int (*ListCompare)(const void* first, const void* second);

// An empty list of `elementSize`-byte elements. Returns none for a size below 1 or when memory
// fails.
List* createList(int32_t elementSize);

// Frees the nodes and the list.
void deleteList(List* list);

// The number of elements (0 for none).
int32_t entries(const List* list);

// Appends a copy of the element size bytes at `element`. Returns LIST_OK, or LIST_NO_MEMORY
// when memory fails or an argument is missing.
[[nodiscard]] ListResult append(List* list, const void* element);

// The first element for a `previous` of none, else the element after `previous` (an element
// of this list). Returns none at the end and for an empty list.
void* getNext(const List* list, const void* previous);

// Removes the first element whose bytes equal those at `element`. Returns LIST_OK, or
// LIST_NOT_FOUND when the list is empty or no element matches.
ListResult listRemove(List* list, const void* element);

// Bubble sort: neighbouring contents are swapped while `compare` says they are out of order.
// The nodes stay where they are; only their contents move.
void listSort(List* list, ListCompare compare);
