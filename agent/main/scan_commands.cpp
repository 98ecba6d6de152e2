// The scan commands: scheduled and synchronous scans over the scanner tasks, the inventory
// thread, the use setup and the upload directory's copy.
#include "agent/main/scan_commands.h"

#include <pthread.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "agent/cache/agent_cache.h"
#include "agent/common/os_utils/os_utils.h"
#include "agent/common/scan/scan_type.h"
#include "agent/common/scan/scanner_runs.h"
#include "agent/common/trace/trace.h"
#include "agent/common/utility/agent_thread.h"
#include "agent/common/utility/file_utils.h"
#include "agent/main/agent_paths.h"
#include "agent/main/plugin_command.h"
#include "agent/main/upload_command.h"
#include "agent/main/work_commands.h"

// Runs the scanner tasks and follows them with the plug-in, upload and cache updates that each
// command needs. Scheduled software scans go through a reusable thread, while the synchronous
// variants run scanInvFunction in the caller; both first claim the scanning flag, which
// scanInvFunction clears at its end. The use commands form a chain over one cached number, where a
// report first triggers a snapshot and a snapshot first triggers the setup. The hardware commands
// run in order of scan, plug-in and upload, and stop at the first step that fails. The last
// function copies the upload directory.
std::atomic<int32_t> scanning{0};
std::atomic<int32_t> sync_hw_scan_pending{0};

namespace {

constexpr char USE_SCAN_PERFORMED_KEY[] = "useScanPerformed";
constexpr char TEMP_DIR_NAME[] = "temp";
// Characters of the temp directory's path, at most (exclusive).
constexpr size_t TEMP_PATH_LIMIT = 512;

// The inventory thread: made by the first Inventory Scan, kept for the life of the process.
std::atomic<BrelThread*> inv_thread{nullptr};

// Stop operation of the inventory thread: a running scan is not interrupted.
void inventoryThreadStop() {
    // Only leaves a trace, so a stop request does not cut off a scan in progress.
    TRACE_MIN(INVENTORY, "Inventory thread is being stopped");
}

// A skipped task counts as success here, whereas scanInvFunction reports a skipped scan as
// incomplete.
bool taskDone(ScannerTaskResult rc) {
    return rc == SCANNER_TASK_DONE || rc == SCANNER_TASK_SKIPPED;
}

// The value is a progress mark: 0 means no use setup, 1 setup done, 2 snapshot taken.
// useSetupExecute writes 0 or 1, and brelSystemUseSnapshotCommand writes 2.
int32_t readUseScanPerformed(int64_t* value) {
    return getAgentCacheIntValue(AGENT_CACHE_USE_SCAN_PERFORMED, value);
}

// Walk callback of the upload copy: a regular file of a directory other than the destination
// is copied there; a failed copy ends the walk.
int copyUploadFile(const char* dir, const char* name, int isDir, void* destDir) {
    const char* dest = static_cast<const char*>(destDir);
    // The destination lies inside the directory being walked, so its own entries must be passed
    // over, or the copies would be copied again. Returning 1 lets the walk go on.
    if (isDir != 0 || strcmp(dir, dest) == 0)
        return 1;
    std::string path = std::string(dir) + "/" + name;
    struct stat st;
    // lstat does not follow symbolic links, so a link is skipped even when it points to a regular
    // file. An entry that cannot be examined is skipped too and does not end the walk.
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return 1;
    if (moveFile(dest, path.c_str(), dir) != 0) {
        TRACE_ERROR(CORE, "Could not copy %s to %s", path.c_str(), dest);
        return 0;
    }
    return 1;
}

} // namespace

