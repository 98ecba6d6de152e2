// Certificate and configuration commands: the client-certificate import and the switch to
// mutual authentication, the configuration reload and change, the version, cloning and the
// cache reset.
#include "agent/main/cert_config_commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "agent/common/configuration/configuration_store.h"
#include "agent/common/configuration/release_levels.h"
#include "agent/common/os_utils/os_utils.h"
#include "agent/common/utility/file_utils.h"
#include "agent/common/utility/int64_text.h"
#include "agent/common/utility/unix/child_process.h"
#include "agent/install/lib/install_utils.h"
#include "agent/common/trace/marlagt.h"
#include "agent/common/trace/trace.h"
#include "agent/main/agent_localization.h"
#include "agent/main/agent_main.h"
#include "agent/main/agent_paths.h"
#include "agent/main/command_line.h"
#include "agent/main/command_scheduler.h"
#include "agent/main/plugin_command.h"
#include "agent/main/unix/common/boot_script.h"
#include "agent/main/work_commands.h"
#include "agent/net/comm_manager.h"
#include "agent/security/agent_keystore.h"
#include "agent/security/vaskit_environment.h"
#include "agent/security/vaskit_loader.h"
#include "orl/orl_convert.h"
#include "quill/src/qul_typed_args.h"

namespace {

// A changed userdata key is sent to the server by a Plug In this many seconds later.
constexpr int32_t USERDATA_PLUGIN_DELAY = 30;

// The full key names of the short names -set accepts.
struct SetKeyAlias {
    const char* shortName;
    const char* keyName;
};
// setConfigValue looks here only after discardAllButUnsupported has judged the name as typed, so
// that check must accept the short names itself. "afs" then becomes "assume_auto_fs" for
// keyFromString.
constexpr SetKeyAlias setKeyAliases[] = {
    {"afs", "assume_auto_fs"},
    {"dsd", "dsd_enabled"},
};

// Takes the id that keyFromString gives. The result of discardAllButUnsupported would not do, as
// it stands for the first userdata key whatever the userdata name.
bool isUserdataKey(int keyId) {
    return keyId == CONF_KEY_USERDATA1 || keyId == CONF_KEY_USERDATA2 ||
           keyId == CONF_KEY_USERDATA3;
}

} // namespace

