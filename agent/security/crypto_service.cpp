// The crypto service: digests over the crypto library, and the agent's own base64 coding.
#include "agent/security/crypto_service.h"

#include <cstring>

#include <openssl/evp.h>

#include "agent/common/trace/trace.h"

namespace {

const char BASE64_ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

} // namespace

int hashMd5FromBuffer(const unsigned char* bytes, size_t length, unsigned char* digest) {
    if ((bytes == nullptr && length != 0) || digest == nullptr)
        return -1;
    const EVP_MD* md = EVP_get_digestbyname("MD5");
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_MD_CTX* copy = EVP_MD_CTX_new();
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int outLength = 0;
    int rc = -1;
    if (md == nullptr || ctx == nullptr || copy == nullptr) {
        TRACE_ERROR(START_STOP, "MD5 digest is not available");
    } else if (EVP_DigestInit_ex(ctx, md, nullptr) != 1 ||
               EVP_DigestUpdate(ctx, bytes, length) != 1) {
        TRACE_ERROR(START_STOP, "MD5 digest could not be computed");
    } else if (EVP_MD_CTX_copy_ex(copy, ctx) != 1 || EVP_MD_CTX_get0_md(copy) == nullptr) {
        TRACE_ERROR(START_STOP, "MD5 digest context could not be copied");
    } else if (EVP_DigestFinal_ex(copy, out, &outLength) != 1 || outLength != MD5_DIGEST_SIZE) {
        TRACE_ERROR(START_STOP, "MD5 digest could not be finished");
    } else {
        memcpy(digest, out, MD5_DIGEST_SIZE);
        rc = 0;
    }
    EVP_MD_CTX_free(copy);
    EVP_MD_CTX_free(ctx);
    return rc;
}

int encodeBase64(const unsigned char* bytes, size_t length, size_t outSize, char* out,
                 size_t* encodedLength) {
    size_t needed = 4 * ((length + 2) / 3);
    if (encodedLength != nullptr)
        *encodedLength = needed;
    if (out == nullptr || outSize < needed || (bytes == nullptr && length != 0))
        return 2;
    char* o = out;
    size_t i = 0;
    for (; i + 3 <= length; i += 3) {
        unsigned v = static_cast<unsigned>(bytes[i]) << 16 |
                     static_cast<unsigned>(bytes[i + 1]) << 8 | bytes[i + 2];
        *o++ = BASE64_ALPHABET[(v >> 18) & 63];
        *o++ = BASE64_ALPHABET[(v >> 12) & 63];
        *o++ = BASE64_ALPHABET[(v >> 6) & 63];
        *o++ = BASE64_ALPHABET[v & 63];
    }
    if (i < length) {
        unsigned v = static_cast<unsigned>(bytes[i]) << 16;
        if (i + 1 < length)
            v |= static_cast<unsigned>(bytes[i + 1]) << 8;
        *o++ = BASE64_ALPHABET[(v >> 18) & 63];
        *o++ = BASE64_ALPHABET[(v >> 12) & 63];
        *o++ = i + 1 < length ? BASE64_ALPHABET[(v >> 6) & 63] : '=';
        *o++ = '=';
    }
    if (outSize > needed)
        *o = '\0';
    return 0;
}
