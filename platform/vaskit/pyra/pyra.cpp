// The crypto library of the toolkit over OpenSSL 3: a crypto context with a status record
// (FIPS setting, attach, self test, version, random seeding) and thin EVP-style calls.
//
// Digests always come from OpenSSL's default provider, so MD5 (used for checksums, not for
// security) works whatever the FIPS setting. Built with VASKIT_DOUBLE it is the scriptable
// test double: VASKIT_DOUBLE_SELFTEST_MAJOR forces the self test's major result and every
// context call is appended as a line to the file named by VASKIT_DOUBLE_CALLS.
#include "platform/vaskit/include/pyra.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

// The state kept between PYRA_Init and PYRA_Cleanup. `fips` can change only while `attached` is
// false, and no call here sets `attached` back to false.
struct pyra_context {
    bool fips = false;
    bool attached = false;
};

// Owns the parsed key. The wrapper gives a caller a handle before there is a key:
// PYRA_EVP_PKEY_new makes it empty and PYRA_d2i_PublicKey fills it, so `key` may be null and its
// users check for that.
struct pyra_evp_pkey {
    EVP_PKEY* key = nullptr;
};

namespace {

const char PYRA_VERSION_TEXT[] = "PYRA 7.1.2";

// The one writer of the status record. The void context calls have no other way to report, so each
// of their exits that can fail goes through here; a null `status` means the caller does not want
// the outcome.
void setStatus(PyraStatus* status, PyraMajor major, PyraMinor minor, const char* text,
               const PYRA_CTX* ctx) {
    if (status == nullptr)
        return;
    status->major = major;
    status->minor = minor;
    // Cuts a text longer than the field and still terminates it.
    snprintf(status->description, sizeof status->description, "%s", text);
    // FIPS shows in the status only once the context is both set to it and attached: after
    // PYRA_SetValue with "on" the mode is still 0, and a following PYRA_Attach reports
    // PYRA_MODE_FIPS.
    status->mode = ctx != nullptr && ctx->attached && ctx->fips ? PYRA_MODE_FIPS : 0;
}

#ifdef VASKIT_DOUBLE
void recordCall(const char* name) {
    const char* path = getenv("VASKIT_DOUBLE_CALLS");
    if (path == nullptr || *path == '\0')
        return;
    // Append mode keeps the lines of earlier calls and "e" closes the descriptor on exec. Closing
    // the file after each line makes the line visible to a reader before the call goes on; a file
    // that cannot be opened drops the line silently.
    FILE* f = fopen(path, "ae");
    if (f != nullptr) {
        fprintf(f, "%s\n", name);
        fclose(f);
    }
}
#else
// Empty outside the test double, so the callers need no #ifdef of their own.
void recordCall(const char*) {}
#endif

// One known answer: the digest of "abc" under `name`, against `expected` (hex).
bool knownAnswer(const char* name, const char* expected) {
    // A digest OpenSSL does not offer gives null here and counts as a failed answer.
    const EVP_MD* md = EVP_get_digestbyname(name);
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (md == nullptr || EVP_Digest("abc", 3, out, &length, md, nullptr) != 1)
        return false;
    char hex[2 * EVP_MAX_MD_SIZE + 1];
    // Each round writes two digits and a terminator that the next round overwrites: byte 0xba at i
    // = 0 puts "ba" in places 0 and 1 and the terminator in place 2. The digits are lower case, so
    // `expected` must be too.
    for (unsigned int i = 0; i < length; i++)
        snprintf(hex + 2 * i, 3, "%02x", out[i]);
    return strcmp(hex, expected) == 0;
}

} // namespace

