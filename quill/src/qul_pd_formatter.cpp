// The XML and one-line trace formatters of the logging library and the message-id cache.
#include "quill/src/qul_pd_formatter.h"

#include <cstring>
#include <new>
#include <string>

#include "quill/src/qul_basic_formatter.h"
#include "quill/src/qul_containers.h"
#include "quill/src/qul_event.h"
#include "quill/src/qul_i18_msg.h"
#include "quill/src/qul_messages.h"
#include "quill/src/qul_object.h"
#include "quill/src/qul_self_report.h"
#include "quill/src/util/ferm_string.h"
#include "quill/src/util/mek_msg_id.h"

namespace {

struct XmlData {
    bool firstRecord = true;
    bool singleComponent = false;
    bool singleProduct = false;
    bool singleProductId = false;
    bool singleServer = false;
    bool forceAsMessage = false;
    bool forceAsTrace = false;
};

// Event properties that have elements of their own and stay out of <LogAttribs>.
const char* const ownElements[] = {
    "threadId", "correlationId", "client",    "qul_prop_srcfile", "qul_prop_srcline",
    "qul_prop_srcfunction", "server", "serverFormat", "product", "component",
    "productInstance", "processId",
};

struct LevelName {
    QulLevel level;
    const char* xml;
    const char* trace;
};

const LevelName levelNames[] = {
    {QUL_LEVEL_DEBUG_MAX, "MAX", " MAX "}, {QUL_LEVEL_DEBUG_MID, "MID", " MID "},
    {QUL_LEVEL_DEBUG_MIN, "MIN", " MIN "}, {QUL_LEVEL_INFO, "INFO", "INFO "},
    {QUL_LEVEL_WARN, "WARN", "WARN "},     {QUL_LEVEL_ERROR, "ERROR", "ERROR"},
    {QUL_LEVEL_FATAL, "ERROR", "ERROR"},
};

const LevelName& levelName(QulLevel level) {
    static const LevelName other{0, "OTHER", "OTHER"};
    for (const LevelName& n : levelNames)
        if (n.level == level)
            return n;
    return other;
}

bool usable(QulObject* formatter, QulEvent* event) {
    return formatter != nullptr && event != nullptr && formatter->cls != nullptr &&
           formatter->cls->kind == QUL_KIND_FORMATTER && formatter->cls->bind != nullptr;
}

// The event property, or false when absent.
bool prop(QulEvent* event, const char* name, std::string& out) {
    int found = 0;
    char* v = QulGetEventProp(event, name, &found);
    bool present = found != 0 && v != nullptr;
    out = present ? v : "";
    FermMemoryFree(v);
    return present;
}

std::string boundText(QulObject* formatter, QulEvent* event) {
    if (formatter->locale != nullptr)
        qulSetEventLocale(event, formatter->locale);
    const char* text = qulEventBoundText(event, formatter->cls->bind);
    return text != nullptr ? text : "";
}

// The event's id, else the one at the start of text; empty when neither.
std::string messageId(QulEvent* event, const std::string& text) {
    if (event->messageId != nullptr && event->messageId[0] != '\0')
        return event->messageId;
    MekRMQID id = MekParseRMQID(text.c_str());
    return id.length > 0 ? id.id : "";
}

enum ProductPart { PART_SERVER, PART_PRODUCT, PART_COMPONENT, PART_INSTANCE };

void productElement(std::string& out, QulEvent* event, ProductPart part) {
    std::string v, format;
    switch (part) {
    case PART_SERVER:
        if (prop(event, "server", v)) {
            prop(event, "serverFormat", format);
            out += " <Server Format=\"" + format + "\">" + v + "</Server>\n";
        }
        break;
    case PART_PRODUCT:
        if (prop(event, "product", v))
            out += " <ProductId>" + v + "</ProductId>\n";
        break;
    case PART_COMPONENT:
        if (prop(event, "component", v))
            out += " <Component>" + v + "</Component>\n";
        break;
    case PART_INSTANCE:
        if (prop(event, "productInstance", v))
            out += " <ProductInstance>" + v + "</ProductInstance>\n";
        break;
    }
}

// The product elements whose single flag equals `single`, in their fixed order.
void productElements(std::string& out, QulEvent* event, const XmlData& d, bool single) {
    const bool flags[] = {d.singleServer, d.singleProduct, d.singleComponent, d.singleProductId};
    for (int part = PART_SERVER; part <= PART_INSTANCE; ++part)
        if (flags[part] == single)
            productElement(out, event, static_cast<ProductPart>(part));
}

bool isOwnElement(const char* name) {
    for (const char* own : ownElements)
        if (strcmp(name, own) == 0)
            return true;
    return false;
}

void sourceElement(std::string& out, QulEvent* event, bool trace) {
    std::string file, function, line;
    if (!prop(event, QUL_PROP_SRCFILE, file)) {
        if (trace)
            out += " <Source FileName=\"None\" Method=\"None\"/>\n";
        return;
    }
    out += " <Source FileName=\"" + file;
    if (prop(event, QUL_PROP_SRCFUNCTION, function))
        out += "\" Method=\"" + function;
    if (prop(event, QUL_PROP_SRCLINE, line))
        out += "\" Line=\"" + line;
    out += "\"/>\n";
}

void translationInfo(std::string& out, QulEvent* event) {
    QulI18Msg* msg = event->message;
    out += " <TranslationInfo Type=\"XPG4\" Catalog=\"";
    if (msg != nullptr) {
        out += msg->catalog != nullptr ? msg->catalog : "";
        out += "\" MsgKey=\"" + std::to_string(msg->number) + "\" SetId=\"" +
               std::to_string(msg->set) + "\">";
        for (QulParmListIter it = qulIntlParmListIterator(msg->parms); it != nullptr;
             it = it->next) {
            char* text = qulParmToUTF8Str(nullptr, it->value);
            out += "<Param><![CDATA[";
            out += text != nullptr ? text : "";
            out += "]]></Param>";
            FermMemoryFree(text);
        }
    } else {
        out += "\" MsgKey=\"0\" SetId=\"0\">";
    }
    out += "</TranslationInfo>\n";
}

bool readFlag(QulObject* formatter, const char* property) {
    int found = 0;
    char* v = qulIntlGetObjProp(formatter, property, &found);
    bool on = found != 0 && v != nullptr && strcasecmp(v, "true") == 0;
    FermMemoryFree(v);
    return on;
}

} // namespace

