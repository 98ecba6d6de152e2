// The agent's logging set-up: the agent's formatter classes, the library's opening, the
// process loggers and their listeners per mode, the log files under the common log
// directory, the configured level, sizes and counts, and the first-failure capture list.
#include "agent/common/trace/logger.h"

#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <initializer_list>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "agent/common/trace/trace.h"
#include "agent/common/utility/sys_path.h"
#include "agent/main/agent_paths.h"
#include "quill/src/qul_basic_formatter.h"
#include "quill/src/qul_event.h"
#include "quill/src/qul_i18_msg.h"
#include "quill/src/qul_lock.h"
#include "quill/src/qul_log_mgr.h"
#include "quill/src/qul_toolkit.h"
#include "quill/src/util/ferm_string.h"

// These handles hold references taken by bindLoggers and initComponentTrace and dropped by
// releaseLoggers. They are null before the set-up and after shutDownLogger.
QulObject* consoleLogger = nullptr;
QulObject* messageLogger = nullptr;
QulObject* traceErrorLogger = nullptr;
QulObject* traceLoggers[TRACE_COMPONENT_COUNT] = {};

// setHalvardCommonDir fills these paths, and setFFDCProperties later derives the capture list from
// them, so the two calls must come in that order.
char halvard_common_dir_for_trace[LOGGER_PATH_SIZE] = "";
char halvard_common_dir_for_message[LOGGER_PATH_SIZE] = "";
char halvard_common_dir_for_trace_error[LOGGER_PATH_SIZE] = "";
char halvard_common_dir_for_ffdc[LOGGER_PATH_SIZE] = "";
// The file counts stay 0 until confTraceNumber and confMsgLogNumber run; with a count of 0 the
// capture list gets no log files of that kind.
int32_t traceNumberOfFiles = 0;
int32_t traceErrorNumberOfFiles = 0;
int32_t messageNumberOfFiles = 0;
char filesToCopy[FILES_TO_COPY_SIZE] = "";

