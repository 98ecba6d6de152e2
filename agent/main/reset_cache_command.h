// The scheduled Reset Cache command, which hands the rebuild of the caches to a separate
// command-line process.
#pragma once

#include "agent/main/command_queue.h"

// Handler of the scheduled Reset Cache command: starts the cache reset; both arguments are
// ignored. Returns a CommandResult.
CommandResult brelAgentResetCacheCommand(CommandDescriptor* descriptor, void* data);