void* QulPDXMLFormatterFAllocVars(QulObject*) { return new (std::nothrow) XmlData; }

void QulPDXMLFormatterFFreeVars(QulObject*, void* data) { delete static_cast<XmlData*>(data); }

void QulPDXMLFormatterFCfgChange(QulObject* formatter, const char* property) {
    auto* d = formatter != nullptr ? static_cast<XmlData*>(formatter->privateData) : nullptr;
    if (d == nullptr || property == nullptr)
        return;
    struct Key {
        const char* name;
        bool XmlData::*field;
    };
    static const Key keys[] = {
        {"singleComponent", &XmlData::singleComponent}, {"singleProduct", &XmlData::singleProduct},
        {"singleProductId", &XmlData::singleProductId}, {"singleServer", &XmlData::singleServer},
        {"forceAsMessage", &XmlData::forceAsMessage},   {"forceAsTrace", &XmlData::forceAsTrace},
    };
    for (const Key& key : keys) {
        if (strcmp(property, key.name) == 0) {
            d->*key.field = readFlag(formatter, property);
            return;
        }
    }
    QulBasicFormatterFCfgChange(formatter, property);
}

char* QulPDXMLFormatterFFormat(QulObject* formatter, QulEvent* event) {
    if (!usable(formatter, event))
        return nullptr;
    XmlData fallback;
    auto* stored = static_cast<XmlData*>(formatter->privateData);
    XmlData& d = stored != nullptr ? *stored : fallback;
    std::string out;
    if (d.firstRecord) {
        productElements(out, event, d, true);
        d.firstRecord = false;
    }
    std::string text = boundText(formatter, event);
    bool message = d.forceAsMessage != d.forceAsTrace ? d.forceAsMessage : event->isMessage;
    QulLevel level = event->level;
    if (message) {
        std::string id = messageId(event, text);
        out += "<Message Id=\"" + (id.empty() ? std::string("None") : id);
        if (level != QUL_LEVEL_ALWAYS)
            out += std::string("\" Severity=\"") + levelName(level).xml;
        out += "\">\n";
    } else if (level != QUL_LEVEL_ALWAYS) {
        out += std::string("<Trace Level=\"") + levelName(level).xml + "\">\n";
    } else {
        out += "<Trace>\n";
    }
    out += " <Time Millis=\"" + std::to_string(event->time) + "\">";
    char* date = QulBasicFormatterFormatDate(formatter, event->time);
    if (date == nullptr)
        qulIntlLogVA(QUL_LEVEL_ERROR, QUL_MSG_NO_MEMORY, qulMsgText(QUL_MSG_NO_MEMORY), 0);
    out += date != nullptr ? date : "";
    FermMemoryFree(date);
    out += "</Time>\n";
    productElements(out, event, d, false);
    out += " <LogText><![CDATA[" + text + "]]></LogText>\n";
    bool attribs = false;
    if (event->properties != nullptr) {
        for (QulStringToStringMapIter it = qulIntlStringToStringMapIterator(event->properties);
             it != nullptr; it = it->next) {
            if (isOwnElement(it->key))
                continue;
            out += attribs ? "" : " <LogAttribs>";
            attribs = true;
            out += std::string("<Key>") + it->key + "</Key><Value>" +
                   (it->value != nullptr ? it->value : "") + "</Value>";
        }
    }
    if (attribs)
        out += "</LogAttribs>\n";
    std::string v;
    sourceElement(out, event, !message);
    if (message) {
        translationInfo(out, event);
    } else {
        if (prop(event, "threadId", v))
            out += " <Thread>" + v + "</Thread>\n";
        if (prop(event, "processId", v))
            out += " <Process>" + v + "</Process>\n";
    }
    if (prop(event, "correlationId", v))
        out += " <CorrelationId>" + v + "</CorrelationId>\n";
    if (prop(event, "client", v))
        out += " <Principal>" + v + "</Principal>\n";
    out += message ? "</Message>\n" : "</Trace>\n";
    return FermStringDup(out.c_str());
}

