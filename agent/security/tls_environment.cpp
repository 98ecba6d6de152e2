// The TLS environment handles and the cached peer id, under one readers-writer lock.
#include "agent/security/tls_environment.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "agent/common/trace/trace.h"
#include "agent/common/utility/mutex.h"
#include "agent/security/secure_socket_stream.h"
#include "agent/security/vaskit_loader.h"

namespace {

// Builds TLS environment handles through the toolkit's entry points, picks one as current and
// opens connections from it. setupSsl and reloadSsl both go through initSslHandle, which sets the
// attributes, initialises the handle and traces the outcome; getNewSslConnectionHandle then opens
// connections from currentHandle. The handles and the cached peer id are shared state under
// handlesLock, so initSslHandlesLock has to run before the rest and closeSsl before
// closeSslHandlesLock. The ssl reference is bound to the loader's table, so the pointers it
// reaches are null until the toolkit is loaded.
const VaskSslEntryPoints& ssl = sslEntryPoints;

Rwl* handlesLock = nullptr;
vask_handle fipsHandle = nullptr;
vask_handle nonFipsHandle = nullptr;
// Borrowed alias of fipsHandle or nonFipsHandle, so it is never closed itself and has to be reset
// or repointed whenever the handle it names is closed.
vask_handle currentHandle = nullptr;
unsigned char* cachedPeerId = nullptr;
int32_t cachedPeerIdLength = 0;

// The I/O callbacks of every environment handle.
vask_iocallback ioCallbacks{receive_callback, send_callback, nullptr, nullptr};

const char* vaskText(int rc) {
    return ssl.vask_strerror != nullptr ? ssl.vask_strerror(rc) : "";
}

void closeHandle(vask_handle* env) {
    // Returning early lets callers close handles that were never built, without going through an
    // entry point that may be null.
    if (*env == nullptr)
        return;
    int rc = ssl.vask_environment_close(env);
    // A failed close is only traced, and the handle is cleared all the same, so it is not closed a
    // second time.
    if (rc != VASK_OK)
        TRACE_ERROR(NETWORK, "Error during vask_environment_close function - rc=%s", vaskText(rc));
    *env = nullptr;
}

void dropPeerId() {
    free(cachedPeerId);
    cachedPeerId = nullptr;
    cachedPeerIdLength = 0;
}

// Traces one protocol's switch, cipher specs and (when it has one) session time-out; failed
// reads are traced and ignored.
void traceProtocol(vask_handle env, const char* name, int32_t switchId, int32_t onValue,
                   int32_t specsId, int32_t timeoutId) {
    int value = 0;
    int rc = ssl.vask_attribute_get_enum(env, switchId, &value);
    if (rc != VASK_OK)
        TRACE_MID(NETWORK, "Cannot read the %s switch - rc=%s", name, vaskText(rc));
    else
        TRACE_MID(NETWORK, "%s protocol is %s", name, value == onValue ? "ON" : "OFF");
    char* specs = nullptr;
    int length = 0;
    rc = ssl.vask_attribute_get_buffer(env, specsId, &specs, &length);
    if (rc != VASK_OK)
        TRACE_MID(NETWORK, "Cannot read the %s cipher specs - rc=%s", name, vaskText(rc));
    else
        TRACE_MID(NETWORK, "%s cipher specs: %s", name,
                  std::string(specs != nullptr ? specs : "", length > 0 ? length : 0).c_str());
    if (timeoutId == 0)
        return;
    rc = ssl.vask_attribute_get_numeric_value(env, timeoutId, &value);
    if (rc != VASK_OK)
        TRACE_MID(NETWORK, "Cannot read the %s session time-out - rc=%s", name, vaskText(rc));
    else
        TRACE_MID(NETWORK, "%s session time-out: %d", name, value);
}

// Traces the client certificate of an initialised handle; 407 (none) is accepted.
bool traceClientCertificate(vask_handle env) {
    vask_cert_data_elem* elems = nullptr;
    int count = 0;
    int rc = ssl.vask_attribute_get_cert_info(env, VASK_CLIENT_CERT_INFO, &elems, &count);
    // Having no certificate is a normal state; any other failure makes initSslHandle give the
    // handle up.
    if (rc == VASK_ERR_NO_CERT) {
        TRACE_MIN(NETWORK, "There is no client certificate");
        return true;
    }
    if (rc != VASK_OK) {
        TRACE_ERROR(NETWORK, "Error during vask_attribute_get_cert_info function - rc=%s",
                    vaskText(rc));
        return false;
    }
    static const struct {
        int32_t id;
        const char* name;
    } fields[] = {
        {VASK_CERT_COMMON_NAME, "Common name"},   {VASK_CERT_COUNTRY, "Country"},
        {VASK_CERT_ORGANIZATION, "Organization"}, {VASK_CERT_ORG_UNIT, "Organization unit"},
        {VASK_CERT_START_DATE, "Validity start"}, {VASK_CERT_END_DATE, "Validity end"},
    };
    for (int i = 0; i < count; ++i)
        for (const auto& f : fields)
            if (elems[i].cert_data_id == f.id)
                TRACE_MIN(NETWORK, "Client certificate %s: %s", f.name,
                          std::string(elems[i].cert_data_p != nullptr ? elems[i].cert_data_p : "",
                                      elems[i].cert_data_l > 0 ? elems[i].cert_data_l : 0)
                              .c_str());
    return true;
}

bool setEnum(vask_handle env, int32_t id, int32_t value) {
    int rc = ssl.vask_attribute_set_enum(env, id, value);
    if (rc != VASK_OK)
        TRACE_ERROR(NETWORK, "Setting of enum attribute %d to %d failed - rc=%s", id, value,
                    vaskText(rc));
    return rc == VASK_OK;
}

bool setBuffer(vask_handle env, int32_t id, const char* text) {
    int rc = ssl.vask_attribute_set_buffer(env, id, text, 0);
    if (rc != VASK_OK)
        TRACE_ERROR(NETWORK, "Setting of buffer attribute %d failed - rc=%s", id, vaskText(rc));
    return rc == VASK_OK;
}

bool setNumeric(vask_handle env, int32_t id, int32_t value) {
    int rc = ssl.vask_attribute_set_numeric_value(env, id, value);
    if (rc != VASK_OK)
        TRACE_ERROR(NETWORK, "Setting of numeric attribute %d to %d failed - rc=%s", id, value,
                    vaskText(rc));
    return rc == VASK_OK;
}

} // namespace

