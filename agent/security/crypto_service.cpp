// The crypto service: signature check, MD5 digests and the crypto context over the toolkit's
// crypto library, and the agent's own base64 coding.
#include "agent/security/crypto_service.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unistd.h>
#include <vector>

#include "agent/common/trace/trace.h"
#include "agent/security/vaskit_loader.h"
#include "signing_key.h"

namespace {

// A character's index is its 6-bit value, so encoding indexes this string and base64Value searches
// it. The "=" padding is not in it and is handled apart.
const char BASE64_ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The built-in verification key (base64 of the DER RSAPublicKey, lines of 64 characters) and
// the digest of the signatures: build settings.
const char PUBLIC_KEY_TEXT[] = KESTRUN_SIGNING_KEY_TEXT;
const char SIGNATURE_DIGEST[] = KESTRUN_SIGNING_DIGEST;

// Mixed into the library's system-seeded random generator at every start: 63 printable
// characters, then zero bytes.
#define CRYPTO_SEED_TEXT "kestrun-agent seed: 7f3a91c2 e84d0b56 a1c9e7f0 3b52d86e 19af4c7"
// 63 characters plus the literal's NUL make 64 bytes. A text of another length stops the build; in
// the 80-byte array below, the remaining 16 bytes are zero-initialised.
static_assert(sizeof CRYPTO_SEED_TEXT == 64);
const unsigned char CRYPTO_SEED[CRYPTO_SEED_SIZE] = CRYPTO_SEED_TEXT;

// Bytes of the buffer the library's version is read into.
constexpr int32_t PYRA_VERSION_SIZE = 80;
// Bytes read at a time from a file whose signature is checked.
constexpr size_t SIGNED_FILE_CHUNK = 1024;

// initBrelRSAContext leaves both pointers set or both null when a first start fails. The digests
// test cryptoContext and the signature check tests publicKey to learn whether the service is
// started.
PYRA_CTX* cryptoContext = nullptr;
PYRA_EVP_PKEY* publicKey = nullptr;

// A reference rather than a copy, so that function pointers stored in the table after static
// initialisation are seen here.
const PyraEntryPoints& pyra = pyraEntryPoints;

void traceStatus(const PyraStatus& st) {
    TRACE_ERROR(START_STOP, "Error - PYRA Status=majRC:(%d)-minRC:(%d) description=(%s)", st.major,
                st.minor, st.description);
}

// Starts a context in the given mode; the context, or null with nothing left behind.
PYRA_CTX* initPyraCrypto(const char* toolkitDir, int32_t fips) {
    PyraStatus st{};
    PYRA_CTX* ctx = pyra.PYRA_Init(toolkitDir, &st);
    // The library can return a context and still report a major failure; that context has to be
    // cleaned up as well. The status is traced first because the cleanup call overwrites st.
    if (ctx == nullptr || st.major == PYRA_MAJOR_FAILURE) {
        traceStatus(st);
        if (ctx != nullptr)
            pyra.PYRA_CleanupContext(ctx, &st);
        return nullptr;
    }
    // Shared exit for the failures after PYRA_Init: traces the status of the failed call, then
    // releases the context. Cleanup gets its own status object, and the null result is what
    // initBrelRSAContext tests.
    auto fail = [&](bool selfTest) {
        if (selfTest)
            TRACE_ERROR(START_STOP,
                        "Self Test Function Failed  - PYRA Status=majRC:(%d)-minRC:(%d) "
                        "description=(%s)",
                        st.major, st.minor, st.description);
        else
            traceStatus(st);
        PyraStatus cleanup{};
        pyra.PYRA_CleanupContext(ctx, &cleanup);
        return nullptr;
    };
    // The mode is chosen before PYRA_Attach. Any value of fips other than 1 selects "off".
    pyra.PYRA_SetValue(ctx, PYRA_SETTING_FIPS_MODE, fips == 1 ? "on" : "off", &st);
    if (st.major == PYRA_MAJOR_FAILURE)
        return fail(false);
    pyra.PYRA_Attach(ctx, &st);
    if (st.major == PYRA_MAJOR_FAILURE)
        return fail(false);
    // Traces the mode bits found in the status after attaching, not the value that was requested.
    if ((st.mode & PYRA_MODE_FIPS) != 0)
        TRACE_MIN(START_STOP, "Pyra is operating in fips mode...");
    else
        TRACE_MIN(START_STOP, "Pyra is NOT operating in fips mode...");
    if (fips == 1) {
        // Stricter than the other steps: any major code other than PYRA_MAJOR_OK ends the start,
        // not just PYRA_MAJOR_FAILURE.
        pyra.PYRA_SelfTest(ctx, &st);
        if (st.major != PYRA_MAJOR_OK)
            return fail(true);
    }
    char version[PYRA_VERSION_SIZE] = "";
    // One byte is held back from the library and set to zero afterwards, so the %s trace finds a
    // terminator even when the version fills the other 79 bytes.
    pyra.PYRA_GetValue(ctx, PYRA_SETTING_VERSION, version, PYRA_VERSION_SIZE - 1, &st);
    if (st.major == PYRA_MAJOR_FAILURE)
        return fail(false);
    version[PYRA_VERSION_SIZE - 1] = '\0';
    TRACE_MIN(START_STOP, "Pyra version: %s", version);
    pyra.PYRA_RAND_seed(CRYPTO_SEED, CRYPTO_SEED_SIZE);
    return ctx;
}

// The built-in public key, or null.
PYRA_EVP_PKEY* read_public_key(PYRA_CTX* ctx) {
    PYRA_EVP_PKEY* key = pyra.PYRA_EVP_PKEY_new();
    if (key == nullptr)
        return nullptr;
    unsigned char* der = nullptr;
    // der starts as null, so the decoder allocates the buffer and it belongs to this function. A
    // result of -1 or 0 counts as failure and skips the key parsing.
    int32_t length = vetra_do_b64decode_string(ctx, PUBLIC_KEY_TEXT,
                                               static_cast<int32_t>(strlen(PUBLIC_KEY_TEXT)), &der);
    // The parser is given the address of this second pointer and may move it; der keeps the start
    // of the block, which free needs.
    const unsigned char* p = der;
    PYRA_EVP_PKEY* read =
        length > 0 ? pyra.PYRA_d2i_PublicKey(PYRA_KEY_TYPE_RSA, &key, &p, length) : nullptr;
    free(der);
    if (read == nullptr) {
        pyra.PYRA_EVP_PKEY_free(key);
        return nullptr;
    }
    return key;
}

// The whole rest of an open file from its start, or false.
bool readFile(FILE* file, std::vector<unsigned char>& content) {
    // The size comes from seeking to the end, so the file must be seekable; a pipe fails here.
    // Rewinding means the caller's file position does not matter, but it is not restored
    // afterwards.
    if (fseek(file, 0, SEEK_END) != 0)
        return false;
    long size = ftell(file);
    if (size < 0 || fseek(file, 0, SEEK_SET) != 0)
        return false;
    content.resize(static_cast<size_t>(size));
    size_t done = 0;
    while (done < content.size()) {
        size_t want = std::min(SIGNED_FILE_CHUNK, content.size() - done);
        size_t got = fread(content.data() + done, 1, want, file);
        done += got;
        if (got < want) {
            // Bytes delivered before an interruption are already counted in done, so the retry
            // continues behind them. The error flag must be cleared, since it would otherwise
            // persist and make the final ferror test fail.
            if (ferror(file) && errno == EINTR) {
                clearerr(file);
                continue;
            }
            break;
        }
    }
    // Drops the unread tail if the file turned out shorter than the measured size, so no zero
    // filler bytes reach the signature check.
    content.resize(done);
    return !ferror(file);
}

// Lets the digest contexts be released on each return path of md5 and verifySignature.
struct MdContextFree {
    void operator()(PYRA_EVP_MD_CTX* ctx) const {
        if (ctx != nullptr)
            pyra.PYRA_EVP_MD_CTX_free(ctx);
    }
};
using MdContext = std::unique_ptr<PYRA_EVP_MD_CTX, MdContextFree>;

// An MD5 digest fed by `feed` (which returns false on a read failure).
template <class Feed> CryptoResult md5(unsigned char* digest, Feed feed) {
    if (digest == nullptr || cryptoContext == nullptr)
        return CRYPTO_FAILED;
    const PYRA_EVP_MD* md = pyra.PYRA_EVP_get_digestbyname("MD5");
    MdContext ctx(pyra.PYRA_EVP_MD_CTX_new());
    MdContext copy(pyra.PYRA_EVP_MD_CTX_new());
    if (md == nullptr || ctx == nullptr || copy == nullptr ||
        pyra.PYRA_EVP_MD_CTX_init(ctx.get()) != 1 || pyra.PYRA_EVP_DigestInit(ctx.get(), md) != 1) {
        TRACE_ERROR(START_STOP, "MD5 digest could not be started");
        return CRYPTO_FAILED;
    }
    auto update = [&](const void* data, size_t length) {
        return pyra.PYRA_EVP_DigestUpdate(ctx.get(), data, length) == 1;
    };
    if (!feed(update)) {
        TRACE_ERROR(START_STOP, "MD5 digest input could not be read or digested");
        return CRYPTO_FAILED;
    }
    int32_t size = pyra.PYRA_EVP_MD_size(md);
    unsigned char out[64];
    uint32_t outLength = 0;
    // The digest is finished on a copy of the fed context. The conditions run in order, so the
    // size is known to be 16 before DigestFinal writes to out.
    if (pyra.PYRA_EVP_MD_CTX_copy(copy.get(), ctx.get()) != 1 ||
        pyra.PYRA_EVP_MD_CTX_md(copy.get()) == nullptr || size != MD5_DIGEST_SIZE ||
        pyra.PYRA_EVP_DigestFinal(copy.get(), out, &outLength) != 1 ||
        outLength != MD5_DIGEST_SIZE) {
        TRACE_ERROR(START_STOP, "MD5 digest could not be finished");
        return CRYPTO_FAILED;
    }
    memcpy(digest, out, MD5_DIGEST_SIZE);
    return CRYPTO_OK;
}

// Keeps a read within the fixed 512-byte buffers of the file digests: 4096 becomes 512, 100 stays
// 100. Callers reject zero and negative sizes first, as those would pass through unchanged.
int32_t clampChunk(int32_t chunkSize) {
    return chunkSize > MD5_MAX_CHUNK ? MD5_MAX_CHUNK : chunkSize;
}

// Returns 0 for 'A' up to 63 for '/', and -1 for anything else, "=" included. NUL is excluded
// beforehand because strchr would match the alphabet's own terminator and give 64.
int base64Value(char c) {
    const char* at = c != '\0' ? strchr(BASE64_ALPHABET, c) : nullptr;
    return at != nullptr ? static_cast<int>(at - BASE64_ALPHABET) : -1;
}

} // namespace

