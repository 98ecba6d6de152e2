// Events of the logging library and the walk of typed argument lists.
#include "quill/src/qul_event.h"

#include <cstddef>
#include <new>
#include <string_view>
#include <type_traits>

#include "quill/src/qul_containers.h"
#include "quill/src/qul_i18_msg.h"
#include "quill/src/qul_map_prop.h"
#include "quill/src/qul_messages.h"
#include "quill/src/qul_pd_formatter.h"
#include "quill/src/qul_self_report.h"
#include "quill/src/util/ferm_string.h"
#include "quill/src/util/mek_string_buff.h"
#include "quill/src/util/mek_system.h"

namespace {

// An event and its message are one block.
struct EventBlock {
    QulEvent event;
    QulI18Msg message;
    bool borrowed; // the message's catalog and default text belong to the caller
    // The event's properties and the message's parameters live here.
    alignas(std::max_align_t) unsigned char propertyRoom[QUL_STRING_MAP_IN_PLACE_SIZE];
    alignas(std::max_align_t) unsigned char parmRoom[QUL_PARM_LIST_IN_PLACE_SIZE];
    // The rendered message; its allocation stays with the block.
    MekStringBuff textRoom{0, 0, nullptr};
    ~EventBlock() { MekStringBuffDiscard(&textRoom); }
};

// Each thread keeps the block of the last event it freed for the next event it makes: a log
// call then costs no allocation for its event. The block goes with the thread.
thread_local EventBlock* spareBlock = nullptr;
thread_local bool spareGone = false; // the thread's spare is gone: blocks are deleted
struct SpareOwner {
    bool armed = false;
    ~SpareOwner() {
        delete spareBlock;
        spareBlock = nullptr;
        spareGone = true;
    }
};
thread_local SpareOwner spareOwner;

EventBlock* takeBlock() {
    EventBlock* block = spareBlock;
    if (block != nullptr) {
        spareBlock = nullptr;
        return block;
    }
    // Default-initialised: the rooms are left as they are.
    return new (std::nothrow) EventBlock;
}

// The text room a spare block keeps at most: a rare long message does not hold its room.
constexpr int32_t SPARE_TEXT_ROOM = 4096;

void giveBlock(EventBlock* block) {
    if (spareGone || spareBlock != nullptr) {
        delete block;
        return;
    }
    if (block->textRoom.capacity > SPARE_TEXT_ROOM)
        MekStringBuffDiscard(&block->textRoom);
    spareOwner.armed = true; // the owner deletes the spare when the thread ends
    spareBlock = block;
}

// The empty message id, which is never freed: most records have no id.
char emptyMessageId[1] = "";

void freeMessageId(char* id) {
    if (id != emptyMessageId)
        FermMemoryFree(id);
}

// Frees the rendering unless it lies in the event's room.
void freeBoundText(QulEvent* event) {
    if (event->textRoom == nullptr || event->boundText != event->textRoom->text)
        FermMemoryFree(event->boundText);
    event->boundText = nullptr;
}

char* copyText(const char* text, bool borrow) {
    return borrow ? const_cast<char*>(text) : FermStringDup(text);
}
static_assert(std::is_standard_layout_v<EventBlock>);

bool isLevelMarker(int32_t marker) {
    switch (marker) {
    case QUL_LEVEL_DEBUG_MAX:
    case QUL_LEVEL_DEBUG_MID:
    case QUL_LEVEL_DEBUG_MIN:
    case QUL_LEVEL_INFO:
    case QUL_LEVEL_WARN:
    case QUL_LEVEL_ERROR:
    case QUL_LEVEL_FATAL:
    case QUL_LEVEL_OFF:
    case QUL_LEVEL_ALWAYS:
        return true;
    default:
        return false;
    }
}

// Reads the value of type marker `marker` and adds it as the next parameter, or as property
// `property` when one is given. False for a marker that is not a type marker.
bool takeValue(QulEvent* ev, int32_t marker, const char* property, va_list& args) {
    QulStringToStringMap** props = &ev->properties;
    QulI18Msg* msg = ev->message;
    switch (marker) {
    case QUL_PARM_BOOL: {
        signed char v = static_cast<signed char>(va_arg(args, int));
        property != nullptr ? QulSetMapPropBool(props, property, v != 0)
                            : qulIntlAddI18MsgParmBool(msg, v);
        return true;
    }
    case QUL_PARM_CHAR: {
        char v = static_cast<char>(va_arg(args, int));
        property != nullptr ? QulSetMapPropChar(props, property, v)
                            : qulIntlAddI18MsgParmChar(msg, v);
        return true;
    }
    case QUL_PARM_INT: {
        int32_t v = va_arg(args, int32_t);
        property != nullptr ? QulSetMapPropInt(props, property, v)
                            : qulIntlAddI18MsgParmInt(msg, v);
        return true;
    }
    case QUL_PARM_LONG: {
        int32_t v = va_arg(args, int32_t);
        property != nullptr ? QulSetMapPropLong(props, property, v)
                            : qulIntlAddI18MsgParmLong(msg, v);
        return true;
    }
    case QUL_PARM_FLOAT: {
        float v = static_cast<float>(va_arg(args, double));
        property != nullptr ? QulSetMapPropFloat(props, property, v)
                            : qulIntlAddI18MsgParmFloat(msg, v);
        return true;
    }
    case QUL_PARM_DOUBLE: {
        double v = va_arg(args, double);
        property != nullptr ? QulSetMapPropDouble(props, property, v)
                            : qulIntlAddI18MsgParmDouble(msg, v);
        return true;
    }
    case QUL_PARM_STRING: {
        const char* v = va_arg(args, const char*);
        property != nullptr ? QulSetMapProp(props, property, v != nullptr ? v : "")
                            : qulIntlAddI18MsgParmString(msg, v);
        return true;
    }
    default:
        return false;
    }
}

// Walks the list; an item is one marker with its value, a level marker, or a property
// marker with its name and typed item. Gives the number of the message that the list's
// fault calls for, or 0.
int32_t walkTypedList(QulEvent* ev, va_list& args) {
    for (int items = 0;; items++) {
        int32_t marker = va_arg(args, int32_t);
        if (marker == QUL_PARM_END)
            return 0;
        if (items == QUL_MAX_TYPED_ITEMS)
            return QUL_MSG_LIST_UNTERMINATED;
        if (isLevelMarker(marker)) {
            ev->level = marker;
            continue;
        }
        const char* property = nullptr;
        if (marker == QUL_PARM_PROPERTY) {
            property = va_arg(args, const char*);
            marker = va_arg(args, int32_t);
        }
        if (!takeValue(ev, marker, property, args))
            return QUL_MSG_LIST_NO_MARKERS;
    }
}

} // namespace