SslHandleResult initSslHandlesLock() {
    if (initRwl(&handlesLock) != MUTEX_OK) {
        TRACE_ERROR(NETWORK, "Cannot initialize SSL handles lock...");
        handlesLock = nullptr;
        return SSL_HANDLE_FAILED;
    }
    return SSL_HANDLE_OK;
}

SslHandleResult closeSslHandlesLock() {
    if (handlesLock == nullptr)
        return SSL_HANDLE_OK;
    MutexResult rc = freeRwl(handlesLock);
    handlesLock = nullptr;
    return rc == MUTEX_OK ? SSL_HANDLE_OK : SSL_HANDLE_FAILED;
}

SslHandleResult setV3CipherSpecs(vask_handle env) {
    int v3 = 0;
    char* specs = nullptr;
    int length = 0;
    if (ssl.vask_attribute_get_enum(env, VASK_CIPHER_V3, &v3) != VASK_OK ||
        ssl.vask_attribute_get_buffer(env, VASK_V3_CIPHER_SPECS, &specs, &length) != VASK_OK)
        return SSL_HANDLE_FAILED;
    if (v3 != VASK_V3_ON || specs == nullptr || length <= 0 || specs[0] == '\0') {
        TRACE_MID(NETWORK, "No V3 cipher specs will be used.");
        return SSL_HANDLE_OK;
    }
    // strnlen stops at the first NUL or at length, whichever comes first, so a terminator counted
    // in the length cannot make the size odd.
    std::string list(specs, strnlen(specs, static_cast<size_t>(length)));
    if (list.size() % 2 != 0) {
        TRACE_ERROR(NETWORK, "Strange case - wrong ciphersuites encoding! String size=%d",
                    static_cast<int32_t>(list.size()));
        return SSL_HANDLE_FAILED;
    }
    std::string edited;
    // The step of 2 keeps the comparison on pair boundaries: "0500042F" is read as 05, 00, 04, 2F
    // and becomes "05042F", while "5005" is read as 50, 05 and stays whole despite the zeros in
    // its middle.
    for (size_t i = 0; i < list.size(); i += 2)
        if (list.compare(i, 2, "00") != 0)
            edited.append(list, i, 2);
    int rc = ssl.vask_attribute_set_buffer(env, VASK_V3_CIPHER_SPECS, edited.c_str(), 0);
    if (rc != VASK_OK) {
        TRACE_ERROR(NETWORK, "Setting of VASK_V3_CIPHER_SPECS to %s failed", edited.c_str());
        return SSL_HANDLE_FAILED;
    }
    return SSL_HANDLE_OK;
}

