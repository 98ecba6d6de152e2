// Catalogue messages of the logging library, their parameters and their binding through the
// catalogues and the library's printf engine.
#include "quill/src/qul_i18_msg.h"

#include <atomic>
#include <charconv>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "orl/orl_catalog.h"
#include "orl/orl_convert.h"
#include "orl/orl_locale.h"
#include "quill/src/qul_containers.h"
#include "quill/src/qul_lock.h"
#include "quill/src/util/ferm_string.h"
#include "quill/src/util/mek_printf.h"
#include "quill/src/util/mek_string_buff.h"

namespace {

// The library's UTF-8 code set (the built-in handle, so never freed).
std::atomic<orl_cs*> utf8Cs{nullptr};
// Set when the library's start found the internationalisation library stopped and started
// it: the library's stop then ends it. Otherwise whoever started it ends it.
std::atomic<bool> startedOrl{false};

QulParm* newParm(int32_t type) {
    QulParm* p = new (std::nothrow) QulParm{type, 0, 0.0f, 0.0, nullptr};
    return p;
}

// Appends a copy of the parameter.
int addParm(QulI18Msg* msg, const QulParm& p) {
    if (msg == nullptr)
        return 0;
    if (msg->parms == nullptr)
        msg->parms = qulIntlAllocParmList();
    return qulIntlParmListAppend(msg->parms, &p);
}

bool isIntegerParm(const QulParm* p) {
    return p->type == QUL_PARM_BOOL || p->type == QUL_PARM_CHAR || p->type == QUL_PARM_INT ||
           p->type == QUL_PARM_LONG;
}

bool isFloatingParm(const QulParm* p) {
    return p->type == QUL_PARM_FLOAT || p->type == QUL_PARM_DOUBLE;
}

long double floatingOf(const QulParm* p) {
    return p->type == QUL_PARM_FLOAT ? static_cast<long double>(p->floatValue)
                                     : static_cast<long double>(p->doubleValue);
}

struct FreeText {
    void operator()(char* text) const { FermMemoryFree(text); }
};
typedef std::unique_ptr<char, FreeText> OwnedText;

// True when parameter p fits a directive whose argument type is `type`.
bool parmFits(int32_t type, const QulParm* p) {
    switch (type) {
    case MEK_ARG_DOUBLE:
    case MEK_ARG_LDOUBLE:
        return isFloatingParm(p);
    case MEK_ARG_TEXT:
    case MEK_ARG_COUNT:
    case MEK_ARG_HCOUNT:
    case MEK_ARG_LCOUNT:
    case MEK_ARG_LLCOUNT:
        return true;
    case MEK_ARG_POINTER:
    case MEK_ARG_WTEXT:
        return false;
    default: // the integer directives
        return isIntegerParm(p);
    }
}

// The value record of parameter p for a position fetched as `type`; false when the
// parameter does not fit the directive. Texts made for "%s" are kept in `texts`.
bool recordFor(int32_t type, const QulParm* p, std::vector<OwnedText>* texts, MekPrintfValue* v) {
    *v = MekPrintfValue{MEK_VALUE_INTEGER, 0, 0.0L, nullptr};
    if (!parmFits(type, p))
        return false;
    switch (type) {
    case MEK_ARG_DOUBLE:
    case MEK_ARG_LDOUBLE:
        v->kind = MEK_VALUE_FLOATING;
        v->floating = floatingOf(p);
        return true;
    case MEK_ARG_TEXT:
        v->kind = MEK_VALUE_POINTER;
        if (p->type == QUL_PARM_STRING) {
            v->pointer = p->text != nullptr ? p->text : "";
            return true;
        }
        texts->emplace_back(qulParmToUTF8Str(nullptr, p));
        v->pointer = texts->back().get();
        return v->pointer != nullptr;
    case MEK_ARG_COUNT:
    case MEK_ARG_HCOUNT:
    case MEK_ARG_LCOUNT:
    case MEK_ARG_LLCOUNT:
        v->kind = MEK_VALUE_POINTER; // nothing is written through it
        return true;
    default: // the integer directives
        v->integer = p->intValue;
        return true;
    }
}

// Converts a whole text with an allocating conversion into a FermMemory copy.
template <class Convert> char* convertCopy(const char* text, Convert convert) {
    if (text == nullptr)
        return nullptr;
    char* converted = convert(text);
    char* copy = FermStringDup(converted);
    orl_free(converted);
    return copy;
}

} // namespace

