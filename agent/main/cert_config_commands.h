// Handlers of the commands that manage the agent itself: certificate import, configuration
// reload and change, version, cloning and cache reset. Each takes the parameter fields and
// their count and returns an AgentReturnCode.
#pragma once

#include <cstdint>

#include "agent/main/agent_command.h"

// Results of impCert.
enum ImpCertResult : int32_t {
    IMPCERT_ERROR = -1,
    IMPCERT_OK = 0,
    IMPCERT_READ_FAILED = 1,          // the certificate could not be read from the file
    IMPCERT_ORGANIZATION_DIFFERS = 2,
    IMPCERT_AGENT_ID_DIFFERS = 3,
    IMPCERT_IMPORT_FAILED = 4,        // the agent's database is as it was before
    IMPCERT_NO_CLIENT_CERT = 6,       // the file holds no client certificate
    IMPCERT_WRONG_PASSWORD = 7,
    IMPCERT_NOT_VALID_NOW = 8,        // the current time is outside the certificate's validity
    IMPCERT_NOT_REMOVED = 9,          // imported, but the file could not be deleted
    IMPCERT_NEWER_EXISTS = 10,        // the agent has a certificate at least as recent
    IMPCERT_CHAIN_EXPIRED = 12,       // a certificate of the chain has expired
};
// Results of reloadConfiguration.
enum ReloadConfResult : int32_t {
    RELOAD_CONF_ERROR = -1,        // the configuration or the communication settings unchanged
    RELOAD_CONF_OK = 0,
    RELOAD_CONF_READ_FAILED = 1,   // the agent's key database could not be read
    RELOAD_CONF_TLS_FAILED = 5,    // the TLS handles could not be rebuilt
    RELOAD_CONF_NO_CLIENT_CERT = 6,
    RELOAD_CONF_PLAIN = 21,        // plain communication is configured
};

// Imports the client certificate of the key database `file` opened with `password` into the
// agent's: it must be valid now, of the configured organisation and, with a configured agent
// id other than 0, of that id, and replaces a current one only when it starts and ends later.
// The agent's database is backed up first and restored when the import fails. The file is
// deleted after the import. Returns an ImpCertResult.
[[nodiscard]] ImpCertResult impCert(const char* file, const char* password);
// Switches the running daemon to mutual authentication with the client certificate of the
// agent's key database: security_level 2 (and a configured agent id of 0 replaced by the
// certificate's) written into kestrun.ini, the communication settings changed and the TLS
// handles rebuilt. Returns a ReloadConfResult.
[[nodiscard]] ReloadConfResult reloadConfiguration();

// -impcert file password: does not return on success (the inner import replaces the process,
// the password on its standard input); AGENT_RC_FAILED, or AGENT_RC_EXEC_FAILED when it cannot
// be executed.
AgentReturnCode importCertificate(char (*params)[AGENT_PARAM_SIZE], int32_t count);
// -innerimpcert file (password on standard input): 0, 1, 29 to 37, 55.
AgentReturnCode innerImportCertificate(char (*params)[AGENT_PARAM_SIZE], int32_t count);
// -sslreload: 0, 1, 35, 59.
AgentReturnCode SSLReload(char (*params)[AGENT_PARAM_SIZE], int32_t count);
// -reload and SIGHUP: reloads kestrun.ini and re-applies the trace settings. 0; 26 when
// invalid values were replaced by defaults; 22 when the file could not be reloaded.
AgentReturnCode reload_configuration_file(char (*params)[AGENT_PARAM_SIZE], int32_t count);
// -set key value: writes one settable key ("afs" and "dsd" stand for assume_auto_fs and
// dsd_enabled) into kestrun.ini and reloads the file when the key is reloadable; a changed
// userdata key queues Plug In 30 s ahead, dsd_enabled set to y runs the -hw scan. 0; 53 a key
// -set may not change, 52 no such key, 54 a value the key does not accept (also one whose
// UTF-8 form does not fit 511 bytes), 25 the file cannot be written, 22 or 26 from the reload,
// 57 Plug In cannot be queued, or the -hw codes.
AgentReturnCode setConfigValue(char (*params)[AGENT_PARAM_SIZE], int32_t count);
// -v: prints message 9 with the program name, release and build on the console. 0.
AgentReturnCode printVersion(char (*params)[AGENT_PARAM_SIZE], int32_t count);
// -clone: stops the daemon (-e in this process) and marks the clean-up for the end of the
// process. 0 when the daemon stopped or was not running, else 1.
AgentReturnCode prepareAgentClone(char (*params)[AGENT_PARAM_SIZE], int32_t count);
// -resetcache: stops the daemon of agent_base_dir, removes the cache, scanner and upload
// directories (a failure only traced) and starts the daemon again (its failure only traced).
// 0; 1 when the child-process layer cannot start, agent_base_dir cannot be read or the daemon
// cannot be stopped.
AgentReturnCode execResetCache(char (*params)[AGENT_PARAM_SIZE], int32_t count);