// The work is done on a local handle and the caller's one is filled only at the end, so a caller
// never sees a half-configured handle. The ok flag carries the first failure past the later steps
// to a single clean-up. No lock is taken here; setupSsl and reloadSsl call it with the exclusive
// lock held.
SslHandleResult initSslHandle(vask_handle* env, const char* keyDbFile, const char* stashFile,
                              int32_t fips, int32_t useLabel, const char* label) {
    *env = nullptr;
    vask_handle h = nullptr;
    int rc = ssl.vask_environment_open(&h);
    if (rc != VASK_OK || h == nullptr) {
        TRACE_ERROR(NETWORK, "Error during vask_environment_open function - rc=%s", vaskText(rc));
        return SSL_HANDLE_FAILED;
    }
    // The && chain runs these in order and stops at the first failure; with useLabel other than 1
    // the label is skipped and its pointer is not used.
    bool ok = setEnum(h, VASK_CLOSE_OPTION, VASK_CLOSE_DELAYED) &&
              setBuffer(h, VASK_KEYRING_FILE, keyDbFile) &&
              (useLabel != 1 || setBuffer(h, VASK_KEYRING_LABEL, label)) &&
              setBuffer(h, VASK_KEYRING_STASH_FILE, stashFile);
    if (ok && fips == 1) {
        ok = setEnum(h, VASK_CRYPTO_LIBRARY, VASK_CRYPTO_PYRA) &&
             setEnum(h, VASK_FIPS_MODE, VASK_FIPS_ON) && setEnum(h, VASK_NO_DEPRECATED_DES, 1);
    } else if (ok && setV3CipherSpecs(h) != SSL_HANDLE_OK) {
        TRACE_ERROR(NETWORK, "Setting of the V3 cipher specs failed...");
        ok = false;
    }
    if (ok) {
        rc = ssl.vask_attribute_set_callback(h, VASK_IO_CALLBACK, &ioCallbacks);
        if (rc != VASK_OK) {
            TRACE_ERROR(NETWORK, "Setting of the I/O callbacks failed - rc=%s", vaskText(rc));
            ok = false;
        }
    }
    ok = ok && setNumeric(h, VASK_V2_SIDCACHE_SIZE, SSL_SIDCACHE_SIZE) &&
         setNumeric(h, VASK_V3_SIDCACHE_SIZE, SSL_SIDCACHE_SIZE);
    if (ok) {
        // All attributes above are set before this call, and the traces below read them back after
        // it, so they show what the initialised handle reports.
        rc = ssl.vask_environment_init(h);
        if (rc != VASK_OK) {
            TRACE_ERROR(NETWORK, "Error during vask_environment_init function - rc=%s",
                        vaskText(rc));
            ok = false;
        }
    }
    if (ok) {
        traceProtocol(h, "SSLV2", VASK_CIPHER_V2, VASK_V2_ON, VASK_V2_CIPHER_SPECS,
                      VASK_V2_SESSION_TIMEOUT);
        traceProtocol(h, "SSLV3", VASK_CIPHER_V3, VASK_V3_ON, VASK_V3_CIPHER_SPECS,
                      VASK_V3_SESSION_TIMEOUT);
        traceProtocol(h, "TLS", VASK_PROTOCOL_TLSV1, VASK_TLSV1_ON, VASK_TLS_CIPHER_SPECS, 0);
        // Unlike the protocol traces, this one can fail the set-up: a certificate query error
        // other than "none" closes the handle.
        ok = traceClientCertificate(h);
    }
    if (!ok) {
        closeHandle(&h);
        return SSL_HANDLE_FAILED;
    }
    *env = h;
    return SSL_HANDLE_OK;
}