QulParm* QulCopyParm(const QulParm* parm) {
    if (parm == nullptr)
        return nullptr;
    QulParm* p = newParm(parm->type);
    if (p == nullptr)
        return nullptr;
    *p = *parm;
    if (parm->text != nullptr && (p->text = FermStringDup(parm->text)) == nullptr) {
        delete p;
        return nullptr;
    }
    return p;
}

void QulFreeParm(QulParm* parm) {
    if (parm == nullptr)
        return;
    FermMemoryFree(parm->text);
    delete parm;
}

int QulCmpParms(const QulParm* a, const QulParm* b) {
    if (a == nullptr || b == nullptr)
        return a == b ? 1 : 0;
    if (a->type != b->type)
        return 0;
    switch (a->type) {
    case QUL_PARM_FLOAT:
        return a->floatValue == b->floatValue ? 1 : 0;
    case QUL_PARM_DOUBLE:
        return a->doubleValue == b->doubleValue ? 1 : 0;
    case QUL_PARM_STRING:
        return FermStringCmp(a->text, b->text) == 0 ? 1 : 0;
    default:
        return a->intValue == b->intValue ? 1 : 0;
    }
}

char* qulParmToUTF8Str(const char* format, const QulParm* parm) {
    if (parm == nullptr)
        return nullptr;
    MekPrintfValue v{MEK_VALUE_INTEGER, parm->intValue, 0.0L, nullptr};
    const char* form = "%d";
    if (parm->type == QUL_PARM_BOOL || parm->type == QUL_PARM_CHAR) {
        form = "%c";
    } else if (isFloatingParm(parm)) {
        form = "%f";
        v = MekPrintfValue{MEK_VALUE_FLOATING, 0, floatingOf(parm), nullptr};
    } else if (parm->type == QUL_PARM_STRING) {
        const char* text = parm->text != nullptr ? parm->text : "";
        if (format == nullptr)
            return FermStringDup(text);
        v = MekPrintfValue{MEK_VALUE_POINTER, 0, 0.0L, text};
    } else if (parm->type != QUL_PARM_INT && parm->type != QUL_PARM_LONG) {
        return nullptr;
    } else if (format == nullptr) {
        // The default "%d" text, without the directive machinery.
        char digits[16];
        std::to_chars_result end =
            std::to_chars(digits, digits + sizeof digits - 1, parm->intValue);
        *end.ptr = '\0';
        return FermStringDup(digits);
    }
    MekStringBuff out{0, 0, nullptr};
    MekStringBuffPrintfA(qulI18GetCsUTF8(), &out, format != nullptr ? format : form, &v, 1);
    if (out.text == nullptr)
        return FermStringDup("");
    return MekStringBuffTakeStr(&out);
}

char* qulParmToLocalStr(const char* format, const QulParm* parm) {
    return qulParmToUTF8Str(format, parm);
}

QulI18Msg* qulIntlAllocI18Msg(const char* catalog, int32_t set, int32_t number,
                              const char* defaultText) {
    QulI18Msg* m = new (std::nothrow) QulI18Msg{FermStringDup(catalog),     set,     number,
                                                FermStringDup(defaultText), nullptr, nullptr};
    if (m == nullptr)
        return nullptr;
    if ((catalog != nullptr && m->catalog == nullptr) ||
        (defaultText != nullptr && m->defaultText == nullptr)) {
        qulIntlFreeI18Msg(m);
        return nullptr;
    }
    return m;
}

QulI18Msg* QulAllocI18Msg(const char* catalog, int32_t set, int32_t number,
                          const char* defaultText) {
    QulApiLock lock;
    return lock.held() ? qulIntlAllocI18Msg(catalog, set, number, defaultText) : nullptr;
}

