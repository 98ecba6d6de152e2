// The agent's configuration key table and its level check.
#include "agent/common/configuration/agent_config_table.h"

#include <climits>

namespace {

// Holds the static tables that drive the configuration store: one row and one rule per key, the
// names open to -set, and the keys each level check leaves out. The store indexes rows and rules
// with the same key id, so both must stay in key-id order. brel_conf_init creates the row locks
// first; loadConfFile then fills the values and calls agentCheckConf through agentConfTable. That
// check goes back into the store's checkTableKeys, which asks agentSkipsKey about each key before
// testing it.
const char* const yesNo[] = {"y", "n", "Y", "N", nullptr};
const char* const traceLevels[] = {"MIN", "MID", "MAX", nullptr};
const char* const autoFsTypes[] = {"local", "remote", "other", "none", nullptr};

// Accepts whatever text is there, but checkValue treats an empty value as missing before it looks
// at the rule.
constexpr ConfValueRule any{CONF_RULE_ANY, 0, 0, nullptr};
// Meant for the -set column: acceptReloadableVal refuses such a key before looking at the value.
constexpr ConfValueRule none{CONF_RULE_NONE, 0, 0, nullptr};
// Both bounds are inclusive. Leading blanks and a sign are allowed but nothing may follow the
// digits: "+80" passes, while "0", "65536" and "80x" fail.
constexpr ConfValueRule port{CONF_RULE_INTEGER, 1, 65535, nullptr};
constexpr ConfValueRule securityLevel{CONF_RULE_INTEGER, 0, 2, nullptr};
constexpr ConfValueRule logSize{CONF_RULE_INTEGER, 65536, 16777216, nullptr};
constexpr ConfValueRule fileCount{CONF_RULE_INTEGER, 1, 10, nullptr};
// Choices are compared whole and by case, so "yes" is refused. The list must end with nullptr,
// where checkRule stops.
constexpr ConfValueRule yesOrNo{CONF_RULE_CHOICE, 0, 0, yesNo};
constexpr ConfValueRule traceLevel{CONF_RULE_CHOICE, 0, 0, traceLevels};
constexpr ConfValueRule autoFs{CONF_RULE_CHOICE, 0, 0, autoFsTypes};
// Compared with the release string of the level being checked; a level without such a string
// accepts any value.
constexpr ConfValueRule release{CONF_RULE_RELEASE, 0, 0, nullptr};
constexpr ConfValueRule id64{CONF_RULE_ID64, 0, 0, nullptr};
// Only the leading slash is tested, not whether the directory exists.
constexpr ConfValueRule absolute{CONF_RULE_ABSOLUTE, 0, 0, nullptr};

// Written only when -set finds no line for the key and appends one. It must end with a line feed,
// or the key would join the comment and be ignored at the next load.
const char agentIdComment[] = "\n\n# Agent Identifier\n";
const char scanGroupComment[] =
    "\n\n"
    "# Scan Group (division) that the agent should be a member of.\n"
    "# This is a recommendation and is only used for the initial registration with\n"
    "# the server. The server may ignore the recommendation and reassign the agent\n"
    "# into a default scan group that has been designated by the inventory\n"
    "# administrator on the server. The inventory administrator may also reassign\n"
    "# the agent to another scan group at anytime. This value may not reflect the\n"
    "# current scan group that the agent is actually assigned to if it has\n"
    "# reassigned on the server.\n";

// Order matters because the first range holding the level decides: levels 1 and 2 must precede the
// range up to 5, which also contains them. A skipped key is neither tested nor given its default
// by the level check.
const ConfLevelSkip levelSkips[] = {
    {1, 1, {0, 2, 9, 20, 28, -1}},
    {2, 2, {0, 2, 20, 28, -1}},
    {INT32_MIN, 5, {20, 28, -1}},
    {6, INT32_MAX, {28, -1}},
};

} // namespace