namespace {

// Bytes of the organisation texts compared by the import.
constexpr size_t ORGANIZATION_SIZE = 512;
// Characters of the password read by -innerimpcert at most.
constexpr size_t INNER_PASSWORD_MAX = 511;

// The -innerimpcert results of the import's results; any other gives AGENT_RC_FAILED.
struct ImportMapping {
    ImpCertResult from;
    AgentReturnCode to;
};
// Each import result may stand here once. IMPCERT_ERROR has no row and so ends as AGENT_RC_FAILED.
// An unreadable file and one without a client certificate share a return code and differ only in
// the traces.
constexpr ImportMapping importResults[] = {
    {IMPCERT_OK, AGENT_RC_OK},
    {IMPCERT_READ_FAILED, AGENT_RC_CERT_EXTRACTION_FAILED},
    {IMPCERT_NO_CLIENT_CERT, AGENT_RC_CERT_EXTRACTION_FAILED},
    {IMPCERT_ORGANIZATION_DIFFERS, AGENT_RC_CERT_ORGANIZATION_DIFFERS},
    {IMPCERT_AGENT_ID_DIFFERS, AGENT_RC_CERT_AGENT_ID_DIFFERS},
    {IMPCERT_IMPORT_FAILED, AGENT_RC_PRIVATE_CERT_IMPORT_FAILED},
    {IMPCERT_WRONG_PASSWORD, AGENT_RC_IMPORT_FAILED},
    {IMPCERT_NOT_VALID_NOW, AGENT_RC_CERT_NOT_VALID_NOW},
    {IMPCERT_NOT_REMOVED, AGENT_RC_INPUT_FILE_NOT_REMOVED},
    {IMPCERT_NEWER_EXISTS, AGENT_RC_NEWER_CERT_EXISTS},
    {IMPCERT_CHAIN_EXPIRED, AGENT_RC_EXPIRED_CERT_IN_CHAIN},
};

// The -sslreload results of the reload's results; any other gives AGENT_RC_FAILED.
struct ReloadMapping {
    ReloadConfResult from;
    AgentReturnCode to;
};
// RELOAD_CONF_ERROR and RELOAD_CONF_TLS_FAILED have no row, so both reach the caller as
// AGENT_RC_FAILED.
constexpr ReloadMapping sslReloadResults[] = {
    {RELOAD_CONF_OK, AGENT_RC_OK},
    {RELOAD_CONF_READ_FAILED, AGENT_RC_CERT_EXTRACTION_FAILED},
    {RELOAD_CONF_NO_CLIENT_CERT, AGENT_RC_CERT_EXTRACTION_FAILED},
    {RELOAD_CONF_PLAIN, AGENT_RC_NOT_VALID_WITH_PLAIN},
};

// A time as "%c" in UTC, for traces.
std::string utcText(int64_t seconds) {
    time_t t = static_cast<time_t>(seconds);
    struct tm tm {};
    char text[64] = "";
    if (gmtime_r(&t, &tm) != nullptr)
        strftime(text, sizeof text, "%c", &tm);
    return text;
}

// A missing value reads as 0, and the callers rely on it: security level 0 means plain
// communication, and agent id 0 means that no id has been given yet.
int64_t configuredNumber(int key) {
    char value[COMM_TEXT_MAX + 1] = "";
    if (getConfigurationValue(key, value, sizeof value) != CONF_OK)
        return 0;
    return aToBrelInt64(value);
}

// Reads the password line from standard input: at most INNER_PASSWORD_MAX characters up to the
// first line feed, without echo on a terminal. Returns false when nothing could be read.
bool readPassword(char* buffer, size_t size) {
    struct termios saved {};
    // Input from a pipe, as importCertificate sets it up, is no terminal and skips the echo
    // handling.
    bool terminal = isatty(0) && tcgetattr(0, &saved) == 0;
    if (terminal) {
        struct termios quiet = saved;
        // Only the echo goes; the terminal still delivers whole lines, so the user can correct the
        // input before the line feed. TCSAFLUSH also drops what was typed before the change.
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        (void)tcsetattr(0, TCSAFLUSH, &quiet);
    }
    size_t n = 0;
    bool ok = true;
    while (n + 1 < size && n < INNER_PASSWORD_MAX) {
        char c = 0;
        // One byte at a time, so that nothing after the line feed is taken from standard input.
        ssize_t got = read(0, &c, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            // An end of input after at least one character counts as the end of the line. An empty
            // line also succeeds and gives the empty password.
            ok = n > 0;
            break;
        }
        if (c == '\n')
            break;
        buffer[n++] = c;
    }
    buffer[n] = '\0';
    if (terminal)
        (void)tcsetattr(0, TCSAFLUSH, &saved);
    return ok;
}

// Imports into the agent's database with a backup first, so that a failed import leaves the
// database as it was. `replace` removes the current client certificate before the import.
ImpCertResult importWithBackup(const char* file, const char* password, bool replace) {
    // Without a backup nothing is touched. After it, either failing step puts the old database
    // back before returning.
    if (backupKeystore() != KEYSTORE_OK)
        return IMPCERT_ERROR;
    if (replace && removeClientCertificate() != KEYSTORE_OK) {
        restoreKeystore();
        return IMPCERT_ERROR;
    }
    if (importClientCertificate(file, password) != KEYSTORE_OK) {
        restoreKeystore();
        return IMPCERT_IMPORT_FAILED;
    }
    removeBackup();
    return IMPCERT_OK;
}

} // namespace

