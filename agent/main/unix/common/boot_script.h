// The boot script "/etc/init.d/marl" with its run-level links, the service control commands -i
// and -r, and the start and stop of the agent program that the installation tool uses.
#pragma once

#include <cstddef>
#include <cstdint>

#include "agent/main/agent_command.h"

// Characters of the program path (directory and name) at most.
constexpr size_t BOOT_PROGRAM_PATH_MAX = 127;

// Results of setAsService (success is 1).
enum SetServiceResult : int32_t {
    SET_SERVICE_FAILED = 0, // bad name or directory, no program, or the script not written
    SET_SERVICE_OK = 1,
};

// Results of makeLinks, removeLinks and the service calls over them (success is 1).
enum ServiceLinksResult : int32_t {
    SERVICE_LINKS_FAILED = 0, // a link could not be made or removed (traced)
    SERVICE_LINKS_OK = 1,
};

// Results of startService and stopService.
enum ServiceControlResult : int32_t {
    SERVICE_CONTROL_OK = 0,           // started or already running; stopped or not running
    SERVICE_CONTROL_NO_PROGRAM = 1,   // the program is not there; nothing was run
    SERVICE_CONTROL_FAILED = 2,       // any other failure (also an end by a signal)
    SERVICE_CONTROL_NO_PREREQ = 3,    // start: the security toolkit prerequisites are missing
    SERVICE_CONTROL_CAPACITY = 60,    // start: the capacity values are inconsistent
};

// Writes the boot script for program `name` in `dir` (ending with "/"), mode 0700, sets the
// program's mode to 0700 and makes the links (their result does not count). The program must
// be a regular file, and the directory and name may hold only characters that the script can
// carry unquoted (letters, digits and "/._+-"). Returns SET_SERVICE_OK or SET_SERVICE_FAILED.
[[nodiscard]] SetServiceResult setAsService(const char* name, const char* dir);
// Makes the missing links "/etc/rc0.d/K01marl", "/etc/rc1.d/K01marl", "/etc/rc2.d/S01marl"
// to the script, in that order, stopping at the first failure. SERVICE_LINKS_OK when all three
// exist afterwards.
[[nodiscard]] ServiceLinksResult makeLinks();
// Removes the three links in the same order, stopping at the first failure (a missing link is
// no failure).
[[nodiscard]] ServiceLinksResult removeLinks();
[[nodiscard]] ServiceLinksResult enableService();
[[nodiscard]] ServiceLinksResult disableService();
[[nodiscard]] ServiceLinksResult installService();
[[nodiscard]] ServiceLinksResult removeService();
// Nothing to write on this platform (traced only).
void writeScriptInitInfo();

// -i: makes the boot-script links. 0, 1, or 12 while the daemon runs.
AgentReturnCode serviceInstall(char (*params)[AGENT_PARAM_SIZE], int32_t count);
// -r: removes the boot-script links. 0, 1, or 12 while the daemon runs.
AgentReturnCode serviceRemove(char (*params)[AGENT_PARAM_SIZE], int32_t count);

// Runs "<dir>kestrun -g" (no shell) and waits: exit 0 or 12 give SERVICE_CONTROL_OK, 58
// SERVICE_CONTROL_NO_PREREQ, 60 SERVICE_CONTROL_CAPACITY, anything else SERVICE_CONTROL_FAILED;
// a missing program SERVICE_CONTROL_NO_PROGRAM. The child-process layer must be started.
[[nodiscard]] ServiceControlResult startService(const char* dir);
// Runs "<dir>kestrun -e" and waits: exit 5 or 6 give SERVICE_CONTROL_OK, anything else
// SERVICE_CONTROL_FAILED; a missing program SERVICE_CONTROL_NO_PROGRAM.
[[nodiscard]] ServiceControlResult stopService(const char* dir);