CryptoResult initBrelRSAContext(const char* toolkitDir, int32_t fips) {
    TRACE_MAX(START_STOP, "initBrelRSAContext entry");
    // The library must be loaded before anything else here, since all later calls go through its
    // entry points.
    if (loadPYRA(toolkitDir) != TOOLKIT_LOAD_OK) {
        TRACE_ERROR(NETWORK, "Error during loading of PYRA libraries...");
        return CRYPTO_FAILED;
    }
    if (cryptoContext == nullptr) {
        cryptoContext = initPyraCrypto(toolkitDir, fips);
        if (cryptoContext == nullptr) {
            TRACE_ERROR(START_STOP, "Couldn't set context ...");
            return CRYPTO_FAILED;
        }
    }
    if (publicKey == nullptr) {
        publicKey = read_public_key(cryptoContext);
        if (publicKey == nullptr) {
            TRACE_ERROR(START_STOP, "Couldn't set public key ...");
            // Without a key the context is given up too, so a later call starts again from the
            // beginning instead of finding a half-started service.
            PyraStatus st{};
            pyra.PYRA_CleanupContext(cryptoContext, &st);
            cryptoContext = nullptr;
            return CRYPTO_FAILED;
        }
    }
    return CRYPTO_OK;
}

// The order matters: the key and the context are released through library functions, which must
// still be loaded. Nulling the pointers makes a repeated call skip both releases and lets
// initBrelRSAContext start afresh.
void disposeBrelRSAContext() {
    if (publicKey != nullptr)
        pyra.PYRA_EVP_PKEY_free(publicKey);
    publicKey = nullptr;
    if (cryptoContext != nullptr) {
        PyraStatus st{};
        pyra.PYRA_CleanupContext(cryptoContext, &st);
    }
    cryptoContext = nullptr;
    unloadPYRA();
}

