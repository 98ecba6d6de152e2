// Certificate polling and the resets of the agent's files.
#pragma once

#include "agent/main/command_queue.h"

// Handler of the scheduled Certificate Polling command; both arguments are ignored. Imports,
// in directory order, the "*.kdb" files of keyDir + "private/" that are regular files owned by
// root that neither group nor others may write (others are left alone), each opened with the
// default key-database password and removed after its import whatever the result, and
// activates the first imported one (the command then leaves the queue). A client certificate
// imported earlier, valid now but not in force, is activated again. Returns 1 (nothing to
// import, nothing importable, or imported and activated) or 0 (an error that stops the
// command; retried after its period).
CommandResult brelCertificatePollingCommand(CommandDescriptor* descriptor, void* data);
// Removes the cache and upload directories with their trees. Returns 0 when both are gone
// (or were absent), 1 when one of them could not be removed.
int deleteCacheUploadFiles();
// Removes the agent's capture and log directories (PLU/ffdc/agent, PLU/logs/agent) under the
// common log directory (halvard_common_dir; the shared log properties' one when it is empty).
void deleteLogAndFfdcFiles();
// Reaction to a server that refuses the agent's catalog or the agent (`reason`, only traced):
// agentState := 0 and Reset Cache queued 5 s ahead, unless Reset Cache is queued already.
void executeInvalidCatalogProcessing(int64_t reason);
