// The problem-determination logger of the logging library.
#include "quill/src/qul_pd_logger.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "quill/src/qul_containers.h"
#include "quill/src/qul_event.h"
#include "quill/src/qul_level.h"
#include "quill/src/qul_map_prop.h"
#include "quill/src/qul_messages.h"
#include "quill/src/qul_object.h"
#include "quill/src/qul_pd_formatter.h"
#include "quill/src/qul_self_report.h"
#include "quill/src/qul_toolkit.h"
#include "quill/src/util/ferm_string.h"
#include "quill/src/util/mek_process.h"
#include "quill/src/util/mek_system.h"
#include "quill/src/util/mek_thread.h"

namespace {

constexpr size_t HOST_NAME_MAX_TEXT = 256; // 255 characters and the terminator

// The stamped fields in the order they become event properties.
constexpr std::string_view fieldNames[] = {"organization", "product",      "component",
                                           "client",       "server",       "serverFormat",
                                           "productInstance"};
constexpr int FIELD_COUNT = sizeof fieldNames / sizeof fieldNames[0];
constexpr std::string_view PROCESS_ID = "processId";
constexpr std::string_view THREAD_ID = "threadId";

// The lengths of the stamped keys, one bit each: most other keys are told apart by length.
constexpr uint32_t stampLengths() {
    uint32_t bits = uint32_t{1} << PROCESS_ID.size() | uint32_t{1} << THREAD_ID.size();
    for (std::string_view name : fieldNames)
        bits |= uint32_t{1} << name.size();
    return bits;
}

int fieldIndex(std::string_view key) {
    for (int i = 0; i < FIELD_COUNT; ++i)
        if (fieldNames[i] == key)
            return i;
    return -1;
}

// Whether the map holds a property that the logger stamps (one of the fields or the process
// or thread id): a stamp then replaces it, as a set does.
bool holdsStampKey(QulStringToStringMap* props) {
    for (QulStringToStringMapIter it = qulIntlStringToStringMapIterator(props); it != nullptr;
         it = it->next) {
        if (it->keyLength >= 32 || (stampLengths() >> it->keyLength & 1) == 0)
            continue;
        std::string_view key(it->key, it->keyLength);
        if (key == PROCESS_ID || key == THREAD_ID || fieldIndex(key) >= 0)
            return true;
    }
    return false;
}

// The XML record's tags of the stamped properties (see qulPDXMLPropTag).
struct StampTags {
    uint8_t field[FIELD_COUNT];
    uint8_t process;
    uint8_t thread;
    StampTags() {
        for (int i = 0; i < FIELD_COUNT; ++i)
            field[i] = qulPDXMLPropTag(fieldNames[i].data(), fieldNames[i].size());
        process = qulPDXMLPropTag(PROCESS_ID.data(), PROCESS_ID.size());
        thread = qulPDXMLPropTag(THREAD_ID.data(), THREAD_ID.size());
    }
};
const StampTags stampTags;

// The "%d" text of a process or thread id, rendered again only when the id changes (a new
// thread, a child after fork).
struct IdText {
    bool made = false;
    int32_t id = 0;
    char text[QUL_INT_TEXT_SIZE];
    std::string_view view;
    std::string_view of(int32_t value) {
        if (!made || value != id) {
            view = qulIntText(value, text);
            id = value;
            made = true;
        }
        return view;
    }
};
thread_local IdText processText;
thread_local IdText threadText;

struct PDData {
    std::string value[FIELD_COUNT];
    bool set[FIELD_COUNT] = {};
    QulObject* msgIdFormatter = nullptr; // held, got at the first record
    // The set fields as event properties, made at the first record after a change.
    QulTextImage* fields = nullptr;
    bool fieldsStale = true;
    ~PDData() { qulFreeTextImage(fields); }
    // The set fields as entries to append, in order, into entries; their number.
    size_t fieldEntries(QulNewText* entries) const {
        size_t n = 0;
        for (int i = 0; i < FIELD_COUNT; ++i)
            if (set[i])
                entries[n++] = {fieldNames[i].data(), fieldNames[i].size(), value[i].data(),
                                value[i].size(), stampTags.field[i]};
        return n;
    }
    // The image of the set fields, made again after a change; none for no memory.
    const QulTextImage* fieldsImage() {
        if (fieldsStale) {
            qulFreeTextImage(fields);
            QulNewText entries[FIELD_COUNT];
            fields = qulMakeTextImage(entries, fieldEntries(entries));
            fieldsStale = fields == nullptr;
        }
        return fields;
    }
};

QulHostnameSource hostnameSource = MekSystemGetFQHostname;

// The host name, looked up once per process and shared by every logger: the look-up reads
// the resolver's files. A child process after fork looks it up again. Used under the
// library lock.
struct HostCache {
    int64_t pid = 0; // 0: none yet
    bool found = false;
    char name[HOST_NAME_MAX_TEXT] = "";
};
HostCache hostCache;

// The host name into host; false when it cannot be had.
bool hostName(char* host, size_t size) {
    int64_t pid = MekProcessGetCurrentID();
    if (hostCache.pid != pid) {
        hostCache.found = mekIsOk(hostnameSource(hostCache.name, sizeof hostCache.name)) &&
                          hostCache.name[0] != '\0';
        hostCache.pid = pid;
    }
    snprintf(host, size, "%s", hostCache.found ? hostCache.name : "");
    return hostCache.found;
}

void setField(PDData& d, const char* name, const char* value) {
    int i = fieldIndex(name);
    d.set[i] = value != nullptr;
    d.value[i] = value != nullptr ? value : "";
    d.fieldsStale = true;
}

} // namespace

