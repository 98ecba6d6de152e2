// The upload of staged scan results to the server.
#pragma once

#include "agent/main/command_queue.h"

// Handler of the scheduled Upload Data command; both arguments are ignored. Returns a
// CommandResult.
CommandResult brelAgentUploadDataCommand(CommandDescriptor* descriptor, void* data);
