// Work, schedule and capture commands: the command line's way to make the daemon do agent
// work now, to queue an inventory scan, to show and save the schedule and to collect the
// first-failure capture. Handlers whose work is not built yet fail with the code they give
// for an unexpected result.
#include "agent/main/work_commands.h"

#include <sys/stat.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <set>
#include <string>
#include <vector>

#include "agent/cache/agent_cache.h"
#include "agent/cache/cmds_cache.h"
#include "agent/common/configuration/configuration_store.h"
#include "agent/common/os_utils/os_utils.h"
#include "agent/common/scan/scanner_runs.h"
#include "agent/common/trace/logger.h"
#include "agent/common/trace/marlagt.h"
#include "agent/common/trace/trace.h"
#include "agent/common/utility/schedule_time.h"
#include "agent/common/utility/unix/child_process.h"
#include "agent/install/lib/install_utils.h"
#include "agent/main/agent_paths.h"
#include "agent/main/command_line.h"
#include "agent/main/command_queue.h"
#include "agent/main/command_scheduler.h"
#include "agent/main/scan_commands.h"
#include "agent/main/self_update.h"
#include "agent/main/task_permissions.h"
#include "quill/src/qul_typed_args.h"

namespace {

AgentReturnCode notAvailable(const char* handler, AgentReturnCode code) {
    TRACE_ERROR(AGENT_CLI, "%s - the command is not available", handler);
    return code;
}

// One row of a mapping from a scheduled handler's result to a command-line result.
struct ResultMapping {
    CommandResult result;
    AgentReturnCode code;
};

// -selfupdate: 1 an update starts, 4 the agent is current, anything else unexpected.
constexpr ResultMapping selfUpdateResults[] = {
    {CMD_RESULT_OK, AGENT_RC_UPDATE_STARTING},
    {CMD_RESULT_NOTHING_TO_DO, AGENT_RC_AGENT_CURRENT},
};

// The table comes in by reference so that N is deduced from the initializer, and adding a row
// needs no other change. The first matching row wins. With selfUpdateResults,
// CMD_RESULT_NOTHING_TO_DO gives AGENT_RC_AGENT_CURRENT and an unlisted result gives `otherwise`.
template <size_t N>
AgentReturnCode mapResult(const ResultMapping (&table)[N], CommandResult r,
                          AgentReturnCode otherwise) {
    for (const ResultMapping& m : table)
        if (m.result == r)
            return m.code;
    return otherwise;
}

// Bytes of the capture's target directory path at most (its NUL included).
constexpr size_t CAPTURE_TARGET_SIZE = BREL_MKDIR_PATH_MAX + 1;
// Bytes of a formatted time of the schedule listing.
constexpr size_t CMDS_TIME_SIZE = 256;
// Catalogue messages of the schedule listing and of the capture.
constexpr int32_t MSG_CAPTURE_DONE = 33;
constexpr int32_t MSG_CMDS_TIMES = 112;
constexpr int32_t MSG_CMDS_PERIOD_SECONDS = 113;
constexpr int32_t MSG_CMDS_PERIOD_DAYS = 114;
constexpr int32_t MSG_CMDS_PERIOD_WEEKS = 115;
constexpr int32_t MSG_CMDS_PERIOD_MONTHS = 116;
// Display names must lie in the catalogue without gaps from here on, in the order of the command
// ids, because command_id_to_orl_key just adds the id.
constexpr int32_t MSG_COMMAND_NAME_FIRST = 120;

// The period line of a listing row's unit (calendar units 1 to 3, anything else seconds).
int32_t periodMessage(int32_t unit) {
    static constexpr int32_t byUnit[] = {MSG_CMDS_PERIOD_SECONDS, MSG_CMDS_PERIOD_DAYS,
                                         MSG_CMDS_PERIOD_WEEKS, MSG_CMDS_PERIOD_MONTHS};
    // Both bounds are tested before indexing, so a negative or too large unit read from the state
    // files cannot reach beyond the array. Unit 2 picks index 2, message 115; unit 7 falls back to
    // 113.
    return unit >= 1 && unit <= 3 ? byUnit[unit] : MSG_CMDS_PERIOD_SECONDS;
}

// Prints one catalogue message on the console. The same number selects the message and the entry
// of marlagt, so the two must agree. Arguments are turned into typed ones by qulCallTyped, so
// callers pass plain values, without the type tags and end mark that a direct QulLogMsg call such
// as the one in captureCoreData spells out.
template <class... A> void consoleMessage(int32_t number, const A&... args) {
    qul::qulCallTyped(
        [number](auto... typed) {
            QulLogMsg(consoleLogger, marlagt[0], MARLAGT_SET, number, marlagt[number], typed...);
            return 0;
        },
        args...);
}

// A listing time: "-" for a time never reached, else "%x, %X" in the locale of the
// environment.
void listingTime(char* buffer, int32_t time, bool dashForZero) {
    if (dashForZero && time == 0) {
        snprintf(buffer, CMDS_TIME_SIZE, "-");
        return;
    }
    if (brelFormatTime(buffer, CMDS_TIME_SIZE, "%x, %X", time) == 0)
        snprintf(buffer, CMDS_TIME_SIZE, "-");
}

void printScheduleRows(const CommandScheduleInfo* rows, int32_t count) {
    // The time category follows the environment only while the rows are formatted.
    const char* current = setlocale(LC_TIME, nullptr);
    // The name is copied because a later setlocale call may overwrite the string it returned
    // earlier. Keeping just the pointer could make the restore at the end set the wrong locale.
    std::string saved = current != nullptr ? current : "C";
    // The locale belongs to the whole process, so this loop must not be left without reaching the
    // restore after it.
    setlocale(LC_TIME, "");
    for (int32_t i = 0; i < count; i++) {
        const CommandScheduleInfo& row = rows[i];
        char next[CMDS_TIME_SIZE];
        char last[CMDS_TIME_SIZE];
        char tried[CMDS_TIME_SIZE];
        // The next run is formatted even when it is 0, whereas for the last run and the last try 0
        // means that none has happened and prints as "-".
        listingTime(next, row.nextRun, false);
        listingTime(last, row.lastRun, true);
        listingTime(tried, row.lastTry, true);
        // A command without a display name loses its heading line, but its times and period are
        // still printed, so one odd row does not cut the listing short.
        int32_t name = command_id_to_orl_key(row.id);
        if (name > 0)
            consoleMessage(name);
        else
            TRACE_ERROR(AGENT_CLI, "execCmds - command %d has no display name", row.id);
        consoleMessage(MSG_CMDS_TIMES, next, last, tried);
        // Unit 0 prints no period line. The test has to come first, because periodMessage would
        // turn 0 into the seconds message.
        if (row.unit != 0)
            consoleMessage(periodMessage(row.unit), row.period);
    }
    setlocale(LC_TIME, saved.c_str());
}

// The file name part of a path: the text after its last "/".
std::string baseName(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Uses stat, which follows symbolic links: a link to a regular file counts as one, while
// directories, devices and missing paths give false.
bool isRegularFile(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Strips blanks at both ends and keeps those inside. For "  a b " the first kept index is 2 and
// the last is 4, so 4 - 2 + 1 = 3 characters remain. Text made of blanks alone must return early,
// since there is no first index to cut from.
std::string trimmed(const std::string& text) {
    static constexpr const char* blanks = " \t\r\n\v\f";
    size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos)
        return "";
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

} // namespace

// Valid ids run from 0 to AGENT_COMMAND_COUNT - 1, so id 3 gives message 123. Callers test for a
// value above 0 before using it as a message number.
int32_t command_id_to_orl_key(int32_t id) {
    if (id < 0 || id >= AGENT_COMMAND_COUNT) {
        TRACE_ERROR(AGENT_CLI, "command_id_to_orl_key - no display name for command %d", id);
        return -1;
    }
    return MSG_COMMAND_NAME_FIRST + id;
}

int32_t execResetFENNcache() {
    if (resetFENNcache() != 0)
        return AGENT_RC_BUSY;
    return AGENT_RC_OK;
}

// Works in three steps: build and create the dated directory, cut the list at its quotes, copy
// each file found. The first failed copy ends the run, and the copies made before it stay in
// place. An empty list still creates the directory and counts as done.
CaptureResult captureFiles(const char* list, const char* captureDir, int32_t now) {
    if (list == nullptr || captureDir == nullptr || captureDir[0] == '\0') {
        // Without a capture directory the copies would land under the file-system root.
        TRACE_ERROR(AGENT_CLI, "captureCoreData - the capture directory is not set");
        return CAPTURE_FAILED;
    }
    time_t t = now;
    struct tm utc;
    if (gmtime_r(&t, &utc) == nullptr)
        return CAPTURE_FAILED;
    char target[CAPTURE_TARGET_SIZE];
    // tm_year counts from 1900 and tm_mon from 0, hence the two additions. The date part with its
    // slashes takes 12 characters, as in "/2024.03.09/", which captureDir has to leave free in the
    // buffer.
    int n = snprintf(target, sizeof target, "%s/%04d.%02d.%02d/", captureDir, utc.tm_year + 1900,
                     utc.tm_mon + 1, utc.tm_mday);
    // A length equal to the buffer size already means a cut path, because the NUL needs one byte.
    // Testing the length before brel_mkdir keeps a shortened path from being created.
    if (n < 0 || static_cast<size_t>(n) >= sizeof target || brel_mkdir(target) != OS_OK) {
        TRACE_ERROR(AGENT_CLI, "Error during creating directory %s ", target);
        return CAPTURE_FAILED;
    }
    std::string text = list;
    size_t quote = text.find('"');
    std::set<std::string> taken;
    while (quote != std::string::npos) {
        size_t end = text.find('"', quote + 1);
        // Without a closing quote, the rest of the text is taken as the path.
        std::string path =
            trimmed(text.substr(quote + 1, end == std::string::npos ? end : end - quote - 1));
        // The closing quote serves as the opening one of the next round, so the text between two
        // quoted paths is looked at too. For "/a" "/b" the rounds see /a, a blank, /b and an empty
        // rest; blank pieces are dropped by the empty test below.
        quote = end;
        if (path.empty() || !isRegularFile(path))
            continue;
        // Files of equal names from different directories each keep a copy of their own.
        std::string name = baseName(path);
        std::string copy = name;
        // The suffix is always added to the plain name, so three files called a.log become a.log,
        // a.log.2 and a.log.3. The set holds the final names, so a file really called a.log.2 that
        // comes later in the list becomes a.log.2.2.
        for (int32_t k = 2; taken.count(copy) != 0; k++)
            copy = name + "." + std::to_string(k);
        taken.insert(copy);
        std::string to = std::string(target) + copy;
        if (copyFile(path.c_str(), to.c_str()) != COPY_FILE_OK) {
            TRACE_ERROR(AGENT_CLI, "Error copying file %s to %s", path, to);
            return CAPTURE_FAILED;
        }
    }
    return CAPTURE_DONE;
}

AgentReturnCode captureCoreData(char (*)[AGENT_PARAM_SIZE], int32_t) {
    if (brel_system_init() != CHILD_OK)
        return AGENT_RC_FAILED;
    // The configuration is loaded before the capture directory and the file list are asked for.
    // Falling back to defaults is accepted, so a capture can still be taken with a damaged or
    // absent configuration.
    int r = loadConfFile(conf_file, 1, 3);
    if (r != CONF_OK && r != CONF_DEFAULT_USED) {
        TRACE_ERROR(AGENT_CLI, "ERROR - captureCoreData: loading the configuration file.");
        return AGENT_RC_FAILED;
    }
    const char* dir = getHalvardCommonDirForFfdc();
    // captureFiles refuses a null or empty directory, so `dir` is known to be set when the message
    // below prints it.
    if (captureFiles(getFilesToCopy(), dir, static_cast<int32_t>(time(nullptr))) != CAPTURE_DONE)
        return AGENT_RC_FAILED;
    QulLogMsg(messageLogger, marlagt[0], MARLAGT_SET, MSG_CAPTURE_DONE, marlagt[MSG_CAPTURE_DONE],
              QUL_PARM_STRING, dir, QUL_PARM_END);
    return AGENT_RC_OK;
}

AgentReturnCode execPlugin(char (*)[AGENT_PARAM_SIZE], int32_t) {
    return notAvailable("execPlugin", AGENT_RC_UNEXPECTED);
}

AgentReturnCode scheduleInventory(char (*)[AGENT_PARAM_SIZE], int32_t) {
    // The cache is reset before anything is queued. When the reset fails, the handler leaves with
    // the busy code and no scan has been scheduled.
    if (execResetFENNcache() != AGENT_RC_OK) {
        TRACE_ERROR(AGENT_CLI, "scheduleInventory : fenn cache cannot be scratched, probably "
                               "because fennsw is running");
        return AGENT_RC_BUSY;
    }
    return scheduleCLICommands(brelScanInventoryCommand);
}

// Runs the scan through the serialized path and waits for its result. A failed cache reset is
// reported like an incomplete scan, so the command line cannot tell these two apart; the trace has
// to.
AgentReturnCode execSyncSwScan(char (*)[AGENT_PARAM_SIZE], int32_t) {
    static constexpr ResultMapping results[] = {
        {CMD_RESULT_OK, AGENT_RC_OK},
        {SCAN_RESULT_INCOMPLETE, AGENT_RC_SW_SCAN_INCOMPLETE},
        {SCAN_RESULT_CACHE_RESET_FAILED, AGENT_RC_SW_SCAN_INCOMPLETE},
        {SCAN_RESULT_UPLOAD_FAILED, AGENT_RC_SCAN_UPLOAD_FAILED},
        {SCAN_RESULT_ALREADY_SCANNING, AGENT_RC_AGENT_BUSY},
    };
    CommandResult r =
        executeSerializedCommand(TASK_SW_SCAN, brelScanInvFunctionSynchCommand, nullptr);
    return mapResult(results, r, AGENT_RC_UNEXPECTED);
}

AgentReturnCode execSyncHwScan(char (*params)[AGENT_PARAM_SIZE], int32_t) {
    static constexpr ResultMapping results[] = {
        {CMD_RESULT_OK, AGENT_RC_OK},
        {SCAN_RESULT_HW_SCAN_FAILED, AGENT_RC_HW_SCAN_INCOMPLETE},
        {SCAN_RESULT_PLUGIN_FAILED, AGENT_RC_SCAN_PLUGIN_FAILED},
        {SCAN_RESULT_HW_UPLOAD_FAILED, AGENT_RC_SCAN_UPLOAD_FAILED},
    };
    int32_t idle = 0;
    // Atomically moves the flag from 0 to 1, so of two requests arriving together just one goes
    // on. A separate test and store would let both through. The loser returns at once instead of
    // waiting for its turn.
    if (!sync_hw_scan_pending.compare_exchange_strong(idle, 1)) {
        TRACE_ERROR(AGENT_CLI, "Hardware scan command is currently pending(plugin, "
                               "upload_vm_hierarchies, upload_measures), cannot run another one "
                               "in the same time.");
        return AGENT_RC_STILL_PROCESSING;
    }
    CommandResult r = executeSerializedCommand(TASK_HW_SCAN, brelSyncHwScanCommand, params);
    // Cleared whatever the scan's result was. A return placed between the exchange and this store
    // would make later requests fail as still processing.
    sync_hw_scan_pending.store(0);
    return mapResult(results, r, AGENT_RC_UNEXPECTED);
}

AgentReturnCode getNewParameters(char (*)[AGENT_PARAM_SIZE], int32_t) {
    return notAvailable("getNewParameters", AGENT_RC_UNEXPECTED);
}

AgentReturnCode readParametersFile(char (*)[AGENT_PARAM_SIZE], int32_t) {
    return notAvailable("readParametersFile", AGENT_RC_FAILED);
}

AgentReturnCode prepareUpload(char (*)[AGENT_PARAM_SIZE], int32_t) {
    return prepareUploadStaging(0);
}

// Both ways run the same brelAgentPrepareUpload; they differ in whether the call goes through
// executeSerializedCommand. Every result other than CMD_RESULT_OK is folded into AGENT_RC_FAILED.
AgentReturnCode prepareUploadStaging(int32_t local) {
    CommandResult rc =
        local != 0 ? brelAgentPrepareUpload(nullptr, nullptr)
                   : executeSerializedCommand(TASK_PREPARE_UPLOAD, brelAgentPrepareUpload, nullptr);
    return rc == CMD_RESULT_OK ? AGENT_RC_OK : AGENT_RC_FAILED;
}

AgentReturnCode execCmds(char (*)[AGENT_PARAM_SIZE], int32_t) {
    // The daemon saves its live queue first; its message is printed, the listing follows
    // whatever it answered.
    char program[] = "kestrun";
    // Writable arrays rather than literals, because argv is an array of non-const char pointers.
    // The list ends with a null pointer that the count of 2 leaves out.
    char option[] = "-dump_cmds";
    char* argv[] = {program, option, nullptr};
    processCommand(2, argv);
    // The listing only reads the state files: the daemon may be writing them.
    if (createCacheReadOnly() != AGENT_CACHE_OK || restoreFromCmdsCache() == CMDS_LOAD_LOCK_ERROR ||
        initCmdsCache() != 0) {
        TRACE_ERROR(AGENT_CLI, "%s: error while initializing cmds cache", "execCmds");
        deleteCache();
        return AGENT_RC_FAILED;
    }
    CommandScheduleInfo* rows = nullptr;
    int32_t count = 0;
    // On success the row array belongs to this function and is released with delete[] after
    // printing. From here on each way out must also call deleteCache.
    if (getActiveCmdsSchedulingInfo(&rows, &count) != QUEUE_OK) {
        TRACE_ERROR(AGENT_CLI, "execCmds - the schedule cannot be read");
        deleteCache();
        return AGENT_RC_FAILED;
    }
    refineInventorySchedulingInfo(rows, count);
    printScheduleRows(rows, count);
    delete[] rows;
    deleteCache();
    return AGENT_RC_OK;
}

AgentReturnCode dumpCmds(char (*)[AGENT_PARAM_SIZE], int32_t) {
    if (dumpToCmdsCache() != QUEUE_OK) {
        TRACE_ERROR(AGENT_CLI, "Error while dumping data to cmds.properties");
        return AGENT_RC_FAILED;
    }
    return AGENT_RC_OK;
}

AgentReturnCode execFennSwScan(char (*params)[AGENT_PARAM_SIZE], int32_t count) {
    std::vector<const char*> args;
    // The count is capped at AGENT_MAX_PARAMS, and a null params gives an empty argument list. The
    // vector holds pointers into the caller's fields, so they must stay in place until the scanner
    // call returns.
    for (int32_t i = 0; params != nullptr && i < count && i < AGENT_MAX_PARAMS; i++)
        args.push_back(params[i]);
    if (runFENNprogram("fennsw", args.data(), static_cast<int32_t>(args.size())) != SCAN_PATH_OK)
        return AGENT_RC_SW_SCAN_INCOMPLETE;
    return AGENT_RC_OK;
}

AgentReturnCode execFennFsScan(char (*params)[AGENT_PARAM_SIZE], int32_t count) {
    std::vector<const char*> args;
    for (int32_t i = 0; params != nullptr && i < count && i < AGENT_MAX_PARAMS; i++)
        args.push_back(params[i]);
    if (runFENNprogram("fennfs", args.data(), static_cast<int32_t>(args.size())) != SCAN_PATH_OK)
        return AGENT_RC_SW_SCAN_INCOMPLETE;
    return AGENT_RC_OK;
}

// Unlike execSyncHwScan, this one does not take the sync_hw_scan_pending flag and relies on the
// task permission alone.
AgentReturnCode execFullHwScan(char (*)[AGENT_PARAM_SIZE], int32_t) {
    static constexpr ResultMapping results[] = {
        {CMD_RESULT_OK, AGENT_RC_OK},
        {SCAN_RESULT_HW_SCAN_FAILED, AGENT_RC_HW_SCAN_INCOMPLETE},
    };
    CommandResult r = executeSerializedCommand(TASK_FULL_HW_SCAN, brelFullHwScanCommand, nullptr);
    return mapResult(results, r, AGENT_RC_UNEXPECTED);
}

AgentReturnCode execSelfUpdate(char (*params)[AGENT_PARAM_SIZE], int32_t count) {
    // Only a single parameter ("force") reaches the handler.
    void* data = params != nullptr && count == 1 ? params[0] : nullptr;
    CommandResult r =
        executeSerializedCommand(TASK_SELF_UPDATE, brelAgentCheckForNewAgentCommand, data);
    return mapResult(selfUpdateResults, r, AGENT_RC_UNEXPECTED);
}
