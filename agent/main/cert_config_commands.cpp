// Certificate and configuration commands. The version, the configuration reload, -set,
// -clone and -resetcache are built; the certificate import is not available yet and fails.
#include "agent/main/cert_config_commands.h"

#include <cstdio>
#include <cstring>

#include "agent/common/configuration/configuration_store.h"
#include "agent/common/configuration/release_levels.h"
#include "agent/common/os_utils/os_utils.h"
#include "agent/common/utility/unix/child_process.h"
#include "agent/install/lib/install_utils.h"
#include "agent/common/trace/marlagt.h"
#include "agent/common/trace/trace.h"
#include "agent/main/agent_localization.h"
#include "agent/main/agent_main.h"
#include "agent/main/agent_paths.h"
#include "agent/main/command_line.h"
#include "agent/main/command_scheduler.h"
#include "agent/main/plugin_command.h"
#include "agent/main/unix/common/boot_script.h"
#include "agent/main/work_commands.h"
#include "orl/orl_convert.h"
#include "quill/src/qul_typed_args.h"

namespace {

AgentReturnCode notAvailable(const char* handler) {
    TRACE_ERROR(AGENT_CLI, "%s - the command is not available", handler);
    return AGENT_RC_FAILED;
}

// A changed userdata key is sent to the server by a Plug In this many seconds later.
constexpr int32_t USERDATA_PLUGIN_DELAY = 30;

// The full key names of the short names -set accepts.
struct SetKeyAlias {
    const char* shortName;
    const char* keyName;
};
constexpr SetKeyAlias setKeyAliases[] = {
    {"afs", "assume_auto_fs"},
    {"dsd", "dsd_enabled"},
};

bool isUserdataKey(int keyId) {
    return keyId == CONF_KEY_USERDATA1 || keyId == CONF_KEY_USERDATA2 ||
           keyId == CONF_KEY_USERDATA3;
}

} // namespace

AgentReturnCode importCertificate(char (*)[AGENT_PARAM_SIZE], int32_t) {
    return notAvailable("importCertificate");
}

AgentReturnCode innerImportCertificate(char (*)[AGENT_PARAM_SIZE], int32_t) {
    return notAvailable("innerImportCertificate");
}

AgentReturnCode SSLReload(char (*)[AGENT_PARAM_SIZE], int32_t) {
    return notAvailable("SSLReload");
}

AgentReturnCode reload_configuration_file(char (*)[AGENT_PARAM_SIZE], int32_t) {
    buildConfFile();
    int r = loadConfFile(conf_file, 1, 3);
    if (r != CONF_OK && r != CONF_DEFAULT_USED) {
        TRACE_ERROR(CORE, "ERROR - reload_configuration_file: reloading the configuration file.");
        return AGENT_RC_CONF_FAILED;
    }
    // trace_files and msglog_files are not re-applied.
    char value[64];
    if (getConfigurationValue(CONF_KEY_TRACE_LEVEL, value, sizeof value) == CONF_OK)
        confTraceLevel(value);
    if (getConfigurationValue(CONF_KEY_TRACE_SIZE, value, sizeof value) == CONF_OK)
        confTraceSize(value);
    if (getConfigurationValue(CONF_KEY_MSGLOG_SIZE, value, sizeof value) == CONF_OK)
        confMsgLogSize(value);
    return r == CONF_DEFAULT_USED ? AGENT_RC_CONF_DEFAULTS_USED : AGENT_RC_OK;
}