// Values and locks start null; the store allocates both and frees old values, so a literal must
// never be put there as a value. On a reload default_cb_func makes parseLine keep the old value,
// while reload_cb_func lets the new one in. A mandatory flag of 1 makes a missing or invalid value
// fail the check instead of taking a default.
TagValue agentTagValues[CONF_AGENT_KEY_COUNT] = {
    {"agent_version", nullptr, default_cb_func, nullptr, 1, nullptr},
    {"agentid", nullptr, default_cb_func, agentIdComment, 1, nullptr},
    {"scan_group", nullptr, default_cb_func, scanGroupComment, 1, nullptr},
    {"organization", nullptr, default_cb_func, nullptr, 1, nullptr},
    {"server", nullptr, default_cb_func, nullptr, 1, nullptr},
    {"port", nullptr, default_cb_func, nullptr, 1, nullptr},
    {"path", nullptr, default_cb_func, nullptr, 1, nullptr},
    {"security_level", nullptr, default_cb_func, nullptr, 0, nullptr},
    {"secure_port", nullptr, default_cb_func, nullptr, 0, nullptr},
    {"client_auth_secure_port", nullptr, default_cb_func, nullptr, 0, nullptr},
    {"fips_enabled", nullptr, default_cb_func, nullptr, 1, nullptr},
    {"use_proxy", nullptr, default_cb_func, nullptr, 1, nullptr},
    {"proxy", nullptr, default_cb_func, nullptr, 0, nullptr},
    {"proxy_port", nullptr, default_cb_func, nullptr, 0, nullptr},
    {"trace_level", nullptr, reload_cb_func, nullptr, 1, nullptr},
    {"trace_size", nullptr, reload_cb_func, nullptr, 1, nullptr},
    {"trace_files", nullptr, reload_cb_func, nullptr, 0, nullptr},
    {"msglog_size", nullptr, reload_cb_func, nullptr, 1, nullptr},
    {"msglog_files", nullptr, reload_cb_func, nullptr, 0, nullptr},
    {"agent_base_dir", nullptr, default_cb_func, nullptr, 1, nullptr},
    {"agent_base_data_dir", nullptr, default_cb_func, nullptr, 1, nullptr},
    {"halvard_common_dir", nullptr, default_cb_func, nullptr, 0, nullptr},
    {"agent_temp_dir", nullptr, default_cb_func, nullptr, 0, nullptr},
    {"scan_exclude_dirs", nullptr, reload_cb_func, nullptr, 0, nullptr},
    {"assume_auto_fs", nullptr, reload_cb_func, nullptr, 0, nullptr},
    {"userdata1", nullptr, reload_cb_func, nullptr, 0, nullptr},
    {"userdata2", nullptr, reload_cb_func, nullptr, 0, nullptr},
    {"userdata3", nullptr, reload_cb_func, nullptr, 0, nullptr},
    {"dsd_enabled", nullptr, reload_cb_func, nullptr, 0, nullptr},
};

// load rule, -set rule, default, default is the temp dir, reloadable optional, reload after -set
const TagRule agentTagRules[CONF_AGENT_KEY_COUNT] = {
    {release, none, nullptr, 0, 0, 0},       // agent_version
    {id64, none, nullptr, 0, 0, 0},          // agentid
    {any, any, nullptr, 0, 0, 0},            // scan_group
    {any, none, nullptr, 0, 0, 0},           // organization
    {any, any, nullptr, 0, 0, 0},            // server
    {port, port, nullptr, 0, 0, 0},          // port
    {any, none, nullptr, 0, 0, 0},           // path
    {securityLevel, securityLevel, "0", 0, 0, 0},
    {port, port, "9999", 0, 0, 0},           // secure_port
    {port, port, "9977", 0, 0, 0},           // client_auth_secure_port
    {any, yesOrNo, nullptr, 0, 0, 0},        // fips_enabled
    {yesOrNo, yesOrNo, nullptr, 0, 0, 0},    // use_proxy
    {any, any, "none", 0, 0, 0},             // proxy
    {port, port, "3128", 0, 0, 0},           // proxy_port
    {traceLevel, traceLevel, nullptr, 0, 0, 1},
    {logSize, logSize, nullptr, 0, 0, 1},    // trace_size
    {fileCount, fileCount, "6", 0, 0, 0},    // trace_files
    {logSize, logSize, nullptr, 0, 0, 1},    // msglog_size
    {fileCount, fileCount, "6", 0, 0, 0},    // msglog_files
    {any, none, nullptr, 0, 0, 0},           // agent_base_dir
    {any, none, nullptr, 0, 0, 0},           // agent_base_data_dir
    {any, any, nullptr, 0, 0, 0},            // halvard_common_dir
    {absolute, none, nullptr, 1, 0, 0},      // agent_temp_dir
    {any, any, "", 0, 1, 1},                 // scan_exclude_dirs
    {autoFs, autoFs, "none", 0, 1, 1},       // assume_auto_fs
    {any, any, "", 0, 1, 1},                 // userdata1
    {any, any, "", 0, 1, 1},                 // userdata2
    {any, any, "", 0, 1, 1},                 // userdata3
    {yesOrNo, yesOrNo, "n", 0, 1, 1},        // dsd_enabled
};

