// The agent's TLS environment: the toolkit loaded, the keystore set up, the validity of the
// server's CA certificate and the agent's client certificate read from it, and the
// environment handles built (tls_environment.h); the toolkit status the communication layer
// consults.
//
// Start and close run on the daemon's main thread while no other thread uses TLS; the
// accessors copy the records under a lock of their own, so a reload may run beside them.
#pragma once

#include <cstddef>
#include <cstdint>

// Toolkit status values of the environment.
enum VaskitStatus : int32_t {
    VASKIT_STATUS_FAILED = 0,
    VASKIT_STATUS_OK = 1,
    VASKIT_STATUS_NO_CA = 3, // ready, but the keystore holds no CA certificate
};

// Result of reloadSslEnvironment.
enum VaskitReloadResult : int32_t {
    VASKIT_RELOAD_OK = 0,
    VASKIT_RELOAD_FAILED = -1,
};
// Bytes of the version and organisation texts of the records, with the NUL.
constexpr size_t VASKIT_TEXT_SIZE = 256;

// Opens the toolkit environment of `toolkitDir` with the key database under `dataDir`
// (`fips` 1: FIPS mode). Returns the new status; VASKIT_STATUS_FAILED when it cannot be opened
// (the toolkit is then unloaded and nothing is left). The handles use the client certificate
// only while the current time is within its validity.
[[nodiscard]] int32_t initVaskitEnvironment(const char* toolkitDir, const char* dataDir,
                                            int32_t fips);
// Closes the environment (also when it was never opened), unloads the toolkit and sets the
// status to failed.
void closeVaskitEnvironment();
// Rebuilds the handles with the client certificate and reads it again (a present one
// replaces the client certificate information without a validity check). Returns 0, or -1
// with the old handles kept.
[[nodiscard]] VaskitReloadResult reloadSslEnvironment();
// The toolkit status.
int32_t getVaskitStatus();
// The text of a status (0, 1, 2 or 3; any other value: the unknown-status text).
const char* getVaskStatusMessage(int32_t status);
// Copies the toolkit information: the status (also the result), the toolkit version (bounded
// to `versionSize`, always terminated; "-1" until the toolkit is loaded) and the validity start
// and end of the newest CA certificate in the keystore (0 and 0 when there is none).
int32_t getVaskitInfo(int32_t* status, char* version, size_t versionSize, int32_t* caStart,
                      int32_t* caEnd);
// Copies the agent's client certificate information: `present` 1 when the keystore holds it,
// its agent id (common name), organisation (bounded and terminated) and validity.
void getClientCertInfo(int32_t* present, int64_t* agentId, char* organisation,
                       size_t organisationSize, int32_t* start, int32_t* end);
