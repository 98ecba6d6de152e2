// The configuration store: the key values of the configuration file kestrun.ini.
//
// The store loads the file line by line ("key = value") into a key table, checks the values
// against per-key rules that depend on a release level, replaces invalid or missing optional
// values by defaults, reloads the reloadable keys on request, rewrites one key's value in the
// file (or appends the key) and hands out copies of the values to every thread. The key table
// and its level check are given at start-up: the agent's table (agent_config_table.h) by
// brel_conf_init, another table (the installation tool's) by brel_conf_init_table.
//
// Results: CONF_OK (1) or one of the negative codes below. Paths are taken as given.
#pragma once

#include <cstddef>
#include <cstdint>

struct Mutex;
struct Stream;

// Results of the store.
enum ConfResult : int32_t {
    CONF_OK = 1,
    CONF_NO_FILE = -1,        // file not found, or not openable for append
    CONF_FAILED = -2,         // not started, mandatory key missing or invalid, memory or file
    CONF_NOT_IN_FILE = -3,    // key not in the file (inside the rewrite)
    CONF_NO_KEY = -4,         // no such key or key id
    CONF_NO_SEPARATOR = -5,   // line without "="
    CONF_NO_VALUE = -6,       // key without value
    CONF_NOT_RELOADABLE = -7, // reload kept the old value
    CONF_INVALID_VALUE = -8,
    CONF_OUT_OF_RANGE = -9,
    CONF_COMMENT = -10,       // empty or comment line
    CONF_DEFAULT_USED = -12,  // at least one default used
};

// Key ids: row numbers of the key table (upper-cased key names).
enum ConfKeyId : int32_t {
    CONF_KEY_AGENT_VERSION = 0,
    CONF_KEY_AGENTID = 1,
    CONF_KEY_SCAN_GROUP = 2,
    CONF_KEY_ORGANIZATION = 3,
    CONF_KEY_SERVER = 4,
    CONF_KEY_PORT = 5,
    CONF_KEY_PATH = 6,
    CONF_KEY_SECURITY_LEVEL = 7,
    CONF_KEY_SECURE_PORT = 8,
    CONF_KEY_CLIENT_AUTH_SECURE_PORT = 9,
    CONF_KEY_FIPS_ENABLED = 10,
    CONF_KEY_USE_PROXY = 11,
    CONF_KEY_PROXY = 12,
    CONF_KEY_PROXY_PORT = 13,
    CONF_KEY_TRACE_LEVEL = 14,
    CONF_KEY_TRACE_SIZE = 15,
    CONF_KEY_TRACE_FILES = 16,
    CONF_KEY_MSGLOG_SIZE = 17,
    CONF_KEY_MSGLOG_FILES = 18,
    CONF_KEY_AGENT_BASE_DIR = 19,
    CONF_KEY_AGENT_BASE_DATA_DIR = 20,
    CONF_KEY_HALVARD_COMMON_DIR = 21,
    CONF_KEY_AGENT_TEMP_DIR = 22,
    CONF_KEY_SCAN_EXCLUDE_DIRS = 23,
    CONF_KEY_ASSUME_AUTO_FS = 24,
    CONF_KEY_USERDATA1 = 25,
    CONF_KEY_USERDATA2 = 26,
    CONF_KEY_USERDATA3 = 27,
    CONF_KEY_DSD_ENABLED = 28,
};
// Rows of the agent's key table.
inline constexpr int32_t CONF_AGENT_KEY_COUNT = 29;

// Longest default temporary directory kept by the store, in characters.
inline constexpr size_t CONF_TEMP_DIR_MAX = 1023;

// ---- Key tables ----------------------------------------------------------------------

// Reload operation of a row, called with the key, the new value and a report stream (none):
// default_cb_func gives CONF_NOT_RELOADABLE (the old value stays), reload_cb_func CONF_OK
// (the new value is taken). Neither looks at its arguments.
typedef int (*TagReloadFunc)(const char* key, const char* value, Stream* report);
int default_cb_func(const char* key, const char* value, Stream* report);
int reload_cb_func(const char* key, const char* value, Stream* report);

// One row of a key table. `value` and `mutex` belong to the store.
struct TagValue {
    const char* key;           // the key name as it stands in the file
    char* value;               // owned copy; null while the key has no value
    TagReloadFunc reload;
    const char* appendComment; // written in front of the key when it is appended, or null
    uint8_t mandatory;         // 1: the key must be present and valid
    Mutex* mutex;              // the key's own lock, made by brel_conf_init
};

// Kinds of value rule.
enum ConfRuleKind : uint8_t {
    CONF_RULE_ANY = 0,     // any value
    CONF_RULE_NONE,        // no value is accepted (a key that -set may not change)
    CONF_RULE_INTEGER,     // a decimal integer from min to max (inclusive)
    CONF_RULE_CHOICE,      // exactly one of the texts of `choices`
    CONF_RULE_ID64,        // an agent identifier (checkID64)
    CONF_RULE_RELEASE,     // at levels 4 to 9 that level's release string; otherwise any
    CONF_RULE_ABSOLUTE,    // begins with "/"
};

struct ConfValueRule {
    ConfRuleKind kind;
    int32_t min;
    int32_t max;
    const char* const* choices; // null-terminated list for CONF_RULE_CHOICE
};

