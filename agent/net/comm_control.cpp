// Communication control: settings, one service run with its verdict, and GET downloads.
#include "agent/net/comm_control.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <ifaddrs.h>
#include <arpa/inet.h>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <unistd.h>

#include "agent/common/trace/trace.h"
#include "agent/common/utility/int64_text.h"
#include "agent/common/utility/server_clock.h"
#include "agent/main/agent_paths.h"
#include "agent/net/http/http_client.h"
#include "agent/net/service_execution.h"
#include "agent/net/service_messages.h"
#include "agent/net/service_names.h"
#include "agent/security/vaskit_environment.h"

// Maps the server's verdict to a trace word and a control result. Verdicts must be unique, since
// findVerdict stops at the first match, while several may share a result, as -11 and -501 do. A
// verdict without a row is handled as CTRL_ERROR.
const VerdictRow verdictTable[] = {
    {0, "ok", CTRL_OK},
    {1, "new agent plugin", CTRL_PLUG_IN_AGAIN},
    {6, "time not in sync", CTRL_ERROR}, // 2 or 4: see applyClockVerdict
    {-1, "unknown agent ... unplugged", CTRL_UNKNOWN_AGENT},
    {-2, "unknown division", CTRL_UNKNOWN_SCAN_GROUP},
    {-3, "unknown node", CTRL_UNKNOWN_NODE},
    {-4, "obsolete inventory", CTRL_OBSOLETE_INVENTORY},
    {-5, "no new agent", CTRL_NO_NEW_AGENT},
    {-6, "invalid agent", CTRL_INVALID_AGENT},
    {-8, "packet already received", CTRL_PACKET_RECEIVED},
    {-9, "invalid agent catalog", CTRL_INVALID_CATALOG},
    {-10, "invalid agent catalog timestamp", CTRL_INVALID_CATALOG_TIME},
    {-11, "plug-in denied by \"force\"", CTRL_WRONG_SERVER},
    {-501, "wrong serverID", CTRL_WRONG_SERVER},
    {-503, "inventory diff update fail", CTRL_DIFFERENCE_UPDATE_FAILED},
    {-499, "server busy", CTRL_ERROR},
    {-506, "bl server busy", CTRL_ERROR},
    {-600, "authentication failed: request from an unsecured channel", CTRL_ERROR},
    {-601, "authentication failed: no client certificate", CTRL_ERROR},
    {-602, "authentication failed: certificate organization differs", CTRL_ERROR},
    {-603, "authentication failed: certificate agent id differs", CTRL_ERROR},
    {-604, "authentication failed: server organization differs", CTRL_ERROR},
    {-800, "bl remote filesystem not known on the server", CTRL_ERROR},
    {-802, "unknown file", CTRL_FILE_NOT_ON_SERVER},
    {-804, "wrong file content", CTRL_WRONG_FILE_CONTENT},
    {-999, "server internal error", CTRL_ERROR},
    {510, "HW_RESET", CTRL_HW_RESCAN},
    {512, "SW_RESET", CTRL_SW_RESCAN},
};
// Derived from the array, so a new row is searched without a second edit.
const int32_t verdictTableSize = static_cast<int32_t>(sizeof verdictTable / sizeof *verdictTable);