void qulReportTypedListFault(int32_t fault) {
    if (fault != 0)
        qulIntlLogVA(QUL_LEVEL_ERROR, fault, qulMsgText(fault), 0);
}

QulEvent* QulVaAllocEvent(QulLevel level, const char* catalog, int32_t set, int32_t number,
                          const char* defaultText, va_list args) {
    int32_t fault = 0;
    QulEvent* ev = qulVaAllocEventUnreported(level, catalog, set, number, defaultText, args, &fault);
    qulReportTypedListFault(fault);
    return ev;
}

QulEvent* qulVaAllocEventUnreported(QulLevel level, const char* catalog, int32_t set,
                                    int32_t number, const char* defaultText, va_list args,
                                    int32_t* fault, bool borrow) {
    *fault = 0;
    EventBlock* block = takeBlock();
    if (block == nullptr)
        return nullptr;
    block->event = {false, MekSystemGetTimestamp(), level, nullptr, nullptr, nullptr,
                    qulIntlStringToStringMapIn(block->propertyRoom), nullptr, nullptr, nullptr,
                    &block->textRoom};
    block->message = {copyText(catalog, borrow), set, number, copyText(defaultText, borrow),
                      qulIntlParmListIn(block->parmRoom), nullptr};
    block->borrowed = borrow;
    QulEvent* ev = &block->event;
    ev->message = &block->message;
    if ((catalog != nullptr && block->message.catalog == nullptr) ||
        (defaultText != nullptr && block->message.defaultText == nullptr)) {
        QulFreeEvent(ev);
        return nullptr;
    }
    va_list walk;
    va_copy(walk, args);
    *fault = walkTypedList(ev, walk);
    va_end(walk);
    return ev;
}

void QulFreeEvent(QulEvent* event) {
    if (event == nullptr)
        return;
    auto* block = reinterpret_cast<EventBlock*>(event);
    if (!block->borrowed) {
        FermMemoryFree(block->message.catalog);
        FermMemoryFree(block->message.defaultText);
    }
    qulIntlFreeParmList(block->message.parms);
    qulIntlFreeStringToStringMap(event->properties);
    freeMessageId(event->messageId);
    freeBoundText(event);
    giveBlock(block);
}

