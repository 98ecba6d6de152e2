// The logging library's toolkit: open and close, the class registry and the built-in classes.
#include "quill/src/qul_toolkit.h"

#include <atomic>
#include <cstdio>
#include <new>

#include "quill/src/qul_basic_formatter.h"
#include "quill/src/qul_console_handler.h"
#include "quill/src/qul_ffdc.h"
#include "quill/src/qul_file_handler.h"
#include "quill/src/qul_handler.h"
#include "quill/src/qul_i18_msg.h"
#include "quill/src/qul_level.h"
#include "quill/src/qul_lock.h"
#include "quill/src/qul_log_mgr.h"
#include "quill/src/qul_messages.h"
#include "quill/src/qul_pd_formatter.h"
#include "quill/src/qul_pd_logger.h"
#include "quill/src/qul_self_report.h"
#include "quill/src/util/ferm_string.h"

namespace {

// openLocked asks for its objects by these class names, so they must match names in
// builtInClasses.
constexpr const char* BASIC_LOGGER_CLASS = "qul_basiclogger";
constexpr const char* STDERR_HANDLER_CLASS = "qul_stderrhandler";
constexpr const char* BASIC_FORMATTER_CLASS = "qul_basicformatter";

// One built-in class: its record and the qulmsg number of its description (0: none).
// Operations of classes whose behaviour is not built yet are none here and take the slot
// defaults at registration.
struct BuiltInClass {
    // Its name is a literal and its description none; addClass gives the registered copy a name
    // and description of its own.
    QulObjClass record;
    int32_t description;
};

// The slots are filled by position: kind, name, description, log, process, isLoggable, open,
// close, format, getHeader, getTrailer, bind, allocVars, freeVars, cfgChange. A member added in
// the middle of QulObjClass shifts the lists in these helpers and in the public QulAdd functions.
constexpr QulObjClass loggerClass(const char* name, QulFAllocVars alloc, QulFFreeVars free,
                                  QulFCfgChange cfg, QulFLog log) {
    return QulObjClass{QUL_KIND_LOGGER, const_cast<char*>(name), nullptr, log, nullptr,
                       nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, alloc,
                       free, cfg};
}

// log and process are the same functions addClass would fill in, so a built-in filter brings only
// its test, private data and configuration change.
constexpr QulObjClass filterClass(const char* name, QulFAllocVars alloc, QulFFreeVars free,
                                  QulFCfgChange cfg, QulFIsLoggable test) {
    return QulObjClass{QUL_KIND_FILTER, const_cast<char*>(name), nullptr, QulBasicObjectFLog,
                       QulBasicFilterFProcess, test, nullptr, nullptr, nullptr, nullptr,
                       nullptr, nullptr, alloc, free, cfg};
}

// The log slot stays none after registration too, as addClass has no default for it in a handler.
// A process of none becomes QulBasicHandlerFProcess, as for qul_ffdc_trigger_handler.
constexpr QulObjClass handlerClass(const char* name, QulFAllocVars alloc, QulFFreeVars free,
                                   QulFCfgChange cfg, QulFProcess process, QulFOpen open,
                                   QulFClose close) {
    return QulObjClass{QUL_KIND_HANDLER, const_cast<char*>(name), nullptr, nullptr, process,
                       nullptr, open, close, nullptr, nullptr, nullptr, nullptr, alloc, free,
                       cfg};
}

// The trailer is left to the default of addClass, and so is a header of none; of the built-in
// formatters only qul_xmlformatter brings its own header.
constexpr QulObjClass formatterClass(const char* name, QulFAllocVars alloc, QulFFreeVars free,
                                     QulFCfgChange cfg, QulFFormat format,
                                     QulFGetHeader header) {
    return QulObjClass{QUL_KIND_FORMATTER, const_cast<char*>(name), nullptr, nullptr, nullptr,
                       nullptr, nullptr, nullptr, format, header, nullptr, qulIntlBindI18Msg,
                       alloc, free, cfg};
}

// The built-in classes in their registration order.
const BuiltInClass builtInClasses[] = {
    {loggerClass("qul_basiclogger", nullptr, nullptr, QulBasicLoggerFCfgChange,
                 QulBasicObjectFLog),
     QUL_MSG_DESC_BASIC_LOGGER},
    {loggerClass("qul_pdlogger", QulPDLoggerFAllocVars, QulPDLoggerFFreeVars,
                 QulPDLoggerFCfgChange, QulPDLoggerFLog),
     QUL_MSG_DESC_PD_LOGGER},
    {filterClass("qul_levelfilter", nullptr, nullptr, QulLevelFilterFCfgChange,
                 QulLevelFilterFIsLoggable),
     QUL_MSG_DESC_LEVEL_FILTER},
    {filterClass("qul_msgidfilter", QulMsgIdFilterFAllocVars, QulMsgIdFilterFFreeVars,
                 QulMsgIdFilterFCfgChange, QulMsgIdFilterFIsLoggable),
     0},
    {handlerClass("qul_consolehandler", QulConsoleHandlerFAllocVars, QulConsoleHandlerFFreeVars,
                  QulBasicHandlerFCfgChange, QulConsoleHandlerFProcess, QulConsoleHandlerFOpen,
                  QulConsoleHandlerFClose),
     QUL_MSG_DESC_CONSOLE_HANDLER},
    {handlerClass("qul_stderrhandler", QulConsoleHandlerFAllocVars, QulConsoleHandlerFFreeVars,
                  QulBasicHandlerFCfgChange, QulStderrHandlerFProcess, QulConsoleHandlerFOpen,
                  QulConsoleHandlerFClose),
     0},
    {handlerClass("qul_filehandler", QulFileHandlerFAllocVars, QulFileHandlerFFreeVars,
                  QulFileHandlerFCfgChange, QulFileHandlerFProcess, QulFileHandlerFOpen,
                  QulFileHandlerFClose),
     QUL_MSG_DESC_FILE_HANDLER},
    {handlerClass("qul_multiproc_filehandler", QulFileHandlerFAllocVars, QulFileHandlerFFreeVars,
                  QulFileHandlerFCfgChange, QulMultiProcFileHandlerFProcess,
                  QulMultiProcFileHandlerFOpen, QulMultiProcFileHandlerFClose),
     0},
    {formatterClass("qul_basicformatter", nullptr, nullptr, QulBasicFormatterFCfgChange,
                    QulBasicFormatterFFormat, nullptr),
     QUL_MSG_DESC_BASIC_FORMATTER},
    {formatterClass("qul_xmlformatter", QulPDXMLFormatterFAllocVars, QulPDXMLFormatterFFreeVars,
                    QulPDXMLFormatterFCfgChange, QulPDXMLFormatterFFormat,
                    QulPDXMLFormatterFGetHeader),
     QUL_MSG_DESC_XML_FORMATTER},
    // Its properties have no effect: no configuration change of its own.
    {formatterClass("qul_haltraceformatter", nullptr, nullptr, nullptr,
                    QulHalTraceFormatterFFormat, nullptr),
     0},
    {handlerClass("qul_ffdc_trigger_handler", QulFFDCTriggerHandlerFAllocVars,
                  QulFFDCTriggerHandlerFFreeVars, QulFFDCTriggerHandlerFCfgChange,
                  nullptr, QulFFDCTriggerHandlerFOpen,
                  QulFFDCTriggerHandlerFClose),
     QUL_MSG_DESC_FFDC_TRIGGER_HANDLER},
    {handlerClass("qul_ffdc_filecopy_handler", QulFileCopyHandlerFAllocVars,
                  QulFileCopyHandlerFFreeVars, QulFileCopyHandlerFCfgChange,
                  QulFileCopyHandlerFProcess, QulFFDCTriggerHandlerFOpen,
                  QulFFDCTriggerHandlerFClose),
     QUL_MSG_DESC_FILE_COPY_HANDLER},
};

// classes finds a record by name, names lists the same classes by kind. They are made and dropped
// together, so a non-null classes means that the four groups exist as well.
struct ClassRegistry {
    QulStringToObjClassMap* classes = nullptr;
    QulStringGroup* names[4] = {}; // logger, filter, handler, formatter class names
};

// Used under the library lock: the public functions here take it, while qulIntlAddClass and
// qulIntlFindClass leave it to their caller.
ClassRegistry classRegistry;
// Written under the lock but atomic, because QulIsToolkitOpen and QulLoadAdditionalProperties read
// it without the lock.
std::atomic<bool> toolkitOpen{false};
QulObject* errorLogger = nullptr; // held while the toolkit is open
// Not reset by a close, so QulInitFFDCExtensions registers classes at most once per process.
bool ffdcExtensionsDone = false;

// The index is the distance from QUL_KIND_LOGGER, so the four kinds must stay consecutive and in
// the order of names. The result is none for other kinds and while there is no registry.
QulStringGroup* namesOf(int32_t kind) {
    if (kind < QUL_KIND_LOGGER || kind > QUL_KIND_FORMATTER)
        return nullptr;
    return classRegistry.names[kind - QUL_KIND_LOGGER];
}

// Makes the class registry on first use. False when it cannot be made (message 50).
bool ensureClassRegistry() {
    if (classRegistry.classes != nullptr)
        return true;
    classRegistry.classes = qulIntlAllocStringToObjClassMap();
    bool ok = classRegistry.classes != nullptr;
    // After the first failure ok stops further allocations, and the remaining groups stay none.
    for (QulStringGroup*& group : classRegistry.names)
        ok = ok && (group = qulIntlAllocStringGroup()) != nullptr;
    // A partly made registry is undone completely, because the test at the top takes a non-null
    // classes as the sign of a whole one.
    if (!ok) {
        qulIntlFreeStringToObjClassMap(classRegistry.classes);
        classRegistry.classes = nullptr;
        for (QulStringGroup*& group : classRegistry.names) {
            qulIntlFreeStringGroup(group);
            group = nullptr;
        }
        // No error logger is in place while there are no classes, so the message goes to standard
        // error directly.
        qulPrintMsgToStderr(QUL_MSG_TOOLKIT_INIT, nullptr);
    }
    return ok;
}

// Whether a class of the name can be added: it has a name, the registry can be made, and no
// class of the name is registered.
bool canAdd(const char* name) {
    // The order matters: the look-up needs the map that ensureClassRegistry makes. Because the
    // registry is made on demand, a class can be added before the toolkit is open.
    return name != nullptr && ensureClassRegistry() &&
           qulIntlStringToObjClassMapHasKey(classRegistry.classes, name) == 0;
}

int addClass(const QulObjClass& record, QulI18Msg* ownDescription);

// Can run more than once, from QulInitFFDCExtensions and from openLocked: addClass refuses names
// already present, so the first registration stands. A class that a caller added under a built-in
// name before the open is kept in the same way.
void registerBuiltIns() {
    for (const BuiltInClass& c : builtInClasses) {
        // The description made here is the class's own: no copy of it is made.
        QulI18Msg* description = c.description != 0
                                     ? qulIntlAllocI18Msg(QUL_MSG_CATALOG, QUL_MSG_SET,
                                                          c.description, qulMsgText(c.description))
                                     : nullptr;
        // Number 0 means no description, so a result of none is a failure only for other numbers.
        // It skips this class, and the loop goes on with the next.
        if (c.description != 0 && description == nullptr)
            qulIntlLogVA(QUL_LEVEL_ERROR, QUL_MSG_NO_MEMORY, qulMsgText(QUL_MSG_NO_MEMORY), 0);
        else
            addClass(c.record, description);
    }
}

// Objects point to their class, so they must be closed first, as closeLocked does. Classes added
// by callers go along with the built-in ones.
void freeClasses() {
    if (classRegistry.classes == nullptr)
        return;
    // The loop frees what the entries point to; the entries themselves last until the map is
    // freed, so it->next stays readable.
    for (QulStringToObjClassMapIter it = qulIntlStringToObjClassMapIterator(classRegistry.classes);
         it != nullptr; it = it->next) {
        QulObjClass* cls = it->value;
        FermMemoryFree(cls->name);
        qulIntlFreeI18Msg(cls->description);
        delete cls;
    }
    qulIntlFreeStringToObjClassMap(classRegistry.classes);
    classRegistry.classes = nullptr;
    for (QulStringGroup*& group : classRegistry.names) {
        qulIntlFreeStringGroup(group);
        group = nullptr;
    }
}

// Closes the toolkit; the caller holds the lock.
void closeLocked() {
    // Cleared first, so that qulIntlGetErrorLogger gives none and a fault during the teardown is
    // not sent to a logger being taken apart.
    toolkitOpen = false;
    // Taken out of the global before the release, so that errorLogger does not point to an object
    // already given up.
    QulObject* logger = errorLogger;
    errorLogger = nullptr;
    qulIntlReleaseObject(logger);
    qulCloseLogMgr();
    // Objects go before classes, because they reach their class's functions through cls.
    qulIntlCloseAllObjects();
    freeClasses();
    qulI18UninitOrl();
}

// An open toolkit is left as it is and path is not read: after an open with file A, an open with
// file B gives 1 and ignores B. Further files go through QulLoadAdditionalProperties.
int openLocked(const char* path) {
    if (toolkitOpen)
        return 1;
    qulI18InitOrl();
    if (!ensureClassRegistry())
        return 0;
    qulInitLogMgr();
    // Must come before the qulIntlGetObject calls below, which name built-in classes.
    registerBuiltIns();
    // Without a path no properties are read and the open goes on. When reading fails, closeLocked
    // undoes the steps so far, registry included; the message goes to standard error because
    // errorLogger is not set yet.
    if (path != nullptr && qulIntlLogMgrReadProps(path) == 0) {
        qulPrintMsgToStderr(QUL_MSG_PROPS_UNREADABLE, path);
        closeLocked();
        return 0;
    }
    QulObject* logger = qulIntlGetObject(QUL_ERROR_LOGGER, BASIC_LOGGER_CLASS);
    QulObject* handler = qulIntlGetObject(QUL_STDERR_HANDLER, STDERR_HANDLER_CLASS);
    // The open succeeds even when the handler cannot be had.
    if (handler != nullptr) {
        QulObject* formatter = qulIntlGetObject(QUL_DEFAULT_FORMATTER, BASIC_FORMATTER_CLASS);
        // The reference got for formatter passes to the handler. The old formatter is released
        // only after it has been replaced, so the handler does not point to one already given up.
        QulObject* old = handler->formatter;
        handler->formatter = formatter;
        qulIntlReleaseObject(old);
        qulIntlAddListener(logger, handler);
        qulIntlReleaseObject(handler);
    }
    // The reference is kept until closeLocked releases it. The pointer is stored before
    // toolkitOpen is set, as qulIntlGetErrorLogger tests the flag first and then reads the
    // pointer.
    errorLogger = logger;
    toolkitOpen = true;
    return 1;
}

QulStringGroupIter classNames(int32_t kind) {
    QulApiLock lock;
    if (!lock.held())
        return nullptr;
    return qulIntlStringGroupIterator(namesOf(kind));
}

} // namespace

