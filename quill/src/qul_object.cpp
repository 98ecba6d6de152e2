// Objects of the logging library: the object factory and instance registry, reference
// counts, object properties, listener groups, the fan-out and the basic configuration keys.
#include "quill/src/qul_object.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "orl/orl_locale.h"
#include "quill/src/qul_event.h"
#include "quill/src/qul_i18_msg.h"
#include "quill/src/qul_lock.h"
#include "quill/src/qul_log_mgr.h"
#include "quill/src/qul_map_prop.h"
#include "quill/src/qul_messages.h"
#include "quill/src/qul_self_report.h"
#include "quill/src/qul_toolkit.h"
#include "quill/src/util/ferm_string.h"

namespace {

// Separators of the names in "listenerNames".
constexpr const char* LISTENER_SEPARATORS = " \t\r\n\f\v";
constexpr const char* BASIC_FORMATTER_CLASS = "qul_basicformatter";
constexpr size_t OBJECT_PROPERTY_ROOM = 704;

// Every live object by name (the name its object holds); each entry holds one reference.
std::map<std::string_view, QulObject*, qulc::NameOrder> instances;
// Set while the toolkit closes: references are then dropped without destroying anything.
bool closing = false;
// Names of the objects being made, innermost last (their configuration can name them again,
// directly or through the objects it makes). Each is the name its object holds.
std::vector<const char*> making;

// Compares the texts, not the pointers: the name asked for comes from a caller or a configuration
// value, while the entries point into the objects themselves.
bool isBeingMade(const char* name) {
    for (const char* m : making)
        if (strcmp(m, name) == 0)
            return true;
    return false;
}

// Frees only what the record itself owns. The formatter reference and the private data must be
// gone before, which destroy and qulIntlCloseAllObjects see to.
void freeRecord(QulObject* obj) {
    qulIntlFreeStringToStringMap(obj->properties);
    qulIntlFreeListenerGroup(obj->listeners);
    FermMemoryFree(obj->separator);
    FermMemoryFree(obj->dateTimeFormat);
    if (obj->locale != nullptr)
        orl_loc_free(static_cast<orl_loc*>(obj->locale));
    // Mirrors makeObject, which placed the object in raw storage: the destructor is run by hand
    // and the block returned whole. After this obj->name is gone too, so no registry key may still
    // view it.
    obj->~QulObject(); // the name lies in the object's block
    ::operator delete(obj);
}

// Destroys an object that only the registry still holds.
void destroy(QulObject* obj) {
    // Erased first, while the name the key views is still alive, and so that a look-up made by the
    // class functions below does not find this object. The pointer is compared because another
    // object of the same name may have taken over the entry.
    if (auto it = instances.find(std::string_view(obj->name));
        it != instances.end() && it->second == obj)
        instances.erase(it);
    obj->registered = false;
    obj->refCount = 0;
    QulObjClass* cls = obj->cls;
    // A handler closes while its properties, listeners, private data and formatter are all still
    // in place. Moving any of the steps below ahead of it would take them away from the close
    // function.
    if (cls != nullptr && cls->kind == QUL_KIND_HANDLER && cls->close != nullptr)
        cls->close(obj);
    qulIntlFreeStringToStringMap(obj->properties);
    obj->properties = nullptr;
    // The field is emptied before the group is freed, so code that runs during the freeing sees no
    // listeners instead of a group half taken down. The formatter below is detached in the same
    // way.
    QulListenerGroup* listeners = obj->listeners;
    obj->listeners = nullptr;
    qulIntlFreeListenerGroup(listeners);
    // By now the properties and listeners are gone, so freeVars can use the private data, the name
    // and the formatter, but cannot read a property.
    if (obj->privateData != nullptr && cls != nullptr && cls->freeVars != nullptr)
        cls->freeVars(obj, obj->privateData);
    obj->privateData = nullptr;
    // This object's hold on its formatter ends here. When only the registry holds the formatter
    // after that, the release destroys it in turn.
    QulObject* formatter = obj->formatter;
    obj->formatter = nullptr;
    qulIntlReleaseObject(formatter);
    freeRecord(obj);
}

// An object and a copy of its name in one block (freeRecord).
QulObject* makeObject(const char* name, QulObjClass* cls) {
    // The name follows the structure directly; characters need no alignment. A name of 4
    // characters takes sizeof(QulObject) + 5 bytes.
    size_t length = strlen(name);
    void* block = ::operator new(sizeof(QulObject) + length + 1, std::nothrow);
    if (block == nullptr)
        return nullptr;
    // This form of new does not zero plain members, so each field is set below. A field added to
    // QulObject without an initialiser needs a line here as well, or freeRecord may act on
    // garbage.
    QulObject* obj = new (block) QulObject;
    char* nameCopy = static_cast<char*>(block) + sizeof(QulObject);
    memcpy(nameCopy, name, length + 1);
    obj->cls = cls;
    // Nobody holds the object yet; qulIntlGetObject sets the real count once the object is
    // registered.
    obj->refCount = 0;
    obj->name = nameCopy;
    obj->enabled = true;
    obj->level = cls->kind == QUL_KIND_LOGGER ? QUL_LOGGER_DEFAULT_LEVEL : 0;
    obj->listeners = nullptr;
    obj->formatter = nullptr;
    obj->separator = nullptr;
    obj->dateTimeFormat = nullptr;
    obj->locale = nullptr;
    obj->properties = nullptr;
    obj->privateData = nullptr;
    obj->registered = false;
    return obj;
}

// The class a new object of name takes: the asked one, or its configured "className".
QulObjClass* classForNew(const char* name, const char* className) {
    // An asked class is final: when it is unknown the request fails and does not fall back to the
    // configured "className".
    if (className != nullptr) {
        QulObjClass* cls = qulIntlFindClass(className);
        if (cls == nullptr)
            qulIntlLogVA(QUL_LEVEL_ERROR, QUL_MSG_UNKNOWN_CLASS, qulMsgText(QUL_MSG_UNKNOWN_CLASS),
                         QUL_PARM_STRING, className, QUL_PARM_STRING, name, 0);
        return cls;
    }
    // This look-up registers a node for the name when there is none, even if no object comes of
    // it. The property is inherited, so "a.b" without a "className" of its own takes that of its
    // parent "a".
    QulObjCfg* node = qulIntlLogMgrGetCfg(name);
    int found = 0;
    char* configured = qulIntlGetObjCfgProp(node, "className", &found);
    qulIntlReleaseObjCfg(node);
    if (found == 0) {
        qulIntlLogVA(QUL_LEVEL_ERROR, QUL_MSG_NO_CLASS, qulMsgText(QUL_MSG_NO_CLASS),
                     QUL_PARM_STRING, name, 0);
        return nullptr;
    }
    QulObjClass* cls = qulIntlFindClass(configured);
    if (cls == nullptr)
        qulIntlLogVA(QUL_LEVEL_ERROR, QUL_MSG_UNKNOWN_CLASS, qulMsgText(QUL_MSG_UNKNOWN_CLASS),
                     QUL_PARM_STRING, configured, QUL_PARM_STRING, name, 0);
    // Freed only now because the message above still takes the text as a parameter.
    FermMemoryFree(configured);
    return cls;
}

// True when target is reachable from obj through listener groups (obj itself included).
bool reaches(QulObject* obj, QulObject* target, int depth) {
    // Depth-first search along the listener links. The first test makes an object reach itself,
    // which is how adding an object to itself gets refused. The depth limit bounds the recursion;
    // a target further away counts as not reached.
    if (obj == target)
        return true;
    if (obj == nullptr || obj->listeners == nullptr || depth > 1000)
        return false;
    for (QulListenerGroupIter it = qulIntlListenerGroupIterator(obj->listeners); it != nullptr;
         it = it->next)
        if (reaches(it->value, target, depth + 1))
            return true;
    return false;
}

// The new list replaces the old group and does not add to it; no names, or only separators, leave
// the object without listeners.
void setListenerNames(QulObject* obj, const char* names) {
    QulListenerGroup* old = obj->listeners;
    obj->listeners = nullptr;
    qulIntlFreeListenerGroup(old);
    if (names == nullptr)
        return;
    for (QulStrTok tok = QulStrTokIterator(names, LISTENER_SEPARATORS);
         QulStrTokIterHasNext(tok) != 0; tok = QulStrTokIterNext(tok)) {
        char* name = QulStrTokIterGet(tok);
        // No class is asked for, so an existing listener may be of any class and a new one takes
        // its class from its configuration. A name that gives no object is skipped and the rest of
        // the list still counts.
        QulObject* listener = qulIntlGetObject(name, nullptr);
        if (listener != nullptr)
            qulIntlAddListener(obj, listener);
        // Drops the reference of the look-up whether or not the add succeeded. A listener that was
        // refused and that only the registry still holds is destroyed here.
        qulIntlReleaseObject(listener);
        FermMemoryFree(name);
    }
}

// The description belongs to the class, so setting it through one object changes it for all
// objects of that class. The message is made on the first of the four keys to arrive; the keys may
// come in any order, as each fills its own field.
void setDescription(QulObjClass* cls, const char* property, const char* value) {
    if (cls->description == nullptr &&
        (cls->description = qulIntlAllocI18Msg(nullptr, 0, 0, nullptr)) == nullptr)
        return;
    QulI18Msg* d = cls->description;
    if (strcmp(property, "description") == 0) {
        qulIntlSetI18MsgTxt(d, value);
    } else if (strcmp(property, "descriptionFile") == 0) {
        FermMemoryFree(d->catalog);
        d->catalog = FermStringDup(value);
    } else if (strcmp(property, "descriptionSet") == 0) {
        d->set = atoi(value);
    } else {
        // Only "descriptionKey" gets here, because basicKey lets just four names through. A
        // further name added there would land in this branch. atoi gives 0 for a text without
        // digits.
        d->number = atoi(value);
    }
}

enum class BasicKey { NONE, DESCRIPTION, LOGGING, LISTENERS };

// The basic object's keys: the description's four, "logging" and "listenerNames".
BasicKey basicKey(const char* property) {
    // An empty property name has the terminator as its first character and falls to the default.
    switch (property[0]) {
    case 'd':
        return strcmp(property, "description") == 0 || strcmp(property, "descriptionFile") == 0 ||
                       strcmp(property, "descriptionSet") == 0 ||
                       strcmp(property, "descriptionKey") == 0
                   ? BasicKey::DESCRIPTION
                   : BasicKey::NONE;
    case 'l':
        return strcmp(property, "logging") == 0         ? BasicKey::LOGGING
               : strcmp(property, "listenerNames") == 0 ? BasicKey::LISTENERS
                                                        : BasicKey::NONE;
    default:
        return BasicKey::NONE;
    }
}

} // namespace

