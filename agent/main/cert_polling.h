// Certificate polling and the resets of the agent's files.
#pragma once

#include "agent/main/command_queue.h"

// Handler of the scheduled Certificate Polling command; both arguments are ignored.
// Returns 1 (nothing to import, or imported and reloaded) or 0 (an error; retried).
CommandResult brelCertificatePollingCommand(CommandDescriptor* descriptor, void* data);
// Removes the cache and upload directories with their trees. Returns 0 when both are gone
// (or were absent), 1 when one of them could not be removed.
int deleteCacheUploadFiles();
// Removes the agent's capture and log directories (PLU/ffdc/agent, PLU/logs/agent) under the
// common log directory (halvard_common_dir; the shared log properties' one when it is empty).
void deleteLogAndFfdcFiles();
