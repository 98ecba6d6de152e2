// The logging library's containers: one doubly linked core, instantiated per member type.
#include "quill/src/qul_containers.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <vector>

#include "quill/src/qul_i18_msg.h"
#include "quill/src/qul_lock.h"
#include "quill/src/qul_log_mgr.h"
#include "quill/src/qul_object.h"
#include "quill/src/util/ferm_string.h"
#include "quill/src/util/mek_bytes.h"

namespace qulc {
template <class V> struct Header {
    Link<V>* first;
    Link<V>* last;
    int32_t count;
    bool inPlace; // in storage of its owner's: freeing leaves the storage
    bool spilled; // a link or a member was ever allocated outside the room
};
} // namespace qulc

// A size rounded up to the alignment of any type: the blocks of a room start at such offsets.
constexpr size_t aligned(size_t size) {
    return (size + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1);
}

// Room for the first entries of a text map or parameter list: the large room of one made in
// storage that its owner keeps (an event's properties and message parameters), the small one
// that a container of its own allocation has in its block. Entries in it cost no allocation of
// their own; room is taken in order and given back only when the container is freed.
struct LinkRoom {
    char* room = nullptr;
    size_t capacity = 0;
    size_t used = 0;
    // The next `size` bytes of the room, or none when they do not fit.
    void* take(size_t size) {
        size_t rounded = aligned(size);
        if (rounded > capacity - used)
            return nullptr;
        void* block = room + used;
        used += rounded;
        return block;
    }
};
struct QulStringToStringMap : qulc::Header<char*>, LinkRoom {};
struct QulStringToObjMap : qulc::Header<QulObject*> {};
struct QulStringToObjCfgMap : qulc::Header<QulObjCfg*> {};
struct QulStringToObjClassMap : qulc::Header<QulObjClass*> {};
struct QulListenerGroup : qulc::Header<QulObject*> {};
struct QulStringGroup : qulc::Header<char*> {};
struct QulStringList : qulc::Header<char*> {};
struct QulParmList : qulc::Header<QulParm*>, LinkRoom {};

