// The configuration registry of the logging library: configuration nodes by dotted object
// name with the parent rule and inherited look-ups, and the byte-wise properties reader.
#include "quill/src/qul_log_mgr.h"

#include <fcntl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "quill/src/qul_i18_msg.h"
#include "quill/src/qul_lock.h"
#include "quill/src/qul_map_prop.h"
#include "quill/src/qul_messages.h"
#include "quill/src/qul_object.h"
#include "quill/src/qul_self_report.h"
#include "quill/src/util/ferm_string.h"
#include "quill/src/util/mek_file.h"
#include "quill/src/util/mek_prop_list.h"
#include "quill/src/util/mek_string_buff.h"

struct QulObjCfg {
    int32_t refCount;
    char* name;
    char* parentName; // none until recorded
    QulStringGroup* children;         // none until the first child
    QulStringToStringMap* properties; // none until the first property
    bool fromFile;
};

namespace {

struct Registry {
    bool initialised = false;
    QulStringGroup* names = nullptr; // in order of registration
    // The registered nodes in name order, each entry holding one reference: a start-up
    // registers and looks up about a hundred names.
    struct Entry {
        std::string_view name; // the node's own name
        QulObjCfg* node;
    };
    std::vector<Entry> byName;

    std::vector<Entry>::iterator place(std::string_view name) {
        return std::lower_bound(
            byName.begin(), byName.end(), name,
            [](const Entry& e, std::string_view k) { return qulc::NameOrder()(e.name, k); });
    }
    bool holds(std::vector<Entry>::iterator it, std::string_view name) const {
        return it != byName.end() && it->name == name;
    }
    // The registered node of the name (borrowed), or none.
    QulObjCfg* find(std::string_view name) {
        auto it = place(name);
        return holds(it, name) ? it->node : nullptr;
    }
};
Registry registry;

bool isRoot(const char* name) {
    return name == nullptr || *name == '\0' || strcmp(name, "/") == 0;
}

QulObjCfg* registered(const char* name) {
    return name != nullptr ? registry.find(name) : nullptr;
}

// The registered node of the longest proper dotted prefix of name (borrowed), or none.
QulObjCfg* registeredParent(const char* name) {
    std::string_view prefix = name;
    for (size_t dot = prefix.rfind('.'); dot != std::string_view::npos; dot = prefix.rfind('.')) {
        prefix = prefix.substr(0, dot);
        if (QulObjCfg* parent = registry.find(prefix))
            return parent;
    }
    return nullptr;
}

void recordParent(QulObjCfg* node, const char* parentName) {
    char* copy = FermStringDup(parentName);
    if (copy == nullptr)
        return;
    FermMemoryFree(node->parentName);
    node->parentName = copy;
}

// Adds name to the node's children, making the group with the first child.
void addChild(QulObjCfg* parent, const char* name) {
    if (parent->children == nullptr && (parent->children = qulIntlAllocStringGroup()) == nullptr)
        return;
    qulIntlStringGroupAdd(parent->children, name);
}

// The node's parent (borrowed), recording it once the parent rule finds one.
QulObjCfg* parentOf(QulObjCfg* node) {
    if (node->parentName == nullptr) {
        QulObjCfg* parent = registeredParent(node->name);
        if (parent == nullptr)
            return nullptr;
        addChild(parent, node->name);
        recordParent(node, parent->name);
    }
    return registered(node->parentName);
}

// The nearest level of the chain that holds property name, or none.
QulObjCfg* levelWith(QulObjCfg* node, const char* name) {
    // The chain is finite: every parent name is a strictly shorter prefix.
    for (QulObjCfg* n = node; n != nullptr; n = parentOf(n))
        if (qulIntlStringToStringMapHasKey(n->properties, name) != 0)
            return n;
    return nullptr;
}

template <class T, class Read>
T typedLookUp(QulObjCfg* node, const char* name, int* found, Read read) {
    QulApiLock lock;
    if (found != nullptr)
        *found = 0;
    if (!lock.held() || name == nullptr)
        return T{};
    QulObjCfg* level = levelWith(node, name);
    return level != nullptr ? read(level->properties, name, found) : T{};
}

template <class Write> int typedSet(QulObjCfg* node, const char* name, Write write) {
    QulApiLock lock;
    if (!lock.held() || node == nullptr)
        return 0;
    return write(&node->properties, name);
}

// ---- The properties reader ----

enum ReadState {
    START = 1,   // start of line (both buffers emptied)
    LEADING = 2, // blanks before the key
    COMMENT = 3,
    KEY = 4,
    KEY_ESCAPE = 5,
    AFTER_KEY = 6, // blanks after the key
    AFTER_SEP = 7, // blanks after the separator
    VALUE = 8,
    VALUE_ESCAPE = 9,
    CONTINUATION = 10, // leading blanks of a continuation line
    HEX1 = 11,         // 11 to 14: the digits of a \u escape
    HEX4 = 14,
    DONE = 15,
    FAILED = 16,
};

// Bytes read from the file at a time.
constexpr size_t READ_CHUNK = 4096;

bool isBlank(int c) {
    return c == ' ' || c == '\t' || c == '\v' || c == '\f';
}
bool isEol(int c) {
    return c == '\r' || c == '\n';
}

// The end of the run of bytes from i that state takes one by one without a change of state:
// up to the end of the line; in a value also up to an escape, in a key up to any byte that
// is not a key byte.
int64_t runEnd(const char* chunk, int64_t i, int64_t count, int state) {
    if (state == KEY) {
        // The chunk ends with a terminator; a NUL inside it ends the run early and is then
        // taken as the key byte it is, one by one.
        int64_t end = i + static_cast<int64_t>(strcspn(chunk + i, " \t\v\f\r\n:=\\"));
        return end < count ? end : count;
    }
    // The nearest of the stopping bytes, each looked for only before the nearest found so far.
    const char* from = chunk + i;
    size_t length = static_cast<size_t>(count - i);
    for (int stop : {'\n', '\r', '\\'}) {
        if (stop == '\\' && state != VALUE)
            break;
        if (const void* at = memchr(from, stop, length))
            length = static_cast<size_t>(static_cast<const char*>(at) - from);
    }
    return i + static_cast<int64_t>(length);
}

int hexValue(int c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Stores one property line read from a file.
bool qulLogMgrAddCfgFromFile(const char* object, const char* property, const char* value) {
    if (*object == '\0' || *property == '\0')
        return false;
    bool existed = qulIntlLogMgrHasCfg(object) != 0;
    QulObjCfg* node = qulIntlLogMgrGetCfg(object);
    if (node == nullptr)
        return false;
    bool ok = qulIntlSetObjCfgProp(node, property, value) != 0;
    if (!existed)
        node->fromFile = true;
    qulIntlReleaseObjCfg(node);
    return ok;
}

bool qulRdprEmitCfg(MekPropList* list, const char* key, const char* value) {
    if (list != nullptr)
        return MekPropListPutStr(list, key, value) != 0;
    const char* dot = strrchr(key, '.');
    if (dot == nullptr)
        return false;
    // The object's name, the key before its last dot: in place for the usual short names.
    size_t length = static_cast<size_t>(dot - key);
    char small[128];
    if (length < sizeof small) {
        memcpy(small, key, length);
        small[length] = '\0';
        return qulLogMgrAddCfgFromFile(small, dot + 1, value);
    }
    return qulLogMgrAddCfgFromFile(std::string(key, length).c_str(), dot + 1, value);
}

struct Reader {
    MekPropList* list;
    MekStringBuff key{0, 0, nullptr};
    MekStringBuff value{0, 0, nullptr};
    bool valueEnded = false; // a \u0000 ended the value
    uint32_t codePoint = 0;

    ~Reader() {
        MekStringBuffDiscard(&key);
        MekStringBuffDiscard(&value);
    }

    int toStart() {
        MekStringBuffRestart(&key);
        MekStringBuffRestart(&value);
        valueEnded = false;
        return START;
    }
    int keyByte(int c, int next) {
        return MekStringBuffAppendChar(&key, static_cast<char>(c)) != 0 ? next : FAILED;
    }
    int valueByte(int c) {
        if (valueEnded)
            return VALUE;
        return MekStringBuffAppendChar(&value, static_cast<char>(c)) != 0 ? VALUE : FAILED;
    }
    const char* keyText() const { return key.text != nullptr ? key.text : ""; }
    const char* valueText() const { return value.text != nullptr ? value.text : ""; }
    int store() { return qulRdprEmitCfg(list, keyText(), valueText()) ? toStart() : FAILED; }
    int badEscape() {
        qulPrintMsgToStderr(QUL_MSG_BAD_ESCAPE, keyText());
        return FAILED;
    }

    // The handler of the current state: the next state for byte c.
    int step(int state, int c) {
        bool blank = isBlank(c), eol = isEol(c), sep = c == ':' || c == '=';
        bool comment = c == '#' || c == '!';
        switch (state) {
        case START:
        case LEADING:
            if (blank)
                return LEADING;
            if (eol)
                return toStart();
            if (comment)
                return COMMENT;
            if (sep && state == LEADING)
                return FAILED;
            return keyByte(c, KEY);
        case COMMENT:
            return eol ? toStart() : COMMENT;
        case KEY:
            if (blank)
                return AFTER_KEY;
            if (eol)
                return FAILED;
            if (sep)
                return AFTER_SEP;
            if (c == '\\')
                return KEY_ESCAPE;
            return keyByte(c, KEY);
        case KEY_ESCAPE:
            if (blank || sep || c == '\\')
                return keyByte(c, KEY);
            return FAILED;
        case AFTER_KEY:
            if (blank)
                return AFTER_KEY;
            if (eol)
                return FAILED;
            if (sep)
                return AFTER_SEP;
            return c == '\\' ? VALUE_ESCAPE : valueByte(c);
        case AFTER_SEP:
        case VALUE:
        case CONTINUATION:
            if (blank)
                return state == VALUE ? valueByte(c) : state;
            if (eol)
                return store();
            return c == '\\' ? VALUE_ESCAPE : valueByte(c);
        case VALUE_ESCAPE:
            if (blank || c == '\\' || c == '"' || c == '\'')
                return valueByte(c);
            if (eol)
                return CONTINUATION;
            if (c == 'u' || c == 'U') {
                codePoint = 0;
                return HEX1;
            }
            return badEscape();
        default: { // HEX1 .. HEX4
            int digit = hexValue(c);
            if (digit < 0)
                return FAILED;
            codePoint = codePoint * 16 + static_cast<uint32_t>(digit);
            if (state < HEX4)
                return state + 1;
            if (codePoint == 0)
                valueEnded = true;
            if (valueEnded)
                return VALUE;
            return MekStringBuffAppendUTF32Char(&value, codePoint) != 0 ? VALUE : FAILED;
        }
        }
    }
};

} // namespace

int qulInitLogMgr() {
    if (registry.initialised)
        return 1;
    registry.names = qulIntlAllocStringGroup();
    registry.initialised = registry.names != nullptr;
    registry.byName.clear();
    return 1;
}

void qulCloseLogMgr() {
    std::vector<Registry::Entry> entries;
    entries.swap(registry.byName);
    qulIntlFreeStringGroup(registry.names);
    registry.names = nullptr;
    registry.initialised = false;
    for (const Registry::Entry& e : entries)
        qulIntlReleaseObjCfg(e.node);
}

QulObjCfg* qulIntlAllocObjCfg(const char* name) {
    if (name == nullptr)
        return nullptr;
    // The node and a copy of its name in one block (qulIntlReleaseObjCfg).
    size_t length = strlen(name);
    void* block = ::operator new(sizeof(QulObjCfg) + length + 1, std::nothrow);
    if (block == nullptr)
        return nullptr;
    char* copy = static_cast<char*>(block) + sizeof(QulObjCfg);
    memcpy(copy, name, length + 1);
    return new (block) QulObjCfg{1, copy, nullptr, nullptr, nullptr, false};
}

QulObjCfg* QulAllocObjCfg(const char* name) {
    QulApiLock lock;
    return lock.held() ? qulIntlAllocObjCfg(name) : nullptr;
}

QulObjCfg* qulIntlAcquireObjCfg(QulObjCfg* node) {
    if (node != nullptr)
        node->refCount++;
    return node;
}

QulObjCfg* QulAcquireObjCfg(QulObjCfg* node) {
    QulApiLock lock;
    return lock.held() ? qulIntlAcquireObjCfg(node) : nullptr;
}

void qulIntlReleaseObjCfg(QulObjCfg* node) {
    if (node == nullptr || --node->refCount > 0)
        return;
    FermMemoryFree(node->parentName);
    qulIntlFreeStringGroup(node->children);
    qulIntlFreeStringToStringMap(node->properties);
    node->~QulObjCfg(); // the name lies in the node's block
    ::operator delete(node);
}

void QulReleaseObjCfg(QulObjCfg* node) {
    QulApiLock lock;
    if (lock.held())
        qulIntlReleaseObjCfg(node);
}

char* QulObjCfgGetName(QulObjCfg* node) {
    QulApiLock lock;
    return lock.held() && node != nullptr ? FermStringDup(node->name) : nullptr;
}

int QulObjCfgIsFromFile(QulObjCfg* node) {
    QulApiLock lock;
    return lock.held() && node != nullptr && node->fromFile ? 1 : 0;
}

void QulObjCfgSetFromFile(QulObjCfg* node, int fromFile) {
    QulApiLock lock;
    if (lock.held() && node != nullptr)
        node->fromFile = fromFile != 0;
}

QulObjCfg* qulIntlObjCfgGetParent(QulObjCfg* node) {
    return node != nullptr ? qulIntlAcquireObjCfg(parentOf(node)) : nullptr;
}

QulObjCfg* QulObjCfgGetParent(QulObjCfg* node) {
    QulApiLock lock;
    return lock.held() ? qulIntlObjCfgGetParent(node) : nullptr;
}

void QulObjCfgSetParent(QulObjCfg* node, QulObjCfg* parent) {
    QulApiLock lock;
    if (lock.held() && node != nullptr && parent != nullptr)
        recordParent(node, parent->name);
}

int QulObjCfgAddChild(QulObjCfg* parent, QulObjCfg* child) {
    QulApiLock lock;
    if (!lock.held() || parent == nullptr || child == nullptr)
        return 0;
    addChild(parent, child->name);
    recordParent(child, parent->name);
    return qulIntlStringGroupHas(parent->children, child->name);
}

int QulObjCfgRemChild(QulObjCfg* parent, QulObjCfg* child) {
    QulApiLock lock;
    if (!lock.held() || parent == nullptr || child == nullptr)
        return 0;
    return qulIntlStringGroupRem(parent->children, child->name);
}

QulStringGroupIter QulObjCfgChildrenNames(QulObjCfg* node) {
    QulApiLock lock;
    return lock.held() && node != nullptr ? qulIntlStringGroupIterator(node->children) : nullptr;
}

QulStringToStringMapIter QulObjCfgProperties(QulObjCfg* node) {
    QulApiLock lock;
    return lock.held() && node != nullptr ? qulIntlStringToStringMapIterator(node->properties)
                                          : nullptr;
}

char* qulIntlGetObjCfgProp(QulObjCfg* node, const char* name, int* found) {
    if (found != nullptr)
        *found = 0;
    if (name == nullptr)
        return nullptr;
    QulObjCfg* level = levelWith(node, name);
    return level != nullptr ? QulGetMapProp(level->properties, name, found) : nullptr;
}

char* QulGetInheritedObjCfgProp(QulObjCfg* node, const char* name, int* found) {
    QulApiLock lock;
    if (!lock.held()) {
        if (found != nullptr)
            *found = 0;
        return nullptr;
    }
    return qulIntlGetObjCfgProp(node, name, found);
}

char* QulGetObjCfgProp(QulObjCfg* node, const char* name, int* found) {
    return QulGetInheritedObjCfgProp(node, name, found);
}

int QulGetObjCfgPropBool(QulObjCfg* node, const char* name, int* found) {
    return typedLookUp<int>(node, name, found, QulGetMapPropBool);
}
int32_t QulGetObjCfgPropInt(QulObjCfg* node, const char* name, int* found) {
    return typedLookUp<int32_t>(node, name, found, QulGetMapPropInt);
}
int32_t QulGetObjCfgPropLong(QulObjCfg* node, const char* name, int* found) {
    return typedLookUp<int32_t>(node, name, found, QulGetMapPropLong);
}
float QulGetObjCfgPropFloat(QulObjCfg* node, const char* name, int* found) {
    return typedLookUp<float>(node, name, found, QulGetMapPropFloat);
}
double QulGetObjCfgPropDouble(QulObjCfg* node, const char* name, int* found) {
    return typedLookUp<double>(node, name, found, QulGetMapPropDouble);
}

int qulIntlSetObjCfgProp(QulObjCfg* node, const char* name, const char* value) {
    if (node == nullptr)
        return 0;
    return QulSetMapProp(&node->properties, name, value);
}

int QulSetObjCfgProp(QulObjCfg* node, const char* name, const char* value) {
    QulApiLock lock;
    return lock.held() ? qulIntlSetObjCfgProp(node, name, value) : 0;
}

int QulSetObjCfgPropBool(QulObjCfg* node, const char* name, int value) {
    return typedSet(node, name, [value](QulStringToStringMap** m, const char* n) {
        return QulSetMapPropBool(m, n, value);
    });
}
int QulSetObjCfgPropInt(QulObjCfg* node, const char* name, int32_t value) {
    return typedSet(node, name, [value](QulStringToStringMap** m, const char* n) {
        return QulSetMapPropInt(m, n, value);
    });
}
int QulSetObjCfgPropLong(QulObjCfg* node, const char* name, int32_t value) {
    return typedSet(node, name, [value](QulStringToStringMap** m, const char* n) {
        return QulSetMapPropLong(m, n, value);
    });
}
int QulSetObjCfgPropFloat(QulObjCfg* node, const char* name, float value) {
    return typedSet(node, name, [value](QulStringToStringMap** m, const char* n) {
        return QulSetMapPropFloat(m, n, value);
    });
}
int QulSetObjCfgPropDouble(QulObjCfg* node, const char* name, double value) {
    return typedSet(node, name, [value](QulStringToStringMap** m, const char* n) {
        return QulSetMapPropDouble(m, n, value);
    });
}

void qulIntlLogMgrAddCfg(QulObjCfg* node) {
    if (!registry.initialised || node == nullptr || isRoot(node->name))
        return;
    std::string_view name = node->name;
    auto at = registry.place(name);
    if (registry.holds(at, name))
        return;
    registry.byName.insert(at, {name, qulIntlAcquireObjCfg(node)});
    if (QulObjCfg* parent = registeredParent(node->name)) {
        recordParent(node, parent->name);
        addChild(parent, node->name);
    }
    // The name is new to the registry, so it is not in its list of names either.
    qulIntlStringGroupAppendNew(registry.names, node->name);
}

void QulLogMgrAddCfg(QulObjCfg* node) {
    QulApiLock lock;
    if (lock.held())
        qulIntlLogMgrAddCfg(node);
}

void qulIntlLogMgrRemCfg(QulObjCfg* node) {
    if (node == nullptr || registered(node->name) != node)
        return;
    QulObjCfg* parent = node->parentName != nullptr ? registered(node->parentName) : nullptr;
    if (parent != nullptr)
        qulIntlStringGroupRem(parent->children, node->name);
    for (QulStringGroupIter it = qulIntlStringGroupIterator(node->children); it != nullptr;
         it = qulIntlStringGroupIterNext(it)) {
        QulObjCfg* child = registered(it->value);
        if (child == nullptr)
            continue;
        if (parent != nullptr) {
            recordParent(child, parent->name);
            addChild(parent, child->name);
        } else {
            FermMemoryFree(child->parentName);
            child->parentName = nullptr;
        }
    }
    qulIntlFreeStringGroup(node->children);
    node->children = nullptr;
    qulIntlStringGroupRem(registry.names, node->name);
    registry.byName.erase(registry.place(node->name));
    qulIntlReleaseObjCfg(node); // the caller still holds it
}

void QulLogMgrRemCfg(QulObjCfg* node) {
    QulApiLock lock;
    if (lock.held())
        qulIntlLogMgrRemCfg(node);
}

void QulLogMgrUpdateCfg(QulObjCfg* node) {
    QulApiLock lock;
    if (!lock.held() || node == nullptr || registered(node->name) != node)
        return;
    qulIntlAcquireObjCfg(node);
    qulIntlLogMgrRemCfg(node);
    qulIntlLogMgrAddCfg(node);
    qulIntlReleaseObjCfg(node);
}

QulStringGroupIter QulLogMgrConfigNames() {
    QulApiLock lock;
    return lock.held() ? qulIntlStringGroupIterator(registry.names) : nullptr;
}

QulObjCfg* qulIntlLogMgrGetCfg(const char* name) {
    if (!registry.initialised || isRoot(name))
        return nullptr;
    QulObjCfg* node = registry.find(name);
    if (node != nullptr)
        return qulIntlAcquireObjCfg(node);
    node = qulIntlAllocObjCfg(name);
    if (node == nullptr)
        return nullptr;
    qulIntlLogMgrAddCfg(node);
    if (registered(name) != node) {
        qulIntlReleaseObjCfg(node);
        return nullptr;
    }
    return node;
}

QulObjCfg* QulLogMgrGetCfg(const char* name) {
    QulApiLock lock;
    return lock.held() ? qulIntlLogMgrGetCfg(name) : nullptr;
}

int qulIntlLogMgrHasCfg(const char* name) {
    return registered(name) != nullptr ? 1 : 0;
}

int QulLogMgrHasCfg(const char* name) {
    QulApiLock lock;
    return lock.held() ? qulIntlLogMgrHasCfg(name) : 0;
}

namespace {

// Applies the level and, before it, the levels above it (a level's keys override its
// parent's), each held while its keys are applied from `copy`: a copy, as a class reacting to
// a key may change the configuration. Each entry of the copy is its key, then 1 and the value,
// or 0 for an entry without a value. The chain is finite: every parent name is a strictly
// shorter prefix.
void applyLevels(QulObject* obj, QulObjCfg* level, std::string& copy) {
    qulIntlAcquireObjCfg(level);
    if (QulObjCfg* parent = parentOf(level))
        applyLevels(obj, parent, copy);
    copy.clear();
    for (QulStringToStringMapIter p = qulIntlStringToStringMapIterator(level->properties);
         p != nullptr; p = qulIntlStringToStringMapIterNext(p)) {
        copy.append(p->key, p->keyLength).push_back('\0');
        copy.push_back(p->value != nullptr ? '\1' : '\0');
        if (p->value != nullptr)
            copy.append(p->value).push_back('\0');
    }
    for (const char* at = copy.c_str(); at < copy.c_str() + copy.size();) {
        const char* key = at;
        at += strlen(key) + 1;
        const char* value = *at++ != '\0' ? at : nullptr;
        if (value != nullptr)
            at += strlen(value) + 1;
        qulIntlSetObjProp(obj, key, value);
    }
    qulIntlReleaseObjCfg(level);
}

} // namespace

int qulIntlLogMgrApplyCfg(QulObject* obj, const char* name) {
    QulObjCfg* node = qulIntlLogMgrGetCfg(name);
    if (node == nullptr)
        return 0;
    // One copy text per nesting depth (an object made on the way applies its own), kept by the
    // thread from object to object.
    thread_local std::deque<std::string> copies;
    thread_local size_t depth = 0;
    if (depth == copies.size())
        copies.emplace_back();
    ++depth;
    applyLevels(obj, node, copies[depth - 1]);
    --depth;
    qulIntlReleaseObjCfg(node);
    return 1;
}

int QulLogMgrApplyCfg(QulObject* obj, const char* name) {
    QulApiLock lock;
    return lock.held() ? qulIntlLogMgrApplyCfg(obj, name) : 0;
}

int qulDoReadProps(const char* path, MekPropList* list) {
    int32_t fd = -1;
    MekStatus s = MekFileOpen(&fd, path, O_RDONLY);
    if (!mekIsOk(s)) {
        QulReportPlatformErr(s);
        return 0;
    }
    Reader reader{list};
    int state = START;
    int previous = 0;
    char chunk[READ_CHUNK + 1];
    while (state >= START && state <= HEX4) {
        int64_t count = 0;
        s = MekFileRead(&fd, chunk, READ_CHUNK, &count);
        if (!mekIsOk(s)) {
            QulReportPlatformErr(s);
            state = FAILED;
            break;
        }
        chunk[count > 0 ? count : 0] = '\0';
        if (count <= 0) {
            // End of file: a pending key is stored with the value read so far.
            if (reader.key.length > 0)
                state = qulRdprEmitCfg(list, reader.keyText(), reader.valueText()) ? DONE : FAILED;
            else
                state = DONE;
            break;
        }
        for (int64_t i = 0; i < count && state >= START && state <= HEX4; i++) {
            // A comment's text and a key's or a value's plain bytes are taken as a run: every
            // byte up to the end of the line (in a value up to an escape, in a key also up to a
            // blank or a separator) is one the states would take one by one without a change
            // of state.
            if (state == KEY || state == COMMENT || state == VALUE) {
                const int64_t end = runEnd(chunk, i, count, state);
                if (end > i) {
                    MekStringBuff* into = state == KEY ? &reader.key
                                          : state == VALUE && !reader.valueEnded ? &reader.value
                                                                                 : nullptr;
                    if (into != nullptr &&
                        MekStringBuffAppendStrN(into, chunk + i, static_cast<int32_t>(end - i)) ==
                            0) {
                        state = FAILED;
                        break;
                    }
                    previous = static_cast<unsigned char>(chunk[end - 1]);
                    i = end;
                    if (i == count)
                        break;
                }
            }
            int c = static_cast<unsigned char>(chunk[i]);
            bool skip = isEol(c) && isEol(previous);
            previous = c;
            if (!skip)
                state = reader.step(state, c);
        }
    }
    s = MekFileClose(&fd);
    if (!mekIsOk(s))
        QulReportPlatformErr(s);
    return state == DONE ? 1 : 0;
}

int qulIntlLogMgrReadProps(const char* path) {
    return qulDoReadProps(path, nullptr);
}

int QulLogMgrReadProps(const char* path) {
    QulApiLock lock;
    return lock.held() ? qulIntlLogMgrReadProps(path) : 0;
}