QulI18Msg* qulIntlCopyI18Msg(const QulI18Msg* msg) {
    if (msg == nullptr)
        return nullptr;
    QulI18Msg* m = qulIntlAllocI18Msg(msg->catalog, msg->set, msg->number, msg->defaultText);
    if (m == nullptr)
        return nullptr;
    m->locale = msg->locale;
    if (msg->parms != nullptr && (m->parms = qulIntlCopyParmList(msg->parms)) == nullptr) {
        qulIntlFreeI18Msg(m);
        return nullptr;
    }
    return m;
}

void qulIntlFreeI18Msg(QulI18Msg* msg) {
    if (msg == nullptr)
        return;
    FermMemoryFree(msg->catalog);
    FermMemoryFree(msg->defaultText);
    qulIntlFreeParmList(msg->parms);
    delete msg;
}

void QulFreeI18Msg(QulI18Msg* msg) {
    QulApiLock lock;
    if (lock.held())
        qulIntlFreeI18Msg(msg);
}

// The parameters are built here and copied once, into the list.
int qulIntlAddI18MsgParmBool(QulI18Msg* msg, int value) {
    return addParm(msg, QulParm{QUL_PARM_BOOL, static_cast<signed char>(value), 0.0f, 0.0, nullptr});
}

int qulIntlAddI18MsgParmChar(QulI18Msg* msg, int value) {
    return addParm(msg, QulParm{QUL_PARM_CHAR, static_cast<signed char>(value), 0.0f, 0.0, nullptr});
}

int qulIntlAddI18MsgParmInt(QulI18Msg* msg, int32_t value) {
    return addParm(msg, QulParm{QUL_PARM_INT, value, 0.0f, 0.0, nullptr});
}

int qulIntlAddI18MsgParmLong(QulI18Msg* msg, int32_t value) {
    return addParm(msg, QulParm{QUL_PARM_LONG, value, 0.0f, 0.0, nullptr});
}

int qulIntlAddI18MsgParmFloat(QulI18Msg* msg, float value) {
    return addParm(msg, QulParm{QUL_PARM_FLOAT, 0, value, 0.0, nullptr});
}

int qulIntlAddI18MsgParmDouble(QulI18Msg* msg, double value) {
    return addParm(msg, QulParm{QUL_PARM_DOUBLE, 0, 0.0f, value, nullptr});
}

int qulIntlAddI18MsgParmString(QulI18Msg* msg, const char* value) {
    // The list stores a copy of the text.
    return addParm(msg, QulParm{QUL_PARM_STRING, 0, 0.0f, 0.0,
                                const_cast<char*>(value != nullptr ? value : "")});
}

void qulIntlSetI18MsgTxt(QulI18Msg* msg, const char* text) {
    if (msg == nullptr)
        return;
    // The same text again (a class description each object of the class sets) stays.
    if (text != nullptr && msg->defaultText != nullptr && strcmp(msg->defaultText, text) == 0)
        return;
    FermMemoryFree(msg->defaultText);
    msg->defaultText = FermStringDup(text);
}

QulI18Msg* QulCopyI18Msg(const QulI18Msg* msg) {
    QulApiLock lock;
    return lock.held() ? qulIntlCopyI18Msg(msg) : nullptr;
}

#define QUL_PUBLIC_ADD(Name, T)                                                                    \
    int QulAddI18MsgParm##Name(QulI18Msg* msg, T value) {                                          \
        QulApiLock lock;                                                                           \
        return lock.held() ? qulIntlAddI18MsgParm##Name(msg, value) : 0;                           \
    }
QUL_PUBLIC_ADD(Bool, int)
QUL_PUBLIC_ADD(Char, int)
QUL_PUBLIC_ADD(Int, int32_t)
QUL_PUBLIC_ADD(Long, int32_t)
QUL_PUBLIC_ADD(Float, float)
QUL_PUBLIC_ADD(Double, double)
QUL_PUBLIC_ADD(String, const char*)
#undef QUL_PUBLIC_ADD

void QulSetI18MsgCat(QulI18Msg* msg, const char* catalog) {
    QulApiLock lock;
    if (!lock.held() || msg == nullptr)
        return;
    FermMemoryFree(msg->catalog);
    msg->catalog = FermStringDup(catalog);
}

