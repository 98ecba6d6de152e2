// The whole-file writer of the installation tool: a complete, commented kestrun.ini made from
// a record of values, and the component-filtering section added to marllog.properties.
//
// Both files are replaced whole (a temporary file in the same directory renamed over the old
// one), so a failed write leaves the old file as it was. Texts holding a control character
// are refused before anything is written: a line break would add keys to the file.
#pragma once

#include <cstdint>

// Characters of a base directory that are resolved ("/.." steps removed) before writing;
// a longer one is written as given.
inline constexpr int32_t CONF_WRITER_BASE_DIR_MAX = 127;

// The values of one configuration file, each named like the key it fills. The caller clears
// the record before filling it; every text ends with a NUL inside its field.
struct AgentIniParams {
    char agent_version[1024];
    int64_t agentid;
    char scan_group[1024];
    char server[1024];
    int32_t port;
    int32_t secure_port;
    int32_t client_auth_secure_port;
    int32_t security_level;
    char fips_enabled[5];
    char path[1024];
    char organization[1024];
    char use_proxy[5];
    char proxy[1024];
    int32_t proxy_port;
    char halvard_common_dir[1024];
    int32_t trace_size;
    char trace_level[8];
    int32_t trace_files;
    int32_t msglog_size;
    int32_t msglog_files;
    char agent_base_dir[1024];      // written resolved
    char agent_base_data_dir[1024]; // written resolved
    char agent_temp_dir[1024];
    char scan_exclude_dirs[4096]; // these five are written only when not empty
    char userdata1[4096];
    char userdata2[4096];
    char userdata3[4096];
    char assume_auto_fs[8];
    char dsd_enabled[8];
};

// One row of the component-filtering section.
struct LogFilterEntry {
    char name[1024];
    char value[1024];
    int32_t enabled; // 0: the row is written commented out
};

// Results of both writers.
enum ConfWriteResult : int32_t {
    CONF_WRITE_FAILED = 0,
    CONF_WRITE_OK = 1,
};

// Writes directory + "kestrun.ini" (the directory ends with "/"; it is made with mode 0700
// and its parents when missing). A new file gets mode 0666 less the umask, an existing one
// keeps its mode; a symbolic link keeps pointing at the file it names. Returns
// CONF_WRITE_OK; CONF_WRITE_FAILED when a text is not terminated in its field or holds a
// control character, the directory cannot be made, or the file cannot be written (also
// printed on standard output).
[[nodiscard]] ConfWriteResult writeMainConfFile(const char* directory,
                                                const AgentIniParams* params);

// Appends the component-filtering section with the `count` rows to directory +
// "marllog.properties" (made when missing). Returns CONF_WRITE_OK, or CONF_WRITE_FAILED for
// a row text that is not terminated or holds a control character, or a file that cannot be
// read or written.
[[nodiscard]] ConfWriteResult writeQuillConfFile(const char* directory,
                                                 const LogFilterEntry* rows, int32_t count);
