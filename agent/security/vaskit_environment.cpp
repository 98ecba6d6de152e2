// The agent's TLS environment: toolkit, keystore, certificate information and environment
// handles of the daemon, and the toolkit status.
#include "agent/security/vaskit_environment.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include "agent/common/trace/trace.h"
#include "agent/security/agent_keystore.h"
#include "agent/security/tls_environment.h"
#include "agent/security/vaskit_loader.h"

namespace {

// Starts and stops the daemon's TLS environment and keeps what it learned for the status calls.
// initVaskitEnvironment loads the toolkit, makes the handles lock, sets up the keystore, reads the
// certificate information and builds the handles, in that order; a failure after the lock is made
// goes through failStart. closeVaskitEnvironment closes the handles first and unloads the toolkit
// last. The results go into two records under infoLock, from which the getters copy.
struct VaskitInfo {
    int32_t status;
    char version[VASKIT_TEXT_SIZE];
    int32_t caStart;
    int32_t caEnd;
};

struct ClientCertInfo {
    int32_t present;
    char organisation[VASKIT_TEXT_SIZE];
    int64_t agentId;
    int32_t start;
    int32_t end;
};

// The texts of the statuses 0 to 3 (entries 1 to 4) and of any other value (entry 0).
const char* const VASKIT_STATUS_TEXTS[] = {
    "The VASKIT status is unknown.",
    "The VASKIT is not installed or is not correctly working.",
    "The VASKIT is installed and is working correclty.",
    "The VASKIT is installed,but a reboot is needed to be working.",
    "The VASKIT is installed and is roking correctly, but the MARL CA certificate is not "
    "present.",
};

// Guards vaskitInfo and clientCertInfo only; toolkitLoaded is used without it, by start and close
// alone.
std::mutex infoLock;
VaskitInfo vaskitInfo{VASKIT_STATUS_FAILED, "-1", 0, 0};
ClientCertInfo clientCertInfo{};
bool toolkitLoaded = false;

void setStatus(int32_t status) {
    std::lock_guard<std::mutex> guard(infoLock);
    vaskitInfo.status = status;
}

void setClientCertInfo(int64_t agentId, const char* organisation, int32_t start, int32_t end) {
    std::lock_guard<std::mutex> guard(infoLock);
    clientCertInfo.present = 1;
    // An organisation longer than 255 bytes is cut, and the text stays terminated.
    snprintf(clientCertInfo.organisation, sizeof clientCertInfo.organisation, "%s", organisation);
    clientCertInfo.agentId = agentId;
    clientCertInfo.start = start;
    clientCertInfo.end = end;
}

// Undoes a start that failed after the toolkit was loaded: lock, toolkit, status 0.
int32_t failStart() {
    // closeSsl is not called: a first start that fails has no handles left, as setupSsl keeps none
    // when it fails. The toolkit is unloaded only after the lock and the keystore are closed.
    closeSslHandlesLock();
    closeKeystore();
    unloadVaskit();
    toolkitLoaded = false;
    setStatus(VASKIT_STATUS_FAILED);
    return VASKIT_STATUS_FAILED;
}

} // namespace

int32_t initVaskitEnvironment(const char* toolkitDir, const char* dataDir, int32_t fips) {
    {
        // Both records go back to their defaults first, so a failed start does not report the
        // certificates of an earlier one.
        std::lock_guard<std::mutex> guard(infoLock);
        vaskitInfo = VaskitInfo{VASKIT_STATUS_FAILED, "-1", 0, 0};
        clientCertInfo = ClientCertInfo{};
    }
    char version[VASKIT_TEXT_SIZE] = "";
    if (loadVaskit(toolkitDir, version, sizeof version) != TOOLKIT_LOAD_OK) {
        TRACE_ERROR(NETWORK, "Error during loading of vaskit libraries...");
        return VASKIT_STATUS_FAILED;
    }
    toolkitLoaded = true;
    {
        std::lock_guard<std::mutex> guard(infoLock);
        snprintf(vaskitInfo.version, sizeof vaskitInfo.version, "%s", version);
    }
    // The keystore has not been set up yet, so only the toolkit is undone here instead of going
    // through failStart.
    if (initSslHandlesLock() != SSL_HANDLE_OK) {
        unloadVaskit();
        toolkitLoaded = false;
        return VASKIT_STATUS_FAILED;
    }
    if (setupKeystore(dataDir) != KEYSTORE_OK) {
        TRACE_ERROR(NETWORK, "Error during the setup of kesytore");
        return failStart();
    }
    int32_t caPresent = 0;
    int32_t caStart = 0;
    int32_t caEnd = 0;
    if (extractServerCertificateInfo(&caPresent, &caStart, &caEnd) != KEYSTORE_OK) {
        TRACE_ERROR(NETWORK, "Error during extracting of info from keystore...");
        return failStart();
    }
    {
        std::lock_guard<std::mutex> guard(infoLock);
        vaskitInfo.caStart = caStart;
        vaskitInfo.caEnd = caEnd;
    }
    int32_t present = 0;
    int64_t agentId = 0;
    char organisation[VASKIT_TEXT_SIZE] = "";
    int32_t start = 0;
    int32_t end = 0;
    // Only KEYSTORE_ERROR ends the start; with any other result, present tells whether there is a
    // certificate.
    if (extractClientCertificateInfo(&present, &agentId, organisation, sizeof organisation, &start,
                                     &end) == KEYSTORE_ERROR) {
        TRACE_ERROR(NETWORK, "Error during extracting of info from keystore...");
        return failStart();
    }
    int32_t useLabel = 0;
    if (present == 1) {
        time_t now = time(nullptr);
        if (now == static_cast<time_t>(-1)) {
            TRACE_ERROR(NETWORK, "Cannot get current time (very strange)");
            return failStart();
        }
        // Stored before the dates are checked, so getClientCertInfo also reports an expired
        // certificate or one not yet valid.
        setClientCertInfo(agentId, organisation, start, end);
        // Both ends count as valid: with start 1000 and end 2000, 999 is too early, 1000 and 2000
        // pass and 2001 is expired. A certificate outside its range does not stop the start;
        // useLabel stays 0 and the handles are built without the label.
        if (now < start) {
            TRACE_ERROR(CORE, "ERROR: the client certificate starts its validity in the future "
                              "...");
        } else if (now > end) {
            TRACE_ERROR(CORE, "ERROR: the client certificate is expired !");
        } else {
            TRACE_MIN(CORE, "The client certificate validity range is ok !");
            useLabel = 1;
        }
    }
    if (setupSsl(getKeyRingFileName(), getStashFileName(), fips == 1 ? 1 : 0, useLabel,
                 KEYSTORE_CLIENT_CERT_LABEL) != SSL_HANDLE_OK) {
        TRACE_ERROR(NETWORK, "Error during setup of SSL handles...");
        return failStart();
    }
    // A missing CA certificate does not fail the start: the handles are built and stay open, and
    // only the status tells the difference.
    int32_t status = caPresent == 1 ? VASKIT_STATUS_OK : VASKIT_STATUS_NO_CA;
    setStatus(status);
    return status;
}

