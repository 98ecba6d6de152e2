// The plug-in command: the request of service 2, the mapping of the server's verdict to the
// agent state, and the plug-in bookkeeping.
#include "agent/main/plugin_command.h"

#include <unistd.h>

#include <string>

#include "agent/cache/agent_cache.h"
#include "agent/cache/cmds_cache.h"
#include "agent/common/configuration/configuration_store.h"
#include "agent/common/configuration/release_levels.h"
#include "agent/common/scan/scanner_runs.h"
#include "agent/common/trace/trace.h"
#include "agent/common/utility/int64_text.h"
#include "agent/common/utility/schedule_time.h"
#include "agent/main/cert_polling.h"
#include "agent/main/command_scheduler.h"
#include "agent/main/reset_cache_command.h"
#include "agent/main/scan_commands.h"
#include "agent/main/server_parameters.h"
#include "agent/main/upload_command.h"
#include "agent/net/comm_manager.h"

// Registers the agent with its server and turns the server's answer into local state.
// buildPluginRequest gathers configuration texts, cached catalog numbers and the host name into a
// property list; brelAgentGetNodeCommand sends it, looks the result up in pluginVerdicts and
// carries out the actions of the row found. The schedule functions put commands on the shared
// queue, and a successful plug-in uses one of them to bring the upload forward. Two pieces of
// state link the functions: the atomic status, which holds back a second re-plug, and the cached
// agent state, which the next request reports.
std::atomic<int32_t> unknownAgentStatus{UNKNOWN_AGENT_NONE};

namespace {

constexpr int32_t SERVICE_PLUGIN = 2;

// A configuration value cut to `max` characters; a key without a value reads as "" unless
// `valueRequired`. Returns false when it cannot be read.
bool configText(int keyId, int32_t max, std::string* value, bool valueRequired = false) {
    char buffer[1024] = "";
    int rc = getConfigurationValue(keyId, buffer, sizeof buffer);
    // On failure *value keeps its old content, so callers clear it or do not use it.
    if (rc != CONF_OK && (rc != CONF_NO_VALUE || valueRequired))
        return false;
    *value = buffer;
    // An overlong text is shortened, not refused: with max 24, a text of 30 characters keeps its
    // first 24.
    if (value->size() > static_cast<size_t>(max))
        value->resize(static_cast<size_t>(max));
    return true;
}

// A state-cache number as decimal text ("0" when it cannot be read).
std::string cacheNumber(int32_t id) {
    int64_t value = 0;
    // A failed read is only traced, so an unreadable catalog number does not stop the plug-in
    // request.
    if (getAgentCacheIntValue(id, &value) != 0)
        TRACE_ERROR(CORE, "Could not get value for key %d.", id);
    char text[BREL_INT64_TEXT_SIZE];
    return brelInt64toA(text, value);
}

// What a communication result does: the actions (bits) and the command result.
enum PluginAction : int32_t {
    // Each action is a bit of its own so that one verdict can combine them: 1 | 4 = 5 marks the
    // connection up and resets the agent state.
    PLUGIN_CONNECTION_UP = 1,
    PLUGIN_PLUGGED = 2,
    PLUGIN_NODE_UNKNOWN = 4,
    PLUGIN_INVALID_CATALOG = 8,
};

struct PluginVerdict {
    CommResult comm;
    int32_t actions;
    CommandResult result;
};

// Every row except COMM_CONNECTION_ERROR marks the connection up, because even a refusal proves
// that the server answered. A result that has no row is handled as a general failure without any
// action.
const PluginVerdict pluginVerdicts[] = {
    {COMM_OK, PLUGIN_CONNECTION_UP | PLUGIN_PLUGGED, CMD_RESULT_DONE},
    {COMM_PLUG_IN_AGAIN, PLUGIN_CONNECTION_UP | PLUGIN_PLUGGED, CMD_RESULT_DONE},
    {COMM_CONNECTION_ERROR, 0, CMD_RESULT_NO_CONNECTION},
    {COMM_TIME_NOT_IN_SYNC, PLUGIN_CONNECTION_UP, CMD_RESULT_TIME_NOT_IN_SYNC},
    {COMM_UNKNOWN_SCAN_GROUP, PLUGIN_CONNECTION_UP, CMD_RESULT_FAILED},
    {COMM_UNKNOWN_NODE, PLUGIN_CONNECTION_UP | PLUGIN_NODE_UNKNOWN, CMD_RESULT_FAILED},
    {COMM_INVALID_CATALOG, PLUGIN_CONNECTION_UP | PLUGIN_INVALID_CATALOG,
     CMD_RESULT_INVALID_CATALOG},
    {COMM_INVALID_CATALOG_TIME, PLUGIN_CONNECTION_UP | PLUGIN_INVALID_CATALOG,
     CMD_RESULT_INVALID_CATALOG},
    {COMM_WRONG_SERVER, PLUGIN_CONNECTION_UP | PLUGIN_INVALID_CATALOG, CMD_RESULT_REFUSED},
};

} // namespace

