// Migration of an older configuration into the new kestrun.ini, its link and signature file.
#include "agent/install/lib/config_migration.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "agent/common/configuration/configuration_store.h"
#include "agent/common/configuration/release_levels.h"
#include "agent/common/trace/trace.h"
#include "agent/common/utility/file_replace.h"
#include "agent/common/utility/int64_text.h"
#include "agent/common/utility/property_file.h"
#include "agent/common/utility/sys_path.h"
#include "agent/install/lib/agent_identifier.h"
#include "agent/install/lib/install_config_table.h"
#include "agent/install/lib/install_params.h"
#include "agent/install/lib/install_platform_hooks.h"
#include "agent/install/lib/install_utils.h"
#include "agent/main/agent_paths.h"

// Carries an existing kestrun.ini into the values of a new installation and writes the resulting
// files. Loading probes the release levels through the configuration store, then copies old values
// or defaults into the globals here and into instParams, overwriting what the install parameters
// held. Writing gathers both into one AgentIniParams record and hands it to the file writer, so
// loading has to come first. The log filter rows follow a path of their own, from the old logging
// properties into quillFilters and from there into the staging directory. All of this state is
// process-wide and unlocked.
int32_t devisedAgentVersion = 0;
char agentVersion[1024];
int64_t agentID = 0;
char traceLevel[5];
int32_t traceSize = 0;
int32_t traceFiles = 0;
int32_t msglogSize = 0;
int32_t msglogFiles = 0;
char excludedDirs[4096];
char usrdt1[4096];
char usrdt2[4096];
char usrdt3[4096];
char assumeAutoFS[8];
char installCommonLogDir[HCD_BUFFER_SIZE];

// Expands to three initialisers, all disabled. The component and description must be string
// literals, since adjacent literals are joined: "CORE" gives
// "agentLogger.agentTraceLogger.CORE.level" among its names.
#define FILTER_ROWS(component, description)                                                   \
    {"agentLogger.agentTraceLogger." component ".description", description, 0},              \
        {"agentLogger.agentTraceLogger." component ".isInherited", "true", 0},               \
        {"agentLogger.agentTraceLogger." component ".level", "DEBUG_MAX", 0}

// Twelve components with three rows each fill the 36 entries. A component added or removed here
// needs QUILL_FILTER_COUNT changed by 3: extra rows would not compile, and missing ones would
// leave entries with empty names.
LogFilterEntry quillFilters[QUILL_FILTER_COUNT] = {
    FILTER_ROWS("3RDPARTY", "logger for 3RDPARTY component"),
    FILTER_ROWS("NETWORK", "logger for NETWORK agent component"),
    FILTER_ROWS("SERVICES", "logger for SERVICES agent component"),
    FILTER_ROWS("START_STOP", "logger for START_STOP agent component"),
    FILTER_ROWS("CATALOG", "logger for CATALOG agent component"),
    FILTER_ROWS("LICENSE", "logger for LICENSE agent component"),
    FILTER_ROWS("INVENTORY", "logger for INVENTORY agent component"),
    FILTER_ROWS("SYSTEM", "logger for SYSTEM agent component"),
    FILTER_ROWS("CORE", "logger for CORE agent component"),
    FILTER_ROWS("MESSAGE", "logger for MESSAGE agent component"),
    FILTER_ROWS("AGENT_CLI", "logger for AGENT_CLI agent component"),
    FILTER_ROWS("INSTALL", "logger for INSTALL agent component"),
};

#undef FILTER_ROWS

