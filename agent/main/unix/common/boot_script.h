// The boot script and the service control commands -i and -r.
#pragma once

#include <cstdint>

#include "agent/main/agent_command.h"

// -i: makes the boot-script links. 0, 1, or 12 while the daemon runs.
AgentReturnCode serviceInstall(char (*params)[AGENT_PARAM_SIZE], int32_t count);
// -r: removes the boot-script links. 0, 1, or 12 while the daemon runs.
AgentReturnCode serviceRemove(char (*params)[AGENT_PARAM_SIZE], int32_t count);
