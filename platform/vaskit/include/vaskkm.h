/* Key databases of the security toolkit (libvask7km.so), shared by the toolkit libraries and
 * the agent, which loads them at run time.
 *
 * Results: 0 success, otherwise a VaskkmResult. Every list, item and buffer the library hands
 * out is released with its own free call. */
#ifndef VASKIT_VASKKM_H
#define VASKIT_VASKKM_H

#include <stdint.h>

#include "platform/vaskit/include/vask.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum VaskkmResult {
    VASKKM_OK = 0,
    VASKKM_ERR_INTERNAL = 1,
    VASKKM_ERR_BAD_ARGUMENT = 2,
    VASKKM_ERR_NO_MEMORY = 3,
    VASKKM_ERR_IO = 5,                /* a file cannot be read or written */
    VASKKM_ERR_FORMAT = 6,            /* a file or an item is not well formed (corrupt DB) */
    VASKKM_ERR_DB_EXISTS = 9,         /* create: the file exists */
    VASKKM_ERR_PASSWORD = 16,         /* open: integrity check fails (wrong password) */
    VASKKM_ERR_PASSWORD_EXPIRED = 19, /* open: a private key does not decrypt with it */
    VASKKM_ERR_DUPLICATE = 24,        /* store or insert: the same certificate is present */
    VASKKM_ERR_LABEL_EXISTS = 25,     /* store or insert: the label holds another certificate */
    VASKKM_ERR_NOT_SUPPORTED = 26,    /* the operation is not offered */
    VASKKM_ERR_PASSWORD_TOO_LONG = 27, /* longer than VASKKM_PASSWORD_MAX */
    VASKKM_ERR_CHAIN_EXPIRED = 48,    /* a certificate of the chain has expired */
    VASKKM_ERR_LABEL_ABSENT = 117
} VaskkmResult;

/* Stash file: STASH_SIZE bytes, each the byte of an area XOR the mask; the area holds the
 * password text, its NUL and random fill. */
#define VASKKM_STASH_SIZE 129
#define VASKKM_STASH_MASK 0xf5
/* Longest database password, in bytes without the NUL. */
#define VASKKM_PASSWORD_MAX 19
/* Key-database file: PBKDF2 iterations of the key bags and of the integrity check. */
#define VASKKM_PBE_ITERATIONS 2048
/* Deepest certificate chain built from a database, the labelled certificate included. */
#define VASKKM_CHAIN_DEPTH_MAX 10
/* Export formats. */
#define VASKKM_FORMAT_BASE64 1

typedef struct vaskkm_db* VaskkmDbHandle;

typedef struct VaskkmSubject {
    char* common_name;
    char* org_unit;
    char* organization;
    char* country;
} VaskkmSubject;

/* A parsed certificate; dates are seconds since the epoch (UTC). */
typedef struct VaskkmCertItem {
    unsigned char* der;
    int32_t der_length;
    VaskkmSubject* subject;
    int32_t not_before;
    int32_t not_after;
} VaskkmCertItem;

/* An encrypted private key (PKCS#8) and its decrypted form. */
typedef struct VaskkmEpkiItem {
    unsigned char* der;
    int32_t der_length;
} VaskkmEpkiItem;
typedef struct VaskkmPrivKeyInfoItem {
    unsigned char* der;
    int32_t der_length;
} VaskkmPrivKeyInfoItem;

typedef struct VaskkmKeyItem {
    char* label;
    int32_t is_private; /* 1 when a private key belongs to the item */
    VaskkmEpkiItem* epki;
    VaskkmCertItem* cert;
} VaskkmKeyItem;

typedef struct VaskkmLabelList {
    char* label;
    struct VaskkmLabelList* next;
} VaskkmLabelList;

typedef struct VaskkmKeyItemList {
    VaskkmKeyItem* item;
    struct VaskkmKeyItemList* next;
} VaskkmKeyItemList;