size_t getSignatureLength() {
    if (publicKey == nullptr)
        return 0;
    int size = pyra.PYRA_EVP_PKEY_size(publicKey);
    return size > 0 ? static_cast<size_t>(size) : 0;
}

CryptoResult verifySignature(FILE* file, const unsigned char* signature, size_t signatureLength) {
    size_t length = getSignatureLength();
    // A length of 0 means there is no usable key. The signature buffer may be larger than the key
    // size, but not smaller, because length bytes of it are handed to the library.
    if (file == nullptr || signature == nullptr || length == 0 || signatureLength < length) {
        TRACE_ERROR(START_STOP, "Signature check not possible: key size %d, signature %d",
                    static_cast<int32_t>(length), static_cast<int32_t>(signatureLength));
        return CRYPTO_FAILED;
    }
    const PYRA_EVP_MD* md = pyra.PYRA_EVP_get_digestbyname(SIGNATURE_DIGEST);
    MdContext ctx(pyra.PYRA_EVP_MD_CTX_new());
    if (md == nullptr || ctx == nullptr || pyra.PYRA_EVP_MD_CTX_init(ctx.get()) != 1) {
        TRACE_ERROR(START_STOP, "Digest %s not available", SIGNATURE_DIGEST);
        return CRYPTO_FAILED;
    }
    std::vector<unsigned char> content;
    // Stays -1 when a step before VerifyFinal fails, so an unreadable file and a library error are
    // rejected in the same way as a wrong signature. Only a verdict of exactly 1 is accepted.
    int verdict = -1;
    if (pyra.PYRA_EVP_VerifyInit(ctx.get(), md) == 1 && readFile(file, content) &&
        pyra.PYRA_EVP_VerifyUpdate(ctx.get(), content.data(), content.size()) == 1)
        verdict = pyra.PYRA_EVP_VerifyFinal(ctx.get(), signature, static_cast<uint32_t>(length),
                                            publicKey);
    pyra.PYRA_EVP_MD_CTX_cleanup(ctx.get());
    if (verdict != 1) {
        TRACE_ERROR(START_STOP, "Signature check failed (%d)", verdict);
        return CRYPTO_FAILED;
    }
    return CRYPTO_OK;
}