int buildPluginRequest(PropList** out) {
    *out = nullptr;
    PropList* list = createList(sizeof(PropEntry));
    if (list == nullptr) {
        TRACE_ERROR(CORE, "brelAgentGetNodeCommand - could not create the request list");
        return 0;
    }
    std::string securityLevel;
    std::string scanGroup;
    // Security level and scan group are optional: when unreadable they are sent as empty texts.
    if (!configText(CONF_KEY_SECURITY_LEVEL, PLUGIN_SECURITY_LEVEL_MAX, &securityLevel))
        securityLevel.clear();
    if (!configText(CONF_KEY_SCAN_GROUP, PLUGIN_TEXT_MAX, &scanGroup))
        scanGroup.clear();
    int64_t state = 0;
    int rcState = getAgentCacheIntValue(AGENT_CACHE_AGENT_STATE, &state);
    if (rcState != 0) {
        TRACE_ERROR(CORE, "brelAgentGetNodeCommand - Unable to get agent status (%d)", rcState);
        // An unreadable state counts as not plugged in, so forceDeniedPlugin is sent as "false".
        state = 0;
    }
    // The chain stops at the first property that cannot be added; ok then keeps the later steps
    // from adding more, and the list is freed at the end.
    bool ok = addPropToList(list, "agentVersion", AGENT_RELEASE) == PROP_OK &&
              addPropToList(list, "osName", PLUGIN_OS_NAME) == PROP_OK &&
              addPropToList(list, "securityLevel", securityLevel.c_str()) == PROP_OK &&
              addPropToList(list, "scanGroupName", scanGroup.c_str()) == PROP_OK &&
              addPropToList(list, "catalogMajorVersion", cacheNumber(114).c_str()) == PROP_OK &&
              addPropToList(list, "catalogMinorVersion", cacheNumber(115).c_str()) == PROP_OK &&
              addPropToList(list, "catalogHash", cacheNumber(116).c_str()) == PROP_OK &&
              addPropToList(list, "forceDeniedPlugin", state == 1 ? "true" : "false") == PROP_OK;
    const int userKeys[] = {CONF_KEY_USERDATA1, CONF_KEY_USERDATA2, CONF_KEY_USERDATA3};
    const char* const userNames[] = {"userdata1", "userdata2", "userdata3"};
    for (int i = 0; ok && i < 3; i++) {
        std::string value;
        // Empty or unreadable user data is left out of the request altogether, unlike the scan
        // group, which is sent empty.
        if (configText(userKeys[i], PLUGIN_TEXT_MAX, &value) && !value.empty())
            ok = addPropToList(list, userNames[i], value.c_str()) == PROP_OK;
    }
    std::string dsd;
    // The flag must have a value here; without one the property is omitted and the request still
    // goes out.
    if (!configText(CONF_KEY_DSD_ENABLED, PLUGIN_DSD_ENABLED_MAX, &dsd, true))
        TRACE_ERROR(CORE, "brelAgentGetNodeCommand: error reading dsd_enabled flag from memory!");
    else if (ok)
        ok = addPropToList(list, "dsdEnabled", dsd.c_str()) == PROP_OK;
    char host[PLUGIN_HOSTNAME_MAX + 1] = "";
    int rcHost = brel_get_hostname(host, sizeof host);
    // Guarantees a terminated text even if the host name fills the whole buffer of 129 bytes.
    host[PLUGIN_HOSTNAME_MAX] = '\0';
    // The host name is the one value the request cannot do without: an error or an empty name
    // discards the list.
    if (rcHost != 0 || host[0] == '\0') {
        TRACE_ERROR(CORE, "failed to get hostname brel_get_hostname rc: %d", rcHost);
        ok = false;
    } else if (ok) {
        ok = addPropToList(list, "hostname", host) == PROP_OK;
    }
    if (!ok) {
        deletePropList(list);
        return 0;
    }
    *out = list;
    return 1;
}