/* Starts the library; may be called any number of times. 0. */
typedef int VASKKM_Init_t(void);
/* Removes the database file (never its stash). 0, 5 when it cannot be removed. */
typedef int VASKKM_RemoveKeyDb_t(const char* file);
/* Creates a database without entries and opens it. 0, 9 the file exists, 27 password too
 * long, 5 the file cannot be written. */
typedef int VASKKM_CreateNewKeyDb_t(const char* file, const char* password, int32_t expireDays,
                                    VaskkmDbHandle* db);
/* Opens a database. 0, 16 integrity check fails (wrong password), 19 a private key does not
 * decrypt with the password, 5 unreadable, 6 not a database. */
typedef int VASKKM_OpenKeyDb_t(const char* file, const char* password, VaskkmDbHandle* db);
typedef void VASKKM_Free_t(void* p);
/* Stores a certificate under a label; the file is rewritten at once. 0, 24 the same
 * certificate is present, 25 the label holds another one, 6 not a certificate. */
typedef int VASKKM_StoreCACert_t(VaskkmDbHandle db, const unsigned char* der, int32_t length,
                                 const char* label);
/* Decodes a base64 (armoured) file into a buffer released with VASKKM_Free. */
typedef int VASKKM_Base64DecodeFileToBuf_t(const char* file, unsigned char** buf, int32_t* length);
/* Writes the certificate of a label as PEM text (format 1), replacing the file. 0, 117
 * absent label, 26 another format. */
typedef int VASKKM_ExportCert_t(VaskkmDbHandle db, const char* label, const char* file,
                                int32_t format);
/* Removes the entry of a label (certificate and key); the file is rewritten at once. 0, 117. */
typedef int VASKKM_DeleteKey_t(VaskkmDbHandle db, const char* label);
/* Frees the handle (changes are already in the file). */
typedef int VASKKM_CloseKeyDb_t(VaskkmDbHandle* db); /* sets *db to NULL */
typedef int VASKKM_ExtractCertItem_t(const unsigned char* der, int32_t length,
                                     VaskkmCertItem* item);
typedef int VASKKM_InitCertItem_t(VaskkmCertItem* item);
typedef void VASKKM_FreeCertItem_t(VaskkmCertItem* item); /* frees what the item holds */
typedef void VASKKM_FreeLabelList_t(VaskkmLabelList* list);
/* The labels in database order; an empty database gives 0 and NULL. */
typedef int VASKKM_GetKeyDbLabelList_t(VaskkmDbHandle db, VaskkmLabelList** list);
/* Writes the stash file beside the database (".kdb" replaced by ".sth"), mode 0600. 0, 27. */
typedef int VASKKM_StashKeyDbPwd_t(const char* dbFile, const char* password);
/* The entry of a label as a key item. 0, 117. */
typedef int VASKKM_GetKeyItemByLabel_t(VaskkmDbHandle db, const char* label, VaskkmKeyItem** item);
/* The item of the label followed by the database's certificates that issued it, up to a
 * self-signed one or VASKKM_CHAIN_DEPTH_MAX. 0, 117, 48 when one after the first has expired
 * (the labelled certificate's own dates are not checked). */
typedef int VASKKM_GetKeyItemListByLabel_t(VaskkmDbHandle db, const char* label,
                                           VaskkmKeyItemList** list);
typedef void VASKKM_FreeKeyItemList_t(VaskkmKeyItemList* list);
/* Not offered: 26. */
typedef int VASKKM_ImportKeys_t(VaskkmDbHandle db, const char* file, const char* password);
typedef void* VASKKM_Malloc_t(uint32_t size);
typedef void VASKKM_FreeKeyItem_t(VaskkmKeyItem* item);
/* Copies a key item into the database; its key must be encrypted under the database
 * password. 0, 24, 25 as for StoreCACert, 19 the key does not decrypt. */