namespace {

constexpr const char* PD_LOGGER = "qul_pdlogger";
constexpr const char* FILE_HANDLER = "qul_filehandler";
constexpr const char* MP_FILE_HANDLER = "qul_multiproc_filehandler";
constexpr const char* TRACE_LOGGER = "agentLogger.agentTraceLogger";
constexpr const char* CONSOLE_LOGGER = "agentLogger.agentConsoleLogger";
constexpr const char* MESSAGE_LOGGER = "agentLogger.agentMessageLogger";
constexpr const char* DAEMON_TRACE = "agentHandler.agentDaemonTraceHandler";
constexpr const char* DAEMON_MESSAGE = "agentHandler.agentDaemonMessageHandler";
constexpr const char* DAEMON_TRACE_ERROR = "agentHandler.agentDaemonTraceErrorHandler";
constexpr const char* CLI_TRACE = "agentHandler.agentCliTraceHandler";
constexpr const char* CLI_MESSAGE = "agentHandler.agentCliMessageHandler";
constexpr const char* CLI_TRACE_ERROR = "agentHandler.agentCliTraceErrorHandler";
constexpr const char* INSTALL_MESSAGE = "agentHandler.agentInstallMessageHandler";
constexpr const char* CONSOLE_HANDLER = "agentHandler.agentConsoleHandler";
constexpr const char* ERROR_TRACE_HANDLER = "agentErrorHandler.agentErrorTraceHandler";
constexpr const char* LOG_FILE_MODE = "0644";
constexpr int32_t HOST_NAME_SIZE = 1024;
// A configured size outside 64 KiB to 16 MiB is replaced by the default of 1 MiB, not moved to the
// nearer limit.
constexpr int32_t SIZE_MIN = 65536;
constexpr int32_t SIZE_MAX_BYTES = 16777216;
constexpr int32_t SIZE_DEFAULT = 1048576;
constexpr int32_t COUNT_DEFAULT = 6;
constexpr int32_t TREE_PATH_MAX = 511;

// Component suffixes of traceLoggers, by index.
const char* const componentSuffixes[TRACE_COMPONENT_COUNT] = {
    ".3RDPARTY", ".NETWORK", ".SERVICES", ".START_STOP", ".CATALOG",   ".LICENSE",
    ".INVENTORY", ".SYSTEM", ".CORE",     ".MESSAGE",    ".AGENT_CLI", ".INSTALL",
};

// Listeners per mode: trace loggers, message logger, console logger, trace-error logger.
struct ModeListeners {
    // Each field is the value of a "listenerNames" property: handler names separated by blanks, or
    // an empty string for no listener.
    const char* trace;
    const char* message;
    const char* console;
    const char* traceError;
};

// The message logger has three listeners here, so a message of a command reaches its log file, the
// console and the capture handler that setFFDCProperties sets up.
const ModeListeners cliListeners = {
    CLI_TRACE, "agentHandler.agentCliMessageHandler agentHandler.agentConsoleHandler filecopyhandler",
    CONSOLE_HANDLER, CLI_TRACE_ERROR};
const ModeListeners daemonListeners = {
    DAEMON_TRACE, "agentHandler.agentDaemonMessageHandler filecopyhandler", "",
    DAEMON_TRACE_ERROR};
// Installation shares the daemon's trace handler, which setHalvardCommonDir points at the install
// directory in this mode. The trace-error logger gets no listener, which matches the error path
// being left unset there.
const ModeListeners installListeners = {
    DAEMON_TRACE, "agentHandler.agentInstallMessageHandler filecopyhandler", CONSOLE_HANDLER, ""};

// The kind is tested before the formatter is used, because boundText passes the bind function of
// its class on without a further check.
bool usableFormatter(QulObject* formatter, QulEvent* event) {
    return formatter != nullptr && event != nullptr && formatter->cls != nullptr &&
           formatter->cls->kind == QUL_KIND_FORMATTER && formatter->cls->bind != nullptr;
}

std::string boundText(QulObject* formatter, QulEvent* event) {
    // The bound text belongs to this function and is freed after the copy; a null result becomes
    // an empty string, so the formatters still give a record.
    char* text = QulBindEventMsg(event, formatter->cls->bind);
    std::string s = text != nullptr ? text : "";
    FermMemoryFree(text);
    return s;
}

void registerFormatterClasses() {
    QulAddFormatterClass("marlMinimalisticFormatter", nullptr, nullptr, nullptr, nullptr,
                         MarlMinimalisticFormat, nullptr, nullptr, nullptr);
    QulI18Msg* description = QulAllocI18Msg(nullptr, 0, 0, "marlformatterclass");
    QulAddFormatterClass("marlFormatter", description, nullptr, nullptr, nullptr, MarlFormat,
                         nullptr, nullptr, nullptr);
    QulFreeI18Msg(description);
}

// Sets the node's properties (name, value pairs), then gets the object with its class.
// False when the node cannot be had.
bool defaultObject(const char* name, const char* className,
                   std::initializer_list<std::pair<const char*, const char*>> properties) {
    QulObjCfg* node = QulLogMgrGetCfg(name);
    if (node == nullptr)
        return false;
    QulSetObjCfgProp(node, "className", className);
    for (const auto& p : properties)
        QulSetObjCfgProp(node, p.first, p.second);
    QulReleaseObjCfg(node);
    // The object is requested so that it exists with this class, and the reference is given back
    // at once; bindLoggers later asks for the loggers again by name.
    QulReleaseObject(QulGetObject(name, className));
    return true;
}

// The built-in logging objects of a process without a properties file.
bool applyDefaults() {
    // The chain stops at the first object that cannot be had, and loggerConfiguration then fails.
    // The formatters come first because the handlers refer to them by name.
    bool ok = defaultObject("agentFormatter", "qul_xmlformatter", {}) &&
              defaultObject("agentConsoleFormatter", "marlFormatter", {});
    ok = ok && defaultObject("agentErrorHandler", FILE_HANDLER, {{"formatterName", "agentFormatter"}});
    // "formatterName" and "appending" are set on this parent only; the handlers below it, named
    // with the prefix "agentHandler.", are given just their class.
    ok = ok && defaultObject("agentHandler", FILE_HANDLER,
                             {{"formatterName", "agentFormatter"}, {"appending", "true"}});
    for (const char* name : {DAEMON_TRACE, DAEMON_MESSAGE, INSTALL_MESSAGE})
        ok = ok && defaultObject(name, FILE_HANDLER, {});
    for (const char* name : {CLI_TRACE, CLI_MESSAGE})
        ok = ok && defaultObject(name, MP_FILE_HANDLER, {});
    ok = ok && defaultObject(CONSOLE_HANDLER, "qul_consolehandler",
                             {{"formatterName", "agentConsoleFormatter"}});
    ok = ok && defaultObject("agentLogger", PD_LOGGER,
                             {{"description", "VETRA agent logger"},
                              {"organization", "CORVANE"},
                              {"product", "PLU"}});
    ok = ok && defaultObject(TRACE_LOGGER, PD_LOGGER,
                             {{"level", "DEBUG_MIN"}, {"isInherited", "false"}});
    ok = ok && defaultObject("agentLogger.agentMessageLogger", PD_LOGGER, {{"level", "INFO"}});
    ok = ok && defaultObject("agentLogger.agentConsoleLogger", PD_LOGGER, {{"level", "INFO"}});
    if (!ok)
        return false;
    // The library's own error logger is limited to ERROR and its logging switched off for a
    // process that runs on the built-in defaults.
    QulObject* errors = QulGetObject(QUL_ERROR_LOGGER, nullptr);
    QulSetObjProp(errors, "level", "ERROR");
    QulSetObjProp(errors, "logging", "FALSE");
    QulReleaseObject(errors);
    return true;
}

// True when the configuration gives the object a class ("className", its own or inherited).
bool configured(const char* name) {
    QulObjCfg* node = QulLogMgrGetCfg(name);
    if (node == nullptr)
        return false;
    int found = 0;
    // Only whether the property was found matters, so the returned text is freed unread.
    FermMemoryFree(QulGetInheritedObjCfgProp(node, "className", &found));
    QulReleaseObjCfg(node);
    return found != 0;
}

// Sets every handle to none first, then runs `between`, then drops the handles' holds.
template <class F> void releaseLoggers(F between) {
    // The references are collected here and dropped last. A thread that read a handle just before
    // it was set to null therefore still points at a held object while `between` runs.
    std::vector<QulObject*> held;
    for (QulObject** l : {&consoleLogger, &messageLogger, &traceErrorLogger}) {
        held.push_back(*l);
        *l = nullptr;
    }
    for (QulObject*& l : traceLoggers) {
        held.push_back(l);
        l = nullptr;
    }
    between();
    for (QulObject* l : held)
        QulReleaseObject(l);
}

void bindLoggers() {
    // Dropping the earlier references first lets the set-up be repeated without holding the old
    // loggers for ever.
    releaseLoggers([] {});
    consoleLogger = QulGetObject(CONSOLE_LOGGER, PD_LOGGER);
    messageLogger = QulGetObject(MESSAGE_LOGGER, PD_LOGGER);
    traceErrorLogger = QulGetObject("agentLogger.agentTraceErrorLogger", PD_LOGGER);
    for (int32_t i = 0; i < TRACE_COMPONENT_COUNT; ++i)
        initComponentTrace(i, componentSuffixes[i]);
}

// Works on the global handles, so bindLoggers must have run. Any mode other than CLI and INSTALL
// gets the daemon's listeners.
void setAgentLoggerListeners(int32_t mode) {
    const ModeListeners& l = mode == LOGGER_MODE_CLI       ? cliListeners
                             : mode == LOGGER_MODE_INSTALL ? installListeners
                                                           : daemonListeners;
    for (QulObject* logger : traceLoggers)
        QulSetObjProp(logger, "listenerNames", l.trace);
    QulSetObjProp(messageLogger, "listenerNames", l.message);
    QulSetObjProp(consoleLogger, "listenerNames", l.console);
    QulSetObjProp(traceErrorLogger, "listenerNames", l.traceError);
}

void assignAgentComponentHandlers() {
    char host[HOST_NAME_SIZE] = "";
    // gethostname need not terminate a name that it cuts, hence the size less one and the NUL set
    // below. A failure is logged but does not stop the set-up.
    if (gethostname(host, sizeof host - 1) != 0)
        Error(traceLoggers[TRC_START_STOP], __FILE__, __func__, __LINE__,
              "Trace initialization: Impossible to identify the hostname. Trace files will miss "
              "a parameter.",
              QUL_PARM_END);
    host[sizeof host - 1] = '\0';
    // The host name becomes the "client" property of the trace loggers and the message logger; the
    // console and trace-error loggers do not get it.
    for (QulObject* logger : traceLoggers)
        QulSetObjProp(logger, "client", host);
    QulSetObjProp(messageLogger, "client", host);
}

// Closes the handler, points it at path with mode 0644 and opens it again.
void repoint(const char* name, const char* className, const char* path) {
    // The class name passed here has to be the one the handler is configured with elsewhere, such
    // as the multi-process class for the CLI handlers.
    QulObject* handler = QulGetObject(name, className);
    if (handler == nullptr)
        return;
    // The library lock is taken for the close and again for the open, and is not held while the
    // properties are set between them. If it cannot be had, that step is left out but the new path
    // is still stored.
    auto run = [handler](bool open) {
        QulApiLock lock;
        QulObjClass* cls = handler->cls;
        // The open and close functions belong to handler classes, so an object of another kind is
        // not touched by this step.
        if (!lock.held() || cls == nullptr || cls->kind != QUL_KIND_HANDLER)
            return;
        if (open && cls->open != nullptr)
            cls->open(handler);
        else if (!open && cls->close != nullptr)
            cls->close(handler);
    };
    run(false);
    QulSetObjProp(handler, "fileName", path);
    QulSetObjProp(handler, "filePermission", LOG_FILE_MODE);
    run(true);
    QulReleaseObject(handler);
}

void copyText(char* field, const std::string& text) {
    // setHalvardCommonDir has checked the length beforehand, so the text is not cut here.
    snprintf(field, LOGGER_PATH_SIZE, "%s", text.c_str());
}

void setHandlerProp(const char* name, const char* className, const char* property, int32_t value) {
    // The handler is found by name whatever the running mode, so one call can set daemon, CLI and
    // install handlers alike.
    QulObject* handler = QulGetObject(name, className);
    QulSetObjPropInt(handler, property, value);
    QulReleaseObject(handler);
}

// Null or text without a leading number counts as 0 and so gives the default: "2097152" stays
// 2097152, while "65535" and "20000000" both become 1048576.
int32_t sizeValue(const char* text) {
    int32_t v = text != nullptr ? atoi(text) : 0;
    return v < SIZE_MIN || v > SIZE_MAX_BYTES ? SIZE_DEFAULT : v;
}

// Counts from 1 to 10 are kept; 0 and 11 both become 6.
int32_t countValue(int32_t v) { return v < 1 || v > 10 ? COUNT_DEFAULT : v; }

// The capture file list under construction; an item that does not fit is left out whole.
class CaptureList {
public:
    // The text lies in the global filesToCopy but its length in this object, so clear must come
    // before the first append to bring the two into line.
    void clear() {
        length_ = 0;
        filesToCopy[0] = '\0';
    }
    void appendRaw(const std::string& text) {
        // One byte is kept for the NUL, which the copy below takes along through size() + 1.
        if (length_ + text.size() > static_cast<size_t>(FILES_TO_COPY_SIZE - 1))
            return;
        memcpy(filesToCopy + length_, text.c_str(), text.size() + 1);
        length_ += text.size();
    }
    // Appends the item of the path made of parts: a blank, the path in double quotes.
    void append(std::initializer_list<std::string_view> parts) {
        // The 3 stands for the blank and the two quotes. The parts "/a", "/", "msg" and ".log"
        // have 10 characters, so the item takes 13.
        size_t size = 3;
        for (std::string_view part : parts)
            size += part.size();
        // An item that is too long is passed over without ending the list, so a shorter one after
        // it may still be taken.
        if (length_ + size > static_cast<size_t>(FILES_TO_COPY_SIZE - 1))
            return;
        char* at = filesToCopy + length_;
        *at++ = ' ';
        *at++ = '"';
        for (std::string_view part : parts) {
            memcpy(at, part.data(), part.size());
            at += part.size();
        }
        *at++ = '"';
        *at = '\0';
        // The NUL is not counted, so the next item overwrites it and the list stays one string.
        length_ += size;
    }
    void append(const std::string& path) { append({std::string_view(path)}); }
    // Takes the directory from logPath and the file names from `base`. With "/d/trace.log",
    // "error" and 3 it adds /d/error.log, /d/error1.log and /d/error2.log, whether or not they
    // exist.
    void generations(const char* logPath, const char* base, int32_t count) {
        std::string_view p = logPath;
        size_t slash = p.rfind('/');
        std::string_view dir = slash == std::string_view::npos ? p : p.substr(0, slash);
        if (count < 1)
            return;
        append({dir, "/", base, ".log"});
        for (int32_t i = 1; i < count; ++i) {
            char number[12];
            // to_chars writes no NUL, so the length comes from the end pointer; 12 bytes hold any
            // int32_t.
            char* end = std::to_chars(number, number + sizeof number, i).ptr;
            append({dir, "/", base, std::string_view(number, static_cast<size_t>(end - number)),
                    ".log"});
        }
    }
    // Every file of the tree, depth first; symbolic links are skipped.
    void tree(const std::string& dir) {
        // A directory that cannot be opened adds nothing and is not reported. Each level keeps its
        // directory open while it goes down into the next.
        DIR* d = opendir(dir.c_str());
        if (d == nullptr)
            return;
        while (struct dirent* e = readdir(d)) {
            if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
                continue;
            std::string path = dir + "/" + e->d_name;
            struct stat st;
            // lstat looks at the link itself, where stat would follow it and could lead the walk
            // round in a circle or out of the tree. A directory whose path exceeds 511 characters
            // is skipped with all that lies below it.
            if (path.size() > static_cast<size_t>(TREE_PATH_MAX) || lstat(path.c_str(), &st) != 0 ||
                S_ISLNK(st.st_mode))
                continue;
            if (S_ISDIR(st.st_mode))
                tree(path);
            else
                append(path);
        }
        closedir(d);
    }

private:
    size_t length_ = 0;
};

} // namespace