CryptoResult hashMd5FromBuffer(const unsigned char* bytes, size_t length, unsigned char* digest) {
    // A null pointer is accepted with length 0, which asks for the digest of empty input.
    if (bytes == nullptr && length != 0)
        return CRYPTO_FAILED;
    return md5(digest, [&](auto update) { return update(bytes, length); });
}

// Reads from the current file position, unlike verifySignature, which rewinds. The file is left
// open, at its end on success.
CryptoResult hashMd5(int32_t chunkSize, FILE* file, unsigned char* digest) {
    if (file == nullptr || chunkSize <= 0)
        return CRYPTO_FAILED;
    int32_t chunk = clampChunk(chunkSize);
    return md5(digest, [&](auto update) {
        unsigned char buffer[MD5_MAX_CHUNK];
        for (;;) {
            size_t got = fread(buffer, 1, static_cast<size_t>(chunk), file);
            // The bytes are digested before the short read is examined, so the last partial chunk
            // counts. With chunks of 512, a 1000-byte file gives reads of 512 and 488, and the
            // second one ends the loop at end of file.
            if (got > 0 && !update(buffer, got))
                return false;
            if (got < static_cast<size_t>(chunk)) {
                if (feof(file))
                    return true;
                // A short read that is not end of file is retried only after an interruption.
                // clearerr removes the error flag so that it does not spoil the next test.
                if (ferror(file) && errno == EINTR) {
                    clearerr(file);
                    continue;
                }
                return false;
            }
        }
    });
}

