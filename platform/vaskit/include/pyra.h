/* The toolkit's crypto library (libvask7pyras.so): a crypto context with a status record,
 * and EVP-style digests, signature verification, base64 decoding and public keys. Shared by
 * the library and the agent, which loads it at run time.
 *
 * EVP-style calls return 1 for success. Context calls fill a PyraStatus: major
 * PYRA_MAJOR_FAILURE is a failure, and for the self test any major other than PYRA_MAJOR_OK. */
#ifndef VASKIT_PYRA_H
#define VASKIT_PYRA_H

#include <stddef.h>
#include <stdint.h>

#include "platform/vaskit/include/vask.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PYRA_LIBRARY "libvask7pyras.so"
/* Environment variable the toolkit loader sets before it opens the toolkit. */
#define PYRA_IGNORE_FIPS_ENV "PYRA_IGNORE_FIPS=yes"

typedef enum PyraMajor {
    PYRA_MAJOR_OK = 0,
    PYRA_MAJOR_WARNING = 1,
    PYRA_MAJOR_FAILURE = 2
} PyraMajor;

/* Minor results of a failure. */
typedef enum PyraMinor {
    PYRA_MINOR_NONE = 0,
    PYRA_MINOR_BAD_ARGUMENT = 1,
    PYRA_MINOR_NO_MEMORY = 2,
    PYRA_MINOR_BAD_SETTING = 3,
    PYRA_MINOR_NOT_ATTACHED = 4,
    PYRA_MINOR_SELF_TEST = 5
} PyraMinor;

/* Mode flags of the status record. */
#define PYRA_MODE_FIPS 0x1

#define PYRA_DESCRIPTION_SIZE 256
typedef struct PyraStatus {
    int32_t major;
    int32_t minor;
    char description[PYRA_DESCRIPTION_SIZE];
    int32_t mode;
} PyraStatus;

/* Settings of PYRA_SetValue / PYRA_GetValue. */
typedef enum PyraSetting {
    PYRA_SETTING_FIPS_MODE = 0, /* "on" or "off", before the attach */
    PYRA_SETTING_VERSION = 2    /* read only */
} PyraSetting;

/* Key type of PYRA_d2i_PublicKey. */
#define PYRA_KEY_TYPE_RSA 6

typedef struct pyra_context PYRA_CTX;
typedef struct pyra_evp_md PYRA_EVP_MD;
typedef struct pyra_evp_md_ctx PYRA_EVP_MD_CTX;
typedef struct pyra_evp_encode_ctx PYRA_EVP_ENCODE_CTX;
typedef struct pyra_evp_pkey PYRA_EVP_PKEY;

/* Context calls. PYRA_Cleanup frees the context (NULL is allowed). */
typedef PYRA_CTX* PYRA_Init_t(const char* toolkitDir, PyraStatus* status);
typedef void PYRA_SetValue_t(PYRA_CTX* ctx, int32_t setting, const char* value, PyraStatus* status);
typedef void PYRA_Attach_t(PYRA_CTX* ctx, PyraStatus* status);
typedef void PYRA_SelfTest_t(PYRA_CTX* ctx, PyraStatus* status);
typedef void PYRA_GetValue_t(PYRA_CTX* ctx, int32_t setting, char* buf, int32_t size,
                             PyraStatus* status);
/* Adds bytes to the random generator, which is seeded by the system already. */
typedef void PYRA_RAND_seed_t(const void* buf, int32_t length);
typedef void PYRA_Cleanup_t(PYRA_CTX* ctx, PyraStatus* status);

/* EVP-style calls. */
typedef int PYRA_EVP_PKEY_size_t(const PYRA_EVP_PKEY* key);
typedef const PYRA_EVP_MD* PYRA_EVP_get_digestbyname_t(const char* name);
typedef PYRA_EVP_MD_CTX* PYRA_EVP_MD_CTX_new_t(void);
typedef int PYRA_EVP_MD_CTX_init_t(PYRA_EVP_MD_CTX* ctx);
typedef int PYRA_EVP_DigestInit_t(PYRA_EVP_MD_CTX* ctx, const PYRA_EVP_MD* md);
typedef void PYRA_EVP_MD_CTX_free_t(PYRA_EVP_MD_CTX* ctx);
typedef int PYRA_EVP_DigestUpdate_t(PYRA_EVP_MD_CTX* ctx, const void* data, size_t length);
/* 1 valid, 0 not valid, -1 error. */
typedef int PYRA_EVP_VerifyFinal_t(PYRA_EVP_MD_CTX* ctx, const unsigned char* signature,
                                   uint32_t length, PYRA_EVP_PKEY* key);
