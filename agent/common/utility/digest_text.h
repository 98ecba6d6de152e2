// Digest helpers: MD5 of a text as a 63-bit key, and digests as hexadecimal or base64 text.
#pragma once

#include <cstddef>
#include <cstdint>

// Bytes of hash16to32's output with its NUL.
constexpr size_t DIGEST_HEX_TEXT_SIZE = 33;

// The first 8 bytes of the MD5 digest of `text` (in memory order), with the top bit cleared,
// into `*key`. Returns 0, or 1 when the digest fails.
int brel_hashMD5(const char* text, int64_t* key);

// Writes the 32 lowercase hexadecimal digits of the 16 bytes at `bytes` into `text`
// (DIGEST_HEX_TEXT_SIZE bytes), NUL-terminated. Returns 0.
int hash16to32(const unsigned char* bytes, char* text);

// Reads 16 bytes from a text of exactly 32 hexadecimal digits (either case) into `bytes`.
// Returns 0, or 1 for a bad digit, a shorter or a longer text.
int hash32to16(const char* text, unsigned char* bytes);

// Writes the base64 text of the MD5 digest of `text` (24 characters) into `out` (`size`
// bytes, NUL-terminated). Returns 0, or non-zero when the digest fails or `out` is too small.
int calculateHash(const char* text, char* out, size_t size);