int QulOpenToolkit(const char* path) {
    QulApiLock lock;
    return lock.held() ? openLocked(path) : 0;
}

int QulLoadAdditionalProperties(const char* path) {
    // A closed toolkit is opened with path instead. The test comes before the lock because
    // QulOpenToolkit takes the lock itself.
    if (!toolkitOpen)
        return QulOpenToolkit(path);
    QulApiLock lock;
    if (!lock.held())
        return 0;
    // No path counts as success with nothing read, as in openLocked.
    return path == nullptr ? 1 : qulIntlLogMgrReadProps(path);
}

// Opens are not counted: after two calls of QulOpenToolkit, one close takes everything down.
void QulCloseToolkit() {
    QulApiLock lock;
    if (lock.held())
        closeLocked();
}

int QulIsToolkitOpen() { return toolkitOpen ? 1 : 0; }

int qulIntlIsToolkitOpen() { return toolkitOpen ? 1 : 0; }

void QulInitFFDCExtensions() {
    QulApiLock lock;
    if (!lock.held() || ffdcExtensionsDone)
        return;
    // Set before the attempt, so a later call does not try again; openLocked registers the
    // built-in classes on its own.
    ffdcExtensionsDone = true;
    if (ensureClassRegistry())
        registerBuiltIns();
}

