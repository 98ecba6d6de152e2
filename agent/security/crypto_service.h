// The crypto service: digests over the crypto library, and the agent's own base64 coding.
#pragma once

#include <cstddef>

// Bytes of an MD5 digest.
constexpr size_t MD5_DIGEST_SIZE = 16;

// Writes the MD5 digest of the `length` bytes at `bytes` into `digest` (MD5_DIGEST_SIZE bytes).
// Returns 0, or -1 when an argument is missing or the digest fails.
int hashMd5FromBuffer(const unsigned char* bytes, size_t length, unsigned char* digest);

// Encodes `length` bytes in base64 (standard alphabet, "=" padding) into `out` (`outSize`
// bytes). The needed length, 4 * ((length + 2) / 3), is stored in `encodedLength` when given;
// a terminating NUL is written only when `outSize` exceeds it. Returns 0, or 2 when `out` is
// too small (nothing written).
int encodeBase64(const unsigned char* bytes, size_t length, size_t outSize, char* out,
                 size_t* encodedLength);
