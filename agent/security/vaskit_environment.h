// The agent's TLS environment: the security toolkit's environment handles of the daemon.
#pragma once

#include <cstdint>

// Toolkit status values of the environment.
enum VaskitStatus : int32_t {
    VASKIT_STATUS_FAILED = 0,
    VASKIT_STATUS_OK = 1,
};

// Opens the toolkit environment of `toolkitDir` with the key database under `dataDir`
// (`fips` 1: FIPS mode). Returns the new status; VASKIT_STATUS_FAILED when it cannot be opened.
[[nodiscard]] int32_t initVaskitEnvironment(const char* toolkitDir, const char* dataDir,
                                            int32_t fips);
// Closes the environment (also when it was never opened) and sets the status to failed.
void closeVaskitEnvironment();