void qulSetEventSource(QulEvent* event, const char* srcFile, const char* function,
                       int32_t line) {
    if (event == nullptr)
        return;
    char lineText[QUL_INT_TEXT_SIZE];
    std::string_view lineValue = qulIntText(line, lineText);
    QulStringToStringMap* props = event->properties;
    if (props != nullptr && qulIntlStringToStringMapIterator(props) == nullptr) {
        // No property yet (a trace without named items): nothing to replace, no look-up.
        static const auto tag = [](std::string_view key) {
            return qulPDXMLPropTag(key.data(), key.size());
        };
        static const uint8_t fileTag = tag(QUL_PROP_SRCFILE), lineTag = tag(QUL_PROP_SRCLINE),
                             functionTag = tag(QUL_PROP_SRCFUNCTION);
        QulNewText entries[3];
        size_t n = 0;
        auto add = [&](std::string_view key, std::string_view value, uint8_t t) {
            entries[n++] = {key.data(), key.size(), value.data(), value.size(), t};
        };
        if (srcFile != nullptr) {
            add(QUL_PROP_SRCFILE, srcFile, fileTag);
            add(QUL_PROP_SRCLINE, lineValue, lineTag);
        }
        if (function != nullptr)
            add(QUL_PROP_SRCFUNCTION, function, functionTag);
        qulIntlStringToStringMapAppendNew(props, entries, n);
        return;
    }
    if (srcFile != nullptr) {
        QulSetEventProp(event, QUL_PROP_SRCFILE, srcFile);
        QulSetEventProp(event, QUL_PROP_SRCLINE, lineValue.data());
    }
    if (function != nullptr)
        QulSetEventProp(event, QUL_PROP_SRCFUNCTION, function);
}

int64_t QulGetEventTime(const QulEvent* event) { return event != nullptr ? event->time : 0; }

void QulSetEventTime(QulEvent* event, int64_t millis) {
    if (event != nullptr)
        event->time = millis;
}

QulLevel QulGetEventLevel(const QulEvent* event) {
    return event != nullptr ? event->level : QUL_LEVEL_ALWAYS;
}

void QulSetEventLevel(QulEvent* event, QulLevel level) {
    if (event != nullptr)
        event->level = level;
}

int QulGetEventIsMessage(const QulEvent* event) {
    return event != nullptr && event->isMessage ? 1 : 0;
}

void QulSetEventIsMessage(QulEvent* event, int isMessage) {
    if (event != nullptr)
        event->isMessage = isMessage != 0;
}

char* QulGetEventMessageId(const QulEvent* event) {
    return event != nullptr ? FermStringDup(event->messageId) : nullptr;
}

void QulSetEventMessageId(QulEvent* event, const char* id) {
    if (event == nullptr)
        return;
    freeMessageId(event->messageId);
    event->messageId = id != nullptr && id[0] == '\0' ? emptyMessageId : FermStringDup(id);
}

void* qulGetEventLocale(const QulEvent* event) { return event != nullptr ? event->locale : nullptr; }

void qulSetEventLocale(QulEvent* event, void* locale) {
    if (event != nullptr)
        event->locale = locale;
}

#define QUL_EVENT_GET(ret, suffix)                                                             \
    ret QulGetEventProp##suffix(QulEvent* event, const char* name, int* found) {               \
        return QulGetMapProp##suffix(event != nullptr ? event->properties : nullptr, name,     \
                                     found);                                                   \
    }
#define QUL_EVENT_SET(type, suffix)                                                            \
    int QulSetEventProp##suffix(QulEvent* event, const char* name, type value) {               \
        return event != nullptr ? QulSetMapProp##suffix(&event->properties, name, value) : 0;  \
    }

QUL_EVENT_GET(char*, )
QUL_EVENT_GET(int, Bool)
QUL_EVENT_GET(int32_t, Int)
QUL_EVENT_GET(int32_t, Long)
QUL_EVENT_GET(float, Float)
QUL_EVENT_GET(double, Double)
QUL_EVENT_SET(const char*, )
QUL_EVENT_SET(int, Bool)
QUL_EVENT_SET(int32_t, Int)
QUL_EVENT_SET(int32_t, Long)
QUL_EVENT_SET(float, Float)
QUL_EVENT_SET(double, Double)

const char* qulEventBoundText(QulEvent* event, QulFBindMsg binder) {
    if (event == nullptr || binder == nullptr)
        return nullptr;
    if (event->locale != nullptr)
        event->message->locale = event->locale;
    if (event->boundText != nullptr && event->boundBinder == binder &&
        event->boundLocale == event->message->locale)
        return event->boundText;
    char* text = nullptr;
    if (binder == qulIntlBindI18Msg && event->textRoom != nullptr) {
        // The library's binder renders into the event's room: no allocation of its own.
        freeBoundText(event);
        if (!qulIntlBindI18MsgInto(event->message, event->textRoom))
            return nullptr;
        text = event->textRoom->text;
    } else {
        text = binder(event->message);
        if (text == nullptr)
            return nullptr;
        freeBoundText(event);
    }
    event->boundText = text;
    event->boundBinder = binder;
    event->boundLocale = event->message->locale;
    return text;
}

char* QulBindEventMsg(QulEvent* event, QulFBindMsg binder) {
    const char* text = qulEventBoundText(event, binder);
    return text != nullptr ? FermStringDup(text) : nullptr;
}