QulObject* qulIntlGetObject(const char* name, const char* className) {
    if (name == nullptr)
        return nullptr;
    // Looked up by the name as it stands: no key text is made for a look-up.
    const std::string_view key(name);
    auto it = instances.find(key);
    if (it != instances.end()) {
        // The reference is taken before the checks, so each refusal below has to give it back. An
        // object without a class can turn up here while qulIntlCloseAllObjects runs: it clears the
        // class before it empties the registry.
        QulObject* obj = qulIntlAcquireObject(it->second);
        if (obj->cls == nullptr) {
            qulIntlLogVA(QUL_LEVEL_ERROR, QUL_MSG_CORRUPT_OBJECT, qulMsgText(QUL_MSG_CORRUPT_OBJECT),
                         QUL_PARM_STRING, name, 0);
            qulIntlReleaseObject(obj);
            return nullptr;
        }
        // No class name accepts whatever the object is; otherwise the names must match exactly,
        // including case.
        if (className != nullptr && strcmp(className, obj->cls->name) != 0) {
            qulIntlLogVA(QUL_LEVEL_ERROR, QUL_MSG_WRONG_CLASS, qulMsgText(QUL_MSG_WRONG_CLASS),
                         QUL_PARM_STRING, name, QUL_PARM_STRING, obj->cls->name,
                         QUL_PARM_STRING, className, 0);
            qulIntlReleaseObject(obj);
            return nullptr;
        }
        return obj;
    }
    // An object asked for again while it is being made (its default formatter lists it, say)
    // would be a second object of the same name: refused as a listener cycle is.
    if (isBeingMade(name)) {
        qulIntlLogVA(QUL_LEVEL_ERROR, QUL_MSG_CORRUPT_OBJECT, qulMsgText(QUL_MSG_CORRUPT_OBJECT),
                     QUL_PARM_STRING, name, 0);
        return nullptr;
    }
    // The class is settled before anything is allocated or pushed on the list of names being made,
    // so the failures from here to the push have nothing to undo.
    QulObjClass* cls = classForNew(name, className);
    if (cls == nullptr)
        return nullptr;
    QulObject* obj = makeObject(name, cls);
    if (obj == nullptr) {
        qulIntlLogVA(QUL_LEVEL_ERROR, QUL_MSG_NO_MEMORY, qulMsgText(QUL_MSG_NO_MEMORY), 0);
        return nullptr;
    }
    // Pushed before the formatter and allocVars steps, as both can ask for objects by name. Once
    // the object is in the registry, a request for its own name is answered by the look-up at the
    // top and no longer refused.
    making.push_back(obj->name);
    // The reference that comes back is kept in the object until destroy releases it. It can be
    // none, and the handler is then made without a formatter.
    if (cls->kind == QUL_KIND_HANDLER)
        obj->formatter = qulIntlGetObject(QUL_DEFAULT_FORMATTER, BASIC_FORMATTER_CLASS);
    // Runs before the configuration is applied: the private data has to exist by the time property
    // changes reach the class through cfgChange.
    if (cls->allocVars != nullptr)
        obj->privateData = cls->allocVars(obj);
    // An entry of the name made on the way is replaced, its key with it: a key is the name
    // its own object holds.
    if (auto [at, added] = instances.try_emplace(obj->name, obj); !added) {
        instances.erase(at);
        instances.emplace(obj->name, obj);
    }
    // From here on the release rule differs: a registered object is destroyed when its count falls
    // to 1, the registry's own reference, and not at 0.
    obj->registered = true;
    // The caller's reference is taken before the configuration applies, so that a release
    // made on the way (a formatter change, a listener refused) cannot destroy the object.
    obj->refCount = 2;
    // The result is ignored, since an object without any configuration is still valid. Ancestors
    // come first, so cfgChange can run several times for one property and the object's own value
    // is the last to arrive.
    qulIntlLogMgrApplyCfg(obj, name);
    // Objects made on the way have pushed and popped their own names in pairs, so the last entry
    // is this object's again.
    making.pop_back();
    return obj;
}