AgentReturnCode setConfigValue(char (*params)[AGENT_PARAM_SIZE], int32_t count) {
    if (params == nullptr || count != 2)
        return AGENT_RC_UNEXPECTED;
    const char* name = params[0];
    int settable = discardAllButUnsupported(name);
    if (settable == 0) {
        TRACE_ERROR(AGENT_CLI, "The passed key: %s cannot be accepted.", name);
        return AGENT_RC_NOT_RELOADABLE;
    }
    for (const SetKeyAlias& alias : setKeyAliases)
        if (strcmp(name, alias.shortName) == 0)
            name = alias.keyName;
    // The scan group and the userdata (every name beginning with "userdata" stands for the
    // first userdata key here) travel to the server as UTF-8: the typed value is in the
    // daemon's code set.
    char value[AGENT_PARAM_SIZE];
    snprintf(value, sizeof value, "%s", params[1]);
    if (settable == CONF_KEY_SCAN_GROUP || settable == CONF_KEY_USERDATA1) {
        int length = 0;
        char* utf8 = orl_tou_alloc(default_codeset, params[1], -1, &length);
        if (utf8 == nullptr || length >= AGENT_PARAM_SIZE) {
            TRACE_ERROR(AGENT_CLI, "setConfigValue - the value of %s does not fit in UTF-8", name);
            orl_free(utf8);
            return AGENT_RC_VALUE_NOT_VALID;
        }
        memcpy(value, utf8, static_cast<size_t>(length) + 1);
        orl_free(utf8);
    }
    int keyId = keyFromString(name);
    if (keyId < 0 || keyId >= CONF_AGENT_KEY_COUNT)
        return AGENT_RC_NO_SUCH_PARAMETER;
    if (acceptReloadableVal(value, keyId) != 1)
        return AGENT_RC_VALUE_NOT_VALID;
    if (setConfigurationValue(keyId, value) != CONF_OK) {
        TRACE_ERROR(AGENT_CLI, "setConfigValue - %s could not be written", name);
        return AGENT_RC_UNEXPECTED;
    }
    if (isKeyReloadable(keyId) == 1) {
        AgentReturnCode r = reload_configuration_file(nullptr, 0);
        if (r != AGENT_RC_OK)
            return r;
    } else {
        TRACE_MIN(AGENT_CLI, "setConfigValue - %s is not reloadable: the reload is skipped", name);
    }
    if (isUserdataKey(keyId)) {
        // Not queued is fine: the push below queues it.
        dequeueCommand(brelAgentGetNodeCommand, nullptr);
        CommandDescriptor plugin{brelAgentGetNodeCommand, schedulerNow() + USERDATA_PLUGIN_DELAY, 0,
                                 0};
        if (pushCommand(&plugin, 0) != QUEUE_OK) {
            TRACE_ERROR(AGENT_CLI,
                        "ERROR! Plugin command not pushed. go ahead and issue a warning");
            return AGENT_RC_CHANGED_BUT_PLUGIN_FAILED;
        }
    }
    if (keyId == CONF_KEY_DSD_ENABLED) {
        char enabled[8] = "";
        if (getConfigurationValue(CONF_KEY_DSD_ENABLED, enabled, sizeof enabled) == CONF_OK &&
            (enabled[0] == 'y' || enabled[0] == 'Y'))
            return execSyncHwScan(nullptr, 0);
    }
    return AGENT_RC_OK;
}

AgentReturnCode printVersion(char (*)[AGENT_PARAM_SIZE], int32_t) {
    qul::qulCallTyped(
        [](auto... typed) {
            QulLogMsg(consoleLogger, marlagt[0], MARLAGT_SET, 9, marlagt[9], typed...);
            return 0;
        },
        "kestrun", AGENT_RELEASE, KESTRUN_BUILD_LEVEL);
    return AGENT_RC_OK;
}

namespace {

// Runs the command line `option` (no parameters) in this process. Returns its result.
int32_t runOwnCommand(const char* option) {
    char program[] = "kestrun";
    char text[AGENT_PARAM_SIZE];
    snprintf(text, sizeof text, "%s", option);
    char* argv[] = {program, text, nullptr};
    return processCommand(2, argv);
}

} // namespace

AgentReturnCode prepareAgentClone(char (*)[AGENT_PARAM_SIZE], int32_t) {
    int32_t r = runOwnCommand("-e");
    if (r != AGENT_RC_STOPPED && r != AGENT_RC_NOT_RUNNING) {
        TRACE_ERROR(AGENT_CLI, "Error while trying to stop the agent. No cleanup done.");
        return AGENT_RC_FAILED;
    }
    // The files go at the end of the process, after the logging is released.
    cloneCmdDeleteFiles = 1;
    return AGENT_RC_OK;
}

AgentReturnCode execResetCache(char (*)[AGENT_PARAM_SIZE], int32_t) {
    if (brel_system_init() != CHILD_OK) {
        TRACE_ERROR(AGENT_CLI, "execResetCache - error during system init");
        return AGENT_RC_FAILED;
    }
    char dir[AGENT_PATH_SIZE];
    if (getAgentInstallDir(dir, sizeof dir) != INI_VALUE_FOUND) {
        TRACE_ERROR(AGENT_CLI, "Error while reading agent installation dir");
        brel_system_shutdown();
        return AGENT_RC_FAILED;
    }
    // stopService puts the program's name right after the directory.
    size_t length = strlen(dir);
    if (length == 0 || dir[length - 1] != '/') {
        if (length + 1 >= sizeof dir) {
            TRACE_ERROR(AGENT_CLI, "Error while reading agent installation dir");
            brel_system_shutdown();
            return AGENT_RC_FAILED;
        }
        dir[length] = '/';
        dir[length + 1] = '\0';
    }
    if (stopService(dir) != SERVICE_CONTROL_OK) {
        TRACE_ERROR(AGENT_CLI, "execResetCache - the agent could not be stopped");
        brel_system_shutdown();
        return AGENT_RC_FAILED;
    }
    for (const char* d : {cacheDir, scannerDir, uploadDir})
        if (brel_rmdir(d) != OS_OK)
            TRACE_MIN(AGENT_CLI, "Warning - dir %s not removed", d);
    if (runOwnCommand("-g") != AGENT_RC_OK)
        TRACE_ERROR(AGENT_CLI, "execResetCache - error while starting agent after cache reset");
    brel_system_shutdown();
    return AGENT_RC_OK;
}
