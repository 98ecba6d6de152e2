// The TLS environment handles: the toolkit environment (FIPS, and non-FIPS unless the agent
// runs in FIPS mode) from which every TLS connection is made, and the cached peer id that the
// next connection offers for session resumption, both under one readers-writer lock.
//
// The toolkit must be loaded. New connections take the shared side of the lock; set-up,
// reload, close and a peer-id change the exclusive one (taken after the communication
// services lock when both are held). The toolkit keeps a closed environment alive until its
// last connection is closed, so a reload never pulls a handle from under a connection.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/vaskit/include/vask.h"

// Results of the handle calls.
enum SslHandleResult : int32_t {
    SSL_HANDLE_OK = 0,
    SSL_HANDLE_FAILED = -1,
};

// Session-id cache size set on every environment handle (V2 and V3).
constexpr int32_t SSL_SIDCACHE_SIZE = 8;

// Makes the handles lock. 0 or -1 ("Cannot initialize SSL handles lock...").
[[nodiscard]] SslHandleResult initSslHandlesLock();
// Frees the handles lock (none is ignored). Returns the freeRwl result as 0 or -1.
SslHandleResult closeSslHandlesLock();

// Builds the handles that are missing: the FIPS handle always, then in non-FIPS mode
// (`fips` 0) the non-FIPS one, which becomes current (else the FIPS handle is current). With
// `useLabel` 1 the handles use the client certificate `label`. 0, or -1 with nothing new kept
// (a failed non-FIPS handle also closes the FIPS handle).
[[nodiscard]] SslHandleResult setupSsl(const char* keyDbFile, const char* stashFile, int32_t fips,
                                       int32_t useLabel, const char* label);
// Builds a new set of handles of the kinds set-up built and puts it in place of the old one,
// dropping the cached peer id. 0, or -1 with the old handles and peer id kept.
[[nodiscard]] SslHandleResult reloadSsl(const char* keyDbFile, const char* stashFile,
                                        int32_t useLabel, const char* label);
// Closes every handle and drops the cached peer id. 0, or -1 when the lock cannot be had.
SslHandleResult closeSsl();
// One initialised environment handle into `env`. 0, or -1 with `env` none.
[[nodiscard]] SslHandleResult initSslHandle(vask_handle* env, const char* keyDbFile,
                                            const char* stashFile, int32_t fips, int32_t useLabel,
                                            const char* label);
// Removes every "00" pair from the V3 cipher list of a non-FIPS handle (when V3 is on
// and the list not empty). 0, or -1 when the list cannot be read, has an odd length or cannot
// be set.
[[nodiscard]] SslHandleResult setV3CipherSpecs(vask_handle env);

// A new connection of the current handle into `connection` (none when no handle is set up,
// result 0), with an owned copy of the cached peer id in `peerId`/`peerIdLength` (left as the
// caller set them when none is cached; release it with free). -1 when the lock fails or the
// toolkit cannot open a connection.
[[nodiscard]] SslHandleResult
getNewSslConnectionHandle(vask_handle* connection, unsigned char** peerId, int32_t* peerIdLength);
// Makes the cache hold the `length` bytes of `peerId` (nothing changes when it holds them
// already). 0, or -1 when the lock or the allocation fails.
[[nodiscard]] SslHandleResult updatePeerId(const unsigned char* peerId, int32_t length);