namespace {

// Filled by initHttpCommunication and kept so that changeHttpCommSettings can rebuild the URL for
// another level, and brelGetFileFromServer has a server when its caller names none.
ServerInfo default_server{};
// The level in force for all exchanges, including those with a server given by the caller: the
// securityLevel field of that server is not consulted. It can be lower than the configured level
// when the client certificate is not usable.
int32_t cur_sec = 0;

constexpr int32_t HOSTNAME_SIZE = 1024;

// Exchange results before any verdict: their trace words and control results.
struct ExchangeRow {
    ScpResult code;
    const char* word;
    CommControlResult result;
};
// Searched when the exchange itself failed, so that no verdict exists. Connection and I/O errors
// share a result that lets callers tell an unreachable server from one that answered badly. Codes
// without a row end as CTRL_ERROR.
const ExchangeRow exchangeTable[] = {
    {SCP_CONNECT_ERROR, "connection error", CTRL_CONNECTION_ERROR},
    {SCP_IO_ERROR, "I/O error", CTRL_CONNECTION_ERROR},
    {SCP_HTTP_ERROR, "http error", CTRL_ERROR},
    {SCP_DATA_FORMAT_ERROR, "data format error", CTRL_ERROR},
    {SCP_PROTOCOL_ERROR, "protocol error", CTRL_ERROR},
    {SCP_INTERNAL_ERROR, "local internal error", CTRL_ERROR},
};

// The same for downloads.
struct DownloadRow {
    ScpResult code;
    const char* word;
    int32_t result;
};
// Same grouping as exchangeTable, but expressed in the COMM_CALL values that brelGetFileFromServer
// returns. A new ScpResult needs a row in both tables to get its own word in the trace.
const DownloadRow downloadTable[] = {
    {SCP_CONNECT_ERROR, "local connection error", COMM_CALL_CONNECTION_ERROR},
    {SCP_IO_ERROR, "I/O error", COMM_CALL_CONNECTION_ERROR},
    {SCP_HTTP_ERROR, "http error", COMM_CALL_FAILED},
    {SCP_DATA_FORMAT_ERROR, "data format error", COMM_CALL_FAILED},
    {SCP_PROTOCOL_ERROR, "protocol error error", COMM_CALL_FAILED},
    {SCP_INTERNAL_ERROR, "local internal error", COMM_CALL_FAILED},
};

void copyText(char* dest, size_t size, const char* text) {
    setNullableString(text, dest, size, nullptr);
}

// The URL of `server` at `level`: HTTP on its port, HTTPS on its secure or client-auth port.
Url* urlForLevel(const ServerInfo& server, int32_t level) {
    switch (level) {
    case 0:
        return newUrl(HTTP_PROTOCOL_HTTP, server.host, static_cast<uint16_t>(server.port), server.path);
    case 1:
        return newUrl(HTTP_PROTOCOL_HTTPS, server.host, static_cast<uint16_t>(server.securePort),
                      server.path);
    case 2:
        return newUrl(HTTP_PROTOCOL_HTTPS, server.host,
                      static_cast<uint16_t>(server.clientAuthSecurePort), server.path);
    default:
        return nullptr;
    }
}

const char* levelText(int32_t level) {
    static const char* const texts[] = {
        "Default server uses HTTP", "Default server uses HTTPS (with server authentication)",
        "Default server uses HTTPS with client (and server) authentication"};
    return level >= 0 && level <= 2 ? texts[level] : "";
}

// The host name, or else the first address of an interface that is up and not the loopback.
bool hostName(char* buffer, size_t size) {
    if (gethostname(buffer, size - 1) == 0 && buffer[0] != '\0') {
        // gethostname need not terminate a name it had to cut, so the last byte, left out of the
        // size passed above, is set here.
        buffer[size - 1] = '\0';
        return true;
    }
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return false;
    bool found = false;
    for (ifaddrs* a = list; a != nullptr && !found; a = a->ifa_next) {
        // An interface can be listed without an address, so the pointer is tested before its
        // family is read. Just IPv4 addresses are considered.
        if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET)
            continue;
        auto* in = reinterpret_cast<sockaddr_in*>(a->ifa_addr);
        if (ntohl(in->sin_addr.s_addr) >> 24 == 127)
            continue;
        found = inet_ntop(AF_INET, &in->sin_addr, buffer, static_cast<socklen_t>(size)) != nullptr;
    }
    // The address has already been written to the caller's buffer as text, so nothing refers to
    // the list any more.
    freeifaddrs(list);
    return found;
}