// For callers that hold the lock. The description is copied, so the caller keeps its own.
int qulIntlAddClass(const QulObjClass& record) {
    // Tested here as well as in addClass, so that no description is copied for a name that will be
    // refused.
    if (!canAdd(record.name))
        return 0;
    QulI18Msg* description = qulIntlCopyI18Msg(record.description);
    // A copy of none is normal when the record has no description; only a lost one is an error.
    if (record.description != nullptr && description == nullptr) {
        qulIntlLogVA(QUL_LEVEL_ERROR, QUL_MSG_NO_MEMORY, qulMsgText(QUL_MSG_NO_MEMORY), 0);
        return 0;
    }
    return addClass(record, description);
}

namespace {

// Adds the class of the record with the given description, which it takes over (freed when
// the class is not added).
int addClass(const QulObjClass& record, QulI18Msg* ownDescription) {
    if (!canAdd(record.name)) {
        qulIntlFreeI18Msg(ownDescription);
        return 0;
    }
    // The copy still points to the caller's name and description until the two assignments below
    // replace them; before that, neither may be freed through cls.
    QulObjClass* cls = new (std::nothrow) QulObjClass(record);
    if (cls == nullptr) {
        qulIntlFreeI18Msg(ownDescription);
        qulIntlLogVA(QUL_LEVEL_ERROR, QUL_MSG_NO_MEMORY, qulMsgText(QUL_MSG_NO_MEMORY), 0);
        return 0;
    }
    cls->name = FermStringDup(record.name);
    cls->description = ownDescription;
    // Fills the slots left none, by kind. allocVars, freeVars and cfgChange get no default and can
    // stay none, as in qul_haltraceformatter.
    switch (cls->kind) {
    case QUL_KIND_LOGGER:
        if (cls->log == nullptr)
            cls->log = QulBasicObjectFLog;
        break;
    case QUL_KIND_FILTER:
        if (cls->process == nullptr)
            cls->process = QulBasicFilterFProcess;
        // A filter class without a test of its own takes that of the level filter.
        if (cls->isLoggable == nullptr)
            cls->isLoggable = QulLevelFilterFIsLoggable;
        if (cls->log == nullptr)
            cls->log = QulBasicObjectFLog;
        break;
    case QUL_KIND_HANDLER:
        if (cls->process == nullptr)
            cls->process = QulBasicHandlerFProcess;
        if (cls->open == nullptr)
            cls->open = QulBasicHandlerFOpen;
        if (cls->close == nullptr)
            cls->close = QulBasicHandlerFClose;
        break;
    case QUL_KIND_FORMATTER:
        if (cls->format == nullptr)
            cls->format = QulBasicFormatterFFormat;
        if (cls->getHeader == nullptr)
            cls->getHeader = QulBasicFormatterFGetHeader;
        if (cls->getTrailer == nullptr)
            cls->getTrailer = QulBasicFormatterFGetTrailer;
        if (cls->bind == nullptr)
            cls->bind = qulIntlBindI18Msg;
        break;
    default:
        break;
    }
    // A failed name copy is caught here, before it could serve as the key. When the class is not
    // entered, its name, description and record are freed here, since freeClasses reaches only
    // classes in the map.
    if (cls->name == nullptr ||
        qulIntlStringToObjClassMapPut(classRegistry.classes, cls->name, cls) == 0) {
        FermMemoryFree(cls->name);
        qulIntlFreeI18Msg(cls->description);
        delete cls;
        qulIntlLogVA(QUL_LEVEL_ERROR, QUL_MSG_NO_MEMORY, qulMsgText(QUL_MSG_NO_MEMORY), 0);
        return 0;
    }
    // Done last, so that the lists name only classes the map can find.
    qulIntlStringGroupAdd(namesOf(cls->kind), cls->name);
    return 1;
}

// The public QulAdd functions end here: 1 when the class is added, 0 for a refused name, no memory
// or a lock that is not held.
int addLocked(const QulObjClass& record) {
    QulApiLock lock;
    return lock.held() ? qulIntlAddClass(record) : 0;
}

} // namespace