CryptoResult hashMd5LL(int32_t chunkSize, int fd, unsigned char* digest) {
    if (fd < 0 || chunkSize <= 0)
        return CRYPTO_FAILED;
    int32_t chunk = clampChunk(chunkSize);
    return md5(digest, [&](auto update) {
        unsigned char buffer[MD5_MAX_CHUNK];
        for (;;) {
            // A short read is normal on a descriptor and is simply digested; only 0 means end of
            // data. Reading starts at the descriptor's current offset, and the descriptor is not
            // closed.
            ssize_t got = read(fd, buffer, static_cast<size_t>(chunk));
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                return false;
            if (got == 0)
                return true;
            if (!update(buffer, static_cast<size_t>(got)))
                return false;
        }
    });
}

Base64Result encodeBase64(const unsigned char* bytes, size_t length, size_t outSize, char* out,
                          size_t* encodedLength) {
    // Rounds up to whole groups: 3 bytes need 4 characters, 4 bytes need 8, 0 bytes need 0. The
    // value is stored before the checks, so a caller can learn the size from a call that returns
    // BASE64_NO_ROOM.
    size_t needed = 4 * ((length + 2) / 3);
    if (encodedLength != nullptr)
        *encodedLength = needed;
    if (out == nullptr || outSize < needed || (bytes == nullptr && length != 0))
        return BASE64_NO_ROOM;
    char* o = out;
    size_t i = 0;
    for (; i + 3 <= length; i += 3) {
        // Three bytes are packed into 24 bits and cut into four 6-bit indexes: "Man" is 0x4D616E,
        // giving 19, 22, 5, 46, thus "TWFu".
        unsigned v = static_cast<unsigned>(bytes[i]) << 16 |
                     static_cast<unsigned>(bytes[i + 1]) << 8 | bytes[i + 2];
        *o++ = BASE64_ALPHABET[(v >> 18) & 63];
        *o++ = BASE64_ALPHABET[(v >> 12) & 63];
        *o++ = BASE64_ALPHABET[(v >> 6) & 63];
        *o++ = BASE64_ALPHABET[v & 63];
    }
    // One or two bytes are left over. The missing low bits are zero and padding fills the group:
    // "M" becomes "TQ==", "Ma" becomes "TWE=".
    if (i < length) {
        unsigned v = static_cast<unsigned>(bytes[i]) << 16;
        if (i + 1 < length)
            v |= static_cast<unsigned>(bytes[i + 1]) << 8;
        *o++ = BASE64_ALPHABET[(v >> 18) & 63];
        *o++ = BASE64_ALPHABET[(v >> 12) & 63];
        *o++ = i + 1 < length ? BASE64_ALPHABET[(v >> 6) & 63] : '=';
        *o++ = '=';
    }
    // With outSize equal to needed the text is complete but unterminated, so the caller must then
    // go by encodedLength.
    if (outSize > needed)
        *o = '\0';
    return BASE64_OK;
}

