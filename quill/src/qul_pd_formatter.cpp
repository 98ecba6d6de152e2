// The XML and one-line trace formatters of the logging library and the message-id cache.
#include "quill/src/qul_pd_formatter.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <new>
#include <string>
#include <string_view>

#include "quill/src/qul_basic_formatter.h"
#include "quill/src/qul_containers.h"
#include "quill/src/qul_event.h"
#include "quill/src/qul_i18_msg.h"
#include "quill/src/qul_lock.h"
#include "quill/src/qul_messages.h"
#include "quill/src/qul_object.h"
#include "quill/src/qul_self_report.h"
#include "quill/src/util/ferm_string.h"
#include "quill/src/util/mek_bytes.h"
#include "quill/src/util/mek_msg_id.h"

namespace {

// Room for a usual record, so that building one seldom grows the text.
constexpr size_t RECORD_RESERVE = 1024;

struct XmlData {
    // Read by records formatted outside the library lock, set under it.
    std::atomic<bool> firstRecord{true};
    bool singleComponent = false;
    bool singleProduct = false;
    bool singleProductId = false;
    bool singleServer = false;
    bool forceAsMessage = false;
    bool forceAsTrace = false;
};

// Event properties that have elements of their own and stay out of <LogAttribs>, and their
// indexes.
constexpr const char* ownElements[] = {
    "threadId", "correlationId", "client",    "qul_prop_srcfile", "qul_prop_srcline",
    "qul_prop_srcfunction", "server", "serverFormat", "product", "component",
    "productInstance", "processId",
};
enum Own {
    OWN_THREAD, OWN_CORRELATION, OWN_CLIENT, OWN_SRCFILE, OWN_SRCLINE, OWN_SRCFUNCTION,
    OWN_SERVER, OWN_SERVER_FORMAT, OWN_PRODUCT, OWN_COMPONENT, OWN_INSTANCE, OWN_PROCESS,
    OWN_COUNT
};
static_assert(sizeof ownElements / sizeof ownElements[0] == OWN_COUNT);

// The index of an own element's property named name (of length bytes), or -1.
constexpr int ownIndex(const char* name, size_t length) {
    // By length first: most names are told apart by it, the rest by one comparison or two.
    auto is = [name, length](Own i) { return std::string_view(name, length) == ownElements[i]; };
    switch (length) {
    case 6:
        return is(OWN_CLIENT) ? OWN_CLIENT : is(OWN_SERVER) ? OWN_SERVER : -1;
    case 7:
        return is(OWN_PRODUCT) ? OWN_PRODUCT : -1;
    case 8:
        return is(OWN_THREAD) ? OWN_THREAD : -1;
    case 9:
        return is(OWN_PROCESS) ? OWN_PROCESS : is(OWN_COMPONENT) ? OWN_COMPONENT : -1;
    case 12:
        return is(OWN_SERVER_FORMAT) ? OWN_SERVER_FORMAT : -1;
    case 13:
        return is(OWN_CORRELATION) ? OWN_CORRELATION : -1;
    case 15:
        return is(OWN_INSTANCE) ? OWN_INSTANCE : -1;
    case 16:
        return is(OWN_SRCFILE) ? OWN_SRCFILE : is(OWN_SRCLINE) ? OWN_SRCLINE : -1;
    case 20:
        return is(OWN_SRCFUNCTION) ? OWN_SRCFUNCTION : -1;
    default:
        return -1;
    }
}

// Every own element is found at its index.
constexpr bool indexesMatch() {
    for (int i = 0; i < OWN_COUNT; ++i)
        if (ownIndex(ownElements[i], std::string_view(ownElements[i]).size()) != i)
            return false;
    return true;
}
static_assert(indexesMatch());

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

// Equal names; the first letters are compared inline, as most names differ there.
bool sameName(const char* a, const char* b) { return a[0] == b[0] && strcmp(a, b) == 0; }

// The event property, borrowed from the event, or none when absent.
const char* prop(QulEvent* event, const char* name) {
    for (QulStringToStringMapIter it = qulIntlStringToStringMapIterator(event->properties);
         it != nullptr; it = it->next)
        if (sameName(it->key, name))
            return it->value;
    return nullptr;
}

// A property's text, its length known when it lies in its link's block; none when absent.
struct PropText {
    const char* text = nullptr;
    size_t length = 0;
    PropText() = default;
    explicit PropText(QulStringToStringMapIter it)
        : text(it->value != nullptr ? it->value : ""),
          length(it->value == nullptr ? 0 : it->valueInLink ? it->valueLength : strlen(it->value)) {}
    explicit operator bool() const { return text != nullptr; }
    operator std::string_view() const { return {text, length}; }
};

// The values of the event's own-element properties, found in one walk of its properties;
// which of the first 64 properties are own elements is kept for the walk of the others.
struct OwnProps {
    static constexpr int MARKED = 64;
    PropText value[OWN_COUNT];
    uint64_t own = 0; // bit n: the n-th property has an element of its own
    explicit OwnProps(QulEvent* event) {
        int n = 0;
        for (QulStringToStringMapIter it = qulIntlStringToStringMapIterator(event->properties);
             it != nullptr; it = it->next, ++n) {
            int i = it->tag != 0 ? it->tag - 1 : ownIndex(it->key, it->keyLength);
            if (i < 0)
                continue;
            if (n < MARKED)
                own |= uint64_t{1} << n;
            if (!value[i] && it->value != nullptr)
                value[i] = PropText(it);
        }
    }
    const PropText& operator[](Own own) const { return value[own]; }
    // Whether the n-th property has an element of its own.
    bool isOwn(int n, QulStringToStringMapIter it) const {
        return n < MARKED ? (own >> n & 1) != 0 : ownIndex(it->key, it->keyLength) >= 0;
    }
};

// Appends the pieces in order: the text grows once, then the pieces are copied in.
inline void add(std::string& out, std::initializer_list<std::string_view> pieces) {
    size_t total = 0;
    for (std::string_view piece : pieces)
        total += piece.size();
    size_t at = out.size();
    out.resize(at + total);
    char* to = out.data() + at;
    for (std::string_view piece : pieces) {
        memcpy(to, piece.data(), piece.size());
        to += piece.size();
    }
}

// Builds a record in a text: the text is opened to its whole room once, written through a
// cursor, grown when a piece does not fit, and cut to what was written by finish().
class RecordWriter {
public:
    explicit RecordWriter(std::string& out) : out_(out) {
        out_.clear();
        out_.resize(out_.capacity() > RECORD_RESERVE ? out_.capacity() : RECORD_RESERVE);
        at_ = out_.data();
        end_ = at_ + out_.size();
    }
    // A record left unfinished keeps only what was written.
    ~RecordWriter() { finish(); }
    RecordWriter(const RecordWriter&) = delete;
    RecordWriter& operator=(const RecordWriter&) = delete;
    RecordWriter& operator+=(std::string_view piece) {
        room(piece.size());
        MekCopyBytes(at_, piece.data(), piece.size());
        at_ += piece.size();
        return *this;
    }
    // Appends the pieces in order.
    [[gnu::always_inline]] void add(std::initializer_list<std::string_view> pieces) {
        size_t total = 0;
        for (std::string_view piece : pieces)
            total += piece.size();
        room(total);
        for (std::string_view piece : pieces) {
            MekCopyBytes(at_, piece.data(), piece.size());
            at_ += piece.size();
        }
    }
    // Appends the decimal digits of value.
    void number(int64_t value) {
        char digits[DIGITS_SIZE];
        *this += decimal(value, digits);
    }
    // Appends the decimal digits of a time in milliseconds: the digits of its second are
    // kept per thread for the records of the same second.
    void millis(int64_t value) {
        if (value < 1000) {
            number(value);
            return;
        }
        struct Second {
            int64_t second = -1;
            char digits[DIGITS_SIZE];
            std::string_view text;
        };
        thread_local Second kept;
        int64_t second = value / 1000;
        if (second != kept.second) {
            kept.text = decimal(second, kept.digits);
            kept.second = second;
        }
        int rest = static_cast<int>(value % 1000);
        char three[3] = {static_cast<char>('0' + rest / 100), static_cast<char>('0' + rest / 10 % 10),
                         static_cast<char>('0' + rest % 10)};
        add({kept.text, std::string_view(three, 3)});
    }
    void finish() {
        if (at_ != nullptr)
            out_.resize(static_cast<size_t>(at_ - out_.data()));
        at_ = end_ = nullptr;
    }

private:
    static constexpr size_t DIGITS_SIZE = 24;
    // The decimal text of value, written at the end of digits.
    static std::string_view decimal(int64_t value, char (&digits)[DIGITS_SIZE]) {
        char* p = digits + DIGITS_SIZE;
        uint64_t magnitude =
            value < 0 ? 0u - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
        do {
            *--p = static_cast<char>('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude != 0);
        if (value < 0)
            *--p = '-';
        return {p, static_cast<size_t>(digits + DIGITS_SIZE - p)};
    }
    void room(size_t n) {
        if (static_cast<size_t>(end_ - at_) < n)
            grow(n);
    }
    [[gnu::noinline]] void grow(size_t n) {
        size_t used = static_cast<size_t>(at_ - out_.data());
        size_t size = out_.size() * 2 > used + n ? out_.size() * 2 : used + n;
        out_.resize(size);
        at_ = out_.data() + used;
        end_ = out_.data() + out_.size();
    }
    std::string& out_;
    char* at_;
    char* end_;
};

// The message rendered by the formatter's binder, borrowed from the event.
const char* boundText(QulObject* formatter, QulEvent* event) {
    if (formatter->locale != nullptr)
        qulSetEventLocale(event, formatter->locale);
    const char* text = qulEventBoundText(event, formatter->cls->bind);
    return text != nullptr ? text : "";
}

// The event's id, else the one at the start of text; empty when neither.
std::string messageId(QulEvent* event, const char* text) {
    if (event->messageId != nullptr && event->messageId[0] != '\0')
        return event->messageId;
    MekRMQID id = MekParseRMQID(text);
    return id.length > 0 ? id.id : "";
}

enum ProductPart { PART_SERVER, PART_PRODUCT, PART_COMPONENT, PART_INSTANCE };

void productElement(RecordWriter& out, const OwnProps& props, ProductPart part) {
    PropText v;
    switch (part) {
    case PART_SERVER:
        if ((v = props[OWN_SERVER])) {
            out.add({" <Server Format=\"", props[OWN_SERVER_FORMAT], "\">", v, "</Server>\n"});
        }
        break;
    case PART_PRODUCT:
        if ((v = props[OWN_PRODUCT]))
            out.add({" <ProductId>", v, "</ProductId>\n"});
        break;
    case PART_COMPONENT:
        if ((v = props[OWN_COMPONENT]))
            out.add({" <Component>", v, "</Component>\n"});
        break;
    case PART_INSTANCE:
        if ((v = props[OWN_INSTANCE]))
            out.add({" <ProductInstance>", v, "</ProductInstance>\n"});
        break;
    }
}

// The product elements whose single flag equals `single`, in their fixed order.
void productElements(RecordWriter& out, const OwnProps& props, const XmlData& d, bool single) {
    const bool flags[] = {d.singleServer, d.singleProduct, d.singleComponent, d.singleProductId};
    for (int part = PART_SERVER; part <= PART_INSTANCE; ++part)
        if (flags[part] == single)
            productElement(out, props, static_cast<ProductPart>(part));
}

void sourceElement(RecordWriter& out, const OwnProps& props, bool trace) {
    const PropText& file = props[OWN_SRCFILE];
    if (!file) {
        if (trace)
            out += " <Source FileName=\"None\" Method=\"None\"/>\n";
        return;
    }
    out.add({" <Source FileName=\"", file});
    if (const PropText& function = props[OWN_SRCFUNCTION])
        out.add({"\" Method=\"", function});
    if (const PropText& line = props[OWN_SRCLINE])
        out.add({"\" Line=\"", line});
    out += "\"/>\n";
}

void translationInfo(RecordWriter& out, QulEvent* event) {
    QulI18Msg* msg = event->message;
    out += " <TranslationInfo Type=\"XPG4\" Catalog=\"";
    if (msg != nullptr) {
        out += msg->catalog != nullptr ? msg->catalog : "";
        out += "\" MsgKey=\"";
        out.number(msg->number);
        out += "\" SetId=\"";
        out.number(msg->set);
        out += "\">";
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
    const char* v = qulIntlPeekObjProp(formatter, property);
    return v != nullptr && strcasecmp(v, "true") == 0;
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
    // Built in this thread's buffer, which keeps its room from record to record; a record
    // formatted while this one is (a self-report on the way) has a buffer of its own.
    thread_local std::string shared;
    thread_local bool sharedBusy = false;
    std::string own;
    std::string& out = sharedBusy ? own : shared;
    struct Hold {
        bool* busy;
        ~Hold() {
            if (busy != nullptr)
                *busy = false;
        }
    } hold{sharedBusy ? nullptr : &sharedBusy};
    sharedBusy = true;
    return qulPDXMLFormatterFormatInto(formatter, event, out) ? FermStringDup(out.c_str())
                                                               : nullptr;
}

bool qulPDXMLFormatterFormatInto(QulObject* formatter, QulEvent* event, std::string& out) {
    if (!usable(formatter, event))
        return false;
    XmlData fallback;
    auto* stored = static_cast<XmlData*>(formatter->privateData);
    XmlData& d = stored != nullptr ? *stored : fallback;
    RecordWriter w(out);
    OwnProps props(event);
    if (qulLockMode() != QUL_LOCK_FORMATTING && d.firstRecord.load()) {
        productElements(w, props, d, true);
        d.firstRecord = false;
    }
    const char* text = boundText(formatter, event);
    bool message = d.forceAsMessage != d.forceAsTrace ? d.forceAsMessage : event->isMessage;
    QulLevel level = event->level;
    if (message) {
        std::string id = messageId(event, text);
        w.add({"<Message Id=\"", id.empty() ? "None" : id});
        if (level != QUL_LEVEL_ALWAYS)
            w.add({"\" Severity=\"", levelName(level).xml});
        w += "\">\n";
    } else if (level != QUL_LEVEL_ALWAYS) {
        w.add({"<Trace Level=\"", levelName(level).xml, "\">\n"});
    } else {
        w += "<Trace>\n";
    }
    w += " <Time Millis=\"";
    w.millis(event->time);
    w += "\">";
    char date[QUL_DATE_TEXT_MAX];
    if (qulBasicFormatterDateText(formatter, event->time, date))
        w += date;
    else
        qulIntlLogVA(QUL_LEVEL_ERROR, QUL_MSG_NO_MEMORY, qulMsgText(QUL_MSG_NO_MEMORY), 0);
    w += "</Time>\n";
    productElements(w, props, d, false);
    w.add({" <LogText><![CDATA[", text, "]]></LogText>\n"});
    bool attribs = false;
    if (event->properties != nullptr) {
        int n = 0;
        for (QulStringToStringMapIter it = qulIntlStringToStringMapIterator(event->properties);
             it != nullptr; it = it->next, ++n) {
            if (props.isOwn(n, it))
                continue;
            w += attribs ? "" : " <LogAttribs>";
            attribs = true;
            w.add({"<Key>", std::string_view(it->key, it->keyLength), "</Key><Value>", PropText(it),
                   "</Value>"});
        }
    }
    if (attribs)
        w += "</LogAttribs>\n";
    sourceElement(w, props, !message);
    if (message) {
        translationInfo(w, event);
    } else {
        if (const PropText& v = props[OWN_THREAD])
            w.add({" <Thread>", v, "</Thread>\n"});
        if (const PropText& v = props[OWN_PROCESS])
            w.add({" <Process>", v, "</Process>\n"});
    }
    if (const PropText& v = props[OWN_CORRELATION])
        w.add({" <CorrelationId>", v, "</CorrelationId>\n"});
    if (const PropText& v = props[OWN_CLIENT])
        w.add({" <Principal>", v, "</Principal>\n"});
    w += message ? "</Message>\n" : "</Trace>\n";
    w.finish();
    return true;
}

char* QulPDXMLFormatterFGetHeader(QulObject* formatter) {
    auto* d = formatter != nullptr ? static_cast<XmlData*>(formatter->privateData) : nullptr;
    if (d != nullptr)
        d->firstRecord = true;
    return nullptr;
}

char* QulPDXMLFormatterFGetTrailer(QulObject*) { return nullptr; }

int qulPDXMLFormatterFirstPending(QulObject* formatter) {
    if (formatter == nullptr || formatter->cls == nullptr ||
        formatter->cls->format != QulPDXMLFormatterFFormat)
        return 0;
    auto* d = static_cast<XmlData*>(formatter->privateData);
    return d != nullptr && d->firstRecord.load() ? 1 : 0;
}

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
    if (const char* server = prop(event, "server"))
        out.append(server, strcspn(server, "."));
    out += " - ";
    const char* pid = prop(event, "processId");
    const char* tid = prop(event, "threadId");
    if (pid != nullptr)
        add(out, {"p", pid});
    if (pid != nullptr && tid != nullptr)
        out += ":";
    if (tid != nullptr)
        add(out, {"t", tid});
    out += " - ";
    const char* file = prop(event, QUL_PROP_SRCFILE);
    const char* function = prop(event, QUL_PROP_SRCFUNCTION);
    out += file != nullptr ? file : "";
    if (file != nullptr && function != nullptr)
        out += ":";
    out += function != nullptr ? function : "";
    if (const char* line = prop(event, QUL_PROP_SRCLINE))
        add(out, {"(", line, ")"});
    out += " - ";
    const char* text = qulEventBoundText(event, formatter->cls->bind);
    const char* message = text != nullptr ? text : "";
    add(out, {messageId(event, message), " - ", message, "\n"});
    return FermStringDup(out.c_str());
}

void qulPDXMLFormatterCacheMessageID(QulObject* formatter, QulEvent* event) {
    if (event == nullptr || event->messageId != nullptr)
        return;
    if (formatter != nullptr && formatter->locale != nullptr)
        qulSetEventLocale(event, formatter->locale);
    MekRMQID id = MekParseRMQID(qulEventBoundText(event, qulIntlBindI18Msg));
    QulSetEventMessageId(event, id.length > 0 ? id.id : "");
}

char* qulPDXMLGetMessageID(const char* text) {
    MekRMQID id = MekParseRMQID(text);
    return id.length > 0 ? FermStringDup(id.id) : nullptr;
}

uint8_t qulPDXMLPropTag(const char* name, size_t length) {
    return name != nullptr ? static_cast<uint8_t>(ownIndex(name, length) + 1) : 0;
}