CommandResult brelScanInventoryCommand(CommandDescriptor*, void*) {
    // The thread object is made before the scanning flag is claimed, so a failed creation has no
    // flag to give back.
    if (inv_thread.load() == nullptr) {
        BrelThread* thread = createBrelThread(nullptr, brelScanInvFunctionAsynchCommand,
                                              inventoryThreadStop, nullptr);
        if (thread == nullptr) {
            TRACE_ERROR(INVENTORY, "Inventory Scan Command - Error creating scan thread");
            return CMD_RESULT_FAILED;
        }
        inv_thread.store(thread);
    }
    int32_t idle = 0;
    // The exchange from 0 to 1 tests and claims in one atomic step; of two callers arriving
    // together, one gets the flag and the other is turned away.
    if (!scanning.compare_exchange_strong(idle, 1)) {
        TRACE_MIN(INVENTORY, "Inventory Scan Command - Already scanning");
        return CMD_RESULT_FAILED;
    }
    if (startBrelThread(inv_thread.load()) != THREAD_OK) {
        TRACE_ERROR(INVENTORY, "Inventory Scan Command - Cannot start new scan thread");
        // No scan will run to clear the flag, so it is released here; left at 1, it would make
        // every later Inventory Scan report that one is already running.
        scanning.store(0);
        return CMD_RESULT_FAILED;
    }
    return CMD_RESULT_OK;
}

// Runs on the inventory thread. inv_thread is already set at this point, because the command
// handler stores it before starting the thread.
void* brelScanInvFunctionAsynchCommand(void*) {
    // The scan is never cancelled half-way; shutdown ends the scanner process instead.
    int state;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &state);
    CommandResult rc = scanInvFunction();
    BrelThread* thread = inv_thread.load();
    // The status is changed under the thread's own lock. If the lock cannot be had, the status
    // stays as it is and only a trace is written.
    if (enterCriticalBrelThread(thread->osThread) == THREAD_OK) {
        forceSetBrelThreadStatus(thread, BREL_THREAD_STOP);
        if (exitCriticalBrelThread(thread->osThread) != THREAD_OK)
            TRACE_ERROR(INVENTORY, "Inventory thread: its lock could not be released");
    } else {
        TRACE_ERROR(INVENTORY, "Inventory thread: its status could not be set");
    }
    // The result travels as a number inside the pointer, not as an address: SCAN_RESULT_INCOMPLETE
    // becomes the pointer value 14 and must not be dereferenced.
    return reinterpret_cast<void*>(static_cast<intptr_t>(rc));
}

void brelScanInventoryCommandStop() {
    // The pointer is null as long as no Inventory Scan command has created the thread, and there
    // is nothing to stop then.
    BrelThread* thread = inv_thread.load();
    if (thread != nullptr)
        stopBrelThread(thread);
}

// Sets the flag itself, so it also works for a caller that has not claimed it, but it does not
// check for a scan already running. Callers that need exclusion must claim the flag first.
CommandResult scanInvFunction() {
    scanning.store(1);
    CommandResult result;
    ScannerTaskResult rc = runFENNtask(SCAN_LOCAL_SW, 1);
    if (rc == SCANNER_TASK_DONE) {
        TRACE_MIN(INVENTORY, "The software inventory scan was successful.");
        setAgentCacheIntValue(AGENT_CACHE_SW_SCAN_PERFORMED, 1);
        writeAllToAgentCache();
        result = CMD_RESULT_OK;
    } else if (rc == SCANNER_TASK_SKIPPED) {
        TRACE_MIN(INVENTORY, "The software inventory scan has been skipped.");
        result = SCAN_RESULT_INCOMPLETE;
    } else {
        TRACE_ERROR(INVENTORY, "Error: inventory scan has failed with rc = %d ",
                    static_cast<int32_t>(rc));
        result = SCAN_RESULT_INCOMPLETE;
    }
    int64_t remote = 0;
    // The remote part is tried even after a failed local scan. A setting that cannot be read
    // replaces the local result with CMD_RESULT_FAILED.
    if (getAgentCacheIntValue(AGENT_CACHE_REMOTE_SW_SCAN_ENABLED, &remote) != 0) {
        TRACE_ERROR(INVENTORY, "scanInvFunction: remoteSwScaneEnabled could not be read");
        result = CMD_RESULT_FAILED;
    } else if (remote != 0) {
        rc = runFENNtask(SCAN_REMOTE_SW, 1);
        if (rc == SCANNER_TASK_DONE) {
            TRACE_MIN(INVENTORY, "The remote software inventory scan was successful.");
            // Either scan is enough to set this mark. If the local scan failed and the remote one
            // succeeds, the mark becomes 1 while the result stays SCAN_RESULT_INCOMPLETE, since
            // success here does not touch result.
            setAgentCacheIntValue(AGENT_CACHE_SW_SCAN_PERFORMED, 1);
            writeAllToAgentCache();
        } else if (rc == SCANNER_TASK_SKIPPED) {
            TRACE_MIN(INVENTORY, "The remote software inventory scan has been skipped.");
            result = SCAN_RESULT_INCOMPLETE;
        } else {
            TRACE_ERROR(INVENTORY, "Error: remote inventory scan has failed with rc = %d ",
                        static_cast<int32_t>(rc));
            result = SCAN_RESULT_INCOMPLETE;
        }
    }
    scanning.store(0);
    return result;
}