// Gives the time in milliseconds, the formatted date in brackets, the message on the next line and
// an empty line. The returned string is a fresh copy for the caller to free; null means the
// formatter or event was unusable.
char* MarlMinimalisticFormat(QulObject* formatter, QulEvent* event) {
    if (!usableFormatter(formatter, event))
        return nullptr;
    char millis[32];
    snprintf(millis, sizeof millis, "%" PRId64, event->time);
    char* date = QulBasicFormatterFormatDate(nullptr, event->time);
    std::string record = std::string("Millis=") + millis + " (" + (date != nullptr ? date : "") +
                         ")\n" + boundText(formatter, event) + "\n\n";
    FermMemoryFree(date);
    return FermStringDup(record.c_str());
}

// Gives only the bound message and a line end, without time or level, which suits the console
// formatter that applyDefaults builds from this class.
char* MarlFormat(QulObject* formatter, QulEvent* event) {
    if (!usableFormatter(formatter, event))
        return nullptr;
    return FermStringDup((boundText(formatter, event) + "\n").c_str());
}

// Index 1 with ".NETWORK" binds "agentLogger.agentTraceLogger.NETWORK". An index outside the table
// is ignored.
void initComponentTrace(int32_t index, const char* suffix) {
    if (index < 0 || index >= TRACE_COMPONENT_COUNT)
        return;
    QulObject* old = traceLoggers[index];
    // The new reference is taken and stored before the old one is dropped, so the slot does not
    // point at a released object, even when both are the same logger.
    traceLoggers[index] = QulGetObject((std::string(TRACE_LOGGER) + suffix).c_str(), PD_LOGGER);
    QulReleaseObject(old);
}

