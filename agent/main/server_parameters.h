// The server parameter set: download and application of the parameters the server sends.
//
// A set (name=value pairs) steers the inventory calendars, the periods of the periodic
// commands, the service time-out, the catalogs, the self-update mode, use monitoring, the
// scanner configuration file versions and the server's GUID. Its keys are checked in a fixed
// order; each step writes the state cache in memory and changes the queue, and agent.properties
// is written once the whole set has been applied.
#pragma once

#include <atomic>
#include <cstdint>

#include "agent/common/utility/property_file.h"
#include "agent/main/command_queue.h"

// Results of processParameters.
enum ParametersResult : int32_t {
    PARAMETERS_CACHE_WRITE_FAILED = -1, // a changed use period could not be stored
    PARAMETERS_FAILED = 0,              // a key missing or bad, or a state-cache access failed
    PARAMETERS_APPLIED = 1,             // applied, or a cache reset scheduled for an old version
};

// Results of checkOldVersions.
enum OldVersionsResult : int32_t {
    OLD_VERSIONS_OLDER = -1,  // an announced version is older than the stored one
    OLD_VERSIONS_MISSING = 0, // a key is missing or bad, or a stored value cannot be read
    OLD_VERSIONS_NONE = 1,
};

// Data of brelAgentReadParametersCommand: the parameters file and the directory from which the
// scanner files are copied.
struct ReadParametersData {
    const char* file;
    const char* dir;
};

// Lowest stored service time-out and lowest Download Parameters period, in seconds.
constexpr int64_t MIN_SERVICE_TIMEOUT = 30;
constexpr int64_t MIN_PARAMETERS_PERIOD = 30;
// Bounds of the time-out handed to an exchange, in seconds.
constexpr int64_t EXCHANGE_TIMEOUT_MIN = 1;
constexpr int64_t EXCHANGE_TIMEOUT_MAX = 32767;

// 1 once a set with hardware scanning enabled has queued the one-off full hardware scan in
// this process.
extern std::atomic<int32_t> full_hw_scan_scheduled;

// The time-out of a server exchange: the stored serviceTimeout within
// EXCHANGE_TIMEOUT_MIN..EXCHANGE_TIMEOUT_MAX (the stored value stays as the server sent it).
int16_t serviceExchangeTimeout();

// Applies the set `list`; the scanner files are copied from `srcDir`, or downloaded when it is
// null. Returns a ParametersResult; a failure leaves what the earlier steps changed.
[[nodiscard]] ParametersResult processParameters(const PropList* list, const char* srcDir);
// Whether the set announces a catalog (against the Solaris catalog) or a configuration file
// version older than the stored one. Returns an OldVersionsResult.
[[nodiscard]] OldVersionsResult checkOldVersions(const PropList* list);

// Handler of the scheduled Download Parameters command (also the command line's -param); both
// arguments are ignored. Returns 1 (also when there is nothing to update and on an invalid
// catalog), 3 no connection, 0 failure, or the result of processParameters.
CommandResult brelAgentDownloadParametersCommand(CommandDescriptor* descriptor, void* data);
// Handler of -read_parameters; `data` is a ReadParametersData. Returns the result of
// processParameters, or 0 when the file cannot be read.
CommandResult brelAgentReadParametersCommand(CommandDescriptor* descriptor, void* data);