char* QulPDXMLFormatterFGetHeader(QulObject* formatter) {
    auto* d = formatter != nullptr ? static_cast<XmlData*>(formatter->privateData) : nullptr;
    if (d != nullptr)
        d->firstRecord = true;
    return nullptr;
}

char* QulPDXMLFormatterFGetTrailer(QulObject*) { return nullptr; }

char* QulHalTraceFormatterFFormat(QulObject* formatter, QulEvent* event) {
    if (!usable(formatter, event))
        return nullptr;
    // The trace record always has the default date form and the default locale.
    std::string out = "\x1e[";
    char* date = QulBasicFormatterFormatDate(nullptr, event->time);
    out += date != nullptr ? date : "";
    FermMemoryFree(date);
    out += "] - ";
    out += levelName(event->level).trace;
    out += " - ";
    std::string v;
    if (prop(event, "server", v))
        out += v.substr(0, v.find('.'));
    out += " - ";
    std::string pid, tid;
    bool hasPid = prop(event, "processId", pid), hasTid = prop(event, "threadId", tid);
    if (hasPid)
        out += "p" + pid;
    if (hasPid && hasTid)
        out += ":";
    if (hasTid)
        out += "t" + tid;
    out += " - ";
    std::string file, function, line;
    bool hasFile = prop(event, QUL_PROP_SRCFILE, file);
    bool hasFunction = prop(event, QUL_PROP_SRCFUNCTION, function);
    out += file;
    if (hasFile && hasFunction)
        out += ":";
    out += function;
    if (prop(event, QUL_PROP_SRCLINE, line))
        out += "(" + line + ")";
    out += " - ";
    const char* text = qulEventBoundText(event, formatter->cls->bind);
    std::string message = text != nullptr ? text : "";
    out += messageId(event, message) + " - " + message + "\n";
    return FermStringDup(out.c_str());
}

void qulPDXMLFormatterCacheMessageID(QulObject* formatter, QulEvent* event) {
    if (event == nullptr || event->messageId != nullptr)
        return;
    if (formatter != nullptr && formatter->locale != nullptr)
        qulSetEventLocale(event, formatter->locale);
    char* id = qulPDXMLGetMessageID(qulEventBoundText(event, qulIntlBindI18Msg));
    QulSetEventMessageId(event, id != nullptr ? id : "");
    FermMemoryFree(id);
}

char* qulPDXMLGetMessageID(const char* text) {
    MekRMQID id = MekParseRMQID(text);
    return id.length > 0 ? FermStringDup(id.id) : nullptr;
}