// The reference goes to the caller and is not recorded here, so releaseLoggers does not drop it.
QulObject* logCustomComponent(const char* name) { return QulGetObject(name, PD_LOGGER); }

// A null path means the built-in objects of applyDefaults, any other path a properties file. The
// loggers must be bound before the listeners and the client name are set, because both steps work
// through the global handles.
int32_t loggerConfiguration(const char* path, int32_t mode) {
    QulInitFFDCExtensions();
    registerFormatterClasses();
    if (QulOpenToolkit(path) == 0)
        return -1;
    // Registered again: a toolkit closed and reopened frees every class.
    registerFormatterClasses();
    if (path == nullptr && !applyDefaults())
        return -1;
    // A file that does not define the console and message loggers would leave the agent
    // without any output: the set-up fails and the toolkit is closed again.
    if (path != nullptr && (!configured(CONSOLE_LOGGER) || !configured(MESSAGE_LOGGER))) {
        QulCloseToolkit();
        return -1;
    }
    bindLoggers();
    setAgentLoggerListeners(mode);
    assignAgentComponentHandlers();
    return 0;
}

// The shorter set-up: it registers no formatter classes, builds no defaults, does not check for
// the console and message loggers and sets no client name. The listeners are those of the daemon.
int32_t loggerCustomConfiguration(const char* path) {
    QulInitFFDCExtensions();
    if (QulOpenToolkit(path) == 0)
        return -1;
    bindLoggers();
    setAgentLoggerListeners(LOGGER_MODE_DAEMON);
    return 0;
}

