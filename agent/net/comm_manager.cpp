// The communication manager: start, stop, service runs under the services lock, the verdicts
// handled before a command sees them, and the signed downloads.
#include "agent/net/comm_manager.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "agent/cache/agent_cache.h"
#include "agent/common/configuration/configuration_store.h"
#include "agent/common/trace/trace.h"
#include "agent/common/utility/file_utils.h"
#include "agent/common/utility/int64_text.h"
#include "agent/common/utility/mutex.h"
#include "agent/main/agent_command.h"
#include "agent/main/command_queue.h"
#include "agent/main/command_scheduler.h"
#include "agent/main/plugin_command.h"
#include "agent/main/scan_commands.h"
#include "agent/main/task_permissions.h"
#include "agent/main/work_commands.h"
#include "agent/net/service_messages.h"
#include "agent/net/protocol_codec.h"
#include "agent/net/socket_stream.h"
#include "agent/security/crypto_service.h"

namespace {

// Created by the first successful startCommunication, kept over later starts and freed by
// closeCommunication. While it is null, ctrlCommService (except for a ping that is not needed),
// changeCommSettings, brelGetFile and brelGetSignedFile fail before they reach the control layer.
// Service runs and downloads share it; changeCommSettings takes it exclusively, so settings do not
// change in the middle of an exchange.
Rwl* services_lock = nullptr;

// Seconds ahead that a rescan is queued when it cannot run now.
constexpr int32_t RESCAN_QUEUE_DELAY = 5;
constexpr int32_t RESCAN_PERIOD = 180;
// Size of the two path buffers in brelGetSignedFileFromServer. They are local, so this value and
// not the caller's `size` limits the length of a download path there.
constexpr int32_t SIGNED_PATH_SIZE = 1024;
// An array, so that sizeof counts the NUL too: 11 characters and the NUL give 12, which is what
// the length check of the signed download adds.
constexpr char UNVERIFIED_SUFFIX[] = ".unverified";

// Outcome traces of a server-requested rescan; none: the unknown-error text.
struct RescanTrace {
    // The key of the row. A null text in `hw` or `sw` marks a code that has no wording for that
    // kind of scan.
    AgentReturnCode code;
    const char* hw;
    const char* sw;
};
// Each code has one row. Code 47 with hardware set finds a row whose `hw` is null and therefore
// ends in the unknown-error text, just like a code without a row.
const RescanTrace rescanTraces[] = {
    {static_cast<AgentReturnCode>(0), "HW_RESET: Synchronous HW scan performed and uploaded successfully.",
     "SW_RESET: Synchronous SW scan performed and uploaded successfully."},
    {static_cast<AgentReturnCode>(25), "HW_RESET: Synchronous HW scan failed! Cannot run HW scan right now!",
     "SW_RESET: Synchronous SW scan failed! Cannot run SW scan right now!"},
    {static_cast<AgentReturnCode>(47), nullptr, "SW_RESET: SW scan failed!"},
    {static_cast<AgentReturnCode>(48), "HW_RESET: HW scan failed!", nullptr},
    {static_cast<AgentReturnCode>(49), "HW_RESET: HW scan was successfull but upload failed!",
     "SW_RESET: SW scan was successfull but upload failed!"},
    {static_cast<AgentReturnCode>(50), "HW_RESET: HW scan was successfull but upload failed!",
     "SW_RESET: SW scan was successfull but upload failed!"},
    {static_cast<AgentReturnCode>(51), nullptr,
     "SW_RESET: Software scan command is currently pending, cannot run another one in the same time."},
    {static_cast<AgentReturnCode>(61),
     "HW_RESET: Mobility: HW scan cannot be performed because of mobility pending",
     "SW_RESET: Mobility: SW scan cannot be performed because of mobility pending"},
    {static_cast<AgentReturnCode>(62),
     "HW_RESET: HW scan was successfull but results were not uploaded since inventory scan was running",
     "SW_RESET: SW scan was successfull but results were not uploaded since inventory scan was running"},
    {static_cast<AgentReturnCode>(63),
     "HW_RESET: Hardware scan command is currently pending(plugin, upload_vm_hierarchies, "
     "upload_measures), cannot run another one in the same time.",
     nullptr},
};

// Looks the code up in rescanTraces and chooses the trace level separately, so a new row also
// needs a decision in the level test below.
void traceRescan(bool hardware, AgentReturnCode code) {
    const char* text = nullptr;
    for (const RescanTrace& row : rescanTraces)
        if (row.code == code)
            text = hardware ? row.hw : row.sw;
    if (text == nullptr)
        text = hardware ? "HW_RESET: Unknown error occured!" : "SW_RESET: Unknown error occured!";
    // Success and the "pending" codes are ordinary outcomes and go to the minimal trace. All
    // others, including 25 and 62, are traced as errors.
    if (code == 0 || code == 51 || code == 61 || code == 63)
        TRACE_MIN(NETWORK, "%s", text);
    else
        TRACE_ERROR(NETWORK, "%s", text);
}

// A rescan the server asks for. While a task that conflicts with the scan runs (it may be the
// calling thread's own, which would then wait on itself), the scan command is queued as a
// one-off a few seconds ahead instead.
void rescan(bool hardware) {
    int32_t task = hardware ? TASK_HW_SCAN : TASK_SW_SCAN;
    // Taking the permission is the test for a conflict. Only TASK_OK means that something was
    // acquired and has to be released; with any result other than TASK_CONFLICT the scan is still
    // tried and reports its own code.
    TaskResult probe = try_acquire_task_permissions(task);
    if (probe == TASK_CONFLICT) {
        // Both time fields of the descriptor get the same moment, for example 1005 when the
        // scheduler's clock shows 1000.
        int32_t at = schedulerNow() + RESCAN_QUEUE_DELAY;
        CommandDescriptor d{hardware ? brelSystemConfigurationUpdateCommand : brelScanInventoryCommand,
                            at, at, RESCAN_PERIOD};
        // A failed push is traced and nothing more: rescan returns no value, so ctrlCommService
        // answers COMM_OK in this case too.
        if (pushCLICommand(&d, 0) != QUEUE_OK)
            TRACE_ERROR(NETWORK, "%s: the scan cannot be queued", hardware ? "HW_RESET" : "SW_RESET");
        else
            TRACE_MIN(NETWORK, "%s: a conflicting task runs, the scan is queued in %d s",
                      hardware ? "HW_RESET" : "SW_RESET", RESCAN_QUEUE_DELAY);
        return;
    }
    // The probe only tested the conflicts; the scan takes its permission itself.
    if (probe == TASK_OK)
        (void)release_task_permissions(task);
    // One zeroed parameter row, passed with a count of 0: the scan runs without arguments.
    char params[1][AGENT_PARAM_SIZE] = {};
    AgentReturnCode code = hardware ? execSyncHwScan(params, 0) : execSyncSwScan(params, 0);
    traceRescan(hardware, code);
}

// Takes the shared side for a service run or a download; `what` names the caller in the trace.
// After true the caller must call unlock on every path; after false nothing is held.
bool lockShared(const char* what) {
    if (services_lock == nullptr || readLock(services_lock) != MUTEX_OK) {
        TRACE_ERROR(NETWORK, "%s - readLock unsuccessfull", what);
        return false;
    }
    return true;
}

// Releases whichever side the caller holds. The callers turn false into a failure even when the
// work under the lock had succeeded, so a failure result does not prove that nothing was done.
bool unlock(const char* what) {
    if (releaseLock(services_lock) != MUTEX_OK) {
        TRACE_ERROR(NETWORK, "%s - releaseLock unsuccessfull", what);
        return false;
    }
    return true;
}

// Any result other than CONF_OK counts as unreadable; the callers decide whether that matters.
bool readKey(int key, char* buffer, size_t size) {
    return getConfigurationValue(key, buffer, size) == CONF_OK;
}

// An unreadable key gives 0, the value that the port check of startCommunication treats as not
// set. Larger numbers wrap in the cast: 65616 becomes 80.
uint16_t readPort(int key) {
    char text[64] = "";
    if (!readKey(key, text, sizeof text))
        return 0;
    return static_cast<uint16_t>(aToBrelInt64(text));
}

// The last path segment of a server path ("/" or "\" separated), or none.
const char* lastSegment(const char* path) {
    const char* slash = strrchr(path, '/');
    const char* back = strrchr(path, '\\');
    const char* last = slash > back ? slash : back;
    return last != nullptr ? last + 1 : nullptr;
}

bool endsWith(const char* text, const char* suffix) {
    // The length test comes first because the comparison starts m characters before the end, which
    // would lie before the text if the suffix were longer. A text equal to the suffix matches.
    size_t n = strlen(text), m = strlen(suffix);
    return n >= m && strcmp(text + n - m, suffix) == 0;
}

// For cleanup paths, where the file may not exist: the result is dropped on purpose.
void removeFile(const char* path) { (void)brel_fremove(path); }

} // namespace