typedef int VASKKM_InsertKeyItem_t(VaskkmDbHandle db, const VaskkmKeyItem* item);
/* Decrypts a PKCS#8 key. 0, 16 wrong password. */
typedef int VASKKM_GetPrivKeyInfoItemFromEPKIItem_t(const VaskkmEpkiItem* epki,
                                                    const char* password,
                                                    VaskkmPrivKeyInfoItem** info);
/* Encrypts a PKCS#8 key under a password (PBES2, AES-256-CBC). 0. */
typedef int VASKKM_GetEPKIItemFromPrivateKey_t(const VaskkmPrivKeyInfoItem* info,
                                               const char* password, VaskkmEpkiItem** epki);
typedef void VASKKM_FreePrivKeyInfoItem_t(VaskkmPrivKeyInfoItem* info);
typedef void VASKKM_FreeEPKIItem_t(VaskkmEpkiItem* epki);

VASKIT_EXPORT VASKKM_Init_t VASKKM_Init;
VASKIT_EXPORT VASKKM_RemoveKeyDb_t VASKKM_RemoveKeyDb;
VASKIT_EXPORT VASKKM_CreateNewKeyDb_t VASKKM_CreateNewKeyDb;
VASKIT_EXPORT VASKKM_OpenKeyDb_t VASKKM_OpenKeyDb;
VASKIT_EXPORT VASKKM_Free_t VASKKM_Free;
VASKIT_EXPORT VASKKM_StoreCACert_t VASKKM_StoreCACert;
VASKIT_EXPORT VASKKM_Base64DecodeFileToBuf_t VASKKM_Base64DecodeFileToBuf;
VASKIT_EXPORT VASKKM_ExportCert_t VASKKM_ExportCert;
VASKIT_EXPORT VASKKM_DeleteKey_t VASKKM_DeleteKey;
VASKIT_EXPORT VASKKM_CloseKeyDb_t VASKKM_CloseKeyDb;
VASKIT_EXPORT VASKKM_ExtractCertItem_t VASKKM_ExtractCertItem;
VASKIT_EXPORT VASKKM_InitCertItem_t VASKKM_InitCertItem;
VASKIT_EXPORT VASKKM_FreeCertItem_t VASKKM_FreeCertItem;
VASKIT_EXPORT VASKKM_FreeLabelList_t VASKKM_FreeLabelList;
VASKIT_EXPORT VASKKM_GetKeyDbLabelList_t VASKKM_GetKeyDbLabelList;
VASKIT_EXPORT VASKKM_StashKeyDbPwd_t VASKKM_StashKeyDbPwd;
VASKIT_EXPORT VASKKM_GetKeyItemByLabel_t VASKKM_GetKeyItemByLabel;
VASKIT_EXPORT VASKKM_GetKeyItemListByLabel_t VASKKM_GetKeyItemListByLabel;
VASKIT_EXPORT VASKKM_FreeKeyItemList_t VASKKM_FreeKeyItemList;
VASKIT_EXPORT VASKKM_ImportKeys_t VASKKM_ImportKeys;
VASKIT_EXPORT VASKKM_Malloc_t VASKKM_Malloc;
VASKIT_EXPORT VASKKM_FreeKeyItem_t VASKKM_FreeKeyItem;
VASKIT_EXPORT VASKKM_InsertKeyItem_t VASKKM_InsertKeyItem;
VASKIT_EXPORT VASKKM_GetPrivKeyInfoItemFromEPKIItem_t VASKKM_GetPrivKeyInfoItemFromEPKIItem;
VASKIT_EXPORT VASKKM_GetEPKIItemFromPrivateKey_t VASKKM_GetEPKIItemFromPrivateKey;
VASKIT_EXPORT VASKKM_FreePrivKeyInfoItem_t VASKKM_FreePrivKeyInfoItem;
VASKIT_EXPORT VASKKM_FreeEPKIItem_t VASKKM_FreeEPKIItem;

#ifdef __cplusplus
}
#endif

#endif
