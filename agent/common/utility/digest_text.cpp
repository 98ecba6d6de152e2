// Digest helpers: MD5 of a text as a 63-bit key, and digests as hexadecimal or base64 text.
#include "agent/common/utility/digest_text.h"

#include <cstring>

#include "agent/common/utility/int64_text.h"
#include "agent/security/crypto_service.h"

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

int md5OfText(const char* text, unsigned char* digest) {
    if (text == nullptr)
        return -1;
    return hashMd5FromBuffer(reinterpret_cast<const unsigned char*>(text), strlen(text), digest);
}

} // namespace

DigestResult brel_hashMD5(const char* text, int64_t* key) {
    unsigned char digest[MD5_DIGEST_SIZE];
    // The digest array is filled only when md5OfText succeeds, so it must not be read before this
    // test.
    if (key == nullptr || md5OfText(text, digest) != 0)
        return DIGEST_FAILED;
    // Copying avoids an unaligned access and takes the bytes in the machine's own order, so the
    // same text gives another key on a machine of other endianness.
    uint64_t word;
    memcpy(&word, digest, sizeof word);
    normalizeUInt64(&word);
    *key = static_cast<int64_t>(word);
    return DIGEST_OK;
}

DigestResult hash16to32(const unsigned char* bytes, char* text) {
    static const char digits[] = "0123456789abcdef";
    for (int i = 0; i < 16; i++) {
        // The high half of the byte comes first: 0x3f becomes '3' and then 'f'.
        text[2 * i] = digits[bytes[i] >> 4];
        text[2 * i + 1] = digits[bytes[i] & 15];
    }
    text[32] = '\0';
    return DIGEST_OK;
}

DigestResult hash32to16(const char* text, unsigned char* bytes) {
    if (text == nullptr || bytes == nullptr)
        return DIGEST_FAILED;
    for (int i = 0; i < 16; i++) {
        // Each digit is checked before the next is read, so a short text stops at its NUL. Bytes
        // decoded before a bad digit remain in the output.
        int hi = hexValue(text[2 * i]);
        if (hi < 0)
            return DIGEST_FAILED;
        int lo = hexValue(text[2 * i + 1]);
        if (lo < 0)
            return DIGEST_FAILED;
        bytes[i] = static_cast<unsigned char>(hi << 4 | lo);
    }
    return text[32] == '\0' ? DIGEST_OK : DIGEST_FAILED;
}

// The 16 digest bytes fill six base64 groups of four characters, 24 in all with padding, so `out`
// needs 25 bytes.
DigestResult calculateHash(const char* text, char* out, size_t size) {
    unsigned char digest[MD5_DIGEST_SIZE];
    if (out == nullptr || md5OfText(text, digest) != 0)
        return DIGEST_FAILED;
    size_t length = 0;
    // One byte more than the text, so the NUL is written.
    if (size < 25)
        return DIGEST_NO_ROOM;
    return encodeBase64(digest, sizeof digest, size, out, &length) == 0 ? DIGEST_OK
                                                                        : DIGEST_NO_ROOM;
}
