// Communication control: the communication settings started and changed at run time (security
// level, default server, proxy, agent id), one service run against the default server with the
// server's verdict mapped to a control result and the clock verdict applied, and GET downloads.
//
// Callers hold the communication manager's services lock: shared around a service run or a
// download, exclusive around a settings change.
#pragma once

#include <cstdint>

#include "agent/common/utility/list.h"

// Characters of the texts of the records below, without the NUL.
constexpr int32_t COMM_TEXT_MAX = 255;
// Seconds a download by brelGetFileFromServer may take.
constexpr uint16_t COMM_DOWNLOAD_TIMEOUT = 180;

struct CommSettings {
    char agentId[COMM_TEXT_MAX + 1]; // decimal text
    int32_t securityLevel;           // 0, 1 or 2
    char organization[COMM_TEXT_MAX + 1];
    char server[COMM_TEXT_MAX + 1];
    int32_t force; // read only by changeHttpCommSettings
    char path[COMM_TEXT_MAX + 1];
    uint16_t port;
    uint16_t securePort;
    uint16_t clientAuthSecurePort;
    uint16_t useProxy;
    char proxy[COMM_TEXT_MAX + 1];
    uint16_t proxyPort;
};

// A server: the default one, or one a caller names for a download.
struct ServerInfo {
    char host[COMM_TEXT_MAX + 1];
    char path[COMM_TEXT_MAX + 1];
    uint32_t port;
    uint32_t securePort;
    uint32_t clientAuthSecurePort;
    char securityLevel;
};

struct CommInitResult {
    int64_t agentId;        // the id in force
    int32_t vaskitStatus;   // VaskitStatus
    int32_t validityStart;  // of the CA certificate
    int32_t validityEnd;
    char vaskitVersion[COMM_TEXT_MAX + 1];
    int32_t schedulePolling; // 1: the client certificate must be polled for
};

// Control results of a service run (finished into a CommResult by the manager).
enum CommControlResult : int32_t {
    CTRL_PACKET_RECEIVED = 0, // also verdict -8
    CTRL_CONNECTION_ERROR = 1,
    CTRL_ERROR = 2,
    CTRL_OK = 3,
    CTRL_TIME_ADJUSTED = 4, // time not in sync while the clock was not valid
    CTRL_UNKNOWN_AGENT = 5,
    CTRL_PLUG_IN_AGAIN = 17,
    CTRL_UNKNOWN_SCAN_GROUP = 18,
    CTRL_UNKNOWN_NODE = 19,
    CTRL_INVALID_CATALOG = 20,
    CTRL_INVALID_CATALOG_TIME = 21,
    CTRL_WRONG_SERVER = 22,
    CTRL_OBSOLETE_INVENTORY = 33,
    CTRL_DIFFERENCE_UPDATE_FAILED = 34,
    CTRL_NO_NEW_AGENT = 49,
    CTRL_INVALID_AGENT = 50,
    CTRL_HW_RESCAN = 82,
    CTRL_WRONG_FILE_CONTENT = 83,
    CTRL_FILE_NOT_ON_SERVER = 84,
    CTRL_SW_RESCAN = 86,
};

// Results of the start, the change and the downloads.
enum CommControlCallResult : int32_t {
    COMM_CALL_OK = 0,
    COMM_CALL_CONNECTION_ERROR = 1, // brelGetFileFromServer: connection or I/O error
    COMM_CALL_FAILED = 2,
};

// One row of the verdict table: the control line's second number, its trace word and the
// control result.
struct VerdictRow {
    int32_t verdict;
    const char* word;
    CommControlResult result;
};
extern const VerdictRow verdictTable[];
extern const int32_t verdictTableSize;

// Starts the communication from `settings` into `result`: agent id, host name, toolkit
// information, proxy, default server, level (2 falls back to 1 with polling asked for when the
// client certificate is missing, not yet valid or expired; an agent id of 0 then comes from the
// certificate), default URL, download directory and exchange defaults. Returns COMM_CALL_OK or
// COMM_CALL_FAILED (traced).
[[nodiscard]] int32_t initHttpCommunication(const CommSettings* settings, CommInitResult* result);
// Applies the level, agent id and force flag of `change`. Returns COMM_CALL_OK, or
// COMM_CALL_FAILED for an unknown level or a switch to TLS while the toolkit status is 0
// (nothing changed then).
[[nodiscard]] int32_t changeHttpCommSettings(const CommSettings* change);
// Frees the exchange defaults. Returns COMM_CALL_OK.
int32_t closeHttpCommunication();
// The security level in force.
int32_t getCurrentSecurityLevel();
// Runs service `serviceId` against `server` (none: the default server) and maps the exchange
// result and the verdict to a CommControlResult; verdict 0 marks the clock valid, verdict 6
// re-bases it on the server's time (kept when that time is 0 or less).
[[nodiscard]] CommControlResult ctrlHttpCommService(const ServerInfo* server, int32_t serviceId,
                                                    void* input, List* attachments, void* output,
                                                    uint16_t timeout);
// GET of the server's path (none: the default server) into `localPath` (see retrieveFile).
// Returns COMM_CALL_OK, COMM_CALL_CONNECTION_ERROR or COMM_CALL_FAILED.
[[nodiscard]] int32_t brelGetFileFromServer(const ServerInfo* server, char* localPath,
                                            int32_t size, int32_t appendName);