// The cast only fits the name to the record's slot; addClass registers a duplicate, so the caller
// keeps the name.
int QulAddLoggerClass(const char* name, QulI18Msg* description, QulFAllocVars allocVars,
                      QulFFreeVars freeVars, QulFCfgChange cfgChange, QulFLog log) {
    return addLocked(QulObjClass{QUL_KIND_LOGGER, const_cast<char*>(name), description, log,
                                 nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, allocVars, freeVars, cfgChange});
}

// process, isLoggable and log can each be none and then get the filter defaults of addClass.
int QulAddFilterClass(const char* name, QulI18Msg* description, QulFAllocVars allocVars,
                      QulFFreeVars freeVars, QulFCfgChange cfgChange, QulFProcess process,
                      QulFIsLoggable isLoggable, QulFLog log) {
    return addLocked(QulObjClass{QUL_KIND_FILTER, const_cast<char*>(name), description, log,
                                 process, isLoggable, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, nullptr, allocVars, freeVars, cfgChange});
}

int QulAddHandlerClass(const char* name, QulI18Msg* description, QulFAllocVars allocVars,
                       QulFFreeVars freeVars, QulFCfgChange cfgChange, QulFProcess process,
                       QulFOpen open, QulFClose close) {
    return addLocked(QulObjClass{QUL_KIND_HANDLER, const_cast<char*>(name), description, nullptr,
                                 process, nullptr, open, close, nullptr, nullptr, nullptr,
                                 nullptr, allocVars, freeVars, cfgChange});
}

