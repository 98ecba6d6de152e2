// The communication manager: the only entry of the agent core into server communication.
// Start and stop, every service run and download under the shared side of the services lock
// (a settings change takes the exclusive side), the unknown-agent and rescan verdicts handled
// before a command sees them, and the signed downloads of the self-update.
#pragma once

#include <cstdint>

#include "agent/net/comm_control.h"

// Starts the communication layer from the configuration. `poll` is set to 1 when certificate
// polling must be scheduled (the client certificate for security level 2 is missing, not yet
// valid or expired), else 0. Returns 0, or 2 on failure.
int initCommunication(int* poll);
// Makes every pending connect and receive end at once. Returns 0, or -1 on failure.
int stopCommunication();
// Releases the communication layer after the threads have stopped. Returns 0 on success.
int closeCommunication();

// The communication settings from the configuration (ports read as decimal and cut to 16
// bits). Returns 0, or 2 when a key cannot be read.
int readCommSettings(CommSettings* settings);
// initCommunication after the stop pipe is made, from given settings: the port check ("ERROR
// - Bad server port values" when port and secure_port are both 0 or client_auth_secure_port
// is 0), the services lock, the control layer, the CA validity into the state cache (141,
// 142, written), and an agent id that differs from the configured one written back to the
// configuration. Returns 0, or 2.
int startCommunication(const CommSettings* settings, int* poll);

// The communication results that commands see.
enum CommResult : int32_t {
    COMM_OK = 0,
    COMM_CONNECTION_ERROR = 1, // connection or I/O error
    COMM_ERROR = 2,            // any other error
    COMM_TIME_NOT_IN_SYNC = 8, // the clock was adjusted
    COMM_PING_NOT_NEEDED = 16,
    COMM_PLUG_IN_AGAIN = 17,
    COMM_UNKNOWN_SCAN_GROUP = 18,
    COMM_UNKNOWN_NODE = 19,
    COMM_INVALID_CATALOG = 20,
    COMM_INVALID_CATALOG_TIME = 21,
    COMM_WRONG_SERVER = 22, // or the plug-in was refused
    COMM_OBSOLETE_INVENTORY = 33,
    COMM_DIFFERENCE_UPDATE_FAILED = 34,
    COMM_NO_NEW_AGENT = 49,
    COMM_INVALID_AGENT = 50,
    COMM_WRONG_FILE_CONTENT = 83,
    COMM_FILE_NOT_ON_SERVER = 84,
};

// Runs one service with the server (`server` a const ServerInfo*, none: the default one);
// `timeout` in seconds, read as 16 bits unsigned (0: 180). For service 1 (ping) `input` points
// at the int32 ping-needed flag (0: COMM_PING_NOT_NEEDED without an exchange); for service 25
// `input` is the List of UploadFileEntry, also the attachments (service 20: the attachments of
// its UploadHwScanData; service 22: `input` is the List of RemoteInventoryUploadEntry). The other inputs and outputs
// are executeService's (service_execution.h). An unknown agent sets agentState to 0, queues
// the re-plug and gives COMM_PLUG_IN_AGAIN; a requested hardware or software rescan runs (or,
// while a conflicting task runs, is queued a few seconds ahead) and gives COMM_OK. Returns a
// CommResult.
[[nodiscard]] CommResult ctrlCommService(const void* server, int32_t serviceId, void* input,
                                         void* output, int16_t timeout);
// Applies the level and agent id of `change` under the exclusive side of the lock. Returns 0,
// or 2 (an unknown level, a switch to TLS without a TLS environment, a lock failure).
[[nodiscard]] int32_t changeCommSettings(const CommSettings* change);

// Sources of brelGetSignedFile.
enum SignedFileSource : int32_t {
    SIGNED_FILE_FROM_SERVER = 1,  // GET of the file and of its ".sign2" signature
    SIGNED_FILE_FROM_STAGING = 2, // copy from agent_base_dir/keldtmp, no signature
};
// Suffix of a signature file.
inline constexpr char SIGNATURE_SUFFIX[] = ".sign2";

// Fetches the file named by `server->path` into the directory `localDir` (`size` bytes; a
// directory text ending in "/") by `source`, under the shared lock. Returns 0, or 2.
[[nodiscard]] int32_t brelGetSignedFile(ServerInfo* server, char* localDir, int32_t size,
                                        int32_t source);
// The signed download: a path "S<name>.arm" is a certificate file, fetched as "<name>.arm"
// without a signature (the 'S' is removed from `server->path`); any other path is fetched,
// then its ".sign2" (appended to `server->path`), whose first getSignatureLength() bytes (64
// for a 512-bit key) must verify the file, which waits as "<name>.unverified" until then;
// on any failure neither file is left. Returns 0, or 2.
[[nodiscard]] int32_t brelGetSignedFileFromServer(ServerInfo* server, char* localDir, int32_t size);
// brelGetFileFromServer under the shared lock: 0, 1 connection or I/O error, 2 otherwise.
[[nodiscard]] int32_t brelGetFile(const ServerInfo* server, char* localPath, int32_t size,
                                  int32_t appendName);
// Copies the file named by the last segment of `server->path` from agent_base_dir/keldtmp
// into `localDir`. Returns 0, or 2.
[[nodiscard]] int32_t brelMoveFile(const ServerInfo* server, const char* localDir);