namespace {

// How each member type is stored, released, handed out and compared.
struct StringTraits {
    typedef char* V;
    typedef const char* CV;
    static bool store(CV in, V& out) { return (out = FermStringDup(in)) != nullptr; }
    static void drop(V v) { FermMemoryFree(v); }
    static V give(V v) { return FermStringDup(v); }
    static bool same(V a, CV b) { return strcmp(a, b) == 0; }
};

struct ObjectTraits {
    typedef QulObject* V;
    typedef QulObject* CV;
    static bool store(CV in, V& out) {
        out = qulIntlAcquireObject(in);
        return out != nullptr;
    }
    static void drop(V v) { qulIntlReleaseObject(v); }
    static V give(V v) { return qulIntlAcquireObject(v); }
    static bool same(V a, CV b) { return a == b; }
};

struct CfgTraits {
    typedef QulObjCfg* V;
    typedef QulObjCfg* CV;
    static bool store(CV in, V& out) {
        out = qulIntlAcquireObjCfg(in);
        return out != nullptr;
    }
    static void drop(V v) { qulIntlReleaseObjCfg(v); }
    static V give(V v) { return qulIntlAcquireObjCfg(v); }
    static bool same(V a, CV b) { return a == b; }
};

struct ClassTraits {
    typedef QulObjClass* V;
    typedef QulObjClass* CV;
    static bool store(CV in, V& out) {
        out = in;
        return in != nullptr;
    }
    static void drop(V) {}
    static V give(V v) { return v; }
    static bool same(V a, CV b) { return a == b; }
};

struct ParmTraits {
    typedef QulParm* V;
    typedef const QulParm* CV;
    static bool store(CV in, V& out) { return (out = QulCopyParm(in)) != nullptr; }
    static void drop(V v) { QulFreeParm(v); }
    static V give(V v) { return QulCopyParm(v); }
    static bool same(V a, CV b) { return QulCmpParms(a, b) == 1; }
};

template <class T> using LinkOf = qulc::Link<typename T::V>;
template <class T> using HeaderOf = qulc::Header<typename T::V>;

// Room of a text map or parameter list of its own allocation, in the same block: enough for
// the few entries of a configuration node (an object's properties have a room of their own,
// qulIntlAllocStringToStringMapWithRoom).
constexpr size_t OWN_ROOM = 448;

template <class H> constexpr bool hasRoom() {
    return std::is_base_of_v<LinkRoom, H>;
}

template <class H> H* alloc(size_t roomSize = OWN_ROOM) {
    H* h = nullptr;
    if constexpr (hasRoom<H>()) {
        constexpr size_t start = aligned(sizeof(H));
        void* block = ::operator new(start + roomSize, std::nothrow);
        if (block == nullptr)
            return nullptr;
        h = new (block) H;
        h->room = static_cast<char*>(block) + start;
        h->capacity = roomSize;
    } else {
        h = new (std::nothrow) H;
    }
    if (h != nullptr) {
        h->first = h->last = nullptr;
        h->count = 0;
        h->inPlace = false;
        h->spilled = false;
    }
    return h;
}

// Frees a container of its own allocation (see alloc).
template <class H> void release(H* h) {
    if constexpr (hasRoom<H>()) {
        h->~H();
        ::operator delete(h);
    } else {
        delete h;
    }
}

template <class H> H* makeIn(void* storage) {
    H* h = new (storage) H;
    h->first = h->last = nullptr;
    h->count = 0;
    h->inPlace = true;
    h->spilled = false;
    return h;
}

// Links a new link at the end.
template <class T> void linkLast(HeaderOf<T>* h, LinkOf<T>* link) {
    link->next = nullptr;
    link->prev = h->last;
    link->owner = h;
    if (!link->linkInPool || !link->valueInLink)
        h->spilled = true;
    if (h->last != nullptr)
        h->last->next = link;
    else
        h->first = link;
    h->last = link;
    h->count++;
}

// A new link in one block with room for `extra` bytes after it, where the copy of key goes
// first; the block is taken from the container's room when one is given and has space. None
// for no memory.
template <class T>
LinkOf<T>* newLink(const char* key, size_t extra, char** rest, LinkRoom* room = nullptr) {
    size_t keySize = key == nullptr ? 0 : strlen(key) + 1;
    size_t size = sizeof(LinkOf<T>) + keySize + extra;
    void* block = room != nullptr ? room->take(size) : nullptr;
    bool inPool = block != nullptr;
    if (!inPool && (block = ::operator new(size, std::nothrow)) == nullptr)
        return nullptr;
    auto* link = new (block) LinkOf<T>;
    link->linkInPool = inPool;
    char* after = static_cast<char*>(block) + sizeof(LinkOf<T>);
    link->key = nullptr;
    link->keyLength = 0;
    if (key != nullptr) {
        MekCopyBytes(after, key, keySize - 1);
        after[keySize - 1] = '\0';
        link->key = after;
        link->keyLength = static_cast<uint32_t>(keySize - 1);
    }
    link->valueInLink = false;
    link->valueLength = 0;
    link->tag = 0;
    *rest = after + keySize;
    return link;
}

// Appends a link holding `stored` (already stored by the traits) under a copy of key.
template <class T> LinkOf<T>* append(HeaderOf<T>* h, const char* key, typename T::V stored) {
    char* rest = nullptr;
    LinkOf<T>* link = newLink<T>(key, 0, &rest);
    if (link == nullptr) {
        T::drop(stored);
        return nullptr;
    }
    link->value = stored;
    linkLast<T>(h, link);
    return link;
}

// The block of a text entry's link: the link, then copies of its key and its value, each
// with its terminator.
size_t textBlockSize(const QulNewText& e) {
    return sizeof(LinkOf<StringTraits>) + e.keyLength + 1 + e.valueLength + 1;
}

// Makes the link of a text entry in its block (not linked yet).
[[gnu::always_inline]] inline LinkOf<StringTraits>* placeText(void* block, bool inPool,
                                                            const QulNewText& e) {
    auto* link = new (block) LinkOf<StringTraits>;
    char* key = static_cast<char*>(block) + sizeof(LinkOf<StringTraits>);
    MekCopyBytes(key, e.key, e.keyLength);
    key[e.keyLength] = '\0';
    char* value = key + e.keyLength + 1;
    MekCopyBytes(value, e.value, e.valueLength);
    value[e.valueLength] = '\0';
    link->key = key;
    link->keyLength = static_cast<uint32_t>(e.keyLength);
    link->value = value;
    link->valueLength = static_cast<uint32_t>(e.valueLength);
    link->valueInLink = true;
    link->linkInPool = inPool;
    link->tag = e.tag;
    return link;
}

// Appends a text entry in one block, taken from the map's room while it has space. None for
// no memory. Inline, as the trace path appends several entries per record.
[[gnu::always_inline]] inline LinkOf<StringTraits>* appendText(QulStringToStringMap* h,
                                                             const QulNewText& e) {
    size_t size = textBlockSize(e);
    void* block = h->take(size);
    bool inPool = block != nullptr;
    if (!inPool && (block = ::operator new(size, std::nothrow)) == nullptr)
        return nullptr;
    LinkOf<StringTraits>* link = placeText(block, inPool, e);
    linkLast<StringTraits>(h, link);
    return link;
}

// Appends a link whose parameter (and its text) is a copy in the link's block.
LinkOf<ParmTraits>* appendParm(QulParmList* h, const QulParm* value) {
    size_t textSize = value->text != nullptr ? strlen(value->text) + 1 : 0;
    char* rest = nullptr;
    static_assert(sizeof(LinkOf<ParmTraits>) % alignof(QulParm) == 0);
    LinkOf<ParmTraits>* link = newLink<ParmTraits>(nullptr, sizeof(QulParm) + textSize, &rest, h);
    if (link == nullptr)
        return nullptr;
    auto* parm = new (rest) QulParm(*value);
    if (value->text != nullptr) {
        parm->text = rest + sizeof(QulParm);
        memcpy(parm->text, value->text, textSize);
    }
    link->value = parm;
    link->valueInLink = true;
    linkLast<ParmTraits>(h, link);
    return link;
}

// Releases a member unless it lies in its link.
template <class T> void dropValue(typename T::V value, bool inLink) {
    if (!inLink)
        T::drop(value);
}

// Unlinks and frees a link, releasing its member; gives the next link.
template <class T> LinkOf<T>* remove(LinkOf<T>* link) {
    if (link == nullptr)
        return nullptr;
    auto* h = static_cast<HeaderOf<T>*>(link->owner);
    LinkOf<T>* next = link->next;
    if (link->prev != nullptr)
        link->prev->next = link->next;
    else
        h->first = link->next;
    if (link->next != nullptr)
        link->next->prev = link->prev;
    else
        h->last = link->prev;
    h->count--;
    typename T::V value = link->value;
    bool inLink = link->valueInLink;
    bool inPool = link->linkInPool;
    link->~LinkOf<T>();
    if (!inPool)
        ::operator delete(link);
    // Released last: a release may reach code that looks at this container again.
    dropValue<T>(value, inLink);
    return next;
}

// Deleted as its own container type: the text map and the parameter list are larger than
// their header.
template <class T, class H> void freeAll(H* h) {
    if (h == nullptr)
        return;
    // A container in its owner's storage whose links and values all lie in its own room has
    // nothing to release link by link (an event's properties and parameters, as a rule).
    static_assert(std::is_trivially_destructible_v<LinkOf<T>>);
    if (h->inPlace && !h->spilled) {
        h->first = h->last = nullptr;
        h->count = 0;
        h->~H();
        return;
    }
    while (h->first != nullptr)
        remove<T>(h->first);
    if (h->inPlace)
        h->~H();
    else
        release(h);
}

template <class T> LinkOf<T>* findKey(HeaderOf<T>* h, const char* key, size_t length) {
    if (h == nullptr || key == nullptr)
        return nullptr;
    // The lengths and first letters are compared first, as most keys differ there.
    for (LinkOf<T>* l = h->first; l != nullptr; l = l->next)
        if (l->keyLength == length && l->key[0] == key[0] && memcmp(l->key, key, length) == 0)
            return l;
    return nullptr;
}

template <class T> LinkOf<T>* findKey(HeaderOf<T>* h, const char* key) {
    return key != nullptr ? findKey<T>(h, key, strlen(key)) : nullptr;
}

template <class T> LinkOf<T>* findValue(HeaderOf<T>* h, typename T::CV value) {
    if (h == nullptr || value == nullptr)
        return nullptr;
    for (LinkOf<T>* l = h->first; l != nullptr; l = l->next)
        if (T::same(l->value, value))
            return l;
    return nullptr;
}

template <class T> int put(HeaderOf<T>* h, const char* key, typename T::CV value) {
    if (h == nullptr || key == nullptr)
        return 0;
    size_t keyLength = strlen(key);
    LinkOf<T>* l = findKey<T>(h, key, keyLength);
    if constexpr (std::is_same_v<T, StringTraits>) {
        // A new text entry is one block: link, key and value.
        // Only the text map's links have this member type and a key.
        if (l == nullptr && value != nullptr)
            return appendText(static_cast<QulStringToStringMap*>(h),
                              {key, keyLength, value, strlen(value), 0}) != nullptr
                       ? 1
                       : 0;
    }
    if constexpr (std::is_same_v<T, StringTraits>) {
        // The same text again (a key set at several levels of a configuration) stays.
        if (l != nullptr && l->value != nullptr && value != nullptr && strcmp(l->value, value) == 0)
            return 1;
    }
    typename T::V stored;
    if (!T::store(value, stored))
        return 0;
    if (l != nullptr) {
        typename T::V old = l->value;
        bool inLink = l->valueInLink;
        l->value = stored;
        l->valueInLink = false;
        h->spilled = true;
        dropValue<T>(old, inLink);
        return 1;
    }
    return append<T>(h, key, stored) != nullptr ? 1 : 0;
}

template <class T> int appendValue(HeaderOf<T>* h, typename T::CV value) {
    if (h == nullptr)
        return 0;
    if constexpr (std::is_same_v<T, ParmTraits>) {
        // Only the parameter list has this member type.
        if (value != nullptr)
            return appendParm(static_cast<QulParmList*>(h), value) != nullptr ? 1 : 0;
    }
    if constexpr (std::is_same_v<T, StringTraits>) {
        // A text of a group or list is copied into its link's block.
        if (value != nullptr) {
            size_t length = strlen(value);
            char* rest = nullptr;
            LinkOf<T>* link = newLink<T>(nullptr, length + 1, &rest);
            if (link == nullptr)
                return 0;
            MekCopyBytes(rest, value, length);
            rest[length] = '\0';
            link->value = rest;
            link->valueLength = static_cast<uint32_t>(length);
            link->valueInLink = true;
            linkLast<T>(h, link);
            return 1;
        }
    }
    typename T::V stored;
    if (!T::store(value, stored))
        return 0;
    return append<T>(h, nullptr, stored) != nullptr ? 1 : 0;
}

template <class T> int addUnique(HeaderOf<T>* h, typename T::CV value) {
    if (h == nullptr || value == nullptr || findValue<T>(h, value) != nullptr)
        return 0;
    return appendValue<T>(h, value);
}

template <class T, class H> H* copy(H* h) {
    if (h == nullptr)
        return nullptr;
    H* c = alloc<H>();
    if (c == nullptr)
        return nullptr;
    for (LinkOf<T>* l = h->first; l != nullptr; l = l->next) {
        if constexpr (std::is_same_v<H, QulStringToStringMap>) {
            // A text entry is copied into one block, in the copy's room while it has space.
            if (l->value != nullptr) {
                size_t length = l->valueInLink ? l->valueLength : strlen(l->value);
                if (appendText(c, {l->key, l->keyLength, l->value, length, l->tag}) == nullptr) {
                    freeAll<T>(c);
                    return nullptr;
                }
                continue;
            }
        }
        typename T::V stored;
        if (!T::store(l->value, stored) || append<T>(c, l->key, stored) == nullptr) {
            freeAll<T>(c);
            return nullptr;
        }
    }
    return c;
}

template <class T> void sort(HeaderOf<T>* h, QulCompare compare) {
    if (h == nullptr || compare == nullptr || h->count < 2)
        return;
    // A value that lies in its link's block cannot move to another link: it is copied out
    // first, so that every link ends up owning its value as a separate allocation.
    std::vector<typename T::V> copies;
    for (LinkOf<T>* l = h->first; l != nullptr; l = l->next) {
        if (!l->valueInLink)
            continue;
        typename T::V stored{};
        if (!T::store(l->value, stored)) {
            for (typename T::V c : copies)
                T::drop(c);
            return;
        }
        copies.push_back(stored);
    }
    size_t c = 0;
    for (LinkOf<T>* l = h->first; l != nullptr; l = l->next) {
        if (l->valueInLink) {
            l->value = copies[c++];
            l->valueInLink = false;
            h->spilled = true;
        }
    }
    std::vector<typename T::V> values;
    for (LinkOf<T>* l = h->first; l != nullptr; l = l->next)
        values.push_back(l->value);
    qsort(values.data(), values.size(), sizeof(typename T::V), compare);
    size_t i = 0;
    for (LinkOf<T>* l = h->first; l != nullptr; l = l->next)
        l->value = values[i++];
}

template <class T> typename T::V byIndex(HeaderOf<T>* h, int32_t index) {
    if (h == nullptr || index < 0 || index >= h->count)
        return nullptr;
    LinkOf<T>* l = h->first;
    for (int32_t i = 0; i < index; i++)
        l = l->next;
    return l->value;
}

template <class T> typename T::V linkValue(LinkOf<T>* l) {
    return l != nullptr ? T::give(l->value) : nullptr;
}

} // namespace

