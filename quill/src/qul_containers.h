// The logging library's containers: doubly linked maps, groups and lists in insertion order,
// searched linearly by exact comparison, whose iterator is the current link.
//
// Ownership: text maps, groups and lists store copies; the object and configuration
// containers hold one reference of each member (released on removal, replacement and free);
// the class map stores class pointers without counting. "Get" on a text container gives a
// copy the caller frees with FermMemoryFree; on the object, configuration and listener
// containers it gives the member with one more reference, which the caller releases. "By
// index" gives the stored element (borrowed).
//
// Every operation has a public form (Qul prefix) that takes the library lock and a lock-free
// twin (qulIntl prefix) for the library itself and its class operations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

struct QulObject;
struct QulObjCfg;
struct QulObjClass;
struct QulParm;

namespace qulc {
// Names ordered by length, then bytes: the order of the registries' indexes, where most names
// differ in length.
struct NameOrder {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const {
        return a.size() != b.size() ? a.size() < b.size()
                                    : memcmp(a.data(), b.data(), a.size()) < 0;
    }
};

template <class V> struct Link {
    Link* next;
    Link* prev;
    char* key; // maps only
    V value;
    void* owner;
    bool valueInLink; // a text value copied into the link's own block, freed with it
    bool linkInPool;  // the link lies in its map's own room, freed with the map
    uint32_t keyLength; // the key's length without its terminator (0 without a key)
    uint32_t valueLength; // a text value in the link's block (valueInLink): its length
    uint8_t tag; // a reader's number for the entry's key, given by its appender, or 0
};
} // namespace qulc

typedef qulc::Link<char*> QulStringLink;
typedef qulc::Link<QulObject*> QulObjectLink;
typedef qulc::Link<QulObjCfg*> QulObjCfgLink;
typedef qulc::Link<QulObjClass*> QulObjClassLink;
typedef qulc::Link<QulParm*> QulParmLink;

typedef QulStringLink* QulStringToStringMapIter;
typedef QulObjectLink* QulStringToObjMapIter;
typedef QulObjCfgLink* QulStringToObjCfgMapIter;
typedef QulObjClassLink* QulStringToObjClassMapIter;
typedef QulObjectLink* QulListenerGroupIter;
typedef QulStringLink* QulStringGroupIter;
typedef QulStringLink* QulStringListIter;
typedef QulParmLink* QulParmListIter;

struct QulStringToStringMap;
struct QulStringToObjMap;
struct QulStringToObjCfgMap;
struct QulStringToObjClassMap;
struct QulListenerGroup;
struct QulStringGroup;
struct QulStringList;
struct QulParmList;

// Comparison for the sorts: receives pointers to two array elements (char** or QulParm**).
typedef int (*QulCompare)(const void* a, const void* b);

// Declares the public form and its lock-free twin of one operation.
#define QUL_CONTAINER_OP(ret, name, ...)                                                       \
    ret Qul##name(__VA_ARGS__);                                                                \
    ret qulIntl##name(__VA_ARGS__);

