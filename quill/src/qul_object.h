// Objects of the logging library: the class record QulObjClass with its operation slots,
// the object QulObject shared by reference count, the object factory, object properties,
// listener groups and the fan-out of an event to a logger's or filter's listeners.
//
// Objects are got by name (QulGetObject) and must be released by the caller. Texts returned
// are copies freed with FermMemoryFree. Class operations run under the library lock of the
// call that reaches them and must never call a public Qul operation.
#pragma once

#include <atomic>
#include <cstdint>

#include "quill/src/qul_containers.h"
#include "quill/src/qul_log.h"

struct QulEvent;
struct QulI18Msg;

// Class kinds.
enum : int32_t {
    QUL_KIND_LOGGER = 101,
    QUL_KIND_FILTER = 102,
    QUL_KIND_HANDLER = 103,
    QUL_KIND_FORMATTER = 104,
};

// Level a new logger starts with.
constexpr QulLevel QUL_LOGGER_DEFAULT_LEVEL = QUL_LEVEL_DEBUG_MIN;

typedef void* (*QulFAllocVars)(QulObject* obj);
typedef void (*QulFFreeVars)(QulObject* obj, void* data);
typedef void (*QulFCfgChange)(QulObject* obj, const char* property);
typedef void (*QulFLog)(QulObject* obj, QulEvent* event);
typedef void (*QulFProcess)(QulObject* obj, QulEvent* event);
typedef int (*QulFIsLoggable)(QulObject* obj, QulEvent* event);
typedef void (*QulFOpen)(QulObject* obj);
typedef void (*QulFClose)(QulObject* obj);
typedef char* (*QulFFormat)(QulObject* obj, QulEvent* event);
typedef char* (*QulFGetHeader)(QulObject* obj);
typedef char* (*QulFGetTrailer)(QulObject* obj);
typedef char* (*QulFBindMsg)(QulI18Msg* msg);

// One class. The slots in use depend on the kind:
//   logger: log; filter: process, isLoggable, log; handler: process, open, close;
//   formatter: format, getHeader, getTrailer, bind.
struct QulObjClass {
    int32_t kind;
    char* name;
    QulI18Msg* description; // or none
    QulFLog log;
    QulFProcess process;
    QulFIsLoggable isLoggable;
    QulFOpen open;
    QulFClose close;
    QulFFormat format;
    QulFGetHeader getHeader;
    QulFGetTrailer getTrailer;
    QulFBindMsg bind;
    QulFAllocVars allocVars;
    QulFFreeVars freeVars;
    QulFCfgChange cfgChange; // none: property changes are only stored
};

// One object. The level and enabled flag are read without the lock by QulIsLoggable.
struct QulObject {
    QulObjClass* cls;              // borrowed; none once the toolkit has closed
    int32_t refCount;
    char* name;
    std::atomic<bool> enabled;
    std::atomic<int32_t> level;    // loggers and filters
    QulListenerGroup* listeners;   // loggers, filters, handlers
    QulObject* formatter;          // handlers: held
    char* separator;               // formatters
    char* dateTimeFormat;          // formatters
    void* locale;                  // formatters: owned locale handle
    QulStringToStringMap* properties;
    void* privateData;
    bool registered;               // the instance registry holds it
};

// The held object of `name`, created with its configuration when missing. With className,
// an existing object must be of that class (else message 61) and a new one is of it (else
// message 62 when the class is unknown); without, a new object takes the class its
// configuration names in "className" (message 63 when none, 62 when unknown). None on any
// fault or for no name.
QulObject* QulGetObject(const char* name, const char* className);
QulObject* qulIntlGetObject(const char* name, const char* className);
// Adds a reference; returns obj.
QulObject* QulAcquireObject(QulObject* obj);
QulObject* qulIntlAcquireObject(QulObject* obj);
// Drops a reference; the object is destroyed when only the registry still holds it.
void QulReleaseObject(QulObject* obj);
void qulIntlReleaseObject(QulObject* obj);