// Every check comes before importWithBackup, so a refused file leaves the agent's database
// unchanged. The order also decides which result is reported when several things are wrong: the
// file's contents first, then the time, the organisation, the agent id and last the certificate
// already held.
ImpCertResult impCert(const char* file, const char* password) {
    int32_t present = 0, start = 0, end = 0;
    int64_t certId = 0;
    char certOrganization[ORGANIZATION_SIZE] = "";
    KeystoreResult k = extractClientCertificateInfoFromFile(
        file, password, &present, &certId, certOrganization, sizeof certOrganization, &start, &end);
    // Wrong password and expired chain get their own results; any other failure to read the file
    // is reported as IMPCERT_READ_FAILED.
    if (k == KEYSTORE_WRONG_PASSWORD) {
        TRACE_ERROR(AGENT_CLI, "The password provided was wrong");
        return IMPCERT_WRONG_PASSWORD;
    }
    if (k == KEYSTORE_CHAIN_EXPIRED) {
        TRACE_ERROR(AGENT_CLI, "At least one certificate of certificate chain has expired!");
        return IMPCERT_CHAIN_EXPIRED;
    }
    if (k != KEYSTORE_OK)
        return IMPCERT_READ_FAILED;
    if (present == 0) {
        TRACE_ERROR(AGENT_CLI, "The input keystore does not contain any private certificate");
        return IMPCERT_NO_CLIENT_CERT;
    }
    time_t now = time(nullptr);
    if (now == static_cast<time_t>(-1))
        return IMPCERT_ERROR;
    TRACE_MIN(AGENT_CLI, "Current time %s, certificate valid from %s to %s", utcText(now),
              utcText(start), utcText(end));
    // Both ends belong to the validity: with 1000 to 2000, the times 1000 and 2000 pass and 2001
    // fails.
    if (now < start || now > end) {
        TRACE_ERROR(AGENT_CLI, "ERROR: the system time is outside the certificate validity");
        return IMPCERT_NOT_VALID_NOW;
    }
    char agentOrganization[ORGANIZATION_SIZE] = "";
    // The comparison is exact, including case and blanks. An agent without a configured
    // organisation cannot import.
    if (getConfigurationValue(CONF_KEY_ORGANIZATION, agentOrganization,
                              sizeof agentOrganization) != CONF_OK ||
        strcmp(certOrganization, agentOrganization) != 0) {
        TRACE_ERROR(AGENT_CLI, "different organization name, cert orgame= %s, agent orgname= %s",
                    certOrganization, agentOrganization);
        return IMPCERT_ORGANIZATION_DIFFERS;
    }
    int64_t agentId = configuredNumber(CONF_KEY_AGENTID);
    // Agent id 0 accepts a certificate for any id; reloadConfiguration later takes the id from
    // that certificate.
    if (agentId != 0 && agentId != certId) {
        char a[BREL_INT64_TEXT_SIZE], c[BREL_INT64_TEXT_SIZE];
        TRACE_ERROR(AGENT_CLI, "different agent id, cert id= %s, agent id= %s",
                    brelInt64toA(c, certId), brelInt64toA(a, agentId));
        return IMPCERT_AGENT_ID_DIFFERS;
    }
    int32_t havePresent = 0, haveStart = 0, haveEnd = 0;
    int64_t haveId = 0;
    char haveOrganization[ORGANIZATION_SIZE] = "";
    if (extractClientCertificateInfo(&havePresent, &haveId, haveOrganization,
                                     sizeof haveOrganization, &haveStart, &haveEnd) != KEYSTORE_OK)
        return IMPCERT_ERROR;
    // Both dates must be strictly later. Against a held 100 to 200, a new 150 to 250 passes, while
    // 150 to 200 is refused. Importing the same certificate twice therefore gives
    // IMPCERT_NEWER_EXISTS.
    if (havePresent != 0 && !(start > haveStart && end > haveEnd)) {
        TRACE_ERROR(AGENT_CLI, "The agent has already a certificate more recent");
        return IMPCERT_NEWER_EXISTS;
    }
    ImpCertResult r = importWithBackup(file, password, havePresent != 0);
    if (r != IMPCERT_OK)
        return r;
    // The import is done and stays done by now. The separate result tells the user that the input
    // file, with its private key, is still there.
    if (unlink(file) != 0) {
        TRACE_ERROR(AGENT_CLI, "remove file failed");
        return IMPCERT_NOT_REMOVED;
    }
    return IMPCERT_OK;
}

