// The plug-in command: registration of the agent with its server.
#pragma once

#include "agent/main/command_queue.h"

// Handler of the scheduled Plug In command. Returns a CommandResult.
CommandResult brelAgentGetNodeCommand(CommandDescriptor* descriptor, void* data);
// Clears the unknown-agent state (commands thread initialisation). Returns 1.
int brelAgentInitPolling();
// Reaction to a server that does not know the agent: queues Plug In 3 s ahead (period 180 s)
// once until the next successful plug-in.
void pluginUnknownAgent();
// Queues Plug In `delay` seconds from now (start = end = now + delay, period 180 s).
// Returns the result of pushCommand.
[[nodiscard]] QueueResult schedulePlugin(int delay);