void closeVaskitEnvironment() {
    // The handles are closed while the toolkit's entry points are still filled in, since
    // unloadVaskit clears the table that closeSsl calls through.
    closeSsl();
    closeSslHandlesLock();
    closeKeystore();
    if (toolkitLoaded) {
        unloadVaskit();
        toolkitLoaded = false;
    }
    setStatus(VASKIT_STATUS_FAILED);
}

VaskitReloadResult reloadSslEnvironment() {
    if (reloadSsl(getKeyRingFileName(), getStashFileName(), 1, KEYSTORE_CLIENT_CERT_LABEL) !=
        SSL_HANDLE_OK) {
        TRACE_ERROR(NETWORK, "Error during reload of SSL handles...");
        return VASKIT_RELOAD_FAILED;
    }
    int32_t present = 0;
    int64_t agentId = 0;
    char organisation[VASKIT_TEXT_SIZE] = "";
    int32_t start = 0;
    int32_t end = 0;
    if (extractClientCertificateInfo(&present, &agentId, organisation, sizeof organisation, &start,
                                     &end) == KEYSTORE_ERROR) {
        TRACE_ERROR(NETWORK, "Error during extracting of info from keystore...");
        return VASKIT_RELOAD_FAILED;
    }
    if (present == 1)
        setClientCertInfo(agentId, organisation, start, end);
    return VASKIT_RELOAD_OK;
}

int32_t getVaskitStatus() {
    std::lock_guard<std::mutex> guard(infoLock);
    return vaskitInfo.status;
}

const char* getVaskStatusMessage(int32_t status) {
    // Entry 0 is the unknown text, so a status is shifted by one: 3 gives entry 4, the missing CA
    // certificate, while 7 or -1 gives entry 0.
    if (status < 0 || status > 3)
        return VASKIT_STATUS_TEXTS[0];
    return VASKIT_STATUS_TEXTS[status + 1];
}

int32_t getVaskitInfo(int32_t* status, char* version, size_t versionSize, int32_t* caStart,
                      int32_t* caEnd) {
    // One lock covers all the copies, so the values belong together; a null pointer or a zero size
    // just skips that value.
    std::lock_guard<std::mutex> guard(infoLock);
    if (status != nullptr)
        *status = vaskitInfo.status;
    if (version != nullptr && versionSize > 0)
        snprintf(version, versionSize, "%s", vaskitInfo.version);
    if (caStart != nullptr)
        *caStart = vaskitInfo.caStart;
    if (caEnd != nullptr)
        *caEnd = vaskitInfo.caEnd;
    return vaskitInfo.status;
}

void getClientCertInfo(int32_t* present, int64_t* agentId, char* organisation,
                       size_t organisationSize, int32_t* start, int32_t* end) {
    std::lock_guard<std::mutex> guard(infoLock);
    if (present != nullptr)
        *present = clientCertInfo.present;
    if (agentId != nullptr)
        *agentId = clientCertInfo.agentId;
    if (organisation != nullptr && organisationSize > 0)
        snprintf(organisation, organisationSize, "%s", clientCertInfo.organisation);
    if (start != nullptr)
        *start = clientCertInfo.start;
    if (end != nullptr)
        *end = clientCertInfo.end;
}