QulObject* QulGetObject(const char* name, const char* className) {
    QulApiLock lock;
    if (!lock.held() || qulIntlIsToolkitOpen() == 0)
        return nullptr;
    return qulIntlGetObject(name, className);
}

QulObject* qulIntlAcquireObject(QulObject* obj) {
    if (obj != nullptr)
        obj->refCount++;
    return obj;
}

QulObject* QulAcquireObject(QulObject* obj) {
    QulApiLock lock;
    return lock.held() ? qulIntlAcquireObject(obj) : nullptr;
}

void qulIntlReleaseObject(QulObject* obj) {
    if (obj == nullptr)
        return;
    // For a registered object 3 to 2 changes nothing, while 2 to 1 leaves only the registry and
    // destroys it. During the close registered objects just count down. An unregistered object has
    // no registry reference and is freed at 0.
    obj->refCount--;
    if (obj->registered) {
        if (obj->refCount <= 1 && !closing)
            destroy(obj);
    } else if (obj->refCount <= 0) {
        freeRecord(obj);
    }
}

void QulReleaseObject(QulObject* obj) {
    QulApiLock lock;
    if (lock.held())
        qulIntlReleaseObject(obj);
}

char* qulIntlGetObjectName(QulObject* obj) {
    return obj != nullptr ? FermStringDup(obj->name) : nullptr;
}

