// The toolkit loader: opens the security toolkit's libraries and its crypto library at run
// time by bare file name (so the toolkit's library directory must be on the dynamic linker's
// search path) and resolves their entry points into one table per library.
//
// A library directory or library file that is not owned by root (in test builds: or by the
// effective user) or that group or others can write is refused, and so is a library that the
// dynamic linker found anywhere but in the toolkit's library directory.
//
// Loading and unloading run on one thread while no other thread uses the tables; the tables
// are read without locks afterwards. Every entry of a table is null while it is not loaded.
#pragma once

#include <cstddef>

#include "platform/vaskit/include/pyra.h"
#include "platform/vaskit/include/vask.h"
#include "platform/vaskit/include/vaskkm.h"

enum ToolkitLoadResult {
    TOOLKIT_LOAD_OK = 0,
    TOOLKIT_LOAD_FAILED = -1,
};

// Size of the path buffers of the loader, in bytes with the terminating NUL.
constexpr size_t VASK_PATH_SIZE = 1024;

struct VaskSslEntryPoints {
    vask_environment_open_t* vask_environment_open;
    vask_environment_init_t* vask_environment_init;
    vask_environment_close_t* vask_environment_close;
    vask_secure_soc_open_t* vask_secure_soc_open;
    vask_secure_soc_init_t* vask_secure_soc_init;
    vask_secure_soc_close_t* vask_secure_soc_close;
    vask_secure_soc_read_t* vask_secure_soc_read;
    vask_secure_soc_write_t* vask_secure_soc_write;
    vask_attribute_set_buffer_t* vask_attribute_set_buffer;
    vask_attribute_get_buffer_t* vask_attribute_get_buffer;
    vask_attribute_set_numeric_value_t* vask_attribute_set_numeric_value;
    vask_attribute_get_numeric_value_t* vask_attribute_get_numeric_value;
    vask_attribute_set_enum_t* vask_attribute_set_enum;
    vask_attribute_get_enum_t* vask_attribute_get_enum;
    vask_attribute_get_cert_info_t* vask_attribute_get_cert_info;
    vask_attribute_set_callback_t* vask_attribute_set_callback;
    vask_strerror_t* vask_strerror;
};

struct VaskKmEntryPoints {
    VASKKM_Init_t* VASKKM_Init;
    VASKKM_RemoveKeyDb_t* VASKKM_RemoveKeyDb;
    VASKKM_CreateNewKeyDb_t* VASKKM_CreateNewKeyDb;
    VASKKM_OpenKeyDb_t* VASKKM_OpenKeyDb;
    VASKKM_Free_t* VASKKM_Free;
    VASKKM_StoreCACert_t* VASKKM_StoreCACert;
    VASKKM_Base64DecodeFileToBuf_t* VASKKM_Base64DecodeFileToBuf;
    VASKKM_ExportCert_t* VASKKM_ExportCert;
    VASKKM_DeleteKey_t* VASKKM_DeleteKey;
    VASKKM_CloseKeyDb_t* VASKKM_CloseKeyDb;
    VASKKM_ExtractCertItem_t* VASKKM_ExtractCertItem;
    VASKKM_InitCertItem_t* VASKKM_InitCertItem;
    VASKKM_FreeCertItem_t* VASKKM_FreeCertItem;
    VASKKM_FreeLabelList_t* VASKKM_FreeLabelList;
    VASKKM_GetKeyDbLabelList_t* VASKKM_GetKeyDbLabelList;
    VASKKM_StashKeyDbPwd_t* VASKKM_StashKeyDbPwd;
    VASKKM_GetKeyItemByLabel_t* VASKKM_GetKeyItemByLabel;
    VASKKM_GetKeyItemListByLabel_t* VASKKM_GetKeyItemListByLabel;
    VASKKM_FreeKeyItemList_t* VASKKM_FreeKeyItemList;
    VASKKM_ImportKeys_t* VASKKM_ImportKeys;
    VASKKM_Malloc_t* VASKKM_Malloc;
    VASKKM_FreeKeyItem_t* VASKKM_FreeKeyItem;
    VASKKM_InsertKeyItem_t* VASKKM_InsertKeyItem;
    VASKKM_GetPrivKeyInfoItemFromEPKIItem_t* VASKKM_GetPrivKeyInfoItemFromEPKIItem;
    VASKKM_GetEPKIItemFromPrivateKey_t* VASKKM_GetEPKIItemFromPrivateKey;
    VASKKM_FreePrivKeyInfoItem_t* VASKKM_FreePrivKeyInfoItem;
    VASKKM_FreeEPKIItem_t* VASKKM_FreeEPKIItem;
};

struct VaskKjniEntryPoints {
    const char* vaskkjni_SCCSInfo; // the version text itself
};