void qulPDLoggerSetHostnameSource(QulHostnameSource source) {
    hostnameSource = source != nullptr ? source : MekSystemGetFQHostname;
    hostCache.pid = 0;
}

void* QulPDLoggerFAllocVars(QulObject*) {
    auto* d = new (std::nothrow) PDData;
    if (d == nullptr)
        return nullptr;
    char host[HOST_NAME_MAX_TEXT] = "";
    if (hostName(host, sizeof host))
        setField(*d, "server", host);
    else
        qulIntlLogVA(QUL_LEVEL_WARN, QUL_MSG_NO_HOST, qulMsgText(QUL_MSG_NO_HOST), QUL_PARM_STRING,
                     "qul_pdlogger", 0);
    setField(*d, "serverFormat", "IP");
    return d;
}

void QulPDLoggerFFreeVars(QulObject*, void* data) {
    auto* d = static_cast<PDData*>(data);
    if (d == nullptr)
        return;
    qulIntlReleaseObject(d->msgIdFormatter);
    delete d;
}

void QulPDLoggerFCfgChange(QulObject* logger, const char* property) {
    auto* d = logger != nullptr ? static_cast<PDData*>(logger->privateData) : nullptr;
    if (d == nullptr || property == nullptr)
        return;
    if (fieldIndex(property) < 0) {
        QulBasicLoggerFCfgChange(logger, property);
        return;
    }
    setField(*d, property, qulIntlPeekObjProp(logger, property));
}

void QulPDLoggerFLog(QulObject* logger, QulEvent* event) {
    auto* d = logger != nullptr ? static_cast<PDData*>(logger->privateData) : nullptr;
    if (d == nullptr || event == nullptr)
        return;
    std::string_view pid = processText.of(static_cast<int32_t>(MekProcessGetCurrentID()));
    std::string_view tid = threadText.of(static_cast<int32_t>(MekThreadGetCurrentID()));
    QulStringToStringMap* props = event->properties;
    if (props != nullptr && !holdsStampKey(props)) {
        // Nothing to replace: the stamps are appended, in the order of the sets below: the
        // fields as one prepared piece, then the ids.
        QulNewText stamps[FIELD_COUNT + 2];
        size_t n = 0;
        if (const QulTextImage* fields = d->fieldsImage())
            qulIntlStringToStringMapAppendImage(props, fields);
        else
            n = d->fieldEntries(stamps);
        stamps[n++] = {PROCESS_ID.data(), PROCESS_ID.size(), pid.data(), pid.size(),
                       stampTags.process};
        stamps[n++] = {THREAD_ID.data(), THREAD_ID.size(), tid.data(), tid.size(),
                       stampTags.thread};
        qulIntlStringToStringMapAppendNew(props, stamps, n);
    } else {
        for (int i = 0; i < FIELD_COUNT; ++i)
            if (d->set[i])
                QulSetEventProp(event, fieldNames[i].data(), d->value[i].c_str());
        QulSetEventProp(event, PROCESS_ID.data(), pid.data());
        QulSetEventProp(event, THREAD_ID.data(), tid.data());
    }
    if (d->msgIdFormatter == nullptr)
        d->msgIdFormatter = qulIntlGetObject(QUL_PD_MSGID_FORMATTER, "qul_xmlformatter");
    qulPDXMLFormatterCacheMessageID(d->msgIdFormatter, event);
    QulBasicObjectFLog(logger, event);
}
