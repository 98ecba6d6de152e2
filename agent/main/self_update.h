// The self-update: checking the server for a new agent and starting its installer.
#pragma once

#include "agent/main/command_queue.h"

// Handler of the scheduled Check For New Agent command (also the command line's -selfupdate);
// the descriptor is ignored, data is null, the slot data or the text "force". Returns a
// CommandResult.
CommandResult brelAgentCheckForNewAgentCommand(CommandDescriptor* descriptor, void* data);
