// The agent state cache: the numbered values 101 to 149 kept in agent.properties.
//
// Values 101..146 are signed 64-bit numbers, 147..149 texts of at most 63 characters; each has
// its own lock, so single reads and writes never wait for file I/O. Setting a value changes
// memory only; writeAllToAgentCache rewrites the file whole (temporary file, renamed over it,
// mode 0600). The values can be read and set before the cache is started (they hold their
// defaults then).
#pragma once

#include <cstddef>
#include <cstdint>

#include "agent/common/utility/property_file.h"

// Value ids.
enum AgentCacheId : int32_t {
    AGENT_CACHE_FIRST_ID = 101,
    AGENT_CACHE_USE_SNAPSHOT_PERIOD = 101,
    AGENT_CACHE_USE_REPORT_PERIOD = 102,
    AGENT_CACHE_DATA_UPLOAD_PERIOD = 103,
    AGENT_CACHE_SW_INVENTORY_START = 104,
    AGENT_CACHE_SW_INVENTORY_TYPE = 105,
    AGENT_CACHE_SW_INVENTORY_VALUE = 106,
    AGENT_CACHE_HW_INVENTORY_START = 107,
    AGENT_CACHE_HW_INVENTORY_TYPE = 108,
    AGENT_CACHE_HW_INVENTORY_VALUE = 109,
    AGENT_CACHE_SERVICE_TIMEOUT = 110,
    AGENT_CACHE_CATALOG_FIRST = 111, // 111..128: major, minor, hash per platform
    AGENT_CACHE_CATALOG_LAST = 128,
    AGENT_CACHE_USE_SIGNATURES_VERSION = 129,
    AGENT_CACHE_DOWNLOAD_PARAMETERS_PERIOD = 130,
    AGENT_CACHE_HW_SCAN_CONFIG_VERSION = 131,
    AGENT_CACHE_FULL_HW_SCAN_CONFIG_VERSION = 132,
    AGENT_CACHE_SW_SCAN_CONFIG_VERSION = 133,
    AGENT_CACHE_REMOTE_SW_SCAN_CONFIG_VERSION = 134,
    AGENT_CACHE_SW_SCAN_PERFORMED = 135,
    AGENT_CACHE_USE_SCAN_PERFORMED = 136,
    AGENT_CACHE_USE_SCAN = 137,
    AGENT_CACHE_HW_SCAN_PERIOD = 138,
    AGENT_CACHE_PING_PERIOD = 139,
    AGENT_CACHE_AGENT_STATUS = 140,
    AGENT_CACHE_CERT_START_DATE = 141,
    AGENT_CACHE_CERT_EXPIRATION_DATE = 142,
    AGENT_CACHE_AGENT_STATE = 143,
    AGENT_CACHE_AGENT_PID = 144,
    AGENT_CACHE_REMOTE_SW_SCAN_ENABLED = 145,
    AGENT_CACHE_TIME_OFFSET = 146,
    AGENT_CACHE_LAST_INT_ID = 146,
    AGENT_CACHE_FIRST_CHAR_ID = 147,
    AGENT_CACHE_SERVER_GUID = 147,
    AGENT_CACHE_HW_SCAN_CHECKSUM = 148,
    AGENT_CACHE_SUBCAPACITY_CHECKSUM = 149,
    AGENT_CACHE_LAST_ID = 149,
};

// Number of values, and the size of a key name and of a text value (with the NUL).
constexpr int AGENT_CACHE_COUNT = 49;
constexpr size_t AGENT_CACHE_KEY_SIZE = 40;
constexpr size_t AGENT_CACHE_CHAR_SIZE = 64;

// Results of the cache operations.
enum AgentCacheResult : int32_t {
    AGENT_CACHE_OK = 0,
    AGENT_CACHE_ERROR = 1,   // unknown id, refused text or lock error
    AGENT_CACHE_CORRUPT = 2, // the file cannot be read or has not 49 entries
    AGENT_CACHE_INVALID = 3, // checkAgentCacheParameter: invalid value
};

// Starts both state caches (this one, then the command cache), loading or creating their
// files. Returns 0, or 1 when either cannot be started.
int createCache();
// Starts both caches for reading only: the files are loaded when they can be, never written
// (no defaults written for a missing or bad file, no write-back at deleteCache). For the
// command-line process. Returns 0, or 1 when either cannot be started.
int createCacheReadOnly();
// Writes both files (unless started read-only), then closes both caches. Returns 0.
int deleteCache();

// Loads agent.properties, or creates it with the defaults when it is missing; a corrupt file
// is replaced by the defaults. Outside read-only mode, temporaries of the file left by dead
// writers are removed first. A failed write is traced; the values in memory stay
// authoritative. Returns 0.
int initAgentCache();
// Ends the file's use; the values stay in memory. Returns 0.
int closeAgentCache();

// One number (ids 101..146). Returns 0, or 1 for an unknown id or a missing out pointer.
int setAgentCacheIntValue(int32_t id, int64_t value);
[[nodiscard]] int getAgentCacheIntValue(int32_t id, int64_t* value);
// One text (ids 147..149). The setter refuses (1) a text that the file could not give back:
// longer than 63 bytes, holding CR, LF or "#", beginning or ending with a double quote or
// white space, or not UTF-8, and a checksum (148, 149) that is not empty or 32 upper-case
// hexadecimal digits. The getter copies at most size - 1 characters and terminates the
// buffer. Both return 0, or 1 for an unknown id or a refused text.
int setAgentCacheCharValue(int32_t id, const char* value);
[[nodiscard]] int getAgentCacheCharValue(int32_t id, char* buffer, size_t size);

// Rewrites agent.properties from the values (a write failure is traced at error level once per
// kind until a write succeeds, not reported; nothing is written in read-only mode). Returns 0, or 1 on a lock error.
int writeAllToAgentCache();
// Loads the file: 0 loaded (an invalid value takes its default; a text longer than 63 bytes is
// cut after the last whole UTF-8 character that fits), 2 the file cannot be read or
// has not exactly 49 entries (nothing changed), 1 lock error (values loaded so far kept).
int readAllFromAgentCache();

// Checks the value of `id` in `list`: 0 valid, 3 invalid or (for 101..146, 148, 149) missing,
// 1 unknown id. Numbers: optional leading blanks and sign, digits, nothing after; empty reads
// as 0. serverGUID: any text. Checksums: empty or 32 characters of 0-9, A-F.
int checkAgentCacheParameter(const PropList* list, int32_t id);
// Writes the key of `id` into `name` (AGENT_CACHE_KEY_SIZE bytes). Returns 0, or 1 for an
// unknown id.
int getAgentPropertiesKeyName(int32_t id, char* name);
// Defaults: one value, all values. Return 0, or 1 for an unknown id.
int setAgentCacheDefaultValue(int32_t id);
int setAgentCacheAllDefaultValues();
// Clears the text values and sets the defaults. Returns 0.
int initAllAgentCacheValues();
// The lock of one value (101..149). Return 0, or 1 for an unknown id or a lock error.
[[nodiscard]] int lockMutexForParameter(int32_t id);
[[nodiscard]] int unlockMutexForParameter(int32_t id);

// 1 when minimum <= value <= maximum compared as unsigned 64-bit numbers, else 0.
int checkInt64ValueRange(int64_t value, int64_t minimum, int64_t maximum);
// 1 for an empty text or exactly 32 characters from 0-9 and A-F, else 0 (also for none).
int isValidChecksum(const char* text);
// 1: every GUID text is accepted.
int isValidGUID(const char* text);