// Three symbols fill two slots each: digest and verification start and update, and the
// library and the context clean-up.
struct PyraEntryPoints {
    PYRA_Cleanup_t* PYRA_Cleanup;
    PYRA_EVP_PKEY_size_t* PYRA_EVP_PKEY_size;
    PYRA_EVP_get_digestbyname_t* PYRA_EVP_get_digestbyname;
    PYRA_EVP_MD_CTX_new_t* PYRA_EVP_MD_CTX_new;
    PYRA_EVP_MD_CTX_init_t* PYRA_EVP_MD_CTX_init;
    PYRA_EVP_DigestInit_t* PYRA_EVP_DigestInit;
    PYRA_EVP_DigestInit_t* PYRA_EVP_VerifyInit;
    PYRA_EVP_MD_CTX_free_t* PYRA_EVP_MD_CTX_free;
    PYRA_EVP_DigestUpdate_t* PYRA_EVP_DigestUpdate;
    PYRA_EVP_DigestUpdate_t* PYRA_EVP_VerifyUpdate;
    PYRA_EVP_VerifyFinal_t* PYRA_EVP_VerifyFinal;
    PYRA_EVP_MD_CTX_cleanup_t* PYRA_EVP_MD_CTX_cleanup;
    PYRA_EVP_ENCODE_CTX_new_t* PYRA_EVP_ENCODE_CTX_new;
    PYRA_EVP_ENCODE_CTX_free_t* PYRA_EVP_ENCODE_CTX_free;
    PYRA_EVP_DecodeInit_t* PYRA_EVP_DecodeInit;
    PYRA_EVP_DecodeUpdate_t* PYRA_EVP_DecodeUpdate;
    PYRA_EVP_DecodeFinal_t* PYRA_EVP_DecodeFinal;
    PYRA_EVP_PKEY_new_t* PYRA_EVP_PKEY_new;
    PYRA_d2i_PublicKey_t* PYRA_d2i_PublicKey;
    PYRA_EVP_MD_size_t* PYRA_EVP_MD_size;
    PYRA_EVP_MD_CTX_copy_t* PYRA_EVP_MD_CTX_copy;
    PYRA_EVP_MD_CTX_md_t* PYRA_EVP_MD_CTX_md;
    PYRA_EVP_DigestFinal_t* PYRA_EVP_DigestFinal;
    PYRA_EVP_PKEY_free_t* PYRA_EVP_PKEY_free;
    PYRA_Init_t* PYRA_Init;
    PYRA_SetValue_t* PYRA_SetValue;
    PYRA_Attach_t* PYRA_Attach;
    PYRA_Cleanup_t* PYRA_CleanupContext;
    PYRA_SelfTest_t* PYRA_SelfTest;
    PYRA_GetValue_t* PYRA_GetValue;
    PYRA_RAND_seed_t* PYRA_RAND_seed;
};

extern VaskSslEntryPoints sslEntryPoints;
extern VaskKmEntryPoints kmEntryPoints;
extern VaskKjniEntryPoints kjniEntryPoints;
extern PyraEntryPoints pyraEntryPoints;

// One entry of a library's resolution table: the symbol and its slot in the library's table.
struct VaskEntryPoint {
    const char* symbol;
    size_t offset;
};
struct VaskLibraryTable {
    const char* fileName;
    const VaskEntryPoint* entries;
    size_t count;
};
// The four libraries' tables in resolution order: ssl, km, kjni, pyra.
extern const VaskLibraryTable vaskLibraryTables[4];

// Loads the ssl, key-database and version libraries and copies the toolkit's version text
// into `version` (`size` bytes). Sets PYRA_IGNORE_FIPS=yes first. Returns 0 with all three
// loaded, or -1 with none of them loaded (each failure is traced). While the toolkit is
// loaded, a further call only copies the version text again.
[[nodiscard]] ToolkitLoadResult loadVaskit(const char* toolkitDir, char* version, size_t size);
// Unloads the version, key-database and ssl libraries in that order; a failed close is
// traced and the others are still unloaded.
void unloadVaskit();
// Loads the crypto library (a further call while it is loaded changes nothing). Returns 0,
// or -1 with it not loaded.
[[nodiscard]] ToolkitLoadResult loadPYRA(const char* toolkitDir);
// Unloads the crypto library.
void unloadPYRA();
// Writes toolkitDir + "/lib" into `buffer`. Returns 0, or -1 when it does not fit in `size`
// bytes with its NUL (the buffer is left untouched).
[[nodiscard]] ToolkitLoadResult getVASKLibDir(const char* toolkitDir, char* buffer, size_t size);
// Copies the version that follows "@(#)ProductVersion:" in `text` (leading blanks and tabs
// skipped, up to the first line feed, carriage returns left out) into `buffer`, cut to
// size - 1 characters. Returns 0, or -1 when there is no text, no marker or no room.
[[nodiscard]] ToolkitLoadResult getVaskVersionFromSCCSInfo(const char* text, char* buffer,
                                                           size_t size);