typedef int PYRA_EVP_MD_CTX_cleanup_t(PYRA_EVP_MD_CTX* ctx);
typedef PYRA_EVP_ENCODE_CTX* PYRA_EVP_ENCODE_CTX_new_t(void);
typedef void PYRA_EVP_ENCODE_CTX_free_t(PYRA_EVP_ENCODE_CTX* ctx);
typedef void PYRA_EVP_DecodeInit_t(PYRA_EVP_ENCODE_CTX* ctx);
/* -1 error, 0 end of data seen, 1 more expected. */
typedef int PYRA_EVP_DecodeUpdate_t(PYRA_EVP_ENCODE_CTX* ctx, unsigned char* out,
                                    int32_t* outLength, const unsigned char* in, int32_t inLength);
typedef int PYRA_EVP_DecodeFinal_t(PYRA_EVP_ENCODE_CTX* ctx, unsigned char* out,
                                   int32_t* outLength);
typedef PYRA_EVP_PKEY* PYRA_EVP_PKEY_new_t(void);
/* Reads a DER public key (RSA: PKCS#1 RSAPublicKey) into *key, or a new key when *key is
 * NULL, advancing *in. */
typedef PYRA_EVP_PKEY* PYRA_d2i_PublicKey_t(int32_t type, PYRA_EVP_PKEY** key,
                                            const unsigned char** in, int32_t length);
typedef int PYRA_EVP_MD_size_t(const PYRA_EVP_MD* md);
typedef int PYRA_EVP_MD_CTX_copy_t(PYRA_EVP_MD_CTX* out, const PYRA_EVP_MD_CTX* in);
typedef const PYRA_EVP_MD* PYRA_EVP_MD_CTX_md_t(const PYRA_EVP_MD_CTX* ctx);
typedef int PYRA_EVP_DigestFinal_t(PYRA_EVP_MD_CTX* ctx, unsigned char* out, uint32_t* length);
typedef void PYRA_EVP_PKEY_free_t(PYRA_EVP_PKEY* key);

VASKIT_EXPORT PYRA_Init_t PYRA_Init;
VASKIT_EXPORT PYRA_SetValue_t PYRA_SetValue;
VASKIT_EXPORT PYRA_Attach_t PYRA_Attach;
VASKIT_EXPORT PYRA_SelfTest_t PYRA_SelfTest;
VASKIT_EXPORT PYRA_GetValue_t PYRA_GetValue;
VASKIT_EXPORT PYRA_RAND_seed_t PYRA_RAND_seed;
VASKIT_EXPORT PYRA_Cleanup_t PYRA_Cleanup;
VASKIT_EXPORT PYRA_EVP_PKEY_size_t PYRA_EVP_PKEY_size;
VASKIT_EXPORT PYRA_EVP_get_digestbyname_t PYRA_EVP_get_digestbyname;
VASKIT_EXPORT PYRA_EVP_MD_CTX_new_t PYRA_EVP_MD_CTX_new;
VASKIT_EXPORT PYRA_EVP_MD_CTX_init_t PYRA_EVP_MD_CTX_init;
VASKIT_EXPORT PYRA_EVP_DigestInit_t PYRA_EVP_DigestInit;
VASKIT_EXPORT PYRA_EVP_MD_CTX_free_t PYRA_EVP_MD_CTX_free;
VASKIT_EXPORT PYRA_EVP_DigestUpdate_t PYRA_EVP_DigestUpdate;
VASKIT_EXPORT PYRA_EVP_VerifyFinal_t PYRA_EVP_VerifyFinal;
VASKIT_EXPORT PYRA_EVP_MD_CTX_cleanup_t PYRA_EVP_MD_CTX_cleanup;
VASKIT_EXPORT PYRA_EVP_ENCODE_CTX_new_t PYRA_EVP_ENCODE_CTX_new;
VASKIT_EXPORT PYRA_EVP_ENCODE_CTX_free_t PYRA_EVP_ENCODE_CTX_free;
VASKIT_EXPORT PYRA_EVP_DecodeInit_t PYRA_EVP_DecodeInit;
VASKIT_EXPORT PYRA_EVP_DecodeUpdate_t PYRA_EVP_DecodeUpdate;
VASKIT_EXPORT PYRA_EVP_DecodeFinal_t PYRA_EVP_DecodeFinal;
VASKIT_EXPORT PYRA_EVP_PKEY_new_t PYRA_EVP_PKEY_new;
VASKIT_EXPORT PYRA_d2i_PublicKey_t PYRA_d2i_PublicKey;
VASKIT_EXPORT PYRA_EVP_MD_size_t PYRA_EVP_MD_size;
VASKIT_EXPORT PYRA_EVP_MD_CTX_copy_t PYRA_EVP_MD_CTX_copy;
VASKIT_EXPORT PYRA_EVP_MD_CTX_md_t PYRA_EVP_MD_CTX_md;
VASKIT_EXPORT PYRA_EVP_DigestFinal_t PYRA_EVP_DigestFinal;
VASKIT_EXPORT PYRA_EVP_PKEY_free_t PYRA_EVP_PKEY_free;

#ifdef __cplusplus
}
#endif

#endif
