// Handlers of the commands that manage the agent itself: certificate import, configuration
// reload and change, version, cloning and cache reset. Each takes the parameter fields and
// their count and returns an AgentReturnCode.
#pragma once

#include <cstdint>

#include "agent/main/agent_command.h"

// -impcert file password: does not return on success; 1 or -1 on failure.
int32_t importCertificate(char (*params)[AGENT_PARAM_SIZE], int32_t count);
// -innerimpcert file (password on standard input): 0, 1, 29 to 37, 55.
int32_t innerImportCertificate(char (*params)[AGENT_PARAM_SIZE], int32_t count);
// -sslreload: 0, 1, 35, 59.
int32_t SSLReload(char (*params)[AGENT_PARAM_SIZE], int32_t count);
// -reload and SIGHUP: reloads kestrun.ini and re-applies the trace settings. 0; 26 when
// invalid values were replaced by defaults; 22 when the file could not be reloaded.
int32_t reload_configuration_file(char (*params)[AGENT_PARAM_SIZE], int32_t count);
// -set key value: 0, 22, 25, 26, 52, 53, 54, 57, or the -hw codes.
int32_t setConfigValue(char (*params)[AGENT_PARAM_SIZE], int32_t count);
// -v: prints message 9 with the program name, release and build on the console. 0.
int32_t printVersion(char (*params)[AGENT_PARAM_SIZE], int32_t count);
// -clone: stops the daemon and marks the clean-up for the end of the process. 0, 1.
int32_t prepareAgentClone(char (*params)[AGENT_PARAM_SIZE], int32_t count);
// -resetcache: stops the daemon, removes the caches and starts it again. 0, 1.
int32_t execResetCache(char (*params)[AGENT_PARAM_SIZE], int32_t count);