// Clears the record first, so `force` stays 0 and fields that were not read stay empty. The result
// depends on the five text keys alone; the ports and the proxy text cannot make it fail.
int readCommSettings(CommSettings* s) {
    if (s == nullptr)
        return 2;
    *s = CommSettings{};
    s->useProxy = static_cast<uint16_t>(agentUseProxy() ? 1 : 0);
    char level[64] = "";
    // The chain stops at the first unreadable key and leaves the later ones unread. The ports
    // below are still read, so after a return of 2 the record is partly filled and must not be
    // used.
    bool ok = readKey(CONF_KEY_SERVER, s->server, sizeof s->server) &&
              readKey(CONF_KEY_PATH, s->path, sizeof s->path) &&
              readKey(CONF_KEY_SECURITY_LEVEL, level, sizeof level) &&
              readKey(CONF_KEY_AGENTID, s->agentId, sizeof s->agentId) &&
              readKey(CONF_KEY_ORGANIZATION, s->organization, sizeof s->organization);
    // The proxy host is read only when a proxy is in use, while its port is read in either case.
    if (s->useProxy)
        (void)readKey(CONF_KEY_PROXY, s->proxy, sizeof s->proxy);
    s->proxyPort = readPort(CONF_KEY_PROXY_PORT);
    s->port = readPort(CONF_KEY_PORT);
    s->securePort = readPort(CONF_KEY_SECURE_PORT);
    s->clientAuthSecurePort = readPort(CONF_KEY_CLIENT_AUTH_SECURE_PORT);
    s->securityLevel = static_cast<int32_t>(aToBrelInt64(level));
    return ok ? 0 : 2;
}