void QulSetI18MsgSet(QulI18Msg* msg, int32_t set) {
    QulApiLock lock;
    if (lock.held() && msg != nullptr)
        msg->set = set;
}

void QulSetI18MsgKey(QulI18Msg* msg, int32_t number) {
    QulApiLock lock;
    if (lock.held() && msg != nullptr)
        msg->number = number;
}

void QulSetI18MsgTxt(QulI18Msg* msg, const char* text) {
    QulApiLock lock;
    if (lock.held())
        qulIntlSetI18MsgTxt(msg, text);
}

void qulSetI18MsgLocale(QulI18Msg* msg, void* locale) {
    if (msg != nullptr)
        msg->locale = locale;
}

namespace {

// The parsed format and the values of one rendering. Each thread keeps one set whose room
// lasts from message to message; a rendering inside another (a report on the way) has its
// own.
struct PrintfLists {
    MekPrintfSegList segs{0, 0, nullptr};
    MekPrintfArgList args{0, 0, nullptr};
    std::vector<MekPrintfValue> values;
    bool busy = false;
    // The format the lists hold, parsed: a message with the same format at the same place
    // (most log calls pass the same literal every time) is not parsed again. The segments
    // point into the format.
    const char* parsedAt = nullptr;
    std::string parsedText;
    ~PrintfLists() { MekPrintfDiscardLists(&segs, &args); }
    bool holds(const char* format) const {
        return parsedAt == format && parsedText.compare(format) == 0;
    }
};

thread_local PrintfLists threadLists;

} // namespace

bool qulAprintfInto(const char* format, QulParmList* parms, MekStringBuff* out) {
    MekStringBuffRestart(out);
    if (format == nullptr || out == nullptr)
        return false;
    // A rendering inside another one has lists of its own, made only then.
    std::optional<PrintfLists> own;
    PrintfLists& lists = threadLists.busy ? own.emplace() : threadLists;
    struct Hold {
        PrintfLists& lists;
        ~Hold() { lists.busy = false; }
    } hold{lists};
    lists.busy = true;
    MekPrintfSegList& segs = lists.segs;
    MekPrintfArgList& args = lists.args;
    if (!lists.holds(format)) {
        lists.parsedAt = nullptr;
        segs.count = 0;
        args.count = 0;
        if (MekPrintfProcessFmts(format, &segs, &args) != 0)
            return false;
        lists.parsedAt = format;
        lists.parsedText.assign(format);
    }
    // Every position the format uses is checked against its parameter first, and every
    // directive against the parameter of its position (one position may serve several).
    std::vector<MekPrintfValue>& values = lists.values;
    values.assign(static_cast<size_t>(args.count), MekPrintfValue{});
    std::vector<OwnedText> texts;
    // The parameters of the positions, taken in one walk of the list (the usual few in place).
    constexpr int32_t IN_PLACE = 16;
    const QulParm* inPlace[IN_PLACE];
    std::vector<const QulParm*> more;
    const QulParm** byPosition = inPlace;
    if (args.count > IN_PLACE) {
        more.resize(static_cast<size_t>(args.count));
        byPosition = more.data();
    }
    QulParmListIter link = qulIntlParmListIterator(parms);
    for (int32_t i = 0; i < args.count; i++, link = link != nullptr ? link->next : nullptr)
        byPosition[i] = link != nullptr ? link->value : nullptr;
    bool ok = true;
    for (int32_t i = 0; ok && i < args.count; i++) {
        const QulParm* p = byPosition[i];
        ok = p != nullptr &&
             recordFor(args.items[i].type, p, &texts, &values[static_cast<size_t>(i)]);
    }
    for (int32_t i = 0; ok && i < segs.count; i++) {
        const MekPrintfSeg& s = segs.items[i];
        if (s.kind == MEK_SEG_CONV)
            ok = s.valueIndex >= 0 && s.valueIndex < args.count &&
                 parmFits(s.argType, byPosition[s.valueIndex]);
    }
    bool written = ok && MekStringBuffPrintfParsed(qulI18GetCsUTF8(), out, &segs, &args,
                                                   values.data(), args.count) > 0;
    if (!written)
        MekStringBuffRestart(out);
    return written;
}

