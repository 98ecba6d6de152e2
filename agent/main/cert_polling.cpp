// Certificate polling and the resets of the agent's files.
#include "agent/main/cert_polling.h"

#include "agent/cache/agent_cache.h"
#include "agent/common/trace/trace.h"
#include "agent/common/utility/int64_text.h"
#include "agent/main/command_scheduler.h"
#include "agent/main/reset_cache_command.h"

#include <sys/stat.h>

#include <unistd.h>

#include <cstring>
#include <ctime>
#include <string>

#include "agent/common/configuration/configuration_store.h"
#include "agent/common/os_utils/os_utils.h"
#include "agent/common/trace/hcd.h"
#include "agent/common/utility/list.h"
#include "agent/main/agent_paths.h"
#include "agent/main/cert_config_commands.h"
#include "agent/net/comm_control.h"
#include "agent/security/agent_keystore.h"
#include "agent/security/vaskit_loader.h"

namespace {

// Characters of a clean-up path at most.
constexpr size_t CLEANUP_PATH_MAX = 511;

bool isDirectory(const char* path) {
    struct stat st {};
    return lstat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

namespace {

// Characters of the drop folder's path at most.
constexpr size_t DROP_DIR_MAX = 511;

// The polling's step after an import result.
enum PollStep { POLL_RELOAD, POLL_NEXT_FILE, POLL_STOP_INTERNAL, POLL_STOP_UNKNOWN };

struct ImportStep {
    ImpCertResult result;
    PollStep step;
};
constexpr ImportStep importSteps[] = {
    {IMPCERT_OK, POLL_RELOAD},
    {IMPCERT_NOT_REMOVED, POLL_RELOAD},
    {IMPCERT_READ_FAILED, POLL_NEXT_FILE},
    {IMPCERT_ORGANIZATION_DIFFERS, POLL_NEXT_FILE},
    {IMPCERT_AGENT_ID_DIFFERS, POLL_NEXT_FILE},
    {IMPCERT_IMPORT_FAILED, POLL_NEXT_FILE},
    {IMPCERT_NO_CLIENT_CERT, POLL_NEXT_FILE},
    {IMPCERT_WRONG_PASSWORD, POLL_NEXT_FILE},
    {IMPCERT_NOT_VALID_NOW, POLL_NEXT_FILE},
    {IMPCERT_NEWER_EXISTS, POLL_NEXT_FILE},
    {IMPCERT_ERROR, POLL_STOP_INTERNAL},
};

// A dropped file is read only when it is a regular file (not a link) owned by root that
// neither group nor others may write.
bool trustedDrop(const char* path) {
    struct stat st {};
    return lstat(path, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0 &&
           (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The polling's step after a reload.
enum ReloadStep { RELOAD_STEP_DONE, RELOAD_STEP_NEXT_FILE, RELOAD_STEP_STOP };

// Activates the client certificate of the keystore; on success the command leaves the queue.
ReloadStep reloadStep() {
    switch (reloadConfiguration()) {
    case RELOAD_CONF_OK:
        TRACE_MIN(CORE, "The reload of configuration was ok!");
        TRACE_MIN(CORE, "Dequeuing the command...");
        (void)dequeueCommand(brelCertificatePollingCommand, nullptr);
        return RELOAD_STEP_DONE;
    case RELOAD_CONF_READ_FAILED:
    case RELOAD_CONF_TLS_FAILED:
    case RELOAD_CONF_NO_CLIENT_CERT:
        TRACE_MIN(CORE, "Error during reload of configuration, processing next file");
        return RELOAD_STEP_NEXT_FILE;
    case RELOAD_CONF_ERROR:
    case RELOAD_CONF_PLAIN:
        TRACE_ERROR(CORE, "Internal error occured, stop the command");
        return RELOAD_STEP_STOP;
    }
    TRACE_ERROR(CORE, "Unkwnon error occured, stop the command");
    return RELOAD_STEP_STOP;
}

// Whether the keystore holds a client certificate, valid now, while mutual authentication is
// not in force.
bool importedButNotInForce() {
    if (getCurrentSecurityLevel() == 2)
        return false;
    int32_t present = 0, start = 0, end = 0;
    int64_t id = 0;
    char organization[KEYSTORE_SUBJECT_FIELD_SIZE];
    if (extractClientCertificateInfo(&present, &id, organization, sizeof organization, &start,
                                     &end) != KEYSTORE_OK ||
        present == 0)
        return false;
    time_t now = time(nullptr);
    return now >= start && now <= end;
}

} // namespace

CommandResult brelCertificatePollingCommand(CommandDescriptor*, void*) {
    // Without the toolkit's key-database library or a keystore nothing can be imported.
    if (kmEntryPoints.VASKKM_OpenKeyDb == nullptr || getKeyRingFileName()[0] == '\0') {
        TRACE_MIN(CORE, "brelCertificatePollingCommand - no keystore, nothing to import");
        return CMD_RESULT_OK;
    }
    // keyDir ends with "/".
    const std::string dir = std::string(keyDir) + "private/";
    List* files = dir.size() <= DROP_DIR_MAX ? createList(BREL_FILES_PATH_SIZE) : nullptr;
    if (files == nullptr) {
        TRACE_ERROR(CORE, "brelCertificatePollingCommand - Error allocating files list");
        return CMD_RESULT_FAILED;
    }
    int32_t found = getFiles(files, dir.c_str(), ".kdb");
    TRACE_MIN(CORE, "Scanning directory %s to search for *.kdb files, found %d", dir, found);
    char password[KEYSTORE_PASSWORD_MAX + 1];
    getKeystoreDefaultPassword(password, sizeof password);
    CommandResult result = CMD_RESULT_OK;
    bool done = false;
    for (const char* f = nullptr; !done && (f = static_cast<const char*>(getNext(files, f)));) {
        if (!trustedDrop(f)) {
            TRACE_ERROR(CORE, "brelCertificatePollingCommand - %s is not a regular file of root "
                        "that only root may write: not read", f);
            continue;
        }
        ImpCertResult r = impCert(f, password);
        // The dropped file goes whatever the import's result.
        (void)unlink(f);
        PollStep step = POLL_STOP_UNKNOWN;
        for (const ImportStep& s : importSteps)
            if (s.result == r)
                step = s.step;
        if (step == POLL_NEXT_FILE) {
            TRACE_MIN(CORE, "Error during importing, processing next file");
            continue;
        }
        if (step != POLL_RELOAD) {
            TRACE_ERROR(CORE, step == POLL_STOP_INTERNAL ? "Internal error occured, stop the command"
                                                         : "Unknwon return code, stop the command");
            result = CMD_RESULT_FAILED;
            break;
        }
        TRACE_MIN(CORE, "Import was ok, go on");
        ReloadStep next = reloadStep();
        if (next == RELOAD_STEP_NEXT_FILE)
            continue;
        done = true;
        if (next == RELOAD_STEP_STOP)
            result = CMD_RESULT_FAILED;
    }
    // An imported certificate whose activation failed has lost its file: while it is in the
    // keystore, valid and not in force, its activation is tried again at every poll.
    if (result == CMD_RESULT_OK && !done && importedButNotInForce()) {
        TRACE_MIN(CORE, "brelCertificatePollingCommand - activating the imported certificate");
        ReloadStep next = reloadStep();
        done = next != RELOAD_STEP_NEXT_FILE;
        if (next == RELOAD_STEP_STOP)
            result = CMD_RESULT_FAILED;
    }
    explicit_bzero(password, sizeof password);
    deleteList(files);
    if (result == CMD_RESULT_OK && !done)
        TRACE_MIN(CORE, "brelCertificatePollingCommand successful");
    return result;
}

int deleteCacheUploadFiles() {
    struct Dir {
        const char* path;
        const char* name;
    } const dirs[] = {{cacheDir, "Cache"}, {uploadDir, "Upload"}};
    int result = 0;
    // Both are tried, also after a failure.
    for (const Dir& d : dirs) {
        if (!isDirectory(d.path))
            continue;
        if (brel_rmdir(d.path) != OS_OK) {
            TRACE_ERROR(CORE, "%s dir could not be deleted. No further cleanup done.", d.name);
            result = 1;
        }
    }
    return result;
}

void deleteLogAndFfdcFiles() {
    // Runs after the logging is released: nothing is traced. The directory is the one the
    // agent logs to (halvard_common_dir); the shared properties file names it when the key is
    // empty.
    char common[HCD_BUFFER_SIZE] = "";
    if (getConfigurationValue(CONF_KEY_HALVARD_COMMON_DIR, common, sizeof common) != CONF_OK)
        common[0] = '\0';
    if (common[0] == '\0' && HalvardCommonDir(common) != HCD_OK)
        return;
    std::string dir = common;
    while (!dir.empty() && (dir.back() == '/' || dir.back() == '\\'))
        dir.pop_back();
    for (const char* below : {"/PLU/ffdc/agent", "/PLU/logs/agent"}) {
        std::string path = dir + below;
        if (path.size() <= CLEANUP_PATH_MAX && isDirectory(path.c_str()))
            (void)brel_rmdir(path.c_str());
    }
}

void executeInvalidCatalogProcessing(int64_t reason) {
    char text[BREL_INT64_TEXT_SIZE];
    TRACE_MIN(CORE, "executeInvalidCatalogProcessing - Reset cache needed because of: %s",
              brelInt64toA(text, reason));
    if (getCommandPeriod(brelAgentResetCacheCommand, nullptr) == QUEUE_OK) {
        TRACE_MIN(CORE, "executeInvalidCatalogProcessing - reset cache already enqueued");
        return;
    }
    if (setAgentCacheIntValue(AGENT_CACHE_AGENT_STATE, 0) != 0 || writeAllToAgentCache() != 0) {
        TRACE_ERROR(CORE, "executeInvalidCatalogProcessing - failed to save new timestamp");
        return;
    }
    int32_t at = schedulerNow() + 5;
    CommandDescriptor d{brelAgentResetCacheCommand, at, 0, 600};
    if (pushCommand(&d, 0) != QUEUE_OK)
        TRACE_ERROR(CORE, "executeInvalidCatalogProcessing - failed to shcedule new command");
}
