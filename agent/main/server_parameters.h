// The server parameter set: download and application of the parameters the server sends.
#pragma once

#include "agent/main/command_queue.h"

// Handler of the scheduled Download Parameters command (also the command line's -param); both
// arguments are ignored. Returns a CommandResult.
CommandResult brelAgentDownloadParametersCommand(CommandDescriptor* descriptor, void* data);