extern "C" {

// The caller owns the returned context and ends it with PYRA_Cleanup. The order is PYRA_Init,
// PYRA_SetValue, PYRA_Attach, PYRA_SelfTest: settings are closed by attaching, and the self test
// refuses a context that is not attached.
PYRA_CTX* PYRA_Init(const char* toolkitDir, PyraStatus* status) {
    recordCall("PYRA_Init");
    if (toolkitDir == nullptr) {
        setStatus(status, PYRA_MAJOR_FAILURE, PYRA_MINOR_BAD_ARGUMENT, "no toolkit directory",
                  nullptr);
        return nullptr;
    }
    // The nothrow form turns a failed allocation into a status, since no exception may pass
    // through this C interface.
    PYRA_CTX* ctx = new (std::nothrow) PYRA_CTX;
    if (ctx == nullptr) {
        setStatus(status, PYRA_MAJOR_FAILURE, PYRA_MINOR_NO_MEMORY, "no memory", nullptr);
        return nullptr;
    }
    setStatus(status, PYRA_MAJOR_OK, PYRA_MINOR_NONE, "context created", ctx);
    return ctx;
}

void PYRA_SetValue(PYRA_CTX* ctx, int32_t setting, const char* value, PyraStatus* status) {
    recordCall("PYRA_SetValue");
    if (ctx == nullptr || value == nullptr) {
        setStatus(status, PYRA_MAJOR_FAILURE, PYRA_MINOR_BAD_ARGUMENT, "no context or value", ctx);
        return;
    }
    // Only the FIPS setting can be written, only before PYRA_Attach, and only with the exact
    // words: "ON" is refused and leaves the context as it was.
    if (setting != PYRA_SETTING_FIPS_MODE || ctx->attached ||
        (strcmp(value, "on") != 0 && strcmp(value, "off") != 0)) {
        setStatus(status, PYRA_MAJOR_FAILURE, PYRA_MINOR_BAD_SETTING,
                  "setting unknown, read only or bad value", ctx);
        return;
    }
    ctx->fips = strcmp(value, "on") == 0;
    setStatus(status, PYRA_MAJOR_OK, PYRA_MINOR_NONE, "value set", ctx);
}

void PYRA_Attach(PYRA_CTX* ctx, PyraStatus* status) {
    recordCall("PYRA_Attach");
    if (ctx == nullptr) {
        setStatus(status, PYRA_MAJOR_FAILURE, PYRA_MINOR_BAD_ARGUMENT, "no context", ctx);
        return;
    }
    // From here on PYRA_SetValue is refused. Attaching twice is accepted and changes nothing.
    ctx->attached = true;
    setStatus(status, PYRA_MAJOR_OK, PYRA_MINOR_NONE, "attached", ctx);
}

void PYRA_SelfTest(PYRA_CTX* ctx, PyraStatus* status) {
    recordCall("PYRA_SelfTest");
    if (ctx == nullptr || !ctx->attached) {
        setStatus(status, PYRA_MAJOR_FAILURE, PYRA_MINOR_NOT_ATTACHED, "not attached", ctx);
        return;
    }
    // The chain stops at the first digest that does not match.
    bool ok =
        knownAnswer("SHA256", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad") &&
        knownAnswer("SHA1", "a9993e364706816aba3e25717850c26c9cd0d89d") &&
        knownAnswer("MD5", "900150983cd24fb0d6963f7d28e17f72");
    PyraMajor major = ok ? PYRA_MAJOR_OK : PYRA_MAJOR_FAILURE;
#ifdef VASKIT_DOUBLE
    // Replaces the real result after the digests have run. atoi reads a text without digits as 0.
    if (const char* forced = getenv("VASKIT_DOUBLE_SELFTEST_MAJOR"))
        major = static_cast<PyraMajor>(atoi(forced));
#endif
    if (major == PYRA_MAJOR_OK)
        setStatus(status, major, PYRA_MINOR_NONE, "self test passed", ctx);
    else
        setStatus(status, major, PYRA_MINOR_SELF_TEST, "known-answer test failed", ctx);
}

void PYRA_GetValue(PYRA_CTX* ctx, int32_t setting, char* buf, int32_t size, PyraStatus* status) {
    recordCall("PYRA_GetValue");
    if (ctx == nullptr || buf == nullptr || size <= 0) {
        setStatus(status, PYRA_MAJOR_FAILURE, PYRA_MINOR_BAD_ARGUMENT, "no context or buffer", ctx);
        return;
    }
    if (setting == PYRA_SETTING_VERSION) {
        // A text longer than the buffer is cut and still reported as read: with `size` 5 the
        // caller gets "PYRA".
        snprintf(buf, static_cast<size_t>(size), "%s (%s)", PYRA_VERSION_TEXT,
                 OpenSSL_version(OPENSSL_VERSION));
    } else if (setting == PYRA_SETTING_FIPS_MODE) {
        snprintf(buf, static_cast<size_t>(size), "%s", ctx->fips ? "on" : "off");
    } else {
        setStatus(status, PYRA_MAJOR_FAILURE, PYRA_MINOR_BAD_SETTING, "unknown setting", ctx);
        return;
    }
    setStatus(status, PYRA_MAJOR_OK, PYRA_MINOR_NONE, "value read", ctx);
}

void PYRA_RAND_seed(const void* buf, int32_t length) {
    recordCall("PYRA_RAND_seed");
    // Mixed into OpenSSL's own system-seeded generator; counted as no entropy.
    if (buf != nullptr && length > 0)
        RAND_add(buf, length, 0.0);
}

void PYRA_Cleanup(PYRA_CTX* ctx, PyraStatus* status) {
    recordCall("PYRA_Cleanup");
    // Deleting null is harmless, so a failed PYRA_Init may still be followed by this call. The
    // status is built without the context because it is gone by then.
    delete ctx;
    setStatus(status, PYRA_MAJOR_OK, PYRA_MINOR_NONE, "cleaned up", nullptr);
}

int PYRA_EVP_PKEY_size(const PYRA_EVP_PKEY* key) {
    // For an RSA key this is the modulus length in bytes, 256 for 2048 bits, which is also the
    // length of a signature; 0 means no key.
    return key != nullptr && key->key != nullptr ? EVP_PKEY_get_size(key->key) : 0;
}

const PYRA_EVP_MD* PYRA_EVP_get_digestbyname(const char* name) {
    // PYRA_EVP_MD is OpenSSL's own EVP_MD under another pointer type, so the cast is simply
    // reversed where it is used. The caller does not free the result.
    return name != nullptr ? reinterpret_cast<const PYRA_EVP_MD*>(EVP_get_digestbyname(name))
                           : nullptr;
}

PYRA_EVP_MD_CTX* PYRA_EVP_MD_CTX_new(void) {
    return reinterpret_cast<PYRA_EVP_MD_CTX*>(EVP_MD_CTX_new());
}

int PYRA_EVP_MD_CTX_init(PYRA_EVP_MD_CTX* ctx) {
    // Resets a context that PYRA_EVP_MD_CTX_new made; it cannot set up raw memory, as OpenSSL
    // keeps the structure's size to itself.
    return ctx != nullptr ? EVP_MD_CTX_reset(reinterpret_cast<EVP_MD_CTX*>(ctx)) : 0;
}

int PYRA_EVP_DigestInit(PYRA_EVP_MD_CTX* ctx, const PYRA_EVP_MD* md) {
    if (ctx == nullptr || md == nullptr)
        return 0;
    return EVP_DigestInit_ex(reinterpret_cast<EVP_MD_CTX*>(ctx),
                             reinterpret_cast<const EVP_MD*>(md), nullptr);
}

void PYRA_EVP_MD_CTX_free(PYRA_EVP_MD_CTX* ctx) {
    EVP_MD_CTX_free(reinterpret_cast<EVP_MD_CTX*>(ctx));
}

int PYRA_EVP_DigestUpdate(PYRA_EVP_MD_CTX* ctx, const void* data, size_t length) {
    // A null pointer is accepted with length 0, so empty data needs no special case at the caller.
    if (ctx == nullptr || (data == nullptr && length != 0))
        return 0;
    return EVP_DigestUpdate(reinterpret_cast<EVP_MD_CTX*>(ctx), data, length);
}

// Checks the signature over the data fed in through PYRA_EVP_DigestInit and PYRA_EVP_DigestUpdate.
// The result is 1 for a match, 0 for a mismatch and negative for an error, so a caller must
// compare with 1 and not test for nonzero.
int PYRA_EVP_VerifyFinal(PYRA_EVP_MD_CTX* ctx, const unsigned char* signature, uint32_t length,
                         PYRA_EVP_PKEY* key) {
    if (ctx == nullptr || signature == nullptr || key == nullptr || key->key == nullptr)
        return -1;
    return EVP_VerifyFinal(reinterpret_cast<EVP_MD_CTX*>(ctx), signature, length, key->key);
}

int PYRA_EVP_MD_CTX_cleanup(PYRA_EVP_MD_CTX* ctx) {
    // Clears the context but keeps it allocated; PYRA_EVP_MD_CTX_free is still needed.
    return PYRA_EVP_MD_CTX_init(ctx);
}

PYRA_EVP_ENCODE_CTX* PYRA_EVP_ENCODE_CTX_new(void) {
    return reinterpret_cast<PYRA_EVP_ENCODE_CTX*>(EVP_ENCODE_CTX_new());
}

void PYRA_EVP_ENCODE_CTX_free(PYRA_EVP_ENCODE_CTX* ctx) {
    EVP_ENCODE_CTX_free(reinterpret_cast<EVP_ENCODE_CTX*>(ctx));
}

void PYRA_EVP_DecodeInit(PYRA_EVP_ENCODE_CTX* ctx) {
    if (ctx != nullptr)
        EVP_DecodeInit(reinterpret_cast<EVP_ENCODE_CTX*>(ctx));
}

// Returns 1 when more input may follow, 0 at the end of the base64 data and -1 on an error. Four
// characters yield at most three bytes, and PYRA_EVP_DecodeFinal must close the run.
int PYRA_EVP_DecodeUpdate(PYRA_EVP_ENCODE_CTX* ctx, unsigned char* out, int32_t* outLength,
                          const unsigned char* in, int32_t inLength) {
    if (ctx == nullptr || out == nullptr || outLength == nullptr || in == nullptr || inLength < 0)
        return -1;
    int n = 0;
    int rc = EVP_DecodeUpdate(reinterpret_cast<EVP_ENCODE_CTX*>(ctx), out, &n, in, inLength);
    *outLength = n;
    return rc;
}

int PYRA_EVP_DecodeFinal(PYRA_EVP_ENCODE_CTX* ctx, unsigned char* out, int32_t* outLength) {
    if (ctx == nullptr || out == nullptr || outLength == nullptr)
        return -1;
    int n = 0;
    int rc = EVP_DecodeFinal(reinterpret_cast<EVP_ENCODE_CTX*>(ctx), out, &n);
    *outLength = n;
    return rc;
}

PYRA_EVP_PKEY* PYRA_EVP_PKEY_new(void) {
    return new (std::nothrow) PYRA_EVP_PKEY;
}

// Fills the caller's wrapper when `*key` holds one and makes a new one otherwise. On success
// OpenSSL moves `*in` past the bytes it used.
PYRA_EVP_PKEY* PYRA_d2i_PublicKey(int32_t type, PYRA_EVP_PKEY** key, const unsigned char** in,
                                  int32_t length) {
    if (type != PYRA_KEY_TYPE_RSA || in == nullptr || *in == nullptr || length <= 0)
        return nullptr;
    // Parsed before the target is touched, so bad input leaves the key the caller already has in
    // place.
    EVP_PKEY* parsed = d2i_PublicKey(EVP_PKEY_RSA, nullptr, in, length);
    if (parsed == nullptr)
        return nullptr;
    PYRA_EVP_PKEY* target = key != nullptr && *key != nullptr ? *key : PYRA_EVP_PKEY_new();
    if (target == nullptr) {
        // No wrapper took the parsed key over, so it has to be freed here.
        EVP_PKEY_free(parsed);
        return nullptr;
    }
    // The wrapper owns its key: an earlier one is released before it is replaced, and null is fine
    // for a fresh wrapper.
    EVP_PKEY_free(target->key);
    target->key = parsed;
    if (key != nullptr)
        *key = target;
    return target;
}

int PYRA_EVP_MD_size(const PYRA_EVP_MD* md) {
    return md != nullptr ? EVP_MD_get_size(reinterpret_cast<const EVP_MD*>(md)) : -1;
}

int PYRA_EVP_MD_CTX_copy(PYRA_EVP_MD_CTX* out, const PYRA_EVP_MD_CTX* in) {
    if (out == nullptr || in == nullptr)
        return 0;
    // Copies the running state, so a caller can finish one copy and go on feeding the other. `out`
    // must already be an allocated context.
    return EVP_MD_CTX_copy_ex(reinterpret_cast<EVP_MD_CTX*>(out),
                              reinterpret_cast<const EVP_MD_CTX*>(in));
}

const PYRA_EVP_MD* PYRA_EVP_MD_CTX_md(const PYRA_EVP_MD_CTX* ctx) {
    if (ctx == nullptr)
        return nullptr;
    // Borrowed from the context, so the caller does not free it.
    return reinterpret_cast<const PYRA_EVP_MD*>(
        EVP_MD_CTX_get0_md(reinterpret_cast<const EVP_MD_CTX*>(ctx)));
}

// `out` needs room for PYRA_EVP_MD_size bytes and `length` may be null. The context needs a new
// PYRA_EVP_DigestInit before it can be used again.
int PYRA_EVP_DigestFinal(PYRA_EVP_MD_CTX* ctx, unsigned char* out, uint32_t* length) {
    if (ctx == nullptr || out == nullptr)
        return 0;
    unsigned int n = 0;
    int rc = EVP_DigestFinal_ex(reinterpret_cast<EVP_MD_CTX*>(ctx), out, &n);
    if (length != nullptr)
        *length = n;
    return rc;
}

void PYRA_EVP_PKEY_free(PYRA_EVP_PKEY* key) {
    if (key == nullptr)
        return;
    EVP_PKEY_free(key->key);
    delete key;
}

} // extern "C"