// Missing handles are built and existing ones kept, so a repeated call only picks the current
// handle. The FIPS handle is built first in both modes, the non-FIPS one only when fips is not 1.
SslHandleResult setupSsl(const char* keyDbFile, const char* stashFile, int32_t fips,
                         int32_t useLabel, const char* label) {
    AgentLockGuard guard(handlesLock, RWL_EXCLUSIVE);
    if (!guard.held()) {
        TRACE_ERROR(NETWORK, "Cannot get exclusive lock on the SSL handles...");
        return SSL_HANDLE_FAILED;
    }
    if (fipsHandle == nullptr &&
        initSslHandle(&fipsHandle, keyDbFile, stashFile, 1, useLabel, label) != SSL_HANDLE_OK) {
        TRACE_ERROR(NETWORK, "Error initializing FIPS ssl handle");
        return SSL_HANDLE_FAILED;
    }
    // Returning here leaves nonFipsHandle as it is; while it is null, reloadSsl takes that as the
    // sign to renew the FIPS handle alone.
    if (fips == 1) {
        currentHandle = fipsHandle;
        return SSL_HANDLE_OK;
    }
    if (nonFipsHandle == nullptr &&
        initSslHandle(&nonFipsHandle, keyDbFile, stashFile, 0, useLabel, label) != SSL_HANDLE_OK) {
        TRACE_ERROR(NETWORK, "Error initializing NOT FIPS ssl handle");
        // currentHandle may point at the FIPS handle from an earlier call, so it is cleared
        // together with it.
        closeHandle(&fipsHandle);
        currentHandle = nullptr;
        return SSL_HANDLE_FAILED;
    }
    currentHandle = nonFipsHandle;
    return SSL_HANDLE_OK;
}

SslHandleResult reloadSsl(const char* keyDbFile, const char* stashFile, int32_t useLabel,
                          const char* label) {
    AgentLockGuard guard(handlesLock, RWL_EXCLUSIVE);
    if (!guard.held()) {
        TRACE_ERROR(NETWORK, "Cannot get exclusive lock on the SSL handles...");
        return SSL_HANDLE_FAILED;
    }
    // Both replacements are built before an old handle is touched, so a failure can return with
    // the old set still in use.
    vask_handle newFips = nullptr;
    vask_handle newNonFips = nullptr;
    if (initSslHandle(&newFips, keyDbFile, stashFile, 1, useLabel, label) != SSL_HANDLE_OK) {
        TRACE_ERROR(NETWORK, "Error initializing FIPS ssl handle");
        return SSL_HANDLE_FAILED;
    }
    if (nonFipsHandle != nullptr &&
        initSslHandle(&newNonFips, keyDbFile, stashFile, 0, useLabel, label) != SSL_HANDLE_OK) {
        TRACE_ERROR(NETWORK, "Error initializing NOT FIPS ssl handle");
        closeHandle(&newFips);
        return SSL_HANDLE_FAILED;
    }
    // The exclusive lock keeps new connections out between the close and the assignment, so none
    // is opened from a closed handle.
    closeHandle(&fipsHandle);
    fipsHandle = newFips;
    if (nonFipsHandle != nullptr) {
        closeHandle(&nonFipsHandle);
        nonFipsHandle = newNonFips;
        currentHandle = nonFipsHandle;
    } else {
        currentHandle = fipsHandle;
    }
    // The cached id belongs to a session of the old handles, so it is not offered to connections
    // of the new ones.
    dropPeerId();
    return SSL_HANDLE_OK;
}

