// The problem-determination logger of the logging library.
#include "quill/src/qul_pd_logger.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "quill/src/qul_event.h"
#include "quill/src/qul_level.h"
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
const char* const fieldNames[] = {"organization", "product", "component",   "client",
                                  "server",       "serverFormat", "productInstance"};
constexpr int FIELD_COUNT = sizeof fieldNames / sizeof fieldNames[0];

struct PDData {
    std::string value[FIELD_COUNT];
    bool set[FIELD_COUNT] = {};
    QulObject* msgIdFormatter = nullptr; // held, got at the first record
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

int fieldIndex(const char* name) {
    for (int i = 0; i < FIELD_COUNT; ++i)
        if (strcmp(name, fieldNames[i]) == 0)
            return i;
    return -1;
}

void setField(PDData& d, const char* name, const char* value) {
    int i = fieldIndex(name);
    d.set[i] = value != nullptr;
    d.value[i] = value != nullptr ? value : "";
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
    int found = 0;
    char* value = qulIntlGetObjProp(logger, property, &found);
    setField(*d, property, found != 0 ? value : nullptr);
    FermMemoryFree(value);
}

void QulPDLoggerFLog(QulObject* logger, QulEvent* event) {
    auto* d = logger != nullptr ? static_cast<PDData*>(logger->privateData) : nullptr;
    if (d == nullptr || event == nullptr)
        return;
    for (int i = 0; i < FIELD_COUNT; ++i)
        if (d->set[i])
            QulSetEventProp(event, fieldNames[i], d->value[i].c_str());
    QulSetEventPropLong(event, "processId", static_cast<int32_t>(MekProcessGetCurrentID()));
    QulSetEventPropLong(event, "threadId", static_cast<int32_t>(MekThreadGetCurrentID()));
    if (d->msgIdFormatter == nullptr)
        d->msgIdFormatter = qulIntlGetObject(QUL_PD_MSGID_FORMATTER, "qul_xmlformatter");
    qulPDXMLFormatterCacheMessageID(d->msgIdFormatter, event);
    QulBasicObjectFLog(logger, event);
}
