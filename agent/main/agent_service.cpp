// The daemon's service initialisation, the start of agent work and the ordered shutdown.
#include "agent/main/agent_service.h"

#include <cctype>
#include <ctime>

#include "agent/cache/agent_cache.h"
#include "agent/common/configuration/configuration_store.h"
#include "agent/common/scan/scanner_runs.h"
#include "agent/common/trace/marlagt.h"
#include "agent/common/trace/trace.h"
#include "agent/common/utility/int64_text.h"
#include "agent/common/utility/server_clock.h"
#include "agent/common/utility/unix/child_process.h"
#include "agent/install/lib/agent_identifier.h"
#include "agent/main/agent_localization.h"
#include "agent/main/agent_paths.h"
#include "agent/main/agent_status.h"
#include "agent/main/agent_threads.h"
#include "agent/main/cert_polling.h"
#include "agent/main/command_queue.h"
#include "agent/main/command_scheduler.h"
#include "agent/main/plugin_command.h"
#include "agent/main/task_permissions.h"
#include "agent/net/comm_manager.h"
#include "agent/net/listening_socket.h"

// Brings the daemon's services up, starts its work and takes it down in order.
// serviceInitialization creates the state cache first, because the status and agent-id steps read
// and write it, then sets up communication, the task manager and the thread objects. Those threads
// run only once startAgent is called. serviceFinalization sets the flag below early and releases
// the cache near the end, after the threads that may still store into it have been stopped.
std::atomic<int32_t> stopping_agent{0};

namespace {
// Longest agent id text.
constexpr size_t AGENT_ID_SIZE = 200;
// Certificate Polling: first run 2 s after start, then every hour.
constexpr int32_t CERT_POLLING_DELAY = 2;
constexpr int32_t CERT_POLLING_PERIOD = 3600;
// Plug In after the first hardware scan.
constexpr int PLUGIN_DELAY = 5;
} // namespace

void printConfigurationParameters() {
    // Key ids are taken as running from 0 to CONF_AGENT_KEY_COUNT - 1. A key without a value is
    // traced and the loop goes on.
    for (int id = 0; id < CONF_AGENT_KEY_COUNT; id++) {
        char key[128] = "";
        char value[AGENT_PATH_SIZE] = "";
        getConfigurationKey(id, key, sizeof key);
        if (getConfigurationValue(id, value, sizeof value) == CONF_OK)
            TRACE_MID(START_STOP, "%s = %s", key, value);
        else
            TRACE_MIN(CORE, "%s has no value", key);
    }
}

// Needs the cache to exist. Both failures and the success path write the cache out before
// returning, so the three values reset here are handed on in each case.
AgentInfoResult initAgentInfo() {
    setAgentCacheIntValue(AGENT_CACHE_AGENT_STATE, 0);
    setAgentCacheIntValue(AGENT_CACHE_CERT_START_DATE, 0);
    setAgentCacheIntValue(AGENT_CACHE_CERT_EXPIRATION_DATE, 0);
    char id[AGENT_ID_SIZE] = "";
    if (getConfigurationValue(CONF_KEY_AGENTID, id, sizeof id) != CONF_OK) {
        TRACE_ERROR(START_STOP, "ERROR - needed agentid not found");
        writeAllToAgentCache();
        return AGENT_INFO_FAILED;
    }
    // The cast matters: toupper is undefined for a negative char, which a byte above 127 can be.
    for (char* p = id; *p != '\0'; p++)
        *p = static_cast<char>(toupper(static_cast<unsigned char>(*p)));
    char level[64] = "";
    // A missing security level counts as 0 when the id is decoded.
    int securityLevel = 0;
    if (getConfigurationValue(CONF_KEY_SECURITY_LEVEL, level, sizeof level) == CONF_OK)
        securityLevel = static_cast<int>(aToBrelInt64(level));
    char decoded[AGENT_ID_SIZE] = "";
    if (decodeAgentID(id, decoded, sizeof decoded, securityLevel) != AGENT_ID_DECODED) {
        TRACE_ERROR(START_STOP, "ERROR - decoding the agentid");
        QulLogWarn(messageLogger, marlagt[0], MARLAGT_SET, 27, marlagt[27], QUL_PARM_STRING,
                   conf_file, QUL_PARM_END);
        writeAllToAgentCache();
        return AGENT_INFO_FAILED;
    }
    // A failed write is traced but does not fail the start.
    if (setConfigurationValue(CONF_KEY_AGENTID, decoded) != CONF_OK)
        TRACE_ERROR(START_STOP, "ERROR - writing the agentid to %s", conf_file);
    TRACE_MIN(START_STOP, "Default code set: %s", orl_get_cs_name(default_codeset));
    writeAllToAgentCache();
    return AGENT_INFO_OK;
}