// The lookup returns 0 for an unlisted name, so key 0, agent_version, cannot be listed here. A
// middle value of 1 compares only the beginning of the given name.
const ConfSetName agentSetNames[] = {
    {"scan_group", 0, CONF_KEY_SCAN_GROUP},
    {"trace_size", 0, CONF_KEY_TRACE_SIZE},
    {"trace_level", 0, CONF_KEY_TRACE_LEVEL},
    {"trace_files", 0, CONF_KEY_TRACE_FILES},
    {"msglog_size", 0, CONF_KEY_MSGLOG_SIZE},
    {"msglog_files", 0, CONF_KEY_MSGLOG_FILES},
    {"halvard_common_dir", 0, CONF_KEY_HALVARD_COMMON_DIR},
    {"server", 0, CONF_KEY_SERVER},
    {"port", 0, CONF_KEY_PORT},
    {"use_proxy", 0, CONF_KEY_USE_PROXY},
    {"proxy", 0, CONF_KEY_PROXY},
    {"proxy_port", 0, CONF_KEY_PROXY_PORT},
    {"secure_port", 0, CONF_KEY_SECURE_PORT},
    {"client_auth_secure_port", 0, CONF_KEY_CLIENT_AUTH_SECURE_PORT},
    {"security_level", 0, CONF_KEY_SECURITY_LEVEL},
    {"fips_enabled", 0, CONF_KEY_FIPS_ENABLED},
    {"userdata", 1, CONF_KEY_USERDATA1},
    {"afs", 0, CONF_KEY_ASSUME_AUTO_FS},
    {"assume_auto_fs", 0, CONF_KEY_ASSUME_AUTO_FS},
    {"dsd", 0, CONF_KEY_DSD_ENABLED},
    {"dsd_enabled", 0, CONF_KEY_DSD_ENABLED},
};
const int32_t agentSetNameCount = sizeof agentSetNames / sizeof agentSetNames[0];

// The store points here even before brel_conf_init, so key names can be looked up early.
const ConfTable agentConfTable = {
    agentTagValues, agentTagRules, CONF_AGENT_KEY_COUNT, agentCheckConf,
    agentSetNames,  sizeof agentSetNames / sizeof agentSetNames[0],
};

// For level 2 and key 9, the first agent entry is passed over and the second holds the level
// without listing 9, so the result is false.
bool confLevelSkipsKey(const ConfLevelSkip* skips, int32_t count, int32_t level, int32_t keyId) {
    for (const ConfLevelSkip* s = skips; s < skips + count; ++s) {
        if (level < s->fromLevel || level > s->toLevel)
            continue;
        // The list has no length, so its six slots hold at most five keys and the -1.
        for (const int32_t* k = s->keys; *k != -1; ++k)
            if (*k == keyId)
                return true;
        // Stopping here lets a narrow range list fewer keys than a wider one after it.
        return false;
    }
    return false;
}

bool agentSkipsKey(int32_t level, int32_t keyId) {
    return confLevelSkipsKey(levelSkips, sizeof levelSkips / sizeof levelSkips[0], level, keyId);
}

// The walk continues after a failure, so later optional keys still get their defaults; a failure
// outranks a default in the result.
int agentCheckConf(int32_t level) { return checkTableKeys(level, agentSkipsKey); }