// Checks the ports before it creates anything, then makes the lock, starts the control layer and
// stores what that reports. `*poll` is 0 on each failure after the null check. A failure to store
// the dates or the id is traced but does not undo a start that has worked.
int startCommunication(const CommSettings* settings, int* poll) {
    if (settings == nullptr || poll == nullptr)
        return 2;
    *poll = 0;
    // One of the two server ports is enough, but the client authentication port is required at
    // every security level: port 0, securePort 443 and clientAuthSecurePort 0 is refused.
    if ((settings->port == 0 && settings->securePort == 0) || settings->clientAuthSecurePort == 0) {
        TRACE_ERROR(NETWORK, "ERROR - Bad server port values");
        return 2;
    }
    // An existing lock is reused, since replacing it would separate threads that hold the old one
    // from those that take the new one. It also stays in place when the control layer fails to
    // start.
    if (services_lock == nullptr && initRwl(&services_lock) != MUTEX_OK) {
        TRACE_ERROR(NETWORK, "Error - Init communication unable to create the services lock");
        return 2;
    }
    CommInitResult result{};
    if (initHttpCommunication(settings, &result) != COMM_CALL_OK)
        return 2;
    *poll = result.schedulePolling;
    setAgentCacheIntValue(AGENT_CACHE_CERT_START_DATE, result.validityStart);
    setAgentCacheIntValue(AGENT_CACHE_CERT_EXPIRATION_DATE, result.validityEnd);
    if (writeAllToAgentCache() != 0)
        TRACE_ERROR(NETWORK, "initCommunication - the state cache cannot be written");
    char id[BREL_INT64_TEXT_SIZE];
    brelInt64ToString(id, result.agentId);
    // The ids are compared as text, so a configured "007" differs from the "7" in force and is
    // rewritten. Equal texts spare the configuration a write.
    if (strcmp(id, settings->agentId) != 0 && setConfigurationValue(CONF_KEY_AGENTID, id) != CONF_OK)
        TRACE_ERROR(NETWORK, "initCommunication - agent id %s cannot be stored", id);
    return 0;
}