// Formats a time in UTC for the trace. A time that cannot be converted gives an empty string
// instead of an error.
std::string dateText(int32_t when) {
    time_t t = when;
    tm parts{};
    char text[128] = "";
    if (gmtime_r(&t, &parts) != nullptr)
        strftime(text, sizeof text, "%c", &parts);
    return text;
}

// Level 2 needs a client certificate valid now; else level 1 and polling. An agent id of 0
// comes from a certificate, valid or not.
int32_t checkClientCertificate(int32_t* level, CommInitResult* result) {
    int32_t present = 0, start = 0, end = 0;
    int64_t certId = 0;
    char organization[COMM_TEXT_MAX + 1] = "";
    getClientCertInfo(&present, &certId, organization, sizeof organization, &start, &end);
    if (!present) {
        TRACE_ERROR(NETWORK, "Cannot start with security level 2, the client cert is not present, "
                             "schedule polling command");
        result->schedulePolling = 1;
        *level = 1;
        // Leaves before the agent id is filled in, since without a certificate there is no id to
        // take; an id of 0 stays 0.
        return COMM_CALL_OK;
    }
    time_t now = time(nullptr);
    if (now == static_cast<time_t>(-1)) {
        TRACE_ERROR(NETWORK, "Cannot get current time (very strange)");
        return COMM_CALL_FAILED;
    }
    TRACE_MIN(NETWORK, "Current date is=%s", dateText(static_cast<int32_t>(now)).c_str());
    TRACE_MIN(NETWORK, "VETRA Client Certificate info: start date=%s, expiration date=%s ...",
              dateText(start).c_str(), dateText(end).c_str());
    // Both limits belong to the validity: a clock equal to the start or the end date passes.
    if (now < start) {
        TRACE_ERROR(NETWORK, "ERROR: the client certificate starts its validity in the future - "
                             "schedule polling...");
        result->schedulePolling = 1;
        *level = 1;
    } else if (now > end) {
        TRACE_ERROR(NETWORK, "ERROR: the client certificate is expired ! - schedule polling...");
        result->schedulePolling = 1;
        *level = 1;
    } else {
        TRACE_MIN(NETWORK, "The client certificate validity range is ok !");
    }
    if (result->agentId == 0)
        result->agentId = certId;
    return COMM_CALL_OK;
}

// Returns a pointer into the static table, which the caller must not free, or null for an unknown
// verdict. For example, 512 leads to the row with CTRL_SW_RESCAN.
const VerdictRow* findVerdict(int32_t verdict) {
    for (int32_t i = 0; i < verdictTableSize; ++i)
        if (verdictTable[i].verdict == verdict)
            return &verdictTable[i];
    return nullptr;
}

// Verdict 6: 4 while the clock was not yet valid, else 2; the clock takes the server's time
// unless that time is 0 or less (or beyond the 32-bit range).
CommControlResult applyClockVerdict(int64_t serverMs) {
    // Decided before the clock is touched, because the result tells whether the time was valid
    // when the request was sent.
    CommControlResult result = isValidTime() ? CTRL_ERROR : CTRL_TIME_ADJUSTED;
    // The server sends milliseconds. The division drops the fraction, so 1500 becomes 1, and 999
    // becomes 0 and is refused below.
    int64_t seconds = serverMs / 1000;
    if (seconds <= 0 || seconds > INT32_MAX) {
        TRACE_ERROR(NETWORK, "ctrlCommService - server time %lld refused, clock kept",
                    static_cast<long long>(serverMs));
        return result;
    }
    // The offset is saved just when the adjustment worked. A failure of either step is traced and
    // does not change the result.
    if (adjustBrelAbsTime(static_cast<int32_t>(seconds)) != 0 || saveTimeOffset() != 0)
        TRACE_ERROR(NETWORK, "ctrlCommService - clock not adjusted");
    return result;
}

} // namespace