int32_t shutDownLogger() {
    // Closed before the holds are dropped: a thread that still logs meets inert objects.
    releaseLoggers(QulCloseToolkit);
    return 0;
}

// Builds the log paths, then moves the handlers of the given mode to them. With
// "/var/corvane/halvard/common", null names and daemon mode the trace goes to
// /var/corvane/halvard/common/PLU/logs/agent/trace/trace.log. The handlers are looked up by name,
// so the logger set-up comes first.
int32_t setHalvardCommonDir(const char* commonDir, const char* traceName, const char* errorName,
                            const char* msgName, int32_t mode) {
    std::string d = commonDir != nullptr ? commonDir : "";
    std::string trace = traceName != nullptr ? traceName : "trace";
    std::string error = errorName != nullptr ? errorName : "error";
    std::string msg = msgName != nullptr ? msgName : "msg";
    std::string logs = d + (mode == LOGGER_MODE_INSTALL ? "/PLU/logs/install" : "/PLU/logs/agent");
    const std::string paths[] = {d + "/PLU/ffdc/agent", logs + "/trace/" + trace + ".log",
                                 logs + "/message/" + msg + ".log",
                                 logs + "/trace/" + error + ".log",
                                 logs + "/trace/traceQUILLErrs.log"};
    // Every path is measured before the first is stored, so a directory that is too long returns 1
    // with the earlier paths and handlers unchanged.
    for (const std::string& path : paths)
        if (path.size() > static_cast<size_t>(LOGGER_PATH_SIZE - 1)) {
            TRACE_ERROR(START_STOP, "the common log directory path is too long: %s", d);
            return 1;
        }
    copyText(halvard_common_dir_for_ffdc, paths[0]);
    copyText(halvard_common_dir_for_trace, paths[1]);
    copyText(halvard_common_dir_for_message, paths[2]);
    // Installation has no trace-error listener, so the field keeps its former value in that mode.
    if (mode != LOGGER_MODE_INSTALL)
        copyText(halvard_common_dir_for_trace_error, paths[3]);
    const std::string& quillErrors = paths[4];
    if (mode == LOGGER_MODE_CLI) {
        repoint(CLI_TRACE, MP_FILE_HANDLER, halvard_common_dir_for_trace);
        repoint(CLI_MESSAGE, MP_FILE_HANDLER, halvard_common_dir_for_message);
        repoint(CLI_TRACE_ERROR, MP_FILE_HANDLER, halvard_common_dir_for_trace_error);
    } else if (mode == LOGGER_MODE_INSTALL) {
        repoint(DAEMON_TRACE, FILE_HANDLER, halvard_common_dir_for_trace);
        repoint(INSTALL_MESSAGE, FILE_HANDLER, halvard_common_dir_for_message);
    } else {
        repoint(DAEMON_TRACE, FILE_HANDLER, halvard_common_dir_for_trace);
        repoint(DAEMON_MESSAGE, FILE_HANDLER, halvard_common_dir_for_message);
        repoint(DAEMON_TRACE_ERROR, MP_FILE_HANDLER, halvard_common_dir_for_trace_error);
    }
    QulObject* errors = QulGetObject(ERROR_TRACE_HANDLER, FILE_HANDLER);
    int found = 0;
    // Only the presence of "fileEnabled" counts, not its value; without the property the library's
    // error trace file stays where it is.
    FermMemoryFree(QulGetObjProp(errors, "fileEnabled", &found));
    QulReleaseObject(errors);
    if (found != 0)
        repoint(ERROR_TRACE_HANDLER, FILE_HANDLER, quillErrors.c_str());
    return 0;
}