char* QulGetObjectName(QulObject* obj) {
    QulApiLock lock;
    return lock.held() ? qulIntlGetObjectName(obj) : nullptr;
}

char* qulIntlGetObjectDesc(QulObject* obj) {
    if (obj == nullptr || obj->cls == nullptr || obj->cls->description == nullptr)
        return nullptr;
    return qulIntlBindI18Msg(obj->cls->description);
}

char* QulGetObjectDesc(QulObject* obj) {
    QulApiLock lock;
    return lock.held() ? qulIntlGetObjectDesc(obj) : nullptr;
}

int QulAreObjectsEqual(QulObject* a, QulObject* b) { return a == b ? 1 : 0; }

int QulIsObjectEnabled(QulObject* obj) { return obj != nullptr && obj->enabled ? 1 : 0; }

void QulSetObjectEnabled(QulObject* obj, int enabled) {
    QulApiLock lock;
    // An object that a caller still holds after the toolkit closed has lost its class and stays
    // disabled for good.
    if (lock.held() && obj != nullptr && obj->cls != nullptr)
        obj->enabled = enabled != 0;
}

int32_t qulIntlGetObjectKind(QulObject* obj) {
    return obj != nullptr && obj->cls != nullptr ? obj->cls->kind : 0;
}

char* qulIntlGetObjProp(QulObject* obj, const char* name, int* found) {
    return QulGetMapProp(obj != nullptr ? obj->properties : nullptr, name, found);
}

