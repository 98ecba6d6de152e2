// Digest helpers: MD5 of a text as a 63-bit key, and digests as hexadecimal or base64 text.
#pragma once

#include <cstddef>
#include <cstdint>

// Results of the digest helpers.
enum DigestResult : int32_t {
    DIGEST_OK = 0,
    DIGEST_FAILED = 1,  // the digest failed, or a bad text
    DIGEST_NO_ROOM = 2, // calculateHash: the output buffer is too small
};

// Bytes of hash16to32's output with its NUL.
constexpr size_t DIGEST_HEX_TEXT_SIZE = 33;

// The first 8 bytes of the MD5 digest of `text` (in memory order), with the top bit cleared,
// into `*key`. Returns DIGEST_OK, or DIGEST_FAILED.
[[nodiscard]] DigestResult brel_hashMD5(const char* text, int64_t* key);

// Writes the 32 lowercase hexadecimal digits of the 16 bytes at `bytes` into `text`
// (DIGEST_HEX_TEXT_SIZE bytes), NUL-terminated. Returns DIGEST_OK.
DigestResult hash16to32(const unsigned char* bytes, char* text);

// Reads 16 bytes from a text of exactly 32 hexadecimal digits (either case) into `bytes`.
// Returns DIGEST_OK, or DIGEST_FAILED for a bad digit, a shorter or a longer text.
[[nodiscard]] DigestResult hash32to16(const char* text, unsigned char* bytes);

// Writes the base64 text of the MD5 digest of `text` (24 characters) into `out` (`size`
// bytes, NUL-terminated). Returns DIGEST_OK, DIGEST_FAILED, or DIGEST_NO_ROOM.
[[nodiscard]] DigestResult calculateHash(const char* text, char* out, size_t size);
