// Property list of the logging library's portable layer: an array of owned key/value texts
// (32 entries at first use, doubled when full) with an index iterator.
#pragma once

#include <cstdint>

struct MekPropEntry {
    char* key;
    char* value;
};

struct MekPropList {
    int32_t count;
    int32_t capacity;
    MekPropEntry* entries;
};

struct MekPropListIter {
    MekPropList* list; // none once the iterator has passed the end
    int32_t index;
};

// Entries allocated at first use.
constexpr int32_t MEK_PROP_LIST_FIRST = 32;

// Reads the properties file into the list (keys and values unchanged). 1 when the whole file
// was read, 0 otherwise or for no list.
int MekPropListRead(const char* file, MekPropList* list);
// Replaces the value of key (exact match) or appends an entry. 1, or 0 for a missing argument
// or no memory.
int MekPropListPutStr(MekPropList* list, const char* key, const char* value);
// The stored value (borrowed) or none; *found tells whether the key exists.
const char* MekPropListPeekStr(const MekPropList* list, const char* key, int* found);
// A copy of the value (freed with FermMemoryFree) or none.
char* MekPropListCopyStr(const MekPropList* list, const char* key, int* found);
int MekPropListHasKey(const MekPropList* list, const char* key);
// Removes key; the last entry takes its place.
void MekPropListRemove(MekPropList* list, const char* key);
// Frees every entry and the array; the list is empty afterwards.
void MekPropListDiscard(MekPropList* list);

MekPropListIter MekPropListIterator(MekPropList* list);
const char* MekPropListIterPeekKey(const MekPropListIter* it);
const char* MekPropListIterPeekVal(const MekPropListIter* it);
char* MekPropListIterCopyKey(const MekPropListIter* it);
char* MekPropListIterCopyVal(const MekPropListIter* it);
// 1 when an entry follows the current one.
int MekPropListIterHasNext(const MekPropListIter* it);
// Moves on: nonzero, or 0 with the iterator cleared (list none, index 0) past the end.
int MekPropListIterNext(MekPropListIter* it);
