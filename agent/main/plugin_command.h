// The plug-in command: registration of the agent with its server, the plug-in state, and the
// small operations that queue a plug-in, a cache reset, an upload or an inventory scan ahead.
#pragma once

#include <atomic>
#include <cstdint>

#include "agent/common/utility/property_file.h"
#include "agent/main/command_queue.h"

// Values of unknownAgentStatus.
constexpr int32_t UNKNOWN_AGENT_NONE = 0;
constexpr int32_t UNKNOWN_AGENT_REPLUG_QUEUED = 4; // a re-plug is queued; no second one

// 4 once an unknown-agent verdict has queued a new plug-in, 0 again after a successful
// plug-in or a new start of the commands thread.
extern std::atomic<int32_t> unknownAgentStatus;

// Delays and periods of the commands queued here, in seconds.
constexpr int32_t PLUGIN_PERIOD = 180;
constexpr int32_t RESET_CACHE_PERIOD = 600;
constexpr int32_t UNKNOWN_AGENT_PLUGIN_DELAY = 3;
constexpr int32_t AFTER_PLUGIN_UPLOAD_DELAY = 5;
// Longest texts of the plug-in request, in characters.
constexpr int32_t PLUGIN_SECURITY_LEVEL_MAX = 24;
constexpr int32_t PLUGIN_TEXT_MAX = 120; // scan group and user data
constexpr int32_t PLUGIN_DSD_ENABLED_MAX = 7;
constexpr int32_t PLUGIN_HOSTNAME_MAX = 128;
// The platform the plug-in request names; the server expects it as it is.
inline constexpr char PLUGIN_OS_NAME[] = "Solaris_x86";

// Handler of the scheduled Plug In command (also the command line's -p); both arguments are
// ignored. Returns 2 plugged in (the command leaves the queue), 3 no connection, 6 invalid
// catalog, 7 clock not in sync, 12 wrong server or plug-in refused, 0 any other failure.
CommandResult brelAgentGetNodeCommand(CommandDescriptor* descriptor, void* data);
// Builds the plug-in request into `*list` (a new list the caller frees). Returns 1, or 0 when
// the list or the host name cannot be had (`*list` none).
[[nodiscard]] int buildPluginRequest(PropList** list);
// Marks the agent plugged in: unknownAgentStatus := 0, agentState := 1, with `dequeueReset`
// a queued Reset Cache is removed; agent.properties is written.
void unknownAgentPlugged(int32_t dequeueReset);
// Clears the unknown-agent state (commands thread initialisation). Returns 1.
int brelAgentInitPolling();
// Reaction to a server that does not know the agent: agentState := 0 (written) and Plug In
// queued 3 s ahead (period 180 s), once until the next successful plug-in.
void pluginUnknownAgent();
// Queues Plug In `delay` seconds from now (start = end = now + delay, period 180 s).
// Returns the result of pushCommand.
[[nodiscard]] QueueResult schedulePlugin(int delay);
// Queues Reset Cache `delay` seconds from now (no end, period 600 s) unless it is queued.
// Returns QUEUE_OK when queued now or already, QUEUE_ERROR when the queueing failed.
QueueResult scheduleResetCache(int delay);
// Queues Upload Data `delay` seconds from now with the period saved in the command cache.
// Returns QUEUE_OK, or QUEUE_ERROR (nothing queued when the period cannot be read).
QueueResult scheduleDataUpload(int delay);
// Queues Inventory Scan `delay` seconds from now with period `delay`. Returns the result of
// pushCommand.
QueueResult scheduleInventoryScan(int delay);
