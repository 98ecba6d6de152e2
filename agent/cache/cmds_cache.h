// The command cache: the 126 numbered values of cmds.properties through which the command
// queue survives a restart.
//
// Six general values (ids 201..206), then ten fields for each command cache id 207..218. Each
// value has its own lock; writeAllToCmdsCache rewrites the file whole (temporary file,
// renamed over it, mode 0600). The cache knows nothing of scheduling.
#pragma once

#include <cstddef>
#include <cstdint>

#include "agent/common/utility/property_file.h"

// General value ids.
constexpr int32_t CMDS_CACHE_STAT_STATUS = 201;
constexpr int32_t CMDS_CACHE_STAT_ON = 202;
constexpr int32_t CMDS_CACHE_STAT_CONN = 203;
constexpr int32_t CMDS_CACHE_STAT_CONNP = 204;
constexpr int32_t CMDS_CACHE_STAT_UPDATE = 205;
constexpr int32_t CMDS_CACHE_STAT_LAST_UPDATE = 206;
// Command cache ids: 207 + command id, 207..218.
constexpr int32_t CMDS_CACHE_FIRST_COMMAND_ID = 207;
constexpr int32_t CMDS_CACHE_LAST_COMMAND_ID = 218;
// Fields of a command.
constexpr int32_t CMDS_FIELD_ID = 1;
constexpr int32_t CMDS_FIELD_ACTIVE = 2;
constexpr int32_t CMDS_FIELD_START = 3;
constexpr int32_t CMDS_FIELD_END = 4;
constexpr int32_t CMDS_FIELD_PERIOD = 5;
constexpr int32_t CMDS_FIELD_LAST_TRY = 6;
constexpr int32_t CMDS_FIELD_LAST_EXEC = 7;
constexpr int32_t CMDS_FIELD_CURRENT_PERIOD = 8;
constexpr int32_t CMDS_FIELD_HIST_LAST_TRY = 9;
constexpr int32_t CMDS_FIELD_HIST_LAST_EXEC = 10;
constexpr int32_t CMDS_FIELD_COUNT = 10;

// Entries of the file, and the size of a key (with the NUL).
constexpr int CMDS_CACHE_COUNT = 126;
constexpr size_t CMDS_CACHE_KEY_SIZE = 40;

// Results.
enum CmdsCacheResult : int32_t {
    CMDS_CACHE_OK = 0,
    CMDS_CACHE_ERROR = 1,   // id out of range or lock error
    CMDS_CACHE_CORRUPT = 2, // the file cannot be read or has not 126 entries
    CMDS_CACHE_INVALID = 3, // a check: invalid or missing value
};

// Loads cmds.properties, or writes it with the defaults when it is missing or does not load;
// outside read-only mode, temporaries of the file left by dead writers are removed first.
// A failed write is traced; the values in memory stay authoritative. Returns 0.
int initCmdsCache();
// Ends the file's use; the values stay. Returns 0.
int closeCmdsCache();
// With a non-zero `readOnly` the file is never written (command-line process).
void setCmdsCacheReadOnly(int readOnly);

// One general value (201..206). Return 0, or 1 for an id out of range or a missing pointer.
int setCmdsCacheGeneralIntValue(int32_t id, int64_t value);
[[nodiscard]] int getCmdsCacheGeneralIntValue(int32_t id, int64_t* value);
// One command field (cache id 207..218, field 1..10). Return 0, or 1 as above.
int setCmdsCacheCommandIntValue(int32_t cacheId, int32_t field, int64_t value);
[[nodiscard]] int getCmdsCacheCommandIntValue(int32_t cacheId, int32_t field, int64_t* value);
// `count` fields of one command into `values`. Returns 0, or 1 at the first field that cannot
// be read.
[[nodiscard]] int getCmdsCacheCommandIntValues(int32_t cacheId, const int32_t* fields, int count,
                                 int64_t* values);

// Rewrites the file from the cache (a failed write is traced at error level once per kind until
// a write succeeds, not reported; nothing is written in read-only mode). Returns 0.
int writeAllToCmdsCache();
// Loads the file: 0 loaded (an invalid or missing value takes its default), 2 the file cannot
// be read or has not exactly 126 entries (nothing changed), 1 lock error.
int readAllFromCmdsCache();

// Check one value of `list`: 0 valid, 3 invalid or missing, 1 id out of range. Valid: optional
// leading blanks and sign, digits, nothing after; empty reads as 0.
int checkCmdsCacheGeneralParameter(const PropList* list, int32_t id);
int checkCmdsCacheCommandParameter(const PropList* list, int32_t cacheId, int32_t field);
// Write the key into `name` (CMDS_CACHE_KEY_SIZE bytes). Return 0, or 1 for an unknown id.
int getCmdsGeneralPropertiesKeyName(int32_t id, char* name);
int getCmdsCommandPropertiesKeyName(int32_t cacheId, int32_t field, char* name);

// Defaults: Status -1, everything else 0. setCmdsCacheAllDefaultValues leaves the ID fields
// alone; initAllCmdsCacheValues sets the ID fields to their cache ids and every other value to
// its default. Return 0, or 1 for an id out of range.
int setCmdsCacheGeneralDefaultValue(int32_t id);
int setCmdsCacheCommandDefaultValue(int32_t cacheId, int32_t field);
int setCmdsCacheAllDefaultValues();
int initAllCmdsCacheValues();
// The lock of one value. Return 0, or 1 for an id out of range or a lock error.
[[nodiscard]] int lockMutexForCmdsGeneralParameter(int32_t id);
[[nodiscard]] int unlockMutexForCmdsGeneralParameter(int32_t id);
[[nodiscard]] int lockMutexForCmdsCommandParameter(int32_t cacheId, int32_t field);
[[nodiscard]] int unlockMutexForCmdsCommandParameter(int32_t cacheId, int32_t field);