// The socket interface comes up before the settings are read. If a later step fails it stays up,
// and closeCommunication is the call that takes it down.
int initCommunication(int* poll) {
    if (poll == nullptr)
        return 2;
    *poll = 0;
    if (initSocketIF() != SOCKET_IF_OK) {
        TRACE_ERROR(NETWORK, "Error - Init communication unable to init socket IF");
        return 2;
    }
    CommSettings settings{};
    if (readCommSettings(&settings) != 0) {
        TRACE_ERROR(NETWORK, "Error - Init communication unable to read the settings");
        return 2;
    }
    return startCommunication(&settings, poll);
}

// Only interrupts the network waits. The lock and the exchange defaults remain, because threads
// that are just being woken still have to release and leave them.
int stopCommunication() {
    if (stopSocketIF() != SOCKET_IF_OK) {
        TRACE_ERROR(NETWORK, "Error - stopService unable to stop socket IF");
        return -1;
    }
    return 0;
}

int closeCommunication() {
    // The lock is freed without being taken, so no thread may be inside a service run or download
    // any more. Setting it to null makes a late caller fail in lockShared instead of using freed
    // memory.
    if (services_lock != nullptr) {
        (void)freeRwl(services_lock);
        services_lock = nullptr;
    }
    closeSocketIF();
    return closeHttpCommunication();
}

CommResult ctrlCommService(const void* server, int32_t serviceId, void* input, void* output,
                           int16_t timeout) {
    // A ping that is not needed touches no shared state: it is answered before the lock.
    if (serviceId == 1 && input != nullptr && *static_cast<int32_t*>(input) == 0) {
        TRACE_MIN(NETWORK, "Ping not needed...");
        return COMM_PING_NOT_NEEDED;
    }
    if (!lockShared("ctrlCommService"))
        return COMM_ERROR;
    // Finds the list of files that travel with the request: the input itself for 25 and 22, a
    // member of the input for 20. For other services, and for 20 without input, it stays null.
    List* attachments = nullptr;
    if (serviceId == 25)
        attachments = static_cast<List*>(input);
    else if (serviceId == 20 && input != nullptr)
        attachments = static_cast<UploadHwScanData*>(input)->attachments;
    else if (serviceId == 22)
        attachments = static_cast<List*>(input);
    // The ping's flag has done its work above and is not passed on as request data.
    CommControlResult r =
        ctrlHttpCommService(static_cast<const ServerInfo*>(server), serviceId,
                            serviceId == 1 ? nullptr : input, attachments, output,
                            static_cast<uint16_t>(timeout));
    // The lock is released before the verdict is handled, so that a rescan with its upload does
    // not run inside this hold. If the release fails, the verdict is dropped although the exchange
    // took place.
    if (!unlock("ctrlCommService"))
        return COMM_ERROR;
    // Translates between two enums that agree in most numbers. CTRL_OK (3) and CTRL_TIME_ADJUSTED
    // (4) have no equal in CommResult and become 0 and 8; the unknown agent (5) becomes 17, and
    // the rescans (82, 86) become 0.
    switch (r) {
    case CTRL_OK:
        return COMM_OK;
    case CTRL_TIME_ADJUSTED:
        return COMM_TIME_NOT_IN_SYNC;
    case CTRL_UNKNOWN_AGENT:
        // The state is cleared before the re-plug is queued, so the queued work finds the agent
        // already marked. This changes the cached value only; the cache is not written out here.
        setAgentCacheIntValue(AGENT_CACHE_AGENT_STATE, 0);
        pluginUnknownAgent();
        return COMM_PLUG_IN_AGAIN;
    case CTRL_HW_RESCAN:
        rescan(true);
        return COMM_OK;
    case CTRL_SW_RESCAN:
        rescan(false);
        return COMM_OK;
    default:
        // Passes the number through unchanged, for example 22 to COMM_WRONG_SERVER and 0 to
        // COMM_OK. A new control result therefore needs the same number in CommResult or a case of
        // its own above.
        return static_cast<CommResult>(r);
    }
}

