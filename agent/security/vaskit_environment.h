// The agent's TLS environment: the security toolkit's environment handles of the daemon.
#pragma once

#include <cstddef>
#include <cstdint>

// Toolkit status values of the environment.
enum VaskitStatus : int32_t {
    VASKIT_STATUS_FAILED = 0,
    VASKIT_STATUS_OK = 1,
    VASKIT_STATUS_NO_CA = 3, // ready, but the keystore holds no CA certificate
};

// Opens the toolkit environment of `toolkitDir` with the key database under `dataDir`
// (`fips` 1: FIPS mode). Returns the new status; VASKIT_STATUS_FAILED when it cannot be opened.
[[nodiscard]] int32_t initVaskitEnvironment(const char* toolkitDir, const char* dataDir,
                                            int32_t fips);
// Closes the environment (also when it was never opened) and sets the status to failed.
void closeVaskitEnvironment();
// Copies the toolkit information: the status (also the result), the toolkit version (bounded
// to `versionSize`, always terminated; "-1" until the toolkit is loaded) and the validity start
// and end of the newest CA certificate in the keystore (0 and 0 when there is none).
int32_t getVaskitInfo(int32_t* status, char* version, size_t versionSize, int32_t* caStart,
                      int32_t* caEnd);
// Copies the agent's client certificate information: `present` 1 when the keystore holds it,
// its agent id (common name), organisation (bounded and terminated) and validity.
void getClientCertInfo(int32_t* present, int64_t* agentId, char* organisation,
                       size_t organisationSize, int32_t* start, int32_t* end);