const char* qulIntlPeekObjProp(QulObject* obj, const char* name) {
    // Lends the stored text without copying, so there is nothing to free. A caller that may cause
    // the properties to change must make its own copy first, as the "listenerNames" branch below
    // does.
    return obj != nullptr ? qulIntlStringToStringMapPeek(obj->properties, name) : nullptr;
}

char* QulGetObjProp(QulObject* obj, const char* name, int* found) {
    QulApiLock lock;
    return lock.held() ? qulIntlGetObjProp(obj, name, found) : nullptr;
}

// One public getter per type, each reading under the lock. A missing object is passed on as a
// missing map and so reads like an absent property. When the lock is not obtained, found is left
// as the caller set it.
#define QUL_OBJ_GET(ret, suffix)                                                               \
    ret QulGetObjProp##suffix(QulObject* obj, const char* name, int* found) {                  \
        QulApiLock lock;                                                                       \
        if (!lock.held())                                                                      \
            return ret{};                                                                      \
        return QulGetMapProp##suffix(obj != nullptr ? obj->properties : nullptr, name, found); \
    }
QUL_OBJ_GET(int, Bool)
QUL_OBJ_GET(int32_t, Int)
QUL_OBJ_GET(int32_t, Long)
QUL_OBJ_GET(float, Float)
QUL_OBJ_GET(double, Double)

int qulIntlSetObjProp(QulObject* obj, const char* name, const char* value) {
    if (obj == nullptr)
        return 0;
    // An object's properties are a dozen or more (its configuration levels'): their map has
    // room for them in its own block.
    if (obj->properties == nullptr && name != nullptr && value != nullptr &&
        (obj->properties = qulIntlAllocStringToStringMapWithRoom(OBJECT_PROPERTY_ROOM)) == nullptr)
        return 0;
    if (QulSetMapProp(&obj->properties, name, value) == 0)
        return 0;
    // The class is told only after the value is stored, because it receives just the name and
    // reads the value back itself. It is also told when the new value equals the old one.
    if (obj->cls != nullptr && obj->cls->cfgChange != nullptr)
        obj->cls->cfgChange(obj, name);
    return 1;
}

int QulSetObjProp(QulObject* obj, const char* name, const char* value) {
    QulApiLock lock;
    return lock.held() ? qulIntlSetObjProp(obj, name, value) : 0;
}