// Checks and defaults of one row, beside its TagValue.
struct TagRule {
    ConfValueRule load;         // valid at load (isValidValue)
    ConfValueRule set;          // accepted by the -set command (acceptReloadableVal)
    const char* defaultValue;   // null: no default
    uint8_t defaultIsTempDir;   // 1: the default is the store's default temporary directory
    uint8_t reloadableOptional; // 1: a missing value is defaulted without counting as a
                                // defaulted key; an empty value in a reload restores it
    uint8_t reloadsAfterSet;    // 1: the -set command reloads the file after the change
};

// One name the -set command accepts, mapped to the key id it stands for.
struct ConfSetName {
    const char* name;
    uint8_t prefix; // 1: every name that begins with `name`
    int32_t keyId;
};

// A key table with its level check.
struct ConfTable {
    TagValue* rows;
    const TagRule* rules; // one per row
    int32_t rowCount;
    // The level check run at the end of every load: CONF_OK, CONF_DEFAULT_USED or CONF_FAILED.
    int (*checkConf)(int32_t level);
    const ConfSetName* setNames; // names accepted by discardAllButUnsupported
    int32_t setNameCount;
};

// ---- Start, load and release --------------------------------------------------------

// Starts the store with the agent's key table and `defaultTempDir` (at most 1023 characters
// kept; null leaves it empty) as the default of agent_temp_dir. Returns CONF_OK, or
// CONF_FAILED when a mutex cannot be made. Calling it again keeps the mutexes.
[[nodiscard]] int brel_conf_init(const char* defaultTempDir);
// The same with another key table.
[[nodiscard]] int brel_conf_init_table(const char* defaultTempDir, const ConfTable* table);

// Loads the file into the table and runs the table's level check. With `reload` 1 only rows
// whose reload operation takes the value change, and an empty value of a reloadable optional
// key restores its default. The last line of a key wins. Returns the check's result
// (CONF_OK, CONF_DEFAULT_USED, CONF_FAILED), CONF_FAILED when the store is not started or
// memory fails, CONF_NO_FILE when the file cannot be opened. Values parsed before a failure
// stay.
[[nodiscard]] int loadConfFile(const char* path, int reload, int level);

// Frees every value and the remembered file name; the mutexes stay. Does nothing before
// start-up; safe to call more than once.
void deleteConfigurationVariables();

// ---- Values -------------------------------------------------------------------------

// Copies the value of the key (at most size - 1 characters, always NUL-terminated). Returns
// CONF_OK; CONF_FAILED when not started or no buffer is given; CONF_NO_KEY for a key id
// outside the table; CONF_NO_VALUE when the key has no value (the buffer is set to "").
[[nodiscard]] int getConfigurationValue(int keyId, char* buffer, size_t size);

// Copies the key name like getConfigurationValue. Returns CONF_OK, CONF_FAILED or CONF_NO_KEY.
int getConfigurationKey(int keyId, char* buffer, size_t size);

// Writes the value into the loaded file (in place on the first line of the key, or appended
// with the row's comment when the file has no such line) and then into memory. The file is
// replaced whole through a temporary file in its directory, keeping its mode. Returns
// CONF_OK; CONF_NO_KEY for a key id outside the table; CONF_FAILED when not started, no file
// was loaded, the value is null or holds a control character (below 0x20), or the file
// cannot be read or written (an empty file included). On failure file and memory keep their
// old contents.
[[nodiscard]] int setConfigurationValue(int keyId, const char* value);

// The key id of an exact key name, or the row count + 1 when no row has that name.
int keyFromString(const char* name);

// ---- Level checks -------------------------------------------------------------------

// Checks one key at a level: a missing value gives CONF_FAILED for a mandatory key, else its
// default is stored and the result is CONF_OK for a reloadable optional key and
// CONF_DEFAULT_USED for the others; a valid value gives CONF_OK; an invalid value gives
// CONF_FAILED for a mandatory key, else the default is stored and CONF_DEFAULT_USED.
int checkValue(int keyId, int32_t level);

// Runs checkValue over the rows of the table in order, skipping those for which
// `skip` (level, key id) answers true. Returns CONF_FAILED when any key failed, else
// CONF_DEFAULT_USED when any default was used, else CONF_OK.
int checkTableKeys(int32_t level, bool (*skip)(int32_t level, int32_t keyId));

// 1 when the text is an agent identifier: "%" and "AGENT_ID" in any case, or decimal digits
// whose 64-bit value is non-zero or that begin with "0"; else 0.
int checkID64(const char* text);

// ---- Checks of the set-value command ------------------------------------------------

// The key id that the offered name may set, or 0 when the key may not be set.
int discardAllButUnsupported(const char* name);
// 1 when the value is acceptable for the key, else 0 (also for a value with a control
// character, an empty value of a key the load requires, a key that may not be set and a key
// id outside the table).
int acceptReloadableVal(const char* value, int keyId);
// 1 when the file is to be reloaded after the key was set, else 0.
int isKeyReloadable(int keyId);

// ---- Utilities ----------------------------------------------------------------------

// 1 when use_proxy is "Y", "y" or "yes"; 0 otherwise (also without a value).
int agentUseProxy();

// Removes Unicode white space at both ends of a UTF-8 text, in place. White space only, an
// empty text or a failed conversion give "". When memory fails the text stays as it is.
void trimString(char* text);
// The same for text in the process default code set.
void trimEBCDICString(char* text);