CommandResult brelScanInvFunctionSynchCommand(CommandDescriptor*, void*) {
    int32_t idle = 0;
    if (!scanning.compare_exchange_strong(idle, 1)) {
        TRACE_MIN(INVENTORY, "The software inventory is already being scanned.");
        return SCAN_RESULT_ALREADY_SCANNING;
    }
    int32_t reset = execResetFENNcache();
    if (reset != 0) {
        TRACE_ERROR(INVENTORY, "Error: reset FENN cache has failed with rc = %d ", reset);
        // scanInvFunction, which normally clears the flag, is not reached on this path.
        scanning.store(0);
        return SCAN_RESULT_CACHE_RESET_FAILED;
    }
    CommandResult result = scanInvFunction();
    // The upload runs even after an incomplete scan, and its failure takes precedence over the
    // scan's result. By now scanInvFunction has cleared the flag, so another inventory scan may
    // start during the upload.
    if (brelAgentUploadDataCommand(nullptr, nullptr) != CMD_RESULT_OK)
        return SCAN_RESULT_UPLOAD_FAILED;
    return result;
}

CommandResult brelSyncHwScanCommand(CommandDescriptor*, void*) {
    // Only an error ends the command; a skipped scan still goes on to plug-in and upload.
    if (runFENNtask(SCAN_HW, 1) == SCANNER_TASK_ERROR) {
        TRACE_ERROR(INVENTORY, "The hardware scan has failed.");
        return SCAN_RESULT_HW_SCAN_FAILED;
    }
    if (doPlugin() != 1)
        return SCAN_RESULT_PLUGIN_FAILED;
    if (brelAgentUploadDataCommand(nullptr, nullptr) != CMD_RESULT_OK)
        return SCAN_RESULT_HW_UPLOAD_FAILED;
    return CMD_RESULT_OK;
}

CommandResult brelFullHwScanCoreFunction() {
    if (taskDone(runFENNtask(SCAN_FULL_HW, 1))) {
        TRACE_MIN(INVENTORY, "The full hardware scan was successful.");
        return CMD_RESULT_OK;
    }
    TRACE_ERROR(INVENTORY, "The full hardware scan has failed.");
    return CMD_RESULT_FAILED;
}

CommandResult brelFullHwScanCommand(CommandDescriptor*, void*) {
    if (brelFullHwScanCoreFunction() == CMD_RESULT_FAILED) {
        TRACE_ERROR(INVENTORY, "The hardware scan has failed.");
        return SCAN_RESULT_HW_SCAN_FAILED;
    }
    if (doPlugin() != 1)
        return SCAN_RESULT_PLUGIN_FAILED;
    // Uploads the full hardware results only, whereas brelSyncHwScanCommand calls the general
    // upload handler.
    if (uploadData(SCAN_FULL_HW, uploadDir, 1) != COMM_OK) {
        TRACE_ERROR(INVENTORY, "brelFullHwScanCommand - Uploading Full HW scan data failed!");
        return SCAN_RESULT_HW_UPLOAD_FAILED;
    }
    return CMD_RESULT_OK;
}