char* QulAprintf(const char* format, QulParmList* parms) {
    MekStringBuff out{0, 0, nullptr};
    if (!qulAprintfInto(format, parms, &out)) {
        MekStringBuffDiscard(&out);
        return nullptr;
    }
    return MekStringBuffTakeStr(&out);
}

bool qulIntlBindI18MsgInto(QulI18Msg* msg, MekStringBuff* out) {
    if (msg == nullptr || out == nullptr)
        return false;
    const char* defaultText = msg->defaultText != nullptr ? msg->defaultText : "";
    const char* format = defaultText;
    orl_cat* cat = nullptr;
    if (msg->catalog != nullptr) {
        const orl_loc* loc = static_cast<const orl_loc*>(msg->locale);
        cat = orl_catopen(msg->catalog, 0, loc != nullptr ? loc->name : nullptr);
        format = orl_catgets(cat, msg->set, msg->number, defaultText, qulI18GetCsUTF8());
        if (format == nullptr)
            format = defaultText;
    }
    bool written = qulAprintfInto(format, msg->parms, out);
    if (cat != nullptr)
        orl_catclose(cat);
    // The default text as it stands when the format gives no text; an empty buffer holds
    // its allocation only after an append.
    if (!written && MekStringBuffAppendStr(out, defaultText) == 0)
        return false;
    if (out->text == nullptr && MekStringBuffAppendStr(out, "") == 0)
        return false;
    return true;
}

char* qulIntlBindI18Msg(QulI18Msg* msg) {
    MekStringBuff out{0, 0, nullptr};
    if (!qulIntlBindI18MsgInto(msg, &out)) {
        MekStringBuffDiscard(&out);
        return nullptr;
    }
    return MekStringBuffTakeStr(&out);
}

char* QulBindI18Msg(QulI18Msg* msg) {
    QulApiLock lock;
    return lock.held() ? qulIntlBindI18Msg(msg) : nullptr;
}

int qulI18InitOrl() {
    if (!orl_initialised()) {
        orl_init();
        startedOrl = true;
    }
    utf8Cs = orl_cs_new("utf-8");
    return 1;
}

void qulI18UninitOrl() {
    orl_cs* cs = utf8Cs.exchange(nullptr);
    if (cs != nullptr)
        orl_cs_free(cs);
    if (startedOrl.exchange(false))
        orl_uninit();
}

orl_cs* qulI18GetCsUTF8() {
    orl_cs* cs = utf8Cs.load();
    return cs != nullptr ? cs : orl_cs_new("utf-8");
}

orl_cs* qulI18GetCs1047() {
    return nullptr;
}

orl_cs* qulI18GetCs37() {
    return nullptr;
}

char* qulI18Str1047ToUTF8(const char* text) {
    return convertCopy(
        text, [](const char* t) { return orl_tou_alloc(qulI18GetCs1047(), t, -1, nullptr); });
}

char* qulI18Str37ToUTF8(const char* text) {
    return convertCopy(
        text, [](const char* t) { return orl_tou_alloc(qulI18GetCs37(), t, -1, nullptr); });
}

char* qulI18StrUTF8To1047(const char* text) {
    return convertCopy(
        text, [](const char* t) { return orl_fromu_alloc(qulI18GetCs1047(), t, -1, nullptr); });
}

char* qulI18StrUTF8To37(const char* text) {
    return convertCopy(
        text, [](const char* t) { return orl_fromu_alloc(qulI18GetCs37(), t, -1, nullptr); });
}

void qulI18PrintUTF8AsLocal(FILE* stream, const char* text) {
    if (stream == nullptr || text == nullptr)
        return;
    char local[QUL_LOCAL_OUTPUT_MAX + 1];
    local[0] = '\0';
    if (orl_from_utf8(nullptr, text, -1, local, sizeof local) <= 0)
        local[0] = '\0';
    local[QUL_LOCAL_OUTPUT_MAX] = '\0';
    fprintf(stream, "%s", local);
}