char* QulGetObjectName(QulObject* obj);
char* qulIntlGetObjectName(QulObject* obj);
// The class description rendered by the binder, or none.
char* QulGetObjectDesc(QulObject* obj);
char* qulIntlGetObjectDesc(QulObject* obj);
// 1 when a and b are the same object.
int QulAreObjectsEqual(QulObject* a, QulObject* b);
int QulIsObjectEnabled(QulObject* obj);
void QulSetObjectEnabled(QulObject* obj, int enabled);
// The kind of the object's class, 0 for none or a closed-down object.
int32_t qulIntlGetObjectKind(QulObject* obj);

// Properties: the getters give a copy (or the typed value by the property text rules) with
// *found; the setters store the text and then tell the class (FCfgChange). Setters give 1,
// or 0 for a missing argument or no memory.
char* QulGetObjProp(QulObject* obj, const char* name, int* found);
char* qulIntlGetObjProp(QulObject* obj, const char* name, int* found);
// The stored text itself, for a configuration change that reads it before the properties
// change again; none when absent. Under the library lock.
const char* qulIntlPeekObjProp(QulObject* obj, const char* name);
int QulGetObjPropBool(QulObject* obj, const char* name, int* found);
int32_t QulGetObjPropInt(QulObject* obj, const char* name, int* found);
int32_t QulGetObjPropLong(QulObject* obj, const char* name, int* found);
float QulGetObjPropFloat(QulObject* obj, const char* name, int* found);
double QulGetObjPropDouble(QulObject* obj, const char* name, int* found);
int QulSetObjProp(QulObject* obj, const char* name, const char* value);
int qulIntlSetObjProp(QulObject* obj, const char* name, const char* value);
int QulSetObjPropBool(QulObject* obj, const char* name, int value);
int QulSetObjPropInt(QulObject* obj, const char* name, int32_t value);
int QulSetObjPropLong(QulObject* obj, const char* name, int32_t value);
int QulSetObjPropFloat(QulObject* obj, const char* name, float value);
int QulSetObjPropDouble(QulObject* obj, const char* name, double value);

// Listeners: a listener is added once; adding one that would close a cycle (an object that
// reaches obj through its own listeners, or obj itself) is refused with message 60. 1 when
// added or removed, else 0.
int QulAddListener(QulObject* obj, QulObject* listener);
int qulIntlAddListener(QulObject* obj, QulObject* listener);
int QulRemListener(QulObject* obj, QulObject* listener);
int qulIntlRemListener(QulObject* obj, QulObject* listener);
// The first link of the listener group, or none.
QulListenerGroupIter QulGetListeners(QulObject* obj);
QulListenerGroupIter qulIntlGetListeners(QulObject* obj);

// The log operation of obj's class when obj is an enabled logger (kind 101), else none.
QulFLog QulLoggerGetFLog(QulObject* obj);
QulFLog qulIntlLoggerGetFLog(QulObject* obj);
// Under the lock: the filter class's FIsLoggable for the event; 0 when either is missing or
// the object is not a filter.
int QulIsLoggableByFilter(QulObject* filter, QulEvent* event);

// The log operation of the built-in loggers and filters: hands the event to each listener
// in order (filters and handlers by their FProcess; loggers and formatters are passed over).
// A logger without listeners reports message 1.
void QulBasicObjectFLog(QulObject* obj, QulEvent* event);
// The configuration keys of every object: description, descriptionFile, descriptionSet,
// descriptionKey (of the class), logging, listenerNames.
void QulBasicObjectFCfgChange(QulObject* obj, const char* property);

// Toolkit close: makes every registered object inert (handlers closed, private data freed,
// formatter links and listener groups dropped, class cleared, disabled), then drops the
// registry's holds. Objects that callers still hold stay as such husks.
void qulIntlCloseAllObjects();