// Moves an agent that already uses a secured level to level 2, with the certificate impCert
// stored. The steps run from the configuration file to the communication settings to the TLS
// environment. A later failure does not undo the earlier steps, so the command can be repeated.
ReloadConfResult reloadConfiguration() {
    if (configuredNumber(CONF_KEY_SECURITY_LEVEL) == 0) {
        TRACE_ERROR(AGENT_CLI,
                    "Error: sslreload option is not valid when plain communication is used.");
        return RELOAD_CONF_PLAIN;
    }
    // Read before anything is written, because both the id update and the error text below depend
    // on whether there was an id at the start.
    int64_t agentId = configuredNumber(CONF_KEY_AGENTID);
    int32_t present = 0, start = 0, end = 0;
    int64_t certId = 0;
    char organization[ORGANIZATION_SIZE] = "";
    if (extractClientCertificateInfo(&present, &certId, organization, sizeof organization, &start,
                                     &end) != KEYSTORE_OK)
        return RELOAD_CONF_READ_FAILED;
    if (present == 0)
        return RELOAD_CONF_NO_CLIENT_CERT;
    if (setConfigurationValue(CONF_KEY_SECURITY_LEVEL, "2") != CONF_OK) {
        TRACE_ERROR(AGENT_CLI, "Cannot write security level to configuration file");
        return RELOAD_CONF_ERROR;
    }
    // Zeroed, so agentId stays empty unless the id was taken from the certificate.
    CommSettings change{};
    change.securityLevel = 2;
    if (agentId == 0) {
        char id[BREL_INT64_TEXT_SIZE];
        brelInt64toA(id, certId);
        if (setConfigurationValue(CONF_KEY_AGENTID, id) != CONF_OK) {
            TRACE_ERROR(AGENT_CLI, "Cannot write agent id to configuration file");
            return RELOAD_CONF_ERROR;
        }
        snprintf(change.agentId, sizeof change.agentId, "%s", id);
    }
    if (changeCommSettings(&change) != 0) {
        // kestrun.ini says 2 already: the running daemon keeps its old settings.
        TRACE_ERROR(AGENT_CLI, agentId == 0 ? "Security level and agent id not updated"
                                            : "Security level not updated");
        return RELOAD_CONF_ERROR;
    }
    // Comes last. When it fails, the level and the id have already been changed in both the file
    // and the communication settings.
    if (reloadSslEnvironment() != VASKIT_RELOAD_OK) {
        TRACE_ERROR(AGENT_CLI, "Error during reload of SSL handles...");
        return RELOAD_CONF_TLS_FAILED;
    }
    return RELOAD_CONF_OK;
}

// First half of the import: params[0] is the file and params[1] the password. It replaces this
// process with the same program running -innerimpcert, because the dynamic loader reads
// LD_LIBRARY_PATH when a program starts, so setting it here would come too late for this process.
// Each exit after the count check wipes the password from params.
AgentReturnCode importCertificate(char (*params)[AGENT_PARAM_SIZE], int32_t count) {
    if (params == nullptr || count < 2)
        return AGENT_RC_FAILED;
    char libDir[AGENT_PATH_SIZE];
    if (getVASKLibDir(vaskitDir, libDir, sizeof libDir) != TOOLKIT_LOAD_OK) {
        TRACE_ERROR(AGENT_CLI, "Couldn't retrieve Vaskit installation directory");
        explicit_bzero(params[1], AGENT_PARAM_SIZE);
        return AGENT_RC_FAILED;
    }
    if (env_var_prepend("LD_LIBRARY_PATH", libDir) != OS_OK) {
        explicit_bzero(params[1], AGENT_PARAM_SIZE);
        return AGENT_RC_FAILED;
    }
    std::string program = std::string(baseDir) + "/kestrun";
    char option[] = "-innerimpcert";
    // The argument list carries the file name but not the password, since other users can often
    // see a process's arguments.
    char* argv[] = {program.data(), option, params[0], nullptr};
    // The password goes to the new program on its standard input only: written whole into a
    // pipe (it fits the pipe's buffer), whose read end becomes descriptor 0.
    int fds[2];
    // O_CLOEXEC closes both pipe ends at the exec. The copy that dup2 makes on descriptor 0 does
    // not inherit the flag and so stays open for the new program.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        explicit_bzero(params[1], AGENT_PARAM_SIZE);
        return AGENT_RC_FAILED;
    }
    size_t length = strnlen(params[1], AGENT_PARAM_SIZE - 1);
    // The line feed ends the password for readPassword at the other side.
    bool written = brel_write_all(fds[1], params[1], length) == 1 &&
                   brel_write_all(fds[1], "\n", 1) == 1;
    explicit_bzero(params[1], AGENT_PARAM_SIZE);
    // With the write end closed, the reader meets an end of input after the line instead of
    // waiting for more.
    close(fds[1]);
    if (!written || dup2(fds[0], 0) != 0) {
        close(fds[0]);
        return AGENT_RC_FAILED;
    }
    close(fds[0]);
    // Returns only on failure. On success the new program keeps this process id, and its exit code
    // is what the caller of the command sees.
    execv(argv[0], argv);
    TRACE_ERROR(AGENT_CLI, "Failure executing execvp...");
    return AGENT_RC_EXEC_FAILED;
}