// Matches "MID" and "MAX" exactly, in upper case; null or any other text gives DEBUG_MIN.
void confTraceLevel(const char* text) {
    const char* level = "DEBUG_MIN";
    if (text != nullptr && strcmp(text, "MID") == 0)
        level = "DEBUG_MID";
    else if (text != nullptr && strcmp(text, "MAX") == 0)
        level = "DEBUG_MAX";
    for (QulObject* logger : traceLoggers) {
        if (logger == nullptr)
            continue;
        int found = 0;
        char* inherited = QulGetObjProp(logger, "isInherited", &found);
        // A component logger takes the new level only when its "isInherited" is the text "false";
        // one without the property keeps its level.
        bool own = found != 0 && inherited != nullptr && strcmp(inherited, "false") == 0;
        FermMemoryFree(inherited);
        if (own) {
            QulSetObjProp(logger, "level", level);
            continue;
        }
        char* current = QulGetObjProp(logger, "level", &found);
        // For the remaining loggers the given level is not used: one whose level reads DEBUG_NULL
        // has its logging switched off, and nothing here switches it on again.
        if (found != 0 && current != nullptr && strcmp(current, "DEBUG_NULL") == 0)
            QulSetObjProp(logger, "logging", "FALSE");
        FermMemoryFree(current);
    }
}

