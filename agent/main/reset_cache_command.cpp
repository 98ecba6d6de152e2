// The scheduled Reset Cache command: starts a detached "kestrun -resetcache", which stops this
// daemon from outside, removes the caches and starts the daemon again.
#include "agent/main/reset_cache_command.h"

#include <string>

#include "agent/common/trace/trace.h"
#include "agent/common/utility/unix/child_process.h"
#include "agent/main/agent_paths.h"

namespace {

// Characters of the reset command line at most.
constexpr size_t RESET_COMMAND_MAX = 1023;

} // namespace

CommandResult brelAgentResetCacheCommand(CommandDescriptor*, void*) {
    const std::string program = std::string(baseDir) + "/kestrun";
    const std::string command = "\"" + program + "\" -resetcache";
    if (command.size() > RESET_COMMAND_MAX) {
        TRACE_ERROR(CORE, "brelAgentResetCacheCommand - Error launching %s - Command failed.",
                    command);
        return CMD_RESULT_DONE;
    }
    TRACE_MIN(CORE, "brelAgentResetCacheCommand - cache needs to be reset -- invoking command '%s'",
              command);
    // The program path comes from the configuration: it goes as an argument vector, and the
    // child runs in a session of its own so that the daemon's stop does not end it.
    const char* argv[] = {program.c_str(), "-resetcache", nullptr};
    int32_t code = 0;
    if (brel_spawnv(argv, nullptr, BREL_DETACH_PROCESS, 0, &code) != SPAWN_NORMAL_END)
        TRACE_ERROR(CORE, "brelAgentResetCacheCommand - Error launching %s - Command failed.",
                    command);
    return CMD_RESULT_DONE;
}