// Second half of the import, run by the program that importCertificate starts. Its result is the
// one the user gets.
AgentReturnCode innerImportCertificate(char (*params)[AGENT_PARAM_SIZE], int32_t count) {
    if (params == nullptr || count < 1)
        return AGENT_RC_FAILED;
    // Read before the file is looked at, so a missing file is reported only after the password has
    // been taken. When the read fails the buffer holds the empty text, and the import goes on with
    // that.
    char password[INNER_PASSWORD_MAX + 1] = "";
    (void)readPassword(password, sizeof password);
    struct stat st {};
    if (stat(params[0], &st) != 0) {
        TRACE_ERROR(AGENT_CLI, "The file does not exist");
        explicit_bzero(password, sizeof password);
        return AGENT_RC_CERT_IMPORT_FAILED;
    }
    char version[VASKIT_TEXT_SIZE];
    // Stays in force when the toolkit or the keystore cannot be set up, and for import results
    // without a row in the table.
    AgentReturnCode rc = AGENT_RC_FAILED;
    // The toolkit has to be loaded before the keystore is set up, and impCert needs both.
    if (loadVaskit(vaskitDir, version, sizeof version) != TOOLKIT_LOAD_OK) {
        TRACE_ERROR(AGENT_CLI, "innerImportCertificate - the toolkit cannot be loaded");
    } else if (initKeystoreManager(baseDataDir) != KEYSTORE_OK) {
        TRACE_ERROR(AGENT_CLI, "innerImportCertificate - the keystore cannot be set up");
    } else {
        ImpCertResult r = impCert(params[0], password);
        for (const ImportMapping& m : importResults)
            if (m.from == r)
                rc = m.to;
    }
    // Reached from all three branches, so the password is wiped whether or not it was used.
    explicit_bzero(password, sizeof password);
    closeKeystore();
    return rc;
}

AgentReturnCode SSLReload(char (*)[AGENT_PARAM_SIZE], int32_t) {
    ReloadConfResult r = reloadConfiguration();
    for (const ReloadMapping& m : sslReloadResults)
        if (m.from == r)
            return m.to;
    return AGENT_RC_FAILED;
}

// Serves SIGHUP on the signals thread as well as setConfigValue, and uses no parameters. A load
// that fell back on defaults still counts as loaded: the trace and log settings are applied and
// only the result differs.
AgentReturnCode reload_configuration_file(char (*)[AGENT_PARAM_SIZE], int32_t) {
    buildConfFile();
    int r = loadConfFile(conf_file, 1, 3);
    if (r != CONF_OK && r != CONF_DEFAULT_USED) {
        TRACE_ERROR(CORE, "ERROR - reload_configuration_file: reloading the configuration file.");
        return AGENT_RC_CONF_FAILED;
    }
    // trace_files and msglog_files are not re-applied.
    char value[64];
    // A setting without a value is skipped, which leaves the one in force unchanged.
    if (getConfigurationValue(CONF_KEY_TRACE_LEVEL, value, sizeof value) == CONF_OK)
        confTraceLevel(value);
    if (getConfigurationValue(CONF_KEY_TRACE_SIZE, value, sizeof value) == CONF_OK)
        confTraceSize(value);
    if (getConfigurationValue(CONF_KEY_MSGLOG_SIZE, value, sizeof value) == CONF_OK)
        confMsgLogSize(value);
    return r == CONF_DEFAULT_USED ? AGENT_RC_CONF_DEFAULTS_USED : AGENT_RC_OK;
}