// The public forms: the twin under the library lock.
#define QUL_LOCKED(ret, empty, name, params, args)                                             \
    ret Qul##name params {                                                                     \
        QulApiLock lock;                                                                       \
        if (!lock.held())                                                                      \
            return empty;                                                                      \
        return qulIntl##name args;                                                             \
    }
#define QUL_LOCKED_VOID(name, params, args)                                                    \
    void Qul##name params {                                                                    \
        QulApiLock lock;                                                                       \
        if (lock.held())                                                                       \
            qulIntl##name args;                                                                \
    }

// Operations shared by every container: iteration and removal through the link.
#define QUL_ITERATION(C, T, Get)                                                               \
    Qul##C##Iter qulIntl##C##Iterator(Qul##C* c) { return c != nullptr ? c->first : nullptr; }      \
    int qulIntl##C##IterHasNext(Qul##C##Iter it) { return it != nullptr ? 1 : 0; }                  \
    T::V qulIntl##C##Get(Qul##C##Iter it) { return linkValue<T>(it); }                              \
    Qul##C##Iter qulIntl##C##IterRem(Qul##C##Iter it) { return remove<T>(it); }                          \
    Qul##C##Iter qulIntl##C##IterNext(Qul##C##Iter it) { return it != nullptr ? it->next : nullptr; }    \
    QUL_LOCKED(Qul##C##Iter, nullptr, C##Iterator, (Qul##C * c), (c))                               \
    QUL_LOCKED(int, 0, C##IterHasNext, (Qul##C##Iter it), (it))                                     \
    QUL_LOCKED(T::V, nullptr, C##Get, (Qul##C##Iter it), (it))                                      \
    QUL_LOCKED(Qul##C##Iter, nullptr, C##IterRem, (Qul##C##Iter it), (it))                               \
    QUL_LOCKED(Qul##C##Iter, nullptr, C##IterNext, (Qul##C##Iter it), (it))                              \
    Qul##C* qulIntlAlloc##C() { return alloc<Qul##C>(); }                                      \
    void qulIntlFree##C(Qul##C* c) { freeAll<T>(c); }                                          \
    QUL_LOCKED(Qul##C*, nullptr, Alloc##C, (), ())                                             \
    QUL_LOCKED_VOID(Free##C, (Qul##C * c), (c))

#define QUL_MAP(C, T)                                                                          \
    QUL_ITERATION(C, T, IterGetVal)                                                            \
    int qulIntl##C##Put(Qul##C* m, const char* key, T::CV v) { return put<T>(m, key, v); }     \
    T::V qulIntl##C##Get(Qul##C* m, const char* key) { return linkValue<T>(findKey<T>(m, key)); } \
    void qulIntl##C##Rem(Qul##C* m, const char* key) { remove<T>(findKey<T>(m, key)); }        \
    int qulIntl##C##HasKey(Qul##C* m, const char* key) {                                       \
        return findKey<T>(m, key) != nullptr ? 1 : 0;                                          \
    }                                                                                          \
    char* qulIntl##C##IterGetKey(Qul##C##Iter it) {                                                 \
        return it != nullptr ? FermStringDup(it->key) : nullptr;                               \
    }                                                                                          \
    QUL_LOCKED(int, 0, C##Put, (Qul##C * m, const char* key, T::CV v), (m, key, v))            \
    QUL_LOCKED(T::V, nullptr, C##Get, (Qul##C * m, const char* key), (m, key))                 \
    QUL_LOCKED_VOID(C##Rem, (Qul##C * m, const char* key), (m, key))                           \
    QUL_LOCKED(int, 0, C##HasKey, (Qul##C * m, const char* key), (m, key))                     \
    QUL_LOCKED(char*, nullptr, C##IterGetKey, (Qul##C##Iter it), (it))

#define QUL_GROUP(C, T)                                                                        \
    QUL_ITERATION(C, T, IterGet)                                                               \
    int qulIntl##C##Add(Qul##C* g, T::CV v) { return addUnique<T>(g, v); }                     \
    int qulIntl##C##Rem(Qul##C* g, T::CV v) {                                                  \
        LinkOf<T>* l = findValue<T>(g, v);                                                     \
        remove<T>(l);                                                                          \
        return l != nullptr ? 1 : 0;                                                           \
    }                                                                                          \
    int qulIntl##C##Has(Qul##C* g, T::CV v) { return findValue<T>(g, v) != nullptr ? 1 : 0; }  \
    QUL_LOCKED(int, 0, C##Add, (Qul##C * g, T::CV v), (g, v))                                  \
    QUL_LOCKED(int, 0, C##Rem, (Qul##C * g, T::CV v), (g, v))                                  \
    QUL_LOCKED(int, 0, C##Has, (Qul##C * g, T::CV v), (g, v))

#define QUL_LIST(C, T)                                                                         \
    QUL_ITERATION(C, T, IterGet)                                                               \
    Qul##C* qulIntlCopy##C(Qul##C* l) { return copy<T>(l); }                                   \
    int qulIntl##C##Append(Qul##C* l, T::CV v) { return appendValue<T>(l, v); }                \
    void qulIntlSort##C(Qul##C* l, QulCompare f) { sort<T>(l, f); }                            \
    T::V qulIntl##C##GetIndex(Qul##C* l, int32_t i) { return byIndex<T>(l, i); }               \
    int32_t qulIntl##C##GetCount(Qul##C* l) { return l != nullptr ? l->count : 0; }            \
    QUL_LOCKED(Qul##C*, nullptr, Copy##C, (Qul##C * l), (l))                                   \
    QUL_LOCKED(int, 0, C##Append, (Qul##C * l, T::CV v), (l, v))                               \
    QUL_LOCKED_VOID(Sort##C, (Qul##C * l, QulCompare f), (l, f))                               \
    QUL_LOCKED(T::V, nullptr, C##GetIndex, (Qul##C * l, int32_t i), (l, i))                    \
    QUL_LOCKED(int32_t, 0, C##GetCount, (Qul##C * l), (l))


QUL_MAP(StringToStringMap, StringTraits)
QUL_MAP(StringToObjMap, ObjectTraits)
QUL_MAP(StringToObjCfgMap, CfgTraits)
QUL_MAP(StringToObjClassMap, ClassTraits)
QUL_GROUP(ListenerGroup, ObjectTraits)
QUL_GROUP(StringGroup, StringTraits)
QUL_LIST(StringList, StringTraits)
QUL_LIST(ParmList, ParmTraits)

static_assert(sizeof(QulStringToStringMap) <= QUL_STRING_MAP_IN_PLACE_SIZE &&
              alignof(QulStringToStringMap) <= alignof(std::max_align_t));
static_assert(sizeof(QulParmList) <= QUL_PARM_LIST_IN_PLACE_SIZE &&
              alignof(QulParmList) <= alignof(std::max_align_t));

const char* qulIntlStringToStringMapPeek(QulStringToStringMap* map, const char* key) {
    LinkOf<StringTraits>* l = findKey<StringTraits>(map, key);
    return l != nullptr ? l->value : nullptr;
}

QulStringToStringMap* qulIntlAllocStringToStringMapWithRoom(size_t room) {
    return alloc<QulStringToStringMap>(aligned(room));
}

int qulIntlStringGroupAppendNew(QulStringGroup* group, const char* value) {
    return value != nullptr ? appendValue<StringTraits>(group, value) : 0;
}

int qulIntlStringToStringMapAppendNew(QulStringToStringMap* map, const QulNewText* entries,
                                      size_t count) {
    if (map == nullptr || (entries == nullptr && count > 0))
        return 0;
    // Entry by entry, without the look-up a put makes.
    for (const QulNewText* e = entries; e != entries + count; ++e)
        if (e->key == nullptr || e->value == nullptr || appendText(map, *e) == nullptr)
            return 0;
    return 1;
}

// A text map or parameter list in `size` bytes of storage: the bytes after it are its room.
template <class H> H* makeWithRoom(void* storage, size_t size) {
    H* h = makeIn<H>(storage);
    constexpr size_t start = aligned(sizeof(H));
    h->room = static_cast<char*>(storage) + start;
    h->capacity = size - start;
    h->used = 0;
    return h;
}

QulStringToStringMap* qulIntlStringToStringMapIn(void* storage) {
    return makeWithRoom<QulStringToStringMap>(storage, QUL_STRING_MAP_IN_PLACE_SIZE);
}

QulParmList* qulIntlParmListIn(void* storage) {
    return makeWithRoom<QulParmList>(storage, QUL_PARM_LIST_IN_PLACE_SIZE);
}

struct QulTextImage {
    std::vector<char> bytes;     // the links with their keys and values, each block aligned
    std::vector<size_t> offsets; // of each link in bytes
};

QulTextImage* qulMakeTextImage(const QulNewText* entries, size_t count) {
    auto* image = new (std::nothrow) QulTextImage;
    if (image == nullptr)
        return nullptr;
    size_t total = 0;
    for (size_t i = 0; i < count; ++i)
        total += aligned(textBlockSize(entries[i]));
    image->bytes.assign(total, '\0');
    size_t at = 0;
    for (size_t i = 0; i < count; ++i) {
        // Laid out as a room takes them; an append gives each link its place in the map.
        placeText(image->bytes.data() + at, true, entries[i]);
        image->offsets.push_back(at);
        at += aligned(textBlockSize(entries[i]));
    }
    return image;
}

void qulFreeTextImage(QulTextImage* image) { delete image; }

int qulIntlStringToStringMapAppendImage(QulStringToStringMap* map, const QulTextImage* image) {
    if (map == nullptr || image == nullptr)
        return 0;
    char* base = image->bytes.empty() ? nullptr
                                      : static_cast<char*>(map->take(image->bytes.size()));
    if (base == nullptr) {
        // No room: entry by entry, from the image's links.
        for (size_t offset : image->offsets) {
            auto* l = reinterpret_cast<const LinkOf<StringTraits>*>(image->bytes.data() + offset);
            if (appendText(map, {l->key, l->keyLength, l->value, l->valueLength, l->tag}) ==
                nullptr)
                return 0;
        }
        return 1;
    }
    // One copy; then each link gets its place: its texts follow it in the same block.
    memcpy(base, image->bytes.data(), image->bytes.size());
    for (size_t offset : image->offsets) {
        auto* link = reinterpret_cast<LinkOf<StringTraits>*>(base + offset);
        link->key = base + offset + sizeof(LinkOf<StringTraits>);
        link->value = link->key + link->keyLength + 1;
        linkLast<StringTraits>(map, link);
    }
    return 1;
}

QulStringToStringMap* qulIntlCopyStringToStringMap(QulStringToStringMap* map) {
    return copy<StringTraits>(map);
}
QUL_LOCKED(QulStringToStringMap*, nullptr, CopyStringToStringMap, (QulStringToStringMap * m), (m))

int32_t qulIntlParmListFind(QulParmList* list, const QulParm* parm) {
    if (list == nullptr)
        return -1;
    int32_t i = 0;
    for (QulParmLink* l = list->first; l != nullptr; l = l->next, i++)
        if (QulCmpParms(l->value, parm) == 1)
            return i;
    return -1;
}
QUL_LOCKED(int32_t, -1, ParmListFind, (QulParmList * l, const QulParm* p), (l, p))

namespace {

const char* skipSeparators(QulStrTok tok) {
    return tok.position + strspn(tok.position, tok.separators);
}

size_t tokenLength(QulStrTok tok, const char* start) {
    if (*tok.separators == '\0')
        return *start != '\0' ? 1 : 0;
    return strcspn(start, tok.separators);
}

} // namespace

QulStrTok QulStrTokIterator(const char* text, const char* separators) {
    return QulStrTok{text, separators != nullptr ? separators : ""};
}

int QulStrTokIterHasNext(QulStrTok tok) {
    return tok.position != nullptr && *skipSeparators(tok) != '\0' ? 1 : 0;
}

char* QulStrTokIterGet(QulStrTok tok) {
    if (QulStrTokIterHasNext(tok) == 0)
        return nullptr;
    const char* start = skipSeparators(tok);
    size_t n = tokenLength(tok, start);
    char* out = static_cast<char*>(malloc(n + 1));
    if (out != nullptr) {
        memcpy(out, start, n);
        out[n] = '\0';
    }
    return out;
}

QulStrTok QulStrTokIterNext(QulStrTok tok) {
    if (tok.position == nullptr)
        return tok;
    const char* start = skipSeparators(tok);
    tok.position = start + tokenLength(tok, start);
    return tok;
}