int doPlugin() {
    // Calls the handler in the current thread, past the command queue. Its side effects still
    // apply: a successful plug-in also queues an upload 5 seconds ahead, in addition to the one
    // the scan commands perform themselves.
    CommandResult rc = brelAgentGetNodeCommand(nullptr, nullptr);
    if (rc == CMD_RESULT_OK || rc == CMD_RESULT_DONE)
        return 1;
    TRACE_ERROR(INVENTORY, "Error %d occured while attempting to perform agent plugin.",
                static_cast<int32_t>(rc));
    return 0;
}

CommandResult brelSystemConfigurationUpdateCommand(CommandDescriptor*, void*) {
    // The second argument 0 leaves the scan unforced, unlike the 1 passed by
    // brelSyncHwScanCommand.
    if (taskDone(runFENNtask(SCAN_HW, 0))) {
        TRACE_MIN(INVENTORY, "The hardware scan was successful.");
        return CMD_RESULT_OK;
    }
    TRACE_ERROR(INVENTORY, "The hardware scan has failed.");
    return CMD_RESULT_FAILED;
}

CommandResult brelSystemFullHWScanCommand(CommandDescriptor*, void*) {
    return brelFullHwScanCoreFunction();
}

int useSetupExecute() {
    int64_t version = 0;
    if (getAgentCacheIntValue(AGENT_CACHE_USE_SIGNATURES_VERSION, &version) != 0) {
        TRACE_ERROR(INVENTORY, "useSetupExecute: Could not read %s from cache.",
                    "useSignaturesVersion");
        return -1;
    }
    // Version 0 means there is no use configuration to set up, so the scanner is not started.
    if (version == 0) {
        TRACE_MIN(INVENTORY, "useSetupExecute: useSignaturesVersion = 0");
        return -1;
    }
    ScannerRunResult rc = invokeFENNscanner(SCAN_USE_SETUP);
    if (rc != SCANNER_RUN_OK) {
        TRACE_ERROR(INVENTORY, "Error: use setup has failed with rc = %d ",
                    static_cast<int32_t>(rc));
        // Both values are reset and then written together. With the version at 0, further calls
        // end early with -1 until a new version is stored.
        if (setAgentCacheIntValue(AGENT_CACHE_USE_SCAN_PERFORMED, 0) != 0)
            TRACE_ERROR(INVENTORY, "useSetupExecute: Could not write %s to cache.",
                        USE_SCAN_PERFORMED_KEY);
        // The next parameter set fetches and sets up the use configuration again.
        if (setAgentCacheIntValue(AGENT_CACHE_USE_SIGNATURES_VERSION, 0) != 0)
            TRACE_ERROR(INVENTORY, "useSetupExecute: Could not write %s to cache.",
                        "useSignaturesVersion");
        writeAllToAgentCache();
        return static_cast<int>(rc);
    }
    if (setAgentCacheIntValue(AGENT_CACHE_USE_SCAN_PERFORMED, 1) != 0) {
        TRACE_ERROR(INVENTORY, "useSetupExecute: Could not write USE_SCAN_PERFORMED to cache.");
        return -1;
    }
    TRACE_MIN(INVENTORY, "useSetupExecute: The use setup was successful.");
    writeAllToAgentCache();
    return 0;
}