// The value is checked and written first; the reload, the Plug In and the scan follow. A failure
// in one of those leaves the new value in the configuration.
AgentReturnCode setConfigValue(char (*params)[AGENT_PARAM_SIZE], int32_t count) {
    if (params == nullptr || count != 2)
        return AGENT_RC_UNEXPECTED;
    const char* name = params[0];
    // 0 refuses the key. Otherwise the result tells which kind of key it is, used below to pick
    // the values that need UTF-8.
    int settable = discardAllButUnsupported(name);
    if (settable == 0) {
        TRACE_ERROR(AGENT_CLI, "The passed key: %s cannot be accepted.", name);
        return AGENT_RC_NOT_RELOADABLE;
    }
    for (const SetKeyAlias& alias : setKeyAliases)
        if (strcmp(name, alias.shortName) == 0)
            name = alias.keyName;
    // The scan group and the userdata (every name beginning with "userdata" stands for the
    // first userdata key here) travel to the server as UTF-8: the typed value is in the
    // daemon's code set.
    char value[AGENT_PARAM_SIZE];
    snprintf(value, sizeof value, "%s", params[1]);
    if (settable == CONF_KEY_SCAN_GROUP || settable == CONF_KEY_USERDATA1) {
        int length = 0;
        char* utf8 = orl_tou_alloc(default_codeset, params[1], -1, &length);
        // UTF-8 can be longer than the typed text: one Latin-1 byte above 127 becomes two. The
        // length must stay below AGENT_PARAM_SIZE to leave a byte for the NUL, which the copy
        // takes along.
        if (utf8 == nullptr || length >= AGENT_PARAM_SIZE) {
            TRACE_ERROR(AGENT_CLI, "setConfigValue - the value of %s does not fit in UTF-8", name);
            orl_free(utf8);
            return AGENT_RC_VALUE_NOT_VALID;
        }
        memcpy(value, utf8, static_cast<size_t>(length) + 1);
        orl_free(utf8);
    }
    int keyId = keyFromString(name);
    if (keyId < 0 || keyId >= CONF_AGENT_KEY_COUNT)
        return AGENT_RC_NO_SUCH_PARAMETER;
    // Checks the converted value, the same text that is stored afterwards.
    if (acceptReloadableVal(value, keyId) != 1)
        return AGENT_RC_VALUE_NOT_VALID;
    if (setConfigurationValue(keyId, value) != CONF_OK) {
        TRACE_ERROR(AGENT_CLI, "setConfigValue - %s could not be written", name);
        return AGENT_RC_UNEXPECTED;
    }
    if (isKeyReloadable(keyId) == 1) {
        // A result other than AGENT_RC_OK, including the one for defaults used, is returned at
        // once, before the Plug In and the scan below.
        AgentReturnCode r = reload_configuration_file(nullptr, 0);
        if (r != AGENT_RC_OK)
            return r;
    } else {
        TRACE_MIN(AGENT_CLI, "setConfigValue - %s is not reloadable: the reload is skipped", name);
    }
    if (isUserdataKey(keyId)) {
        // Not queued is fine: the push below queues it.
        dequeueCommand(brelAgentGetNodeCommand, nullptr);
        // Taking the old entry out first leaves one Plug In with a fresh delay: at scheduler time
        // 5000 it is due at 5030, so several changes in a row share it. The final 0 stands where
        // certificate polling gives its period.
        CommandDescriptor plugin{brelAgentGetNodeCommand, schedulerNow() + USERDATA_PLUGIN_DELAY, 0,
                                 0};
        if (pushCommand(&plugin, 0) != QUEUE_OK) {
            TRACE_ERROR(AGENT_CLI,
                        "ERROR! Plugin command not pushed. go ahead and issue a warning");
            return AGENT_RC_CHANGED_BUT_PLUGIN_FAILED;
        }
    }
    if (keyId == CONF_KEY_DSD_ENABLED) {
        // Read back from the configuration instead of using the typed text. "y", "Yes" and "YES"
        // all count, as only the first letter is tested. The scan runs at once and its result
        // becomes the result of -set.
        char enabled[8] = "";
        if (getConfigurationValue(CONF_KEY_DSD_ENABLED, enabled, sizeof enabled) == CONF_OK &&
            (enabled[0] == 'y' || enabled[0] == 'Y'))
            return execSyncHwScan(nullptr, 0);
    }
    return AGENT_RC_OK;
}

