// Certificate and configuration commands. The version and the configuration reload are
// built; the certificate import, -set, -clone and -resetcache are not available yet and fail.
#include "agent/main/cert_config_commands.h"

#include "agent/common/configuration/configuration_store.h"
#include "agent/common/configuration/release_levels.h"
#include "agent/common/trace/marlagt.h"
#include "agent/common/trace/trace.h"
#include "agent/main/agent_paths.h"
#include "quill/src/qul_typed_args.h"

namespace {

AgentReturnCode notAvailable(const char* handler) {
    TRACE_ERROR(AGENT_CLI, "%s - the command is not available", handler);
    return AGENT_RC_FAILED;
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

AgentReturnCode setConfigValue(char (*)[AGENT_PARAM_SIZE], int32_t) {
    TRACE_ERROR(AGENT_CLI, "setConfigValue - the command is not available");
    return AGENT_RC_UNEXPECTED;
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

AgentReturnCode prepareAgentClone(char (*)[AGENT_PARAM_SIZE], int32_t) {
    return notAvailable("prepareAgentClone");
}

AgentReturnCode execResetCache(char (*)[AGENT_PARAM_SIZE], int32_t) {
    return notAvailable("execResetCache");
}
