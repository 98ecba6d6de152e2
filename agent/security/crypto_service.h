// The crypto service: the signature check of downloaded files, MD5 digests and the crypto
// context over the toolkit's crypto library (loaded at run time), and the agent's own base64
// coding, which needs no library.
//
// initBrelRSAContext runs at daemon start before other threads exist; afterwards the
// signature check and the digests may be called from any thread (each call owns its digest
// contexts; the shared context and key are only read). They need the started service.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "platform/vaskit/include/pyra.h"

enum CryptoResult {
    CRYPTO_OK = 0,
    CRYPTO_FAILED = -1,
};

enum Base64Result {
    BASE64_OK = 0,
    BASE64_INVALID = 1, // decode: empty text or a character outside the alphabet
    BASE64_NO_ROOM = 2, // the out buffer is too small; nothing written
};

// Bytes of an MD5 digest.
constexpr size_t MD5_DIGEST_SIZE = 16;
// Largest read of the file digests, in bytes.
constexpr int32_t MD5_MAX_CHUNK = 512;
// Bytes of the seed fed to the random generator at every start.
constexpr int32_t CRYPTO_SEED_SIZE = 80;

// Loads the crypto library from the toolkit directory, starts a crypto context (FIPS mode
// when `fips` is 1; then the library's self test must pass) and reads the built-in public
// key. A second call keeps the existing context and key. Returns 0, or -1 with no context
// and no key (the library may stay loaded until disposeBrelRSAContext).
[[nodiscard]] CryptoResult initBrelRSAContext(const char* toolkitDir, int32_t fips);
// Frees the key, cleans up the context and unloads the crypto library.
void disposeBrelRSAContext();
// Bytes of a signature: the public key's size; 0 when the service is not started.
size_t getSignatureLength();
// Checks `signature` (its first getSignatureLength() bytes are used; `signatureLength` is
// the caller's buffer size) against the whole content of the open file, which the caller
// keeps. Returns 0 for a valid signature, -1 otherwise (also for a short signature, a
// stopped service or any library or memory failure).
[[nodiscard]] CryptoResult verifySignature(FILE* file, const unsigned char* signature,
                                           size_t signatureLength);
// MD5 of `length` bytes into `digest` (MD5_DIGEST_SIZE bytes). Returns 0 or -1.
[[nodiscard]] CryptoResult hashMd5FromBuffer(const unsigned char* bytes, size_t length,
                                             unsigned char* digest);
// MD5 of the rest of an open file, read in chunks of `chunkSize` bytes (at most
// MD5_MAX_CHUNK) until end of data. Returns 0, or -1 for a chunk size of 0 or less, a read
// error or a digest failure.
[[nodiscard]] CryptoResult hashMd5(int32_t chunkSize, FILE* file, unsigned char* digest);
// The same over a descriptor; interrupted reads are retried.
[[nodiscard]] CryptoResult hashMd5LL(int32_t chunkSize, int fd, unsigned char* digest);
// Encodes `length` bytes in base64 (standard alphabet, "=" padding) into `out` (`outSize`
// bytes). The needed length, 4 * ((length + 2) / 3), is stored in `encodedLength` when given;
// a terminating NUL is written only when `outSize` exceeds it. Returns 0, or 2 when `out` is
// too small.
[[nodiscard]] Base64Result encodeBase64(const unsigned char* bytes, size_t length, size_t outSize,
                                        char* out, size_t* encodedLength);
// Decodes the whole groups of four characters in the first `length` characters of `text`
// (a leading "+ " is skipped; "=" may stand in the third and fourth place of any group) into
// `out` (`outSize` bytes, with room for a NUL after the bytes) and stores their count.
// Returns 0, 1 for an empty text or a character outside the alphabet, 2 when `out` is too
// small.
[[nodiscard]] Base64Result decodeBase64(const char* text, size_t length, unsigned char* out,
                                        size_t outSize, size_t* decodedLength);
// Decodes base64 text (line feeds allowed) with the crypto library's decoder into *buffer,
// which must hold `length` bytes; when *buffer is null, a buffer of `length` bytes is
// allocated with malloc and handed to the caller. Returns the decoded byte count, -1 without
// a context, 0 when the library fails.
int32_t vetra_do_b64decode_string(PYRA_CTX* context, const char* text, int32_t length,
                                  unsigned char** buffer);