int32_t changeCommSettings(const CommSettings* change) {
    // Waits until the running services and downloads have given back the shared side.
    if (services_lock == nullptr || writeLock(services_lock) != MUTEX_OK) {
        TRACE_ERROR(NETWORK, "changeCommSettings - writeLock unsuccessfull");
        return COMM_CALL_FAILED;
    }
    int32_t r = changeHttpCommSettings(change);
    return unlock("changeCommSettings") ? r : COMM_CALL_FAILED;
}

// Keeps the difference between a connection error (1) and other failures (2), which the signed
// download folds into 2.
int32_t brelGetFile(const ServerInfo* server, char* localPath, int32_t size, int32_t appendName) {
    if (!lockShared("brelGetFile"))
        return COMM_CALL_FAILED;
    int32_t r = brelGetFileFromServer(server, localPath, size, appendName);
    return unlock("brelGetFile") ? r : COMM_CALL_FAILED;
}

// Works in the order download, fetch the signature, verify, rename. It changes the caller's
// `server->path` (the 'S' removed or the suffix appended) and does not restore it, so a retry
// needs a freshly filled ServerInfo.
int32_t brelGetSignedFileFromServer(ServerInfo* server, char* localDir, int32_t size) {
    if (server == nullptr || localDir == nullptr)
        return COMM_CALL_FAILED;
    TRACE_MIN(NETWORK, "Get the file %s and its signature from server", server->path);
    char file[SIGNED_PATH_SIZE];
    char sign[SIGNED_PATH_SIZE];
    // Both buffers start as the directory. A download with appendName 1 adds the file name itself,
    // which is why `sign` can be opened as a path afterwards.
    setNullableString(localDir, file, sizeof file, nullptr);
    setNullableString(localDir, sign, sizeof sign, nullptr);
    (void)size;
    // Only certificate files go without a signature: "S" + a name ending in ".arm".
    bool certificate = server->path[0] == 'S' && endsWith(server->path + 1, ".arm");
    // Moves strlen bytes from the second character on, which includes the NUL: for "Sabc.arm" the
    // 8 bytes "abc.arm" and NUL. The areas overlap, hence memmove.
    if (certificate)
        memmove(server->path, server->path + 1, strlen(server->path));
    if (certificate) {
        if (brelGetFile(server, file, sizeof file, 1) != COMM_CALL_OK)
            return COMM_CALL_FAILED;
        TRACE_MIN(NETWORK, "brelGetSignedFile - Certificate file: no signature file needed.");
        return COMM_CALL_OK;
    }
    // A signed file waits under "<name>.unverified" until its signature has been checked, so
    // that no unchecked content ever sits under its own name.
    const char* slash = strrchr(server->path, '/');
    std::string name = slash != nullptr ? slash + 1 : server->path;
    // Joined without a separator: `localDir` has to end in "/".
    std::string target = std::string(localDir) + name;
    // The minimum of two characters refuses an empty name and ".", and ".." is refused by name, so
    // the target cannot be a directory entry of that kind. The length test leaves room for the
    // suffix and the NUL: a target of up to 1012 characters fits into the 1024 bytes, and snprintf
    // below cuts nothing.
    if (name.size() < 2 || name == ".." || target.size() + sizeof UNVERIFIED_SUFFIX > sizeof file) {
        TRACE_ERROR(NETWORK, "brelGetSignedFile - refused file name %s", server->path);
        return COMM_CALL_FAILED;
    }
    snprintf(file, sizeof file, "%s%s", target.c_str(), UNVERIFIED_SUFFIX);
    // After a failure the name holds nothing: neither this download nor a stale file.
    auto fail = [&](bool signDownloaded) {
        removeFile(file);
        // `sign` is removed only while it names a downloaded signature. Before the download it may
        // hold just the directory, and after the check it is already gone.
        if (signDownloaded)
            removeFile(sign);
        unlink(target.c_str());
        return COMM_CALL_FAILED;
    };
    // appendName is 0 because `file` already holds the full name with its suffix.
    if (brelGetFile(server, file, sizeof file, 0) != COMM_CALL_OK)
        return fail(false);
    size_t used = strlen(server->path);
    // Reuses the caller's path for the second request. The path may have at most 249 of its 255
    // characters in use for the six characters of the suffix to fit whole.
    snprintf(server->path + used, sizeof server->path - used, "%s", SIGNATURE_SUFFIX);
    if (brelGetFile(server, sign, sizeof sign, 1) != COMM_CALL_OK)
        return fail(false);
    // The signature is as long as the built-in key (64 bytes for a 512-bit key); only that
    // many bytes of the file are used.
    std::vector<unsigned char> signature(getSignatureLength());
    // The "e" in the mode sets close-on-exec, so a child process started meanwhile does not
    // inherit the file.
    FILE* s = fopen(sign, "rbe");
    size_t got = s != nullptr ? fread(signature.data(), 1, signature.size(), s) : 0;
    if (s != nullptr)
        fclose(s);
    // An empty vector is refused as well: a key length of 0 would otherwise match a read of 0
    // bytes.
    if (signature.empty() || got != signature.size()) {
        TRACE_ERROR(NETWORK, "brelGetSignedFile - signature file %s unreadable or short", sign);
        return fail(true);
    }
    FILE* f = fopen(file, "rbe");
    // A file that cannot be opened counts as not verified.
    bool valid = f != nullptr && verifySignature(f, signature.data(), signature.size()) == CRYPTO_OK;
    if (f != nullptr)
        fclose(f);
    // The signature file has served its purpose whatever the outcome, so the failure paths below
    // pass false.
    removeFile(sign);
    if (!valid) {
        TRACE_ERROR(NETWORK, "brelGetSignedFile - signature of %s does not verify", file);
        return fail(false);
    }
    // The rename is the moment the content gets its real name. If it fails, the cleanup also
    // removes whatever stands under the target name.
    if (brel_frename(file, target.c_str()) != 0)
        return fail(false);
    return COMM_CALL_OK;
}