ServiceInitResult serviceInitialization() {
    printConfigurationParameters();
    // Nothing has been set up yet at this point, so this exit has nothing to release.
    if (createCache() != AGENT_CACHE_OK)
        return SERVICE_INIT_NO_CACHE;
    if (initBrelAbsTime() != 0)
        return SERVICE_INIT_FAILED;
    initAgentStatus();
    if (initAgentInfo() != AGENT_INFO_OK)
        return SERVICE_INIT_FAILED;
    int poll = 0;
    if (initCommunication(&poll) != 0) {
        deleteConfigurationVariables();
        return SERVICE_INIT_FAILED;
    }
    // init_taskmgr runs only if the server socket was set up. Communication is already up here, so
    // it is stopped before the configuration values are released.
    if (initServerSocketIF() != 0 || init_taskmgr() != TASK_OK) {
        stopCommunication();
        deleteConfigurationVariables();
        return SERVICE_INIT_FAILED;
    }
    // Must come before the queue calls below, because creating the commands thread loads or
    // rebuilds the command queue. A polling command from an earlier run can therefore be in it.
    brelAgentInitThreads();
    if (poll == 0) {
        // Not queued is what is wanted here; a failure is traced by the queue.
        dequeueCommand(brelCertificatePollingCommand, nullptr);
        return SERVICE_INIT_OK;
    }
    // With schedulerNow() at 1000 the first run is due at 1002, and the period is 3600 s.
    CommandDescriptor polling{brelCertificatePollingCommand, schedulerNow() + CERT_POLLING_DELAY, 0,
                              CERT_POLLING_PERIOD};
    if (pushCommand(&polling, 0) != QUEUE_OK) {
        TRACE_ERROR(START_STOP, "polling command not pushed");
        stopCommunication();
        deleteConfigurationVariables();
        return SERVICE_INIT_FAILED;
    }
    return SERVICE_INIT_OK;
}

int startAgent() {
    brelAgentStartThreads();
    // Nonzero is the good result of this call. A failed scan is only traced, and Plug In is queued
    // all the same.
    if (runFENNtask(0, 0) != 0)
        TRACE_MIN(START_STOP, "The hardware scan was successful.");
    else
        TRACE_ERROR(START_STOP, "The hardware scan has failed.");
    if (schedulePlugin(PLUGIN_DELAY) != QUEUE_OK)
        TRACE_ERROR(START_STOP, "startAgent - Plug In could not be queued");
    return 0;
}

// Communication and the task manager are told to stop before the threads are stopped, and closed
// only afterwards, so the threads do not work on closed services.
int serviceFinalization() {
    brel_system_shutdown();
    stopping_agent = 1;
    stopServerSocketIF();
    stopCommunication();
    stop_taskmgr();
    brelAgentStopThreads();
    close_taskmgr();
    closeCommunication();
    disposeAbsoluteTime();
    deleteCache();
    TRACE_MIN(START_STOP, "Agent stopped.");
    return 0;
}
