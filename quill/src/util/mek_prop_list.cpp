// Property list of the logging library's portable layer.
#include "quill/src/util/mek_prop_list.h"

#include <cstdlib>
#include <cstring>

#include "quill/src/qul_log_mgr.h"
#include "quill/src/util/ferm_string.h"

namespace {

// Linear search by exact, case-sensitive match, giving the first index or -1. MekPropListPutStr
// looks here before it appends, so a key stored through it occurs once.
int32_t find(const MekPropList* list, const char* key) {
    if (list == nullptr || key == nullptr)
        return -1;
    for (int32_t i = 0; i < list->count; i++)
        if (strcmp(list->entries[i].key, key) == 0)
            return i;
    return -1;
}

// The entry under the iterator. The bounds are checked at each call because the list may have
// shrunk since the last step; an empty list gives none even at index 0.
const MekPropEntry* current(const MekPropListIter* it) {
    if (it == nullptr || it->list == nullptr || it->index < 0 || it->index >= it->list->count)
        return nullptr;
    return &it->list->entries[it->index];
}

} // namespace

int MekPropListRead(const char* file, MekPropList* list) {
    if (list == nullptr)
        return 0;
    return qulDoReadProps(file, list);
}

int MekPropListPutStr(MekPropList* list, const char* key, const char* value) {
    if (list == nullptr || key == nullptr || value == nullptr)
        return 0;
    // The value is copied before the old one is freed, so a caller may pass a text borrowed from
    // the very entry being replaced.
    char* copy = FermStringDup(value);
    if (copy == nullptr)
        return 0;
    int32_t i = find(list, key);
    if (i >= 0) {
        FermMemoryFree(list->entries[i].value);
        list->entries[i].value = copy;
        return 1;
    }
    if (list->count == list->capacity) {
        int32_t capacity = list->capacity == 0 ? MEK_PROP_LIST_FIRST : list->capacity * 2;
        void* grown = realloc(list->entries, sizeof(MekPropEntry) * static_cast<size_t>(capacity));
        if (grown == nullptr) {
            FermMemoryFree(copy);
            return 0;
        }
        // Stored only once realloc has succeeded; on failure the old array and its entries stay
        // valid. Capacities run 32, 64, 128.
        list->entries = static_cast<MekPropEntry*>(grown);
        list->capacity = capacity;
    }
    char* keyCopy = FermStringDup(key);
    if (keyCopy == nullptr) {
        FermMemoryFree(copy);
        return 0;
    }
    // Both copies exist by now, so an entry that is counted owns a key and a value.
    list->entries[list->count++] = MekPropEntry{keyCopy, copy};
    return 1;
}

// The text stays valid until its key is replaced or removed or the list is discarded. Growth of
// the array moves the pointers, not the texts.
const char* MekPropListPeekStr(const MekPropList* list, const char* key, int* found) {
    int32_t i = find(list, key);
    if (found != nullptr)
        *found = i >= 0 ? 1 : 0;
    return i >= 0 ? list->entries[i].value : nullptr;
}

// *found reports the lookup alone: it stays 1 when the key exists but the copy fails.
char* MekPropListCopyStr(const MekPropList* list, const char* key, int* found) {
    return FermStringDup(MekPropListPeekStr(list, key, found));
}

int MekPropListHasKey(const MekPropList* list, const char* key) {
    return find(list, key) >= 0 ? 1 : 0;
}

void MekPropListRemove(MekPropList* list, const char* key) {
    int32_t i = find(list, key);
    if (i < 0)
        return;
    FermMemoryFree(list->entries[i].key);
    FermMemoryFree(list->entries[i].value);
    // Order is not kept: removing index 1 of 4 moves entry 3 to index 1. An iterator standing
    // there then shows the moved entry, so stepping on would skip it. For the last entry this is a
    // self-assignment, and the decrement drops it.
    list->entries[i] = list->entries[list->count - 1];
    list->count--;
}

void MekPropListDiscard(MekPropList* list) {
    if (list == nullptr)
        return;
    for (int32_t i = 0; i < list->count; i++) {
        FermMemoryFree(list->entries[i].key);
        FermMemoryFree(list->entries[i].value);
    }
    FermMemoryFree(list->entries);
    *list = MekPropList{0, 0, nullptr};
}

// The iterator starts on the first entry, so a loop reads the current entry before it calls
// MekPropListIterNext.
MekPropListIter MekPropListIterator(MekPropList* list) {
    return MekPropListIter{list, 0};
}

const char* MekPropListIterPeekKey(const MekPropListIter* it) {
    const MekPropEntry* e = current(it);
    return e != nullptr ? e->key : nullptr;
}

const char* MekPropListIterPeekVal(const MekPropListIter* it) {
    const MekPropEntry* e = current(it);
    return e != nullptr ? e->value : nullptr;
}

char* MekPropListIterCopyKey(const MekPropListIter* it) {
    return FermStringDup(MekPropListIterPeekKey(it));
}

char* MekPropListIterCopyVal(const MekPropListIter* it) {
    return FermStringDup(MekPropListIterPeekVal(it));
}

int MekPropListIterHasNext(const MekPropListIter* it) {
    return it != nullptr && it->list != nullptr && it->index + 1 < it->list->count ? 1 : 0;
}

int MekPropListIterNext(MekPropListIter* it) {
    if (it == nullptr || it->list == nullptr)
        return 0;
    if (it->index + 1 < it->list->count) {
        it->index++;
        return 1;
    }
    // With the list cleared, later peeks give none and later steps give 0.
    it->list = nullptr;
    it->index = 0;
    return 0;
}