// Map operations: Put gives 1, or 0 for a missing map or key or no memory (a put on an
// existing key replaces the value in place); Get gives the value as described above or none;
// HasKey 1 or 0; Iterator the first link or none; IterHasNext 1 while the iterator is a link;
// IterGetKey a copy of the key; IterRem removes the current entry and gives the next link.
#define QUL_DECLARE_MAP(Map, Value, ConstValue)                                                \
    QUL_CONTAINER_OP(Qul##Map*, Alloc##Map, void)                                                   \
    QUL_CONTAINER_OP(void, Free##Map, Qul##Map* map)                                                \
    QUL_CONTAINER_OP(int, Map##Put, Qul##Map* map, const char* key, ConstValue value)               \
    QUL_CONTAINER_OP(Value, Map##Get, Qul##Map* map, const char* key)                               \
    QUL_CONTAINER_OP(void, Map##Rem, Qul##Map* map, const char* key)                                \
    QUL_CONTAINER_OP(int, Map##HasKey, Qul##Map* map, const char* key)                              \
    QUL_CONTAINER_OP(Qul##Map##Iter, Map##Iterator, Qul##Map* map)                                       \
    QUL_CONTAINER_OP(int, Map##IterHasNext, Qul##Map##Iter it)                                      \
    QUL_CONTAINER_OP(char*, Map##IterGetKey, Qul##Map##Iter it)                                     \
    QUL_CONTAINER_OP(Value, Map##IterGetVal, Qul##Map##Iter it)                                     \
    QUL_CONTAINER_OP(Qul##Map##Iter, Map##IterRem, Qul##Map##Iter it)                                    \
    QUL_CONTAINER_OP(Qul##Map##Iter, Map##IterNext, Qul##Map##Iter it)

QUL_DECLARE_MAP(StringToStringMap, char*, const char*)
QUL_DECLARE_MAP(StringToObjMap, QulObject*, QulObject*)
QUL_DECLARE_MAP(StringToObjCfgMap, QulObjCfg*, QulObjCfg*)
QUL_DECLARE_MAP(StringToObjClassMap, QulObjClass*, QulObjClass*)
// A new map with the same entries in the same order; none for no map or no memory.
QUL_CONTAINER_OP(QulStringToStringMap*, CopyStringToStringMap, QulStringToStringMap* map)

// Groups: Add gives 1 when added, 0 when missing or already present; Rem 1 when removed, 0
// when absent. The listener group compares by identity, the text group by text.
#define QUL_DECLARE_GROUP(Group, Value, ConstValue)                                            \
    QUL_CONTAINER_OP(Qul##Group*, Alloc##Group, void)                                               \
    QUL_CONTAINER_OP(void, Free##Group, Qul##Group* group)                                          \
    QUL_CONTAINER_OP(int, Group##Add, Qul##Group* group, ConstValue value)                          \
    QUL_CONTAINER_OP(int, Group##Rem, Qul##Group* group, ConstValue value)                          \
    QUL_CONTAINER_OP(int, Group##Has, Qul##Group* group, ConstValue value)                          \
    QUL_CONTAINER_OP(Qul##Group##Iter, Group##Iterator, Qul##Group* group)                               \
    QUL_CONTAINER_OP(int, Group##IterHasNext, Qul##Group##Iter it)                                  \
    QUL_CONTAINER_OP(Value, Group##IterGet, Qul##Group##Iter it)                                    \
    QUL_CONTAINER_OP(Qul##Group##Iter, Group##IterRem, Qul##Group##Iter it)                              \
    QUL_CONTAINER_OP(Qul##Group##Iter, Group##IterNext, Qul##Group##Iter it)

QUL_DECLARE_GROUP(ListenerGroup, QulObject*, QulObject*)
QUL_DECLARE_GROUP(StringGroup, char*, const char*)

// Lists keep duplicates and a count; GetIndex gives the stored element at index (from 0) or
// none; IterGet a copy (texts: FermMemoryFree; parameters: QulFreeParm).
#define QUL_DECLARE_LIST(List, Value, ConstValue)                                              \
    QUL_CONTAINER_OP(Qul##List*, Alloc##List, void)                                                 \
    QUL_CONTAINER_OP(Qul##List*, Copy##List, Qul##List* list)                                            \
    QUL_CONTAINER_OP(void, Free##List, Qul##List* list)                                             \
    QUL_CONTAINER_OP(int, List##Append, Qul##List* list, ConstValue value)                          \
    QUL_CONTAINER_OP(void, Sort##List, Qul##List* list, QulCompare compare)                         \
    QUL_CONTAINER_OP(Value, List##GetIndex, Qul##List* list, int32_t index)                         \
    QUL_CONTAINER_OP(int32_t, List##GetCount, Qul##List* list)                                      \
    QUL_CONTAINER_OP(Qul##List##Iter, List##Iterator, Qul##List* list)                                   \
    QUL_CONTAINER_OP(int, List##IterHasNext, Qul##List##Iter it)                                    \
    QUL_CONTAINER_OP(Value, List##IterGet, Qul##List##Iter it)                                      \
    QUL_CONTAINER_OP(Qul##List##Iter, List##IterRem, Qul##List##Iter it)                                 \
    QUL_CONTAINER_OP(Qul##List##Iter, List##IterNext, Qul##List##Iter it)

QUL_DECLARE_LIST(StringList, char*, const char*)
QUL_DECLARE_LIST(ParmList, QulParm*, const QulParm*)
// Index of the first parameter equal to parm (QulCmpParms), or -1.
QUL_CONTAINER_OP(int32_t, ParmListFind, QulParmList* list, const QulParm* parm)

// An empty text map or parameter list made in storage that its owner keeps (as an event keeps
// its own in its block), at least of the size below in bytes and aligned for any type. The
// usual free operation frees its entries and leaves the storage.
constexpr size_t QUL_STRING_MAP_IN_PLACE_SIZE = 1088;
constexpr size_t QUL_PARM_LIST_IN_PLACE_SIZE = 576;
QulStringToStringMap* qulIntlStringToStringMapIn(void* storage);
// A text entry to append: key and value of the lengths given, and a tag kept in the entry's
// link for a reader that knows the appender's numbering (0: none).
struct QulNewText {
    const char* key;
    size_t keyLength;
    const char* value;
    size_t valueLength;
    uint8_t tag;
};
// Appends the entries in order without looking for their keys: for a caller that knows the map
// holds none of them (the trace path stamping a fresh event). 1, or 0 for no map, a missing key
// or value or no memory (the entries before it stay appended).
int qulIntlStringToStringMapAppendNew(QulStringToStringMap* map, const QulNewText* entries,
                                      size_t count);
// The same entries made once, for a caller that appends them to many maps: their links laid
// out as the map's room holds them, so that an append copies them in one piece. Free with
// qulFreeTextImage; none for no memory.
struct QulTextImage;
QulTextImage* qulMakeTextImage(const QulNewText* entries, size_t count);
void qulFreeTextImage(QulTextImage* image);
// Appends the image's entries in order, as qulIntlStringToStringMapAppendNew would.
int qulIntlStringToStringMapAppendImage(QulStringToStringMap* map, const QulTextImage* image);
QulParmList* qulIntlParmListIn(void* storage);
// The value stored under key, not copied: valid until the map changes. None when absent.
const char* qulIntlStringToStringMapPeek(QulStringToStringMap* map, const char* key);
// A text map whose own block has room for `room` bytes of entries.
QulStringToStringMap* qulIntlAllocStringToStringMapWithRoom(size_t room);
// Adds a copy of value to the group without looking for it first: for a caller that knows it
// is not there. 1 when added.
int qulIntlStringGroupAppendNew(QulStringGroup* group, const char* value);

// Text tokenizer over a borrowed text. An empty separator set makes every character a token.
// It keeps no library state, so it takes no lock.
struct QulStrTok {
    const char* position;
    const char* separators;
};
QulStrTok QulStrTokIterator(const char* text, const char* separators);
// 1 while a token remains.
int QulStrTokIterHasNext(QulStrTok tok);
// A copy of the current token (FermMemoryFree), none when none remains.
char* QulStrTokIterGet(QulStrTok tok);
// The tokenizer after the current token.
QulStrTok QulStrTokIterNext(QulStrTok tok);

#undef QUL_DECLARE_MAP
#undef QUL_DECLARE_GROUP
#undef QUL_DECLARE_LIST
