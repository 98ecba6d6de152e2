// Processes of the logging library's portable layer: environment, own id, working directory
// and child programs.
#pragma once

#include <cstddef>
#include <cstdint>

#include "quill/src/util/mek_status.h"

struct MekProcessResult {
    int ended;      // 1 when the child's status was collected
    int exitCode;   // when it ended normally
    int signalled;  // 1 when a signal ended it
    int signalNo;
};

// The environment value of name, or none.
const char* MekProcessGetEnv(const char* name);
int64_t MekProcessGetCurrentID();
// The working directory into buffer; on failure the buffer is emptied.
MekStatus MekProcessGetCwd(char* buffer, size_t size);
// Starts program with argv (argv[0] first, ended by none) as a child; *id is its process id,
// -1 on failure. The child runs with no blocked signals and umask 077. A child whose exec
// fails ends at once with status 127.
MekStatus MekProcessCreate(int64_t* id, const char* program, char* const argv[]);
// Collects the child's status; does not block when wait is 0 (ended then stays 0 while the
// child runs). Interrupted waits are repeated.
MekStatus MekProcessWaitFor(int64_t* id, MekProcessResult* result, int wait);
MekStatus MekProcessRelease(int64_t* id);