CommandResult brelSystemUseSnapshotCommand(CommandDescriptor*, void*) {
    int64_t performed = 0;
    if (readUseScanPerformed(&performed) != 0)
        return CMD_RESULT_FAILED;
    // Setup runs only from state 0; in state 1 or 2 the snapshot is taken directly. The setup's
    // return code is ignored, because the cached value read afterwards decides whether to go on.
    if (performed == 0) {
        (void)useSetupExecute();
        if (readUseScanPerformed(&performed) != 0)
            return CMD_RESULT_DONE;
        if (performed == 0) {
            TRACE_MIN(INVENTORY, "%s=%d Snapshot is not allowed", USE_SCAN_PERFORMED_KEY,
                      static_cast<int32_t>(performed));
            return CMD_RESULT_DONE;
        }
    }
    if (runFENNtask(SCAN_USE_SNAPSHOT, 0) == SCANNER_TASK_ERROR) {
        TRACE_ERROR(INVENTORY, "The snapshot in usescanner has failed.");
        return CMD_RESULT_FAILED;
    }
    // State 2 is what brelSystemUseReportCommand requires, and it is written to disk at once so
    // that it outlasts a restart.
    setAgentCacheIntValue(AGENT_CACHE_USE_SCAN_PERFORMED, 2);
    writeAllToAgentCache();
    TRACE_MIN(INVENTORY, "The snapshot in usescanner was successful.");
    return CMD_RESULT_OK;
}

CommandResult brelSystemUseReportCommand(CommandDescriptor* descriptor, void* data) {
    int64_t performed = 0;
    if (readUseScanPerformed(&performed) != 0)
        return CMD_RESULT_FAILED;
    // From state 0 the nested call runs setup (0 to 1) and snapshot (1 to 2), after which the
    // report may run. If the snapshot fails, the state stays at 1 and the command ends with
    // CMD_RESULT_DONE.
    if (performed != 2) {
        (void)brelSystemUseSnapshotCommand(descriptor, data);
        if (readUseScanPerformed(&performed) != 0)
            return CMD_RESULT_DONE;
        if (performed != 2) {
            TRACE_MIN(INVENTORY, "%s=%d Report is not allowed", USE_SCAN_PERFORMED_KEY,
                      static_cast<int32_t>(performed));
            return CMD_RESULT_DONE;
        }
    }
    if (runFENNtask(SCAN_USE_REPORT, 1) != SCANNER_TASK_ERROR) {
        TRACE_MIN(INVENTORY, "The report in usescanner was successful.");
        return CMD_RESULT_OK;
    }
    TRACE_ERROR(INVENTORY, "The report in usescanner has failed.");
    return CMD_RESULT_FAILED;
}

int isInventoryRunning() {
    return scanning.load();
}

CommandResult brelAgentPrepareUpload(CommandDescriptor*, void*) {
    std::string temp = std::string(uploadDir) + "/" + TEMP_DIR_NAME;
    // The limit is exclusive: an upload path of 506 characters plus "/temp" gives 511 and passes,
    // while 507 gives 512 and is refused.
    if (temp.size() >= TEMP_PATH_LIMIT) {
        TRACE_ERROR(CORE, "Could not build full path %s%s%s . Buffer too small.", uploadDir, "/",
                    TEMP_DIR_NAME);
        return CMD_RESULT_FAILED;
    }
    // An earlier copy is removed first, so the new directory holds no files left from a previous
    // run.
    if (fileExists(temp.c_str()) == 1 && brel_rmdir(temp.c_str()) != OS_OK) {
        TRACE_ERROR(CORE, "Could not delete %s .", temp.c_str());
        return CMD_RESULT_FAILED;
    }
    if (brel_mkdir(temp.c_str()) != OS_OK) {
        TRACE_ERROR(CORE, "%s could not be created.", temp.c_str());
        return CMD_RESULT_FAILED;
    }
    // The cast only fits the walk's untyped argument; copyUploadFile reads the path and does not
    // change it. On failure the files copied so far stay in the directory until the next call
    // removes it.
    if (foreachDirEntry(uploadDir, copyUploadFile, const_cast<char*>(temp.c_str()), 1) == 0) {
        TRACE_ERROR(CORE, "error while copying files from upload directory.");
        return CMD_RESULT_FAILED;
    }
    return CMD_RESULT_OK;
}