// Sets up the level, the default server and the services, in that order. `result` is cleared first
// and then filled step by step, so after a failure it may hold part of the values.
int32_t initHttpCommunication(const CommSettings* settings, CommInitResult* result) {
    if (settings == nullptr || result == nullptr)
        return COMM_CALL_FAILED;
    *result = CommInitResult{};
    result->agentId = aToBrelInt64(settings->agentId);
    char host[HOSTNAME_SIZE] = "";
    if (!hostName(host, sizeof host)) {
        TRACE_ERROR(NETWORK, "Error - Init communication unable to take the host name");
        return COMM_CALL_FAILED;
    }
    result->vaskitStatus = getVaskitInfo(&result->vaskitStatus, result->vaskitVersion,
                                         sizeof result->vaskitVersion, &result->validityStart,
                                         &result->validityEnd);
    // Proxy and URL are released with free on every way out, including the early ones. They live
    // no longer than this call.
    std::unique_ptr<Proxy, decltype(&free)> proxy(nullptr, &free);
    if (settings->useProxy) {
        proxy.reset(newProxy(settings->proxy, settings->proxyPort));
        if (!proxy)
            return COMM_CALL_FAILED;
    }
    // The whole structure is cleared first, so no field of an earlier initialization survives in
    // one not set below.
    default_server = ServerInfo{};
    copyText(default_server.host, sizeof default_server.host, settings->server);
    copyText(default_server.path, sizeof default_server.path, settings->path);
    default_server.port = settings->port;
    default_server.securePort = settings->securePort;
    default_server.clientAuthSecurePort = settings->clientAuthSecurePort;
    int32_t level = settings->securityLevel;
    if (level < 0 || level > 2) {
        TRACE_ERROR(NETWORK, "ERROR - Bad server security level: %d", level);
        return COMM_CALL_FAILED;
    }
    // May lower `level` from 2 to 1, so the level is stored and the URL built after this call.
    // Done earlier, the URL would point to the client-authentication port without a usable
    // certificate.
    if (level == 2 && checkClientCertificate(&level, result) != COMM_CALL_OK)
        return COMM_CALL_FAILED;
    default_server.securityLevel = static_cast<char>(level);
    cur_sec = level;
    std::unique_ptr<Url, decltype(&free)> url(urlForLevel(default_server, level), &free);
    if (!url)
        return COMM_CALL_FAILED;
    TRACE_MIN(NETWORK, "%s: %s:%d%s", levelText(level), url->host, url->port, url->path);
    std::string downloadDir = std::string(tempDir) + "/";
    // The agent id is read from `result`, not from the settings, because the certificate check may
    // have replaced an id of 0.
    if (initServices(url.get(), proxy.get(), result->agentId, settings->organization, host,
                     downloadDir.c_str()) != SERVICES_INIT_OK)
        return COMM_CALL_FAILED;
    TRACE_MIN(NETWORK, "OK - Init Communication");
    return COMM_CALL_OK;
}

