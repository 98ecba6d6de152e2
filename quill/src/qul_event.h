// Events of the logging library: the record QulEvent that travels from a logger to its
// filters and handlers within one log call, and the walk of a typed argument list into it.
//
// Event operations take no lock: they run under the lock of the log call.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "quill/src/qul_log.h"

struct MekStringBuff;
struct QulI18Msg;
struct QulStringToStringMap;

typedef char* (*QulFBindMsg)(QulI18Msg* msg);

struct QulEvent {
    bool isMessage;   // catalogue message (1) or trace and text (0)
    int64_t time;     // milliseconds since the epoch
    QulLevel level;
    QulI18Msg* message;
    char* messageId;  // or none
    void* locale;     // borrowed, or none
    QulStringToStringMap* properties; // in the event's block, empty at first
    // The last rendering of the message, kept so that the message-id cache and the
    // formatter of one log call render it once: owned text, its binder and locale.
    char* boundText;
    QulFBindMsg boundBinder;
    void* boundLocale;
    // Room of the event's own for the library binder's rendering, kept from event to event
    // (boundText then points into it), or none.
    MekStringBuff* textRoom;
};

// Event property names set by the trace calls.
constexpr const char* QUL_PROP_SRCFILE = "qul_prop_srcfile";
constexpr const char* QUL_PROP_SRCLINE = "qul_prop_srcline";
constexpr const char* QUL_PROP_SRCFUNCTION = "qul_prop_srcfunction";

// Makes an event stamped now with message (catalog, set, number, defaultText) and walks the
// typed list `args` into it: type markers become message parameters, or named properties
// after a 201; level markers set the event's level. At most QUL_MAX_TYPED_ITEMS items are
// taken: a further non-zero word gives message 70. An unknown marker gives message 71 and
// ends the walk (the items before it stay). None for no memory.
QulEvent* QulVaAllocEvent(QulLevel level, const char* catalog, int32_t set, int32_t number,
                          const char* defaultText, va_list args);
// The same without the lock and without the report: `fault` receives the number of the
// message the list calls for (70 or 71), or 0, for qulReportTypedListFault under the lock.
// The event is the caller's alone, so it may be built before the lock is taken. With borrow,
// the message keeps catalog and defaultText themselves instead of copies: they must outlive
// the event, and its message text must not be replaced.
QulEvent* qulVaAllocEventUnreported(QulLevel level, const char* catalog, int32_t set,
                                    int32_t number, const char* defaultText, va_list args,
                                    int32_t* fault, bool borrow = false);
void qulReportTypedListFault(int32_t fault);
// Sets the trace call's source properties: the file and line when srcFile is given, the
// function when given.
void qulSetEventSource(QulEvent* event, const char* srcFile, const char* function,
                       int32_t line);
void QulFreeEvent(QulEvent* event);

int64_t QulGetEventTime(const QulEvent* event);
void QulSetEventTime(QulEvent* event, int64_t millis);
QulLevel QulGetEventLevel(const QulEvent* event);
void QulSetEventLevel(QulEvent* event, QulLevel level);
int QulGetEventIsMessage(const QulEvent* event);
void QulSetEventIsMessage(QulEvent* event, int isMessage);
char* QulGetEventMessageId(const QulEvent* event);
// Stores a copy; none clears.
void QulSetEventMessageId(QulEvent* event, const char* id);
void* qulGetEventLocale(const QulEvent* event);
void qulSetEventLocale(QulEvent* event, void* locale);

// Properties by the property text rules (see qul_map_prop.h).
char* QulGetEventProp(QulEvent* event, const char* name, int* found);
int QulGetEventPropBool(QulEvent* event, const char* name, int* found);
int32_t QulGetEventPropInt(QulEvent* event, const char* name, int* found);
int32_t QulGetEventPropLong(QulEvent* event, const char* name, int* found);
float QulGetEventPropFloat(QulEvent* event, const char* name, int* found);
double QulGetEventPropDouble(QulEvent* event, const char* name, int* found);
int QulSetEventProp(QulEvent* event, const char* name, const char* value);
int QulSetEventPropBool(QulEvent* event, const char* name, int value);
int QulSetEventPropInt(QulEvent* event, const char* name, int32_t value);
int QulSetEventPropLong(QulEvent* event, const char* name, int32_t value);
int QulSetEventPropFloat(QulEvent* event, const char* name, float value);
int QulSetEventPropDouble(QulEvent* event, const char* name, double value);

typedef char* (*QulFBindMsg)(QulI18Msg* msg);
// Renders the event's message with binder (the event's locale put into the message first).
// Owned text, none when the event or the binder is missing.
char* QulBindEventMsg(QulEvent* event, QulFBindMsg binder);

// The same rendering, borrowed: valid until the event is freed or rendered with another
// binder or locale. A second call with the same binder and locale renders nothing again.
const char* qulEventBoundText(QulEvent* event, QulFBindMsg binder);