// Sets the daemon and CLI handlers for both trace and trace errors to the same size, whichever
// mode is running.
void confTraceSize(const char* text) {
    int32_t size = sizeValue(text);
    setHandlerProp(DAEMON_TRACE, FILE_HANDLER, "maxFileBytes", size);
    setHandlerProp(CLI_TRACE, MP_FILE_HANDLER, "maxFileBytes", size);
    setHandlerProp(CLI_TRACE_ERROR, MP_FILE_HANDLER, "maxFileBytes", size);
    setHandlerProp(DAEMON_TRACE_ERROR, MP_FILE_HANDLER, "maxFileBytes", size);
}

void confTraceNumber(const char* text, int32_t traceErrorCount) {
    // The counts are kept in globals as well as in the handlers, because setFFDCProperties lists
    // as many files as these allow. "3" with an error count of 0 gives 3 and 6.
    traceNumberOfFiles = countValue(text != nullptr ? atoi(text) : 0);
    traceErrorNumberOfFiles = countValue(traceErrorCount);
    setHandlerProp(DAEMON_TRACE, FILE_HANDLER, "maxFiles", traceNumberOfFiles);
    setHandlerProp(CLI_TRACE, MP_FILE_HANDLER, "maxFiles", traceNumberOfFiles);
    setHandlerProp(CLI_TRACE_ERROR, MP_FILE_HANDLER, "maxFiles", traceErrorNumberOfFiles);
    setHandlerProp(DAEMON_TRACE_ERROR, MP_FILE_HANDLER, "maxFiles", traceErrorNumberOfFiles);
}

// Follows the same range rule as the trace size, for the message handlers of all three modes.
void confMsgLogSize(const char* text) {
    int32_t size = sizeValue(text);
    setHandlerProp(DAEMON_MESSAGE, FILE_HANDLER, "maxFileBytes", size);
    setHandlerProp(CLI_MESSAGE, MP_FILE_HANDLER, "maxFileBytes", size);
    setHandlerProp(INSTALL_MESSAGE, FILE_HANDLER, "maxFileBytes", size);
}