Base64Result decodeBase64(const char* text, size_t length, unsigned char* out, size_t outSize,
                          size_t* decodedLength) {
    if (text == nullptr || out == nullptr || decodedLength == nullptr)
        return BASE64_INVALID;
    if (length >= 2 && text[0] == '+' && text[1] == ' ') {
        text += 2;
        length -= 2;
    }
    // One to three characters after the last whole group are ignored: a length of 7 decodes one
    // group. Fewer than 4 characters count as invalid.
    size_t groups = length / 4;
    if (groups == 0)
        return BASE64_INVALID;
    // First pass: check every group and count the bytes.
    size_t count = 0;
    for (size_t g = 0; g < groups; g++) {
        const char* q = text + 4 * g;
        if (base64Value(q[0]) < 0 || base64Value(q[1]) < 0 ||
            (q[2] != '=' && base64Value(q[2]) < 0) || (q[3] != '=' && base64Value(q[3]) < 0))
            return BASE64_INVALID;
        // A "=" in the third place yields one byte whatever the fourth character is; the second
        // pass applies the same rule, so it writes exactly count bytes.
        count += q[2] == '=' ? 1 : q[3] == '=' ? 2 : 3;
    }
    // One extra byte is required for the NUL. "TWFuTQ==" counts 3 + 1 = 4 bytes and needs an
    // outSize of 5. Up to here neither out nor decodedLength has been written.
    if (count + 1 > outSize)
        return BASE64_NO_ROOM;
    unsigned char* o = out;
    for (size_t g = 0; g < groups; g++) {
        const char* q = text + 4 * g;
        // The reverse packing: "TQ==" gives 19 << 18 | 16 << 12 = 0x4D0000, whose top byte is "M".
        // The first pass has excluded negative values, so the casts are sound.
        unsigned v = static_cast<unsigned>(base64Value(q[0])) << 18 |
                     static_cast<unsigned>(base64Value(q[1])) << 12;
        if (q[2] != '=')
            v |= static_cast<unsigned>(base64Value(q[2])) << 6;
        if (q[2] != '=' && q[3] != '=')
            v |= static_cast<unsigned>(base64Value(q[3]));
        *o++ = static_cast<unsigned char>(v >> 16);
        if (q[2] != '=')
            *o++ = static_cast<unsigned char>(v >> 8);
        if (q[2] != '=' && q[3] != '=')
            *o++ = static_cast<unsigned char>(v);
    }
    *o = '\0';
    *decodedLength = count;
    return BASE64_OK;
}

int32_t vetra_do_b64decode_string(PYRA_CTX* context, const char* text, int32_t length,
                                  unsigned char** buffer) {
    if (context == nullptr)
        return -1;
    if (text == nullptr || length <= 0 || buffer == nullptr)
        return 0;
    // Decoded data is shorter than its text, so length bytes are enough. A buffer allocated here
    // is not freed when decoding fails; it stays in *buffer and the caller must free it whatever
    // the result.
    bool allocated = *buffer == nullptr;
    if (allocated) {
        *buffer = static_cast<unsigned char*>(malloc(static_cast<size_t>(length)));
        if (*buffer == nullptr)
            return 0;
    }
    PYRA_EVP_ENCODE_CTX* ctx = pyra.PYRA_EVP_ENCODE_CTX_new();
    int32_t n = 0;
    int32_t last = 0;
    bool ok = ctx != nullptr;
    if (ok) {
        pyra.PYRA_EVP_DecodeInit(ctx);
        // DecodeFinal continues at the offset where DecodeUpdate stopped, so the two counts add up
        // to the total. A negative update result or a final result other than 1 makes the function
        // return 0, although *buffer may already hold some bytes.
        ok = pyra.PYRA_EVP_DecodeUpdate(
                 ctx, *buffer, &n, reinterpret_cast<const unsigned char*>(text), length) >= 0 &&
             pyra.PYRA_EVP_DecodeFinal(ctx, *buffer + n, &last) == 1;
        pyra.PYRA_EVP_ENCODE_CTX_free(ctx);
    }
    return ok ? n + last : 0;
}