// Changes the level, the agent id or both. `url` stays null unless the server address has to be
// rebuilt, and the new level is recorded at the end, after the services have accepted the change.
// A refused change leaves cur_sec as it was.
int32_t changeHttpCommSettings(const CommSettings* change) {
    if (change == nullptr)
        return COMM_CALL_FAILED;
    int32_t level = change->securityLevel;
    TRACE_MIN(NETWORK, "changeHttpCommSettings from %d to %d", cur_sec, level);
    std::unique_ptr<Url, decltype(&free)> url(nullptr, &free);
    if (level != cur_sec || change->force) {
        if (level < 0 || level > 2) {
            TRACE_ERROR(NETWORK, "Unkwon security level %d", level);
            return COMM_CALL_FAILED;
        }
        // The TLS environment is checked just for a real move to level 1 or 2. Going to plain HTTP
        // does not need it, and staying on the current level has no switch to guard.
        if (level != 0 && level != cur_sec) {
            int32_t status = 0, start = 0, end = 0;
            char version[COMM_TEXT_MAX + 1];
            if (getVaskitInfo(&status, version, sizeof version, &start, &end) ==
                VASKIT_STATUS_FAILED) {
                TRACE_ERROR(NETWORK, "changeHttpCommSettings - no TLS environment, level %d refused",
                            level);
                return COMM_CALL_FAILED;
            }
        }
        if (level == 0 || level != cur_sec) {
            url.reset(urlForLevel(default_server, level));
            if (!url)
                return COMM_CALL_FAILED;
            TRACE_MIN(NETWORK, "%s", level == 0 ? levelText(0) : "Default server uses HTTPS");
        }
    }
    // The id is parsed in any case, but an empty string passes null to the services instead of the
    // parsed number, so a level change alone does not hand them a new id.
    int64_t agentId = aToBrelInt64(change->agentId);
    if (changeDefaultSettings(url.get(), nullptr, change->agentId[0] != '\0' ? &agentId : nullptr,
                              nullptr, nullptr, nullptr) != SERVICES_CHANGE_OK)
        return COMM_CALL_FAILED;
    if (level >= 0 && level <= 2) {
        cur_sec = level;
        default_server.securityLevel = static_cast<char>(level);
    }
    return COMM_CALL_OK;
}

// The status is read for the trace alone and before the services are closed. cur_sec and
// default_server keep their values, so getCurrentSecurityLevel still answers with the last level.
int32_t closeHttpCommunication() {
    int32_t status = 0, start = 0, end = 0;
    char version[COMM_TEXT_MAX + 1];
    (void)getVaskitInfo(&status, version, sizeof version, &start, &end);
    TRACE_MIN(NETWORK, "closeCommunication vaskit status = %d, ", status);
    closeServices();
    TRACE_MIN(NETWORK, "OK - Close Communication");
    return COMM_CALL_OK;
}

int32_t getCurrentSecurityLevel() { return cur_sec; }