void confMsgLogNumber(const char* text) {
    // Must run before setFFDCProperties, which names msg.log and its numbered files up to this
    // count.
    messageNumberOfFiles = countValue(text != nullptr ? atoi(text) : 0);
    setHandlerProp(DAEMON_MESSAGE, FILE_HANDLER, "maxFiles", messageNumberOfFiles);
    setHandlerProp(CLI_MESSAGE, MP_FILE_HANDLER, "maxFiles", messageNumberOfFiles);
    setHandlerProp(INSTALL_MESSAGE, FILE_HANDLER, "maxFiles", messageNumberOfFiles);
}

int32_t loggerReload(const char* level, const char* traceSize, const char* msgSize) {
    // Null leaves a setting alone. The tests are needed because confTraceLevel and the size
    // functions would take null as a wish for the default. File counts are not changed by a
    // reload.
    if (level != nullptr)
        confTraceLevel(level);
    if (traceSize != nullptr)
        confTraceSize(traceSize);
    if (msgSize != nullptr)
        confMsgLogSize(msgSize);
    return 0;
}

// Builds the capture list in filesToCopy and hands it to the file copy handler. The paths and
// counts must be set before; the order below decides which items get in when the buffer runs full.
int32_t setFFDCProperties(const char* uploadDir, const char* scannerDir, const char* extra) {
    CaptureList list;
    list.clear();
    QulObject* handler = QulGetObject("filecopyhandler", nullptr);
    QulSetObjProp(handler, "baseDir", halvard_common_dir_for_ffdc);
    QulObject* trace = QulGetObject(TRACE_LOGGER, nullptr);
    // The file names are fixed here, so a process that logs under names other than these, given to
    // setHalvardCommonDir, does not have its files listed.
    list.generations(halvard_common_dir_for_trace, "trace", traceNumberOfFiles);
    list.generations(halvard_common_dir_for_trace, "trace_CLI", traceNumberOfFiles);
    list.generations(halvard_common_dir_for_trace, "error", traceErrorNumberOfFiles);
    list.generations(halvard_common_dir_for_trace, "error_CLI", traceErrorNumberOfFiles);
    list.append(std::string(cacheDir) + "/cmds.properties");
    list.append(std::string(cacheDir) + "/agent.properties");
    if (scannerDir != nullptr)
        list.tree(scannerDir);
    if (consoleLogger != nullptr)
        list.generations(halvard_common_dir_for_message, "msg_CLI", messageNumberOfFiles);
    if (messageLogger != nullptr)
        list.generations(halvard_common_dir_for_message, "msg", messageNumberOfFiles);
    char subcapacity[LOGGER_PATH_SIZE];
    // When the path does not fit, the file is left out and the rest of the list still goes on.
    if (sysPath("/etc/marlsubcapacity.cfg", subcapacity, sizeof subcapacity) == 0)
        list.append(subcapacity);
    if (uploadDir != nullptr)
        list.tree(uploadDir);
    // The extra text goes in as given, without quotes, so the caller must quote its paths. Being
    // last and added whole or not at all, it is the first to be lost when the list is nearly full.
    list.appendRaw(std::string(" ") + (extra != nullptr ? extra : ""));
    // The handler copies what the list names when a capture is triggered.
    QulSetObjProp(handler, "filesToCopy", filesToCopy);
    // Returns 1 when the handler or the trace logger cannot be had; the list in filesToCopy has
    // been built all the same.
    int32_t result = handler != nullptr && trace != nullptr ? 0 : 1;
    QulReleaseObject(trace);
    QulReleaseObject(handler);
    return result;
}

// Points at the shared buffer, so the text changes with the next setFFDCProperties call; a caller
// that needs it longer must copy it.
const char* getFilesToCopy() { return filesToCopy; }

// Empty until setHalvardCommonDir has succeeded once, and rewritten by each later success.
const char* getHalvardCommonDirForFfdc() { return halvard_common_dir_for_ffdc; }

// Writes the same record to the given logger and to the trace-error logger, both at the DEBUG_MIN
// level, and returns the result of the second write.
int Error(QulObject* logger, const char* srcFile, const char* function, int32_t line,
          const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    // The first call uses up its argument list, so the second needs a copy made before it.
    va_copy(again, args);
    QulLogDebugMinVA(logger, srcFile, function, line, format, args);
    int r = QulLogDebugMinVA(traceErrorLogger, srcFile, function, line, format, again);
    va_end(again);
    va_end(args);
    return r;
}