int32_t brelMoveFile(const ServerInfo* server, const char* localDir) {
    // A separator is required: "a.bin" is refused, "/a.bin" is accepted.
    if (server == nullptr || localDir == nullptr || lastSegment(server->path) == nullptr)
        return COMM_CALL_FAILED;
    char base[COMM_TEXT_MAX + 1] = "";
    if (!readKey(CONF_KEY_AGENT_BASE_DIR, base, sizeof base))
        return COMM_CALL_FAILED;
    std::string staging = std::string(base) + "/keldtmp";
    // Keeps the staging path within the same 255 characters as the other communication texts.
    if (staging.size() > static_cast<size_t>(COMM_TEXT_MAX))
        return COMM_CALL_FAILED;
    return moveFile(localDir, server->path, staging.c_str()) == 0 ? COMM_CALL_OK : COMM_CALL_FAILED;
}

int32_t brelGetSignedFile(ServerInfo* server, char* localDir, int32_t size, int32_t source) {
    if (!lockShared("brelGetSignedFile"))
        return COMM_CALL_FAILED;
    // Starts as a failure, so an unsupported source needs no result of its own after the trace.
    int32_t r = COMM_CALL_FAILED;
    if (source == SIGNED_FILE_FROM_SERVER)
        r = brelGetSignedFileFromServer(server, localDir, size);
    else if (source == SIGNED_FILE_FROM_STAGING)
        r = brelMoveFile(server, localDir);
    else
        TRACE_ERROR(NETWORK, "source of files not supported");
    return unlock("brelGetSignedFile") ? r : COMM_CALL_FAILED;
}