SslHandleResult closeSsl() {
    if (handlesLock == nullptr)
        return SSL_HANDLE_OK;
    AgentLockGuard guard(handlesLock, RWL_EXCLUSIVE);
    if (!guard.held()) {
        TRACE_ERROR(NETWORK, "Cannot get exclusive lock on the SSL handles...");
        return SSL_HANDLE_FAILED;
    }
    closeHandle(&nonFipsHandle);
    closeHandle(&fipsHandle);
    currentHandle = nullptr;
    dropPeerId();
    return SSL_HANDLE_OK;
}

// The shared lock is held over both the open and the copy of the peer id, so a reload cannot swap
// the handle or free the id in between, while other connections can still be opened in parallel.
SslHandleResult getNewSslConnectionHandle(vask_handle* connection, unsigned char** peerId,
                                          int32_t* peerIdLength) {
    *connection = nullptr;
    if (handlesLock == nullptr) {
        TRACE_ERROR(NETWORK, "Error: handles not initialized...");
        return SSL_HANDLE_OK;
    }
    AgentLockGuard guard(handlesLock, RWL_SHARED);
    if (!guard.held()) {
        TRACE_ERROR(NETWORK, "Error getting read lock on the SSL handles...");
        return SSL_HANDLE_FAILED;
    }
    if (currentHandle == nullptr) {
        TRACE_ERROR(NETWORK, "Error: handles not initialized...");
        return SSL_HANDLE_OK;
    }
    vask_handle conn = nullptr;
    int rc = ssl.vask_secure_soc_open(currentHandle, &conn);
    if (rc != VASK_OK) {
        TRACE_ERROR(NETWORK, "Error during vask_sec_soc_open function - rc=%s", vaskText(rc));
        return SSL_HANDLE_FAILED;
    }
    if (cachedPeerId != nullptr) {
        // The caller gets its own block because updatePeerId or dropPeerId may free the cached one
        // as soon as the lock is released.
        auto* copy = static_cast<unsigned char*>(malloc(static_cast<size_t>(cachedPeerIdLength)));
        if (copy == nullptr) {
            // The connection is not yet handed out, so it has to be closed here or it would leak.
            ssl.vask_secure_soc_close(&conn);
            return SSL_HANDLE_FAILED;
        }
        memcpy(copy, cachedPeerId, static_cast<size_t>(cachedPeerIdLength));
        *peerId = copy;
        *peerIdLength = cachedPeerIdLength;
    }
    *connection = conn;
    return SSL_HANDLE_OK;
}

SslHandleResult updatePeerId(const unsigned char* peerId, int32_t length) {
    if (peerId == nullptr || length <= 0)
        return SSL_HANDLE_FAILED;
    AgentLockGuard guard(handlesLock, RWL_EXCLUSIVE);
    if (!guard.held()) {
        TRACE_ERROR(NETWORK, "Cannot get exclusive lock on the SSL handles...");
        return SSL_HANDLE_FAILED;
    }
    // The lengths are compared first, so memcmp never reads past the end of either block; an equal
    // id avoids a new allocation.
    if (cachedPeerId != nullptr && cachedPeerIdLength == length &&
        memcmp(cachedPeerId, peerId, static_cast<size_t>(length)) == 0)
        return SSL_HANDLE_OK;
    // The copy is made before the old block is freed, so a failed allocation leaves the old id in
    // the cache.
    auto* copy = static_cast<unsigned char*>(malloc(static_cast<size_t>(length)));
    if (copy == nullptr)
        return SSL_HANDLE_FAILED;
    memcpy(copy, peerId, static_cast<size_t>(length));
    free(cachedPeerId);
    cachedPeerId = copy;
    cachedPeerIdLength = length;
    return SSL_HANDLE_OK;
}
