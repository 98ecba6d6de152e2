// The scheduled Reset Cache command, which hands the rebuild of the caches to a separate
// command-line process.
#pragma once

#include "agent/main/command_queue.h"

// Handler of the scheduled Reset Cache command: starts "<agent_base_dir>/kestrun -resetcache"
// detached, in a session of its own; both arguments are ignored. Returns CMD_RESULT_DONE,
// also when the process cannot be started (traced).
CommandResult brelAgentResetCacheCommand(CommandDescriptor* descriptor, void* data);
