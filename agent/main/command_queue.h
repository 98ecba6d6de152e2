// Command queue operations: queueing and removing the daemon's scheduled commands.
#pragma once

#include <cstdint>

struct CommandDescriptor;

// A scheduled command's handler; returns a CommandResult (1 and 4 success, ...).
typedef int (*CommandHandler)(CommandDescriptor* descriptor, void* data);

// What a command is queued with: its handler, start, end (0 none) and period in seconds
// (0 one shot); times in seconds since the epoch.
struct CommandDescriptor {
    CommandHandler handler;
    int32_t Start;
    int32_t End;
    int32_t Period;
};

// Queues or re-queues the descriptor's command with `lastRun` as its last run time.
// Returns 0, or -1 on error.
int pushCommand(const CommandDescriptor* descriptor, int32_t lastRun);
// Removes the handler's command from the queue and, when `descriptor` is given, hands out
// its schedule. Returns 0 when removed, -1 otherwise (not queued, not a command).
int dequeueCommand(CommandHandler handler, CommandDescriptor* descriptor);
// The period of the handler's queued command. Returns 0 when it is queued (period given
// when `period` is not null), -1 otherwise.
int getCommandPeriod(CommandHandler handler, int32_t* period);
