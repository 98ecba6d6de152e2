// The self-update: checking the server for a new agent and starting its installer.
#pragma once

#include "agent/main/command_queue.h"

// Handler of the scheduled Check For New Agent command (also the command line's -selfupdate);
// the descriptor is ignored, data is null, the slot data or the text "force" (which asks the
// server for the agent even when it is current). The offered files are fetched with their
// signatures into the private temporary directory; only an installer verified in this run, and
// checked again right before, is started, detached. Returns CMD_RESULT_OK (installer started),
// CMD_RESULT_NOTHING_TO_DO (no new agent), CMD_RESULT_NO_CONNECTION or CMD_RESULT_FAILED;
// the update-failed status bit is cleared by the first two and set by the others.
CommandResult brelAgentCheckForNewAgentCommand(CommandDescriptor* descriptor, void* data);
