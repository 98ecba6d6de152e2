// Handlers of the commands that manage the agent itself: certificate import, configuration
// reload and change, version, cloning and cache reset. Each takes the parameter fields and
// their count and returns an AgentReturnCode.
#pragma once

#include <cstdint>

#include "agent/main/agent_command.h"

// -impcert file password: does not return on success; 1 or -1 on failure.
AgentReturnCode importCertificate(char (*params)[AGENT_PARAM_SIZE], int32_t count);
// -innerimpcert file (password on standard input): 0, 1, 29 to 37, 55.
AgentReturnCode innerImportCertificate(char (*params)[AGENT_PARAM_SIZE], int32_t count);
// -sslreload: 0, 1, 35, 59.
AgentReturnCode SSLReload(char (*params)[AGENT_PARAM_SIZE], int32_t count);
// -reload and SIGHUP: reloads kestrun.ini and re-applies the trace settings. 0; 26 when
// invalid values were replaced by defaults; 22 when the file could not be reloaded.
AgentReturnCode reload_configuration_file(char (*params)[AGENT_PARAM_SIZE], int32_t count);
// -set key value: writes one settable key ("afs" and "dsd" stand for assume_auto_fs and
// dsd_enabled) into kestrun.ini and reloads the file when the key is reloadable; a changed
// userdata key queues Plug In 30 s ahead, dsd_enabled set to y runs the -hw scan. 0; 53 a key
// -set may not change, 52 no such key, 54 a value the key does not accept (also one whose
// UTF-8 form does not fit 511 bytes), 25 the file cannot be written, 22 or 26 from the reload,
// 57 Plug In cannot be queued, or the -hw codes.
AgentReturnCode setConfigValue(char (*params)[AGENT_PARAM_SIZE], int32_t count);
// -v: prints message 9 with the program name, release and build on the console. 0.
AgentReturnCode printVersion(char (*params)[AGENT_PARAM_SIZE], int32_t count);
// -clone: stops the daemon (-e in this process) and marks the clean-up for the end of the
// process. 0 when the daemon stopped or was not running, else 1.
AgentReturnCode prepareAgentClone(char (*params)[AGENT_PARAM_SIZE], int32_t count);
// -resetcache: stops the daemon of agent_base_dir, removes the cache, scanner and upload
// directories (a failure only traced) and starts the daemon again (its failure only traced).
// 0; 1 when the child-process layer cannot start, agent_base_dir cannot be read or the daemon
// cannot be stopped.
AgentReturnCode execResetCache(char (*params)[AGENT_PARAM_SIZE], int32_t count);