// The result is found in three stages: first the exchange code, then the remote side's ok flag,
// and last the verdict in resultCode. Each stage is meaningful just when the one before it
// succeeded, so the order must be kept.
CommControlResult ctrlHttpCommService(const ServerInfo* server, int32_t serviceId, void* input,
                                      List* attachments, void* output, uint16_t timeout) {
    const char* name = servicesNames(serviceId);
    if (cur_sec < 0 || cur_sec > 2) {
        TRACE_ERROR(NETWORK, "Undefined communication status %d", cur_sec);
        return CTRL_ERROR;
    }
    std::unique_ptr<Url, decltype(&free)> url(nullptr, &free);
    // With a server given, a URL is built for it at the current level. Without one, executeService
    // receives a null URL.
    if (server != nullptr) {
        if (cur_sec != 0) {
            int32_t status = 0, start = 0, end = 0;
            char version[COMM_TEXT_MAX + 1];
            // Never downgraded to plain HTTP: without the CA certificate the exchange fails.
            if (getVaskitInfo(&status, version, sizeof version, &start, &end) == VASKIT_STATUS_NO_CA) {
                TRACE_ERROR(NETWORK, "ctrlCommService - Service %d-%s no CA certificate: %s",
                            serviceId, name, getVaskStatusMessage(status));
                return CTRL_CONNECTION_ERROR;
            }
        }
        url.reset(urlForLevel(*server, cur_sec));
        if (!url)
            return CTRL_ERROR;
    }
    TRACE_MIN(NETWORK, "ctrlCommService - Executing %d-%s service ... ", serviceId, name);
    // Zeroed so that a service which does not fill in the block is seen as a remote error: ok
    // stays 0.
    ServiceControlData scd{};
    ScpResult code = executeService(url.get(), nullptr, serviceId, input, attachments, output, &scd,
                                    timeout);
    if (code != SCP_OK) {
        for (const ExchangeRow& row : exchangeTable)
            if (row.code == code) {
                TRACE_ERROR(NETWORK, "ctrlCommService - Service %d-%s %s (%d)", serviceId, name,
                            row.word, code);
                return row.result;
            }
        TRACE_ERROR(NETWORK, "ctrlCommService - Service %d-%s unknown error (%d)", serviceId, name,
                    code);
        return CTRL_ERROR;
    }
    if (scd.ok == 0) {
        TRACE_ERROR(NETWORK, "ctrlCommService - Service %d-%s remote error", serviceId, name);
        return CTRL_ERROR;
    }
    const VerdictRow* row = findVerdict(scd.resultCode);
    const char* word = row != nullptr ? row->word : "unknown error";
    CommControlResult result = row != nullptr ? row->result : CTRL_ERROR;
    // These four results are normal outcomes and go to the minimum trace. The rest are traced as
    // errors, including verdict 6, whose row still says CTRL_ERROR at this point.
    if (result == CTRL_OK || result == CTRL_PACKET_RECEIVED || result == CTRL_HW_RESCAN ||
        result == CTRL_SW_RESCAN)
        TRACE_MIN(NETWORK, "ctrlCommService - Service %d-%s %s (%d-%s)", serviceId, name, word,
                  scd.resultCode, scd.message);
    else
        TRACE_ERROR(NETWORK, "ctrlCommService - Service %d-%s %s (%d-%s)", serviceId, name, word,
                    scd.resultCode, scd.message);
    // A verdict of 0 shows that the server accepted the agent's time, so a clock not yet marked
    // valid is marked now. Other verdicts, even harmless ones such as -8, do not do this.
    if (scd.resultCode == 0 && !isValidTime())
        (void)setValidTimeStatus(1);
    // Replaces the table's result after the trace. scd.value carries the server's time in
    // milliseconds for this verdict.
    if (scd.resultCode == 6)
        result = applyClockVerdict(scd.value);
    return result;
}

// Downloads by GET from the given server or, for null, from default_server, in both cases at the
// level in cur_sec. No verdict is involved: the exchange code alone decides. localPath must not be
// null, as it is also printed in the traces.
int32_t brelGetFileFromServer(const ServerInfo* server, char* localPath, int32_t size,
                              int32_t appendName) {
    const ServerInfo& from = server != nullptr ? *server : default_server;
    std::unique_ptr<Url, decltype(&free)> url(urlForLevel(from, cur_sec), &free);
    if (!url)
        return COMM_CALL_FAILED;
    TRACE_MIN(NETWORK, "brelGetFileFromServer - Dowloading from %s:%d/%s to %s", url->host,
              url->port, url->path, localPath);
    ScpResult code = retrieveFile(url.get(), nullptr, localPath, size, COMM_DOWNLOAD_TIMEOUT,
                                  appendName);
    if (code == SCP_OK) {
        TRACE_MIN(NETWORK, "brelGetFileFromServer - Download of %s from %s:%d/%s -> ok", localPath,
                  url->host, url->port, url->path);
        return COMM_CALL_OK;
    }
    // Connection and I/O errors give COMM_CALL_CONNECTION_ERROR, so a caller can tell an
    // unreachable server from a failed download. A code without a row is traced as unknown and
    // ends as COMM_CALL_FAILED.
    for (const DownloadRow& row : downloadTable)
        if (row.code == code) {
            TRACE_ERROR(NETWORK, "brelGetFileFromServer - Download of %s from %s:%d/%s -> %s (%d)",
                        localPath, url->host, url->port, url->path, row.word, code);
            return row.result;
        }
    TRACE_ERROR(NETWORK, "brelGetFileFromServer - Download of %s from %s:%d/%s -> unknown error (%d)",
                localPath, url->host, url->port, url->path, code);
    return COMM_CALL_FAILED;
}