// Builds the request, exchanges it and applies the verdict's actions in a fixed order before
// returning its result. Neither argument is read, so doPlugin can call it directly with null
// pointers.
CommandResult brelAgentGetNodeCommand(CommandDescriptor*, void*) {
    PropList* list = nullptr;
    if (buildPluginRequest(&list) == 0)
        return CMD_RESULT_FAILED;
    CommResult rc = ctrlCommService(nullptr, SERVICE_PLUGIN, list, nullptr,
                                    serviceExchangeTimeout());
    // The list belongs to this function and is not needed after the exchange, so it is freed
    // before the result is examined and no later return can leak it.
    deletePropList(list);
    const PluginVerdict* verdict = nullptr;
    for (const PluginVerdict& row : pluginVerdicts)
        if (row.comm == rc)
            verdict = &row;
    if (verdict == nullptr) {
        TRACE_ERROR(CORE, "brelAgentGetNodeCommand - Unable to plug-in");
        return CMD_RESULT_FAILED;
    }
    if (rc == COMM_PLUG_IN_AGAIN)
        TRACE_MIN(CORE, "brelAgentGetNodeCommand - First plug-in to server, resetting cache data");
    if (rc == COMM_CONNECTION_ERROR)
        TRACE_ERROR(CORE, "Could not connect to server - check if it is up&runnig and if address "
                          "specified in kestrun.ini is correct.");
    if ((verdict->actions & PLUGIN_CONNECTION_UP) != 0)
        setConnectionUp();
    // The state is recorded before the upload is queued. The queueing result is not checked, so a
    // plug-in counts as successful even when no upload could be scheduled.
    if ((verdict->actions & PLUGIN_PLUGGED) != 0) {
        unknownAgentPlugged(1);
        scheduleDataUpload(AFTER_PLUGIN_UPLOAD_DELAY);
    }
    // With the cached state back at 0, the next request carries forceDeniedPlugin "false".
    if ((verdict->actions & PLUGIN_NODE_UNKNOWN) != 0) {
        setAgentCacheIntValue(AGENT_CACHE_AGENT_STATE, 0);
        writeAllToAgentCache();
    }
    if ((verdict->actions & PLUGIN_INVALID_CATALOG) != 0)
        executeInvalidCatalogProcessing(rc);
    return verdict->result;
}

void unknownAgentPlugged(int32_t dequeueReset) {
    unknownAgentStatus = UNKNOWN_AGENT_NONE;
    setAgentCacheIntValue(AGENT_CACHE_AGENT_STATE, 1);
    // Removes a waiting Reset Cache, which a caller passing 0 leaves in the queue.
    if (dequeueReset != 0)
        dequeueCommand(brelAgentResetCacheCommand, nullptr);
    writeAllToAgentCache();
}

int brelAgentInitPolling() {
    unknownAgentStatus = UNKNOWN_AGENT_NONE;
    return 1;
}

// Repeated unknown-agent verdicts lead to one queued plug-in, because the status stays at 4 until
// unknownAgentPlugged or brelAgentInitPolling clears it.
void pluginUnknownAgent() {
    if (unknownAgentStatus == UNKNOWN_AGENT_REPLUG_QUEUED)
        return;
    setAgentCacheIntValue(AGENT_CACHE_AGENT_STATE, 0);
    writeAllToAgentCache();
    if (schedulePlugin(UNKNOWN_AGENT_PLUGIN_DELAY) != QUEUE_OK) {
        TRACE_ERROR(CORE, "pluginUnknownAgent -push plugin failure");
        return;
    }
    // Set only after the push succeeded; after a failed push the status is unchanged, so the next
    // verdict tries again.
    unknownAgentStatus = UNKNOWN_AGENT_REPLUG_QUEUED;
}

QueueResult schedulePlugin(int delay) {
    // The time is taken once so that start and end are the same second: at 1000 with delay 3, both
    // are 1003.
    int32_t at = schedulerNow() + delay;
    CommandDescriptor d{brelAgentGetNodeCommand, at, at, PLUGIN_PERIOD};
    return pushCommand(&d, 0);
}

QueueResult scheduleResetCache(int delay) {
    // A period that can be read means the command is already queued; its planned time is then left
    // alone and the new delay has no effect.
    if (getCommandPeriod(brelAgentResetCacheCommand, nullptr) == QUEUE_OK) {
        TRACE_MIN(CORE, "ResetCache already enqueued");
        return QUEUE_OK;
    }
    CommandDescriptor d{brelAgentResetCacheCommand, schedulerNow() + delay, 0,
                        RESET_CACHE_PERIOD};
    QueueResult rc = pushCommand(&d, 0);
    if (rc != QUEUE_OK)
        TRACE_ERROR(CORE, "Failed to schedule ResetCache command");
    return rc;
}

QueueResult scheduleDataUpload(int delay) {
    int32_t cacheId = 0;
    int64_t period = 0;
    // The cache id is needed to read the period, so the second call is made only when the first
    // one gave an id.
    if (getCmdsCacheIdForCommand(CMD_UPLOAD_DATA, &cacheId) != CACHE_ID_GIVEN ||
        getCmdsCacheCommandIntValue(cacheId, CMDS_FIELD_PERIOD, &period) != 0) {
        TRACE_ERROR(CORE, "scheduleDataUpload - the Upload Data period cannot be read");
        return QUEUE_ERROR;
    }
    // The cached period is 64 bits wide and is narrowed by saturateAgentTime to fit the
    // descriptor.
    CommandDescriptor d{brelAgentUploadDataCommand, schedulerNow() + delay, 0,
                        saturateAgentTime(period)};
    return pushCommand(&d, 0);
}

// The delay serves as the period too: with 600 the first scan is due in 600 seconds and the repeat
// interval is 600 as well.
QueueResult scheduleInventoryScan(int delay) {
    CommandDescriptor d{brelScanInventoryCommand, schedulerNow() + delay, 0, delay};
    return pushCommand(&d, 0);
}