AgentReturnCode printVersion(char (*)[AGENT_PARAM_SIZE], int32_t) {
    // The arguments reach message 9 in this order: program, release, build level. The message text
    // has to take them the same way.
    qul::qulCallTyped(
        [](auto... typed) {
            QulLogMsg(consoleLogger, marlagt[0], MARLAGT_SET, 9, marlagt[9], typed...);
            return 0;
        },
        "kestrun", AGENT_RELEASE, KESTRUN_BUILD_LEVEL);
    return AGENT_RC_OK;
}

namespace {

// Runs the command line `option` (no parameters) in this process. Returns its result.
int32_t runOwnCommand(const char* option) {
    // Writable arrays, because processCommand gets a plain char* list and a string literal must
    // not be changed. The null entry ends the list and is not in the count of 2.
    char program[] = "kestrun";
    char text[AGENT_PARAM_SIZE];
    snprintf(text, sizeof text, "%s", option);
    char* argv[] = {program, text, nullptr};
    return processCommand(2, argv);
}

} // namespace

AgentReturnCode prepareAgentClone(char (*)[AGENT_PARAM_SIZE], int32_t) {
    int32_t r = runOwnCommand("-e");
    // An agent that was not running is as good as one just stopped. Any other result ends the
    // command with the files untouched.
    if (r != AGENT_RC_STOPPED && r != AGENT_RC_NOT_RUNNING) {
        TRACE_ERROR(AGENT_CLI, "Error while trying to stop the agent. No cleanup done.");
        return AGENT_RC_FAILED;
    }
    // The files go at the end of the process, after the logging is released.
    cloneCmdDeleteFiles = 1;
    return AGENT_RC_OK;
}

// Stops the agent, removes three working directories and starts it again. brel_system_init comes
// first, and each exit after it calls brel_system_shutdown.
AgentReturnCode execResetCache(char (*)[AGENT_PARAM_SIZE], int32_t) {
    if (brel_system_init() != CHILD_OK) {
        TRACE_ERROR(AGENT_CLI, "execResetCache - error during system init");
        return AGENT_RC_FAILED;
    }
    char dir[AGENT_PATH_SIZE];
    if (getAgentInstallDir(dir, sizeof dir) != INI_VALUE_FOUND) {
        TRACE_ERROR(AGENT_CLI, "Error while reading agent installation dir");
        brel_system_shutdown();
        return AGENT_RC_FAILED;
    }
    // stopService puts the program's name right after the directory.
    size_t length = strlen(dir);
    // Testing for length 0 first keeps the index from going below the array. "/opt/agent" becomes
    // "/opt/agent/".
    if (length == 0 || dir[length - 1] != '/') {
        // The slash and the NUL need two bytes: 1022 characters still fit into 1024, and 1023 do
        // not.
        if (length + 1 >= sizeof dir) {
            TRACE_ERROR(AGENT_CLI, "Error while reading agent installation dir");
            brel_system_shutdown();
            return AGENT_RC_FAILED;
        }
        dir[length] = '/';
        dir[length + 1] = '\0';
    }
    if (stopService(dir) != SERVICE_CONTROL_OK) {
        TRACE_ERROR(AGENT_CLI, "execResetCache - the agent could not be stopped");
        brel_system_shutdown();
        return AGENT_RC_FAILED;
    }
    // Done only after the stop, since a running agent works in these directories; buildDirs makes
    // them again. keyDir is not in the list, so the keys survive the reset. A directory that
    // cannot be removed gives a warning and the next one is tried.
    for (const char* d : {cacheDir, scannerDir, uploadDir})
        if (brel_rmdir(d) != OS_OK)
            TRACE_MIN(AGENT_CLI, "Warning - dir %s not removed", d);
    // A failed start is traced, but the command still succeeds because the reset itself is done.
    if (runOwnCommand("-g") != AGENT_RC_OK)
        TRACE_ERROR(AGENT_CLI, "execResetCache - error while starting agent after cache reset");
    brel_system_shutdown();
    return AGENT_RC_OK;
}