// These write the map directly through the typed writers, which also make it on first use, then
// tell the class just as qulIntlSetObjProp does. cfgChange runs with the lock still held.
#define QUL_OBJ_SET(type, suffix)                                                              \
    int QulSetObjProp##suffix(QulObject* obj, const char* name, type value) {                  \
        QulApiLock lock;                                                                       \
        if (!lock.held() || obj == nullptr ||                                                  \
            QulSetMapProp##suffix(&obj->properties, name, value) == 0)                         \
            return 0;                                                                          \
        if (obj->cls != nullptr && obj->cls->cfgChange != nullptr)                             \
            obj->cls->cfgChange(obj, name);                                                    \
        return 1;                                                                              \
    }
QUL_OBJ_SET(int, Bool)
QUL_OBJ_SET(int32_t, Int)
QUL_OBJ_SET(int32_t, Long)
QUL_OBJ_SET(float, Float)
QUL_OBJ_SET(double, Double)

int qulIntlAddListener(QulObject* obj, QulObject* listener) {
    if (obj == nullptr || listener == nullptr)
        return 0;
    // The new link closes a cycle exactly when obj can already be reached from the listener. With
    // B listening to A, adding A to B finds B below A and is refused; otherwise an event could go
    // round between them without end.
    if (reaches(listener, obj, 0)) {
        qulIntlLogVA(QUL_LEVEL_ERROR, QUL_MSG_CORRUPT_OBJECT, qulMsgText(QUL_MSG_CORRUPT_OBJECT),
                     QUL_PARM_STRING, obj->name, 0);
        return 0;
    }
    if (obj->listeners == nullptr && (obj->listeners = qulIntlAllocListenerGroup()) == nullptr)
        return 0;
    return qulIntlListenerGroupAdd(obj->listeners, listener);
}

int QulAddListener(QulObject* obj, QulObject* listener) {
    QulApiLock lock;
    return lock.held() ? qulIntlAddListener(obj, listener) : 0;
}

int qulIntlRemListener(QulObject* obj, QulObject* listener) {
    return obj != nullptr ? qulIntlListenerGroupRem(obj->listeners, listener) : 0;
}

int QulRemListener(QulObject* obj, QulObject* listener) {
    QulApiLock lock;
    return lock.held() ? qulIntlRemListener(obj, listener) : 0;
}

QulListenerGroupIter qulIntlGetListeners(QulObject* obj) {
    return obj != nullptr ? qulIntlListenerGroupIterator(obj->listeners) : nullptr;
}

QulListenerGroupIter QulGetListeners(QulObject* obj) {
    QulApiLock lock;
    return lock.held() ? qulIntlGetListeners(obj) : nullptr;
}

void QulBasicObjectFLog(QulObject* obj, QulEvent* event) {
    // A disabled object stops the event for everything below it, not only for itself.
    if (obj == nullptr || !obj->enabled || obj->cls == nullptr)
        return;
    // Only a logger without listeners is reported; another kind of object with none simply passes
    // the event to nobody.
    if (obj->cls->kind == QUL_KIND_LOGGER && qulIntlListenerGroupIterator(obj->listeners) == nullptr) {
        qulIntlLogVA(QUL_LEVEL_ERROR, QUL_MSG_NO_LISTENERS, qulMsgText(QUL_MSG_NO_LISTENERS),
                     QUL_PARM_STRING, obj->name, 0);
        return;
    }
    // Each listener is held while it runs; the group itself may change meanwhile. The usual
    // few are held in place, more in a vector.
    constexpr size_t IN_PLACE = 8;
    QulObject* held[IN_PLACE];
    size_t count = 0;
    std::vector<QulObject*> more;
    // Everyone is acquired before anyone runs. A listener that an earlier one removes from the
    // group therefore still gets this event, and one added meanwhile waits for the next.
    for (QulListenerGroupIter it = qulIntlListenerGroupIterator(obj->listeners); it != nullptr;
         it = it->next) {
        QulObject* l = qulIntlAcquireObject(it->value);
        if (count < IN_PLACE)
            held[count++] = l;
        else
            more.push_back(l);
    }
    auto run = [event](QulObject* l) {
        QulObjClass* cls = l->cls;
        if (cls != nullptr && (cls->kind == QUL_KIND_FILTER || cls->kind == QUL_KIND_HANDLER) &&
            cls->process != nullptr)
            cls->process(l, event);
        // Outside the condition on purpose: listeners of other kinds are not run but were acquired
        // as well. When the listener was dropped elsewhere during its turn, this release is the
        // one that destroys it.
        qulIntlReleaseObject(l);
    };
    // The array goes first and the vector second, which keeps the order of the group: with ten
    // listeners, the ninth and tenth come from the vector.
    for (size_t i = 0; i < count; ++i)
        run(held[i]);
    for (QulObject* l : more)
        run(l);
}