// format, getHeader, getTrailer and bind can each be none; a bind of none becomes
// qulIntlBindI18Msg, the one the built-in formatters use.
int QulAddFormatterClass(const char* name, QulI18Msg* description, QulFAllocVars allocVars,
                         QulFFreeVars freeVars, QulFCfgChange cfgChange, QulFFormat format,
                         QulFGetHeader getHeader, QulFGetTrailer getTrailer, QulFBindMsg bind) {
    return addLocked(QulObjClass{QUL_KIND_FORMATTER, const_cast<char*>(name), description,
                                 nullptr, nullptr, nullptr, nullptr, nullptr, format, getHeader,
                                 getTrailer, bind, allocVars, freeVars, cfgChange});
}

QulStringGroupIter QulGetLoggerClasses() { return classNames(QUL_KIND_LOGGER); }
QulStringGroupIter QulGetFilterClasses() { return classNames(QUL_KIND_FILTER); }
QulStringGroupIter QulGetHandlerClasses() { return classNames(QUL_KIND_HANDLER); }
QulStringGroupIter QulGetFormatterClasses() { return classNames(QUL_KIND_FORMATTER); }

// Takes no lock. The class belongs to the registry and is deleted by a close, so the pointer must
// not be kept beyond one.
QulObjClass* qulIntlFindClass(const char* name) {
    if (classRegistry.classes == nullptr)
        return nullptr;
    return qulIntlStringToObjClassMapGet(classRegistry.classes, name);
}

// Hands out the pointer without taking a reference for the caller, who must not release it.
QulObject* qulIntlGetErrorLogger() { return toolkitOpen ? errorLogger : nullptr; }