namespace {

// The probing runs from this level down to OLDEST_LEVEL, both included. Level 0 is outside the
// range and stands for no old file.
constexpr int32_t NEWEST_LEVEL = 9;
constexpr int32_t OLDEST_LEVEL = 1;
constexpr char LOG_PROPERTIES[] = "marllog.properties";

// When a row of the carry-over applies.
enum class When : uint8_t {
    Always,
    // Such a file has its secure port copied to the client authentication port too; see the order
    // of rows in carryOvers.
    Level1AtSecurity2, // level 1 with security level 2
    Level2Up,
    Levels1And2,
    Level3Up,
};

// One value carried over: an old key into a text (of `size` bytes) or a number.
struct CarryOver {
    int32_t key;
    When when;
    // Exactly one of text, unsignedNumber and number is set in a row. carryOver tests them in that
    // order and takes number without a test, so a row with none of them would write through a null
    // pointer.
    char* text;
    // Counts the ending NUL and must not exceed the 4096 bytes of carryOver's local buffer,
    // because it is passed as that buffer's limit. Unused for numbers.
    size_t size;
    uint32_t* unsignedNumber;
    int32_t* number;
    // Affects the trace line only: an empty old value is still stored, just not reported.
    bool traceOnlyWhenSet;
};

// Rows run from top to bottom, and the order matters: the security level has to be carried before
// the Level1AtSecurity2 row, whose condition reads it. For a level 1 file with security level 2
// and secure port 9000, both client_auth_secure_port and secure_port become 9000. With security
// level 1, only secure_port does. The scan group has two rows whose levels do not overlap, so one
// key fills it at any level from 1 to 9.
const CarryOver carryOvers[] = {
    {CONF_KEY_AGENT_TEMP_DIR, When::Always, instParams.agt_tmp_path, INST_TEXT_SIZE, nullptr,
     nullptr, false},
    {CONF_KEY_SECURITY_LEVEL, When::Always, nullptr, 0, &instParams.security_level, nullptr,
     false},
    {CONF_KEY_SECURE_PORT, When::Level1AtSecurity2, nullptr, 0,
     &instParams.client_auth_secure_port, nullptr, false},
    {CONF_KEY_ORGANIZATION, When::Level2Up, instParams.organization, INST_TEXT_SIZE, nullptr,
     nullptr, false},
    {CONF_KEY_PATH, When::Level2Up, instParams.uri, INST_TEXT_SIZE, nullptr, nullptr, false},
    {CONF_KEY_CLIENT_AUTH_SECURE_PORT, When::Level2Up, nullptr, 0,
     &instParams.client_auth_secure_port, nullptr, false},
    {CONF_KEY_DIVISION, When::Levels1And2, instParams.scanGroup, INST_TEXT_SIZE, nullptr,
     nullptr, false},
    {CONF_KEY_SCAN_GROUP, When::Level3Up, instParams.scanGroup, INST_TEXT_SIZE, nullptr, nullptr,
     false},
    {CONF_KEY_SERVER, When::Always, instParams.server, INST_TEXT_SIZE, nullptr, nullptr, false},
    {CONF_KEY_PORT, When::Always, nullptr, 0, &instParams.port, nullptr, false},
    {CONF_KEY_SECURE_PORT, When::Always, nullptr, 0, &instParams.secure_port, nullptr, false},
    {CONF_KEY_FIPS_ENABLED, When::Always, instParams.fips_enabled, INST_TEXT_SIZE, nullptr,
     nullptr, false},
    {CONF_KEY_PROXY_PORT, When::Always, nullptr, 0, &instParams.proxyPort, nullptr, false},
    {CONF_KEY_PROXY, When::Always, instParams.proxyName, INST_TEXT_SIZE, nullptr, nullptr, false},
    {CONF_KEY_USE_PROXY, When::Always, instParams.useProxy, INST_TEXT_SIZE, nullptr, nullptr,
     false},
    {CONF_KEY_TRACE_LEVEL, When::Always, traceLevel, sizeof traceLevel, nullptr, nullptr, false},
    {CONF_KEY_TRACE_SIZE, When::Always, nullptr, 0, nullptr, &traceSize, false},
    {CONF_KEY_TRACE_FILES, When::Always, nullptr, 0, nullptr, &traceFiles, false},
    {CONF_KEY_MSGLOG_SIZE, When::Always, nullptr, 0, nullptr, &msglogSize, false},
    {CONF_KEY_MSGLOG_FILES, When::Always, nullptr, 0, nullptr, &msglogFiles, false},
    {CONF_KEY_SCAN_EXCLUDE_DIRS, When::Always, excludedDirs, sizeof excludedDirs, nullptr,
     nullptr, true},
    {CONF_KEY_USERDATA1, When::Always, usrdt1, sizeof usrdt1, nullptr, nullptr, true},
    {CONF_KEY_USERDATA2, When::Always, usrdt2, sizeof usrdt2, nullptr, nullptr, true},
    {CONF_KEY_USERDATA3, When::Always, usrdt3, sizeof usrdt3, nullptr, nullptr, true},
    {CONF_KEY_ASSUME_AUTO_FS, When::Always, assumeAutoFS, sizeof assumeAutoFS, nullptr, nullptr,
     true},
    {CONF_KEY_DSD_ENABLED, When::Always, instParams.dsd, INST_TEXT_SIZE, nullptr, nullptr,
     false},
};

// The security level is read at the time of the call, so the answer for Level1AtSecurity2 depends
// on which rows have already been carried over.
bool applies(When when, int32_t level) {
    switch (when) {
    case When::Always:
        return true;
    case When::Level1AtSecurity2:
        return level == 1 && instParams.security_level == 2;
    case When::Level2Up:
        return level >= 2;
    case When::Levels1And2:
        return level == 1 || level == 2;
    case When::Level3Up:
        return level >= 3;
    }
    return false;
}

// Serves the trace texts only, so a key that cannot be named gives an empty name rather than an
// error.
std::string keyName(int32_t key) {
    char name[64] = "";
    if (getConfigurationKey(key, name, sizeof name) != CONF_OK)
        return "";
    return name;
}

// The old value of a key; the empty text when it has none.
std::string oldValue(int32_t key) {
    char value[4096];
    if (getConfigurationValue(key, value, sizeof value) != CONF_OK)
        value[0] = '\0';
    return value;
}

// Stores one old value in its target. A key without a value is not left alone: its text becomes
// empty or its number 0, replacing what the install parameters had given.
void carryOver(const CarryOver& c) {
    char value[4096];
    // The limit is the target's size, not the local buffer's, so that what is fetched fits the
    // target when it is copied below. For traceLevel that is 5 bytes, NUL included.
    if (getConfigurationValue(c.key, value, c.text != nullptr ? c.size : sizeof value) != CONF_OK)
        value[0] = '\0';
    if (c.text != nullptr)
        memcpy(c.text, value, strlen(value) + 1);
    else if (c.unsignedNumber != nullptr)
        *c.unsignedNumber = static_cast<uint32_t>(strtoul(value, nullptr, 10));
    else
        *c.number = static_cast<int32_t>(strtol(value, nullptr, 10));
    if (!c.traceOnlyWhenSet || value[0] != '\0')
        TRACE_MID(INSTALL, "Setting %s to its old value %s", keyName(c.key).c_str(), value);
}

// Accepts digits only, without sign or blanks. "1234" passes; "", "-5" and "%AGENT_ID" do not, and
// lead to a new identifier.
bool isDecimal(const std::string& text) {
    if (text.empty())
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

void traceAgentID() {
    char text[BREL_INT64_TEXT_SIZE];
    TRACE_MID(INSTALL, "AgentID generated: %s.", brelInt64toA(text, agentID));
}

// Carries the old values of a file of `level` over.
void carryOverAll(int32_t level) {
    const std::string id = oldValue(CONF_KEY_AGENTID);
    TRACE_MID(INSTALL, "Setting %s to its old value %s", keyName(CONF_KEY_AGENTID).c_str(),
              id.c_str());
    // Has to finish before an identifier is created below, because createID takes the security
    // level that this loop brings over from the old file.
    for (const CarryOver& c : carryOvers)
        if (applies(c.when, level))
            carryOver(c);
    if (isDecimal(id)) {
        agentID = aToBrelInt64(id.c_str());
    } else {
        // Still the placeholder: the agent would no longer replace it, so the new file gets
        // the identifier a fresh installation would.
        TRACE_MID(INSTALL, "Generating a new agent id");
        agentID = createID(static_cast<int>(instParams.security_level));
        traceAgentID();
    }
}

// Copies at most size - 1 characters (the record takes only the first characters of some
// values) and ends the copy with a NUL.
void copyText(char* target, size_t size, const char* text) {
    // The bounded length lets a longer source be cut instead of overrunning the target: with size
    // 5, a text of 7 characters keeps its first 4. The size must be at least 1, or size - 1 would
    // wrap around.
    const size_t n = strnlen(text, size - 1);
    memcpy(target, text, n);
    target[n] = '\0';
}

// The common log directory for the new file.
const char* commonLogDir() {
    // The lookup runs only while the buffer is empty, so a directory found by the logging set-up
    // is kept and later calls reuse the first result. A failed lookup is traced and does not stop
    // the writing.
    if (installCommonLogDir[0] == '\0' && HalvardCommonDir(installCommonLogDir) != HCD_OK)
        TRACE_MIN(INSTALL, "The common log directory cannot be found");
    return installCommonLogDir;
}

// The record of the new configuration from the migration values and the install parameters.
void fillAgentIniParams(AgentIniParams* r) {
    // Clears the padding and the unused tail of each text too, and leaves any field not filled
    // below empty or 0.
    memset(r, 0, sizeof *r);
    copyText(r->agent_version, sizeof r->agent_version, agentVersion);
    r->agentid = agentID;
    copyText(r->scan_group, sizeof r->scan_group, instParams.scanGroup);
    copyText(r->server, sizeof r->server, instParams.server);
    r->port = static_cast<int32_t>(instParams.port);
    r->secure_port = static_cast<int32_t>(instParams.secure_port);
    r->client_auth_secure_port = static_cast<int32_t>(instParams.client_auth_secure_port);
    r->security_level = static_cast<int32_t>(instParams.security_level);
    copyText(r->fips_enabled, sizeof r->fips_enabled, instParams.fips_enabled);
    copyText(r->path, sizeof r->path, instParams.uri);
    copyText(r->organization, sizeof r->organization, instParams.organization);
    copyText(r->use_proxy, sizeof r->use_proxy, instParams.useProxy);
    copyText(r->proxy, sizeof r->proxy, instParams.proxyName);
    r->proxy_port = static_cast<int32_t>(instParams.proxyPort);
    copyText(r->halvard_common_dir, sizeof r->halvard_common_dir, commonLogDir());
    r->trace_size = traceSize;
    r->trace_files = traceFiles;
    r->msglog_size = msglogSize;
    r->msglog_files = msglogFiles;
    copyText(r->trace_level, sizeof r->trace_level, traceLevel);
    copyText(r->agent_base_dir, sizeof r->agent_base_dir, instParams.install_dir);
    copyText(r->agent_base_data_dir, sizeof r->agent_base_data_dir, instParams.data_dir);
    copyText(r->agent_temp_dir, sizeof r->agent_temp_dir, instParams.agt_tmp_path);
    copyText(r->scan_exclude_dirs, sizeof r->scan_exclude_dirs, excludedDirs);
    copyText(r->userdata1, sizeof r->userdata1, usrdt1);
    copyText(r->userdata2, sizeof r->userdata2, usrdt2);
    copyText(r->userdata3, sizeof r->userdata3, usrdt3);
    copyText(r->assume_auto_fs, sizeof r->assume_auto_fs, assumeAutoFS);
    copyText(r->dsd_enabled, sizeof r->dsd_enabled, instParams.dsd);
}

// Makes `target` a symbolic link to `source` in one rename, as "ln -f -s" would but without
// a moment in which the target is missing. Returns 0 or the errno of the failed step.
int replaceWithLink(const char* source, const char* target) {
    // symlink is not tried with an empty source; the caller gets the same error as for a missing
    // file.
    if (source[0] == '\0')
        return ENOENT;
    // The temporary name extends the target's own path, so both lie in the same directory and the
    // rename does not cross file systems. The process id keeps two running processes apart.
    const std::string temp = std::string(target) + FILE_REPLACE_TEMP_INFIX +
                             std::to_string(static_cast<long long>(getpid())) + ".link";
    // A link left by an earlier process with the same id would make symlink fail with EEXIST.
    // Finding nothing to remove is the normal case.
    if (unlink(temp.c_str()) != 0 && errno != ENOENT)
        return errno;
    if (symlink(source, temp.c_str()) != 0)
        return errno;
    // rename replaces the directory entry itself: if the target is already a link, the link is
    // exchanged and the file it pointed to stays untouched.
    if (rename(temp.c_str(), target) != 0) {
        // Saved first, since the clean-up call may change errno.
        const int error = errno;
        unlink(temp.c_str());
        return error;
    }
    return 0;
}

// The link of /etc/marllog.properties to the staged logging properties.
NewConfResult linkLogProperties() {
    // Receives the path that sysPath gives for the /etc name. The traces below print the plain
    // name, which need not be the same.
    char target[INST_TEXT_SIZE];
    if (sysPath("/etc/marllog.properties", target, sizeof target) != 0)
        return NEW_CONF_MAIN_FAILED;
    const char* source = inst_srcfiles[INST_SLOT_LOG_PROPERTIES];
    TRACE_MID(INSTALL, "Make link: %s %s", source, target);
    const int error = replaceWithLink(source, target);
    if (error == 0)
        return NEW_CONF_WRITTEN;
    struct stat st;
    // stat follows links, so a dangling link counts as missing and the function fails. Whatever
    // resolves to an existing file is accepted, even if it is not the staged source.
    if (stat(target, &st) == 0) {
        TRACE_MIN(INSTALL, "Warning: could not create/update link /etc/marllog.properties, but "
                           "the file/link already exists, continuing...");
        return NEW_CONF_WRITTEN;
    }
    TRACE_ERROR(INSTALL,
                "Error while executing command %s, rc=%d. Also the /etc/marllog.properties "
                "link/file does not exist.",
                "link", error);
    return NEW_CONF_MAIN_FAILED;
}

} // namespace

// Needs the install parameters filled beforehand: a fresh installation takes the security level
// for createID from them, and an upgrade overwrites part of them. On either failure no old value
// has been carried over, but the texts are already cleared.
MigrationResult loadOldConfigurationFile() {
    TRACE_MAX(INSTALL, "loadOldConfigurationFile - entry");
    agentVersion[0] = traceLevel[0] = excludedDirs[0] = '\0';
    usrdt1[0] = usrdt2[0] = usrdt3[0] = assumeAutoFS[0] = '\0';
    devisedAgentVersion = 0;
    char confDir[INST_TEXT_SIZE];
    char tempDir[INST_TEXT_SIZE];
    // Evaluated left to right: the store is started with tempDir, so that directory has to be
    // known first.
    if (retrieveCfgDir(confDir, sizeof confDir) != CFG_DIR_GIVEN ||
        defaultTempDir(tempDir, sizeof tempDir) != 0 ||
        brel_conf_init_table(tempDir, installConfTable()) != CONF_OK) {
        TRACE_ERROR(INSTALL, "Error occurs while initializing configuration");
        return MIGRATION_STORE_FAILED;
    }
    // Joined without a separator, so confDir has to end with "/".
    const std::string file = std::string(confDir) + "kestrun.ini";
    bool found = false;
    // Going from the newest level down makes the highest matching one win: a file that passes the
    // checks of levels 4 and 3 is taken as level 4. A result such as CONF_DEFAULT_USED does not
    // count as a match.
    for (int32_t level = NEWEST_LEVEL; level >= OLDEST_LEVEL; --level) {
        // Drops what the previous attempt loaded, so that values read under one level cannot help
        // the file pass the check of the next.
        deleteConfigurationVariables();
        const int rc = loadConfFile(file.c_str(), 0, level);
        // A missing file is taken as a fresh installation on the first attempt only. If it
        // disappears during the probing, the loop runs out and the release is reported as unknown.
        if (rc == CONF_NO_FILE && level == NEWEST_LEVEL) {
            found = true; // no old file: level 0
            break;
        }
        if (rc == CONF_OK) {
            devisedAgentVersion = level;
            found = true;
            TRACE_MIN(INSTALL, "Configuration file of release level %d loaded", level);
            break;
        }
    }
    if (!found) {
        deleteConfigurationVariables();
        TRACE_ERROR(INSTALL, "Old configuration file found but is either corrupted or from not "
                             "supported release");
        return MIGRATION_UNKNOWN_RELEASE;
    }
    // Set to this release in an upgrade as well; the version in the old file is not carried over.
    copyText(agentVersion, sizeof agentVersion, AGENT_RELEASE);
    TRACE_MID(INSTALL, "Setting %s to its default value %s)", "agent_version", agentVersion);
    // Reached only when there was no file, as a failed search has already returned. Apart from the
    // identifier and log settings, the install parameters stay as given.
    if (devisedAgentVersion == 0) {
        TRACE_MID(INSTALL, "Generating a new agent id");
        agentID = createID(static_cast<int>(instParams.security_level));
        traceAgentID();
        TRACE_MID(INSTALL, "Setting default values for the rest of parameters");
        copyText(traceLevel, sizeof traceLevel, "MIN");
        traceSize = 1000000;
        traceFiles = 10;
        msglogSize = 1000000;
        msglogFiles = 4;
    } else {
        carryOverAll(devisedAgentVersion);
    }
    // The values now live in the globals and instParams, so the store can be emptied without
    // losing them.
    deleteConfigurationVariables();
    TRACE_MAX(INSTALL, "loadOldConfigurationFile - exit");
    return MIGRATION_DONE;
}

// The steps run in order and stop at the first failure without undoing earlier ones: after
// NEW_CONF_ADDITIONAL_FAILED the new kestrun.ini is already in place, but the link has not been
// touched.
NewConfResult writeNewConfigurationFiles() {
    // About 26 KB on the stack, from ten texts of 1024 bytes and four of 4096.
    AgentIniParams record;
    fillAgentIniParams(&record);
    char confDir[INST_TEXT_SIZE];
    if (retrieveCfgDir(confDir, sizeof confDir) != CFG_DIR_GIVEN ||
        writeMainConfFile(confDir, &record) != CONF_WRITE_OK) {
        TRACE_ERROR(INSTALL, "Error writing main configuration file.");
        return NEW_CONF_MAIN_FAILED;
    }
    TRACE_MIN(INSTALL, "Main configuration file written.");
    if (writeAdditionalConfFiles() != ADDITIONAL_CONF_WRITTEN) {
        TRACE_ERROR(INSTALL, "Error writing additional configuration file(s).");
        return NEW_CONF_ADDITIONAL_FAILED;
    }
    return linkLogProperties();
}

SignatureFileResult writeSignatureFile() {
    // install_dir must end with "/", as the name is appended directly.
    const std::string path = std::string(instParams.install_dir) + SIGNATURE_FILE_NAME;
    const std::string blanks(SIGNATURE_FILE_BLANKS, ' ');
    FileReplaceOptions options;
    options.mode = 0666; // less the umask, as a file opened with "w"
    int error = 0;
    const FileReplaceResult rc =
        replaceFileWhole(path.c_str(), blanks.data(), blanks.size(), options, &error);
    if (rc != FILE_REPLACE_OK) {
        TRACE_ERROR(INSTALL, "Cannot write %s: %s (errno %d)", path.c_str(),
                    fileReplaceResultText(rc), error);
        return SIGNATURE_FAILED;
    }
    return SIGNATURE_WRITTEN;
}

// Rows not found keep their built-in value and their enabled state. To have an effect on the
// staged properties, this must run before writeConfigurationFiles.
void loadOldLogFilters() {
    char path[INST_TEXT_SIZE];
    if (sysPath("/etc/marllog.properties", path, sizeof path) != 0)
        return;
    PropList* list = nullptr;
    if (createPropList(path, &list) != PROP_OK)
        return;
    for (LogFilterEntry& row : quillFilters) {
        const char* value = getPropValueNoTrace(list, row.name);
        if (value == nullptr)
            continue;
        // Copied into the row's own storage, so the rows do not depend on the list once it is
        // deleted below.
        copyText(row.value, sizeof row.value, value);
        row.enabled = 1;
    }
    deletePropList(list);
}

// Unlike writeNewConfigurationFiles, it works in the staging directory and makes no link.
// NEW_CONF_MAIN_FAILED can mean either file; when the properties fail, the staged kestrun.ini has
// already been written.
NewConfResult writeConfigurationFiles() {
    AgentIniParams record;
    fillAgentIniParams(&record);
    if (writeMainConfFile(instParams.temp_dir, &record) != CONF_WRITE_OK) {
        TRACE_ERROR(INSTALL, "Error writing main configuration file.");
        return NEW_CONF_MAIN_FAILED;
    }
    if (writeQuillConfFile(instParams.temp_dir, quillFilters, QUILL_FILTER_COUNT) !=
        CONF_WRITE_OK) {
        TRACE_ERROR(INSTALL, "Error writing Quill configuration file.");
        return NEW_CONF_MAIN_FAILED;
    }
    if (writeAdditionalConfFiles() != ADDITIONAL_CONF_WRITTEN) {
        TRACE_ERROR(INSTALL, "Error writing additional configuration file(s).");
        return NEW_CONF_ADDITIONAL_FAILED;
    }
    return NEW_CONF_WRITTEN;
}