void QulBasicObjectFCfgChange(QulObject* obj, const char* property) {
    if (obj == nullptr || obj->cls == nullptr || property == nullptr)
        return;
    // Most keys reaching here are other classes' (levels, file names): told by the first
    // letter before any comparison, and their value is not looked up.
    BasicKey key = basicKey(property);
    if (key == BasicKey::NONE)
        return;
    const char* value = qulIntlPeekObjProp(obj, property);
    if (value == nullptr)
        return;
    if (key == BasicKey::DESCRIPTION) {
        setDescription(obj->cls, property, value);
    } else if (key == BasicKey::LOGGING) {
        // Any other text, such as "yes", leaves the object as it was.
        if (strcasecmp(value, "on") == 0 || strcasecmp(value, "true") == 0)
            obj->enabled = true;
        else if (strcasecmp(value, "off") == 0 || strcasecmp(value, "false") == 0)
            obj->enabled = false;
    } else {
        // The listeners made on the way apply their own configuration: the names are read
        // from a copy.
        char* names = FermStringDup(value);
        // A failed copy must not get through, because setListenerNames takes missing names as an
        // order to clear the group.
        if (names != nullptr)
            setListenerNames(obj, names);
        FermMemoryFree(names);
    }
}

void qulIntlCloseAllObjects() {
    closing = true;
    // The passes below work on this list and not on the registry, which is emptied before the last
    // of them.
    std::vector<QulObject*> all;
    for (auto& entry : instances)
        all.push_back(entry.second);
    for (QulObject* obj : all) {
        QulObjClass* cls = obj->cls;
        if (cls == nullptr)
            continue;
        // First pass: handlers close and private data goes while the formatter and listener links
        // between the objects still stand. Those are cut only in the second pass.
        if (cls->kind == QUL_KIND_HANDLER && cls->close != nullptr)
            cls->close(obj);
        if (obj->privateData != nullptr && cls->freeVars != nullptr)
            cls->freeVars(obj, obj->privateData);
        obj->privateData = nullptr;
    }
    for (QulObject* obj : all) {
        QulObject* formatter = obj->formatter;
        obj->formatter = nullptr;
        // With closing set this only counts down. Otherwise a formatter going from 2 to 1 would be
        // destroyed here, and its pointer in the list would dangle for the rest of the loops.
        qulIntlReleaseObject(formatter);
        QulListenerGroup* listeners = obj->listeners;
        obj->listeners = nullptr;
        qulIntlFreeListenerGroup(listeners);
        // An object that a caller still holds outlives the close as a disabled shell without a
        // class, which the checks in the fan-out, the property change and the enabling turn away.
        obj->enabled = false;
        obj->cls = nullptr;
    }
    // The keys view the names inside the objects, so the registry has to be emptied before the
    // records are freed.
    instances.clear();
    closing = false;
    for (QulObject* obj : all) {
        // Clearing the mark makes the release follow the plain rule. It gives up the registry's
        // reference: a count of 1 falls to 0 and the record is freed, while a count of 2 leaves
        // the record to the caller's last QulReleaseObject.
        obj->registered = false;
        qulIntlReleaseObject(obj);
    }
}
