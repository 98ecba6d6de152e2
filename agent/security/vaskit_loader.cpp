// The toolkit loader: run-time loading of the toolkit's libraries into entry-point tables.
#include "agent/security/vaskit_loader.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <link.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "agent/common/trace/trace.h"

// Loads the toolkit's shared libraries at run time and fills the global tables of pointers through
// which they are used. Each library has a table of symbol names and slot offsets; loadLibrary
// checks the path, opens the library, confirms where it came from and copies each symbol's address
// into its slot. loadVaskit loads three libraries, all or none, while loadPYRA handles a fourth on
// its own. The handles and tables are global state without a lock, so loading and unloading must
// not run beside calls through the tables.
VaskSslEntryPoints sslEntryPoints;
VaskKmEntryPoints kmEntryPoints;
VaskKjniEntryPoints kjniEntryPoints;
PyraEntryPoints pyraEntryPoints;

namespace {

// The name serves twice, as the text for dlsym and as the struct member whose offset is taken, so
// the two cannot drift apart.
#define SSL_ENTRY(name)                                                                            \
    { #name, offsetof(VaskSslEntryPoints, name) }
#define KM_ENTRY(name)                                                                             \
    { #name, offsetof(VaskKmEntryPoints, name) }
// Symbol and slot are given apart because one exported function can fill two slots:
// PYRA_EVP_DigestInit also serves PYRA_EVP_VerifyInit, PYRA_EVP_DigestUpdate serves
// PYRA_EVP_VerifyUpdate and PYRA_Cleanup serves PYRA_CleanupContext.
#define PYRA_ENTRY(symbol, slot)                                                                   \
    { #symbol, offsetof(PyraEntryPoints, slot) }

const VaskEntryPoint SSL_TABLE[] = {
    SSL_ENTRY(vask_environment_open),
    SSL_ENTRY(vask_environment_init),
    SSL_ENTRY(vask_environment_close),
    SSL_ENTRY(vask_secure_soc_open),
    SSL_ENTRY(vask_secure_soc_init),
    SSL_ENTRY(vask_secure_soc_close),
    SSL_ENTRY(vask_secure_soc_read),
    SSL_ENTRY(vask_secure_soc_write),
    SSL_ENTRY(vask_attribute_set_buffer),
    SSL_ENTRY(vask_attribute_get_buffer),
    SSL_ENTRY(vask_attribute_set_numeric_value),
    SSL_ENTRY(vask_attribute_get_numeric_value),
    SSL_ENTRY(vask_attribute_set_enum),
    SSL_ENTRY(vask_attribute_get_enum),
    SSL_ENTRY(vask_attribute_get_cert_info),
    SSL_ENTRY(vask_attribute_set_callback),
    SSL_ENTRY(vask_strerror),
};

const VaskEntryPoint KM_TABLE[] = {
    KM_ENTRY(VASKKM_Init),
    KM_ENTRY(VASKKM_RemoveKeyDb),
    KM_ENTRY(VASKKM_CreateNewKeyDb),
    KM_ENTRY(VASKKM_OpenKeyDb),
    KM_ENTRY(VASKKM_Free),
    KM_ENTRY(VASKKM_StoreCACert),
    KM_ENTRY(VASKKM_Base64DecodeFileToBuf),
    KM_ENTRY(VASKKM_ExportCert),
    KM_ENTRY(VASKKM_DeleteKey),
    KM_ENTRY(VASKKM_CloseKeyDb),
    KM_ENTRY(VASKKM_ExtractCertItem),
    KM_ENTRY(VASKKM_InitCertItem),
    KM_ENTRY(VASKKM_FreeCertItem),
    KM_ENTRY(VASKKM_FreeLabelList),
    KM_ENTRY(VASKKM_GetKeyDbLabelList),
    KM_ENTRY(VASKKM_StashKeyDbPwd),
    KM_ENTRY(VASKKM_GetKeyItemByLabel),
    KM_ENTRY(VASKKM_GetKeyItemListByLabel),
    KM_ENTRY(VASKKM_FreeKeyItemList),
    KM_ENTRY(VASKKM_ImportKeys),
    KM_ENTRY(VASKKM_Malloc),
    KM_ENTRY(VASKKM_FreeKeyItem),
    KM_ENTRY(VASKKM_InsertKeyItem),
    KM_ENTRY(VASKKM_GetPrivKeyInfoItemFromEPKIItem),
    KM_ENTRY(VASKKM_GetEPKIItemFromPrivateKey),
    KM_ENTRY(VASKKM_FreePrivKeyInfoItem),
    KM_ENTRY(VASKKM_FreeEPKIItem),
};

// The address found for this symbol is used as the text itself: loadVaskit passes it straight to
// getVaskVersionFromSCCSInfo.
const VaskEntryPoint KJNI_TABLE[] = {
    {VASK_VERSION_SYMBOL, offsetof(VaskKjniEntryPoints, vaskkjni_SCCSInfo)},
};

const VaskEntryPoint PYRA_TABLE[] = {
    PYRA_ENTRY(PYRA_Cleanup, PYRA_Cleanup),
    PYRA_ENTRY(PYRA_EVP_PKEY_size, PYRA_EVP_PKEY_size),
    PYRA_ENTRY(PYRA_EVP_get_digestbyname, PYRA_EVP_get_digestbyname),
    PYRA_ENTRY(PYRA_EVP_MD_CTX_new, PYRA_EVP_MD_CTX_new),
    PYRA_ENTRY(PYRA_EVP_MD_CTX_init, PYRA_EVP_MD_CTX_init),
    PYRA_ENTRY(PYRA_EVP_DigestInit, PYRA_EVP_DigestInit),
    PYRA_ENTRY(PYRA_EVP_DigestInit, PYRA_EVP_VerifyInit),
    PYRA_ENTRY(PYRA_EVP_MD_CTX_free, PYRA_EVP_MD_CTX_free),
    PYRA_ENTRY(PYRA_EVP_DigestUpdate, PYRA_EVP_DigestUpdate),
    PYRA_ENTRY(PYRA_EVP_DigestUpdate, PYRA_EVP_VerifyUpdate),
    PYRA_ENTRY(PYRA_EVP_VerifyFinal, PYRA_EVP_VerifyFinal),
    PYRA_ENTRY(PYRA_EVP_MD_CTX_cleanup, PYRA_EVP_MD_CTX_cleanup),
    PYRA_ENTRY(PYRA_EVP_ENCODE_CTX_new, PYRA_EVP_ENCODE_CTX_new),
    PYRA_ENTRY(PYRA_EVP_ENCODE_CTX_free, PYRA_EVP_ENCODE_CTX_free),
    PYRA_ENTRY(PYRA_EVP_DecodeInit, PYRA_EVP_DecodeInit),
    PYRA_ENTRY(PYRA_EVP_DecodeUpdate, PYRA_EVP_DecodeUpdate),
    PYRA_ENTRY(PYRA_EVP_DecodeFinal, PYRA_EVP_DecodeFinal),
    PYRA_ENTRY(PYRA_EVP_PKEY_new, PYRA_EVP_PKEY_new),
    PYRA_ENTRY(PYRA_d2i_PublicKey, PYRA_d2i_PublicKey),
    PYRA_ENTRY(PYRA_EVP_MD_size, PYRA_EVP_MD_size),
    PYRA_ENTRY(PYRA_EVP_MD_CTX_copy, PYRA_EVP_MD_CTX_copy),
    PYRA_ENTRY(PYRA_EVP_MD_CTX_md, PYRA_EVP_MD_CTX_md),
    PYRA_ENTRY(PYRA_EVP_DigestFinal, PYRA_EVP_DigestFinal),
    PYRA_ENTRY(PYRA_EVP_PKEY_free, PYRA_EVP_PKEY_free),
    PYRA_ENTRY(PYRA_Init, PYRA_Init),
    PYRA_ENTRY(PYRA_SetValue, PYRA_SetValue),
    PYRA_ENTRY(PYRA_Attach, PYRA_Attach),
    PYRA_ENTRY(PYRA_Cleanup, PYRA_CleanupContext),
    PYRA_ENTRY(PYRA_SelfTest, PYRA_SelfTest),
    PYRA_ENTRY(PYRA_GetValue, PYRA_GetValue),
    PYRA_ENTRY(PYRA_RAND_seed, PYRA_RAND_seed),
};

// A slot added to a struct without a row in its table stops the build here, instead of staying
// null at run time. The check compares counts, not names, and relies on the structs holding
// nothing but pointers.
static_assert(sizeof SSL_TABLE / sizeof SSL_TABLE[0] == sizeof(VaskSslEntryPoints) / sizeof(void*));
static_assert(sizeof KM_TABLE / sizeof KM_TABLE[0] == sizeof(VaskKmEntryPoints) / sizeof(void*));
static_assert(sizeof PYRA_TABLE / sizeof PYRA_TABLE[0] == sizeof(PyraEntryPoints) / sizeof(void*));

// A non-null handle means the library is open and its table is filled; loadLibrary returns null
// otherwise and unloadLibrary clears both together.
void* sslHandle = nullptr;
void* kmHandle = nullptr;
void* kjniHandle = nullptr;
void* pyraHandle = nullptr;

// How one library reports its load failures.
struct LibraryTexts {
    bool openFailureIsError;
    const char* openFailure; // with the file name and the system's message
    const char* missingSymbol;
    const char* unloadFailure;
};
const LibraryTexts SSL_TEXTS = {false, "WARNING - No %s library file loaded, error message: %s",
                                "ERROR - LOAD_SYMBOL for %s", "Couldn't unload the SSL library"};
const LibraryTexts KM_TEXTS = {true, "ERROR - No %s library file loaded, error message: %s",
                               "ERROR - dlsym for %s", "Couldn't unload the km library"};
const LibraryTexts KJNI_TEXTS = {false, "Cannot load library file%s, error message: %s",
                                 "ERROR - LOAD_SYMBOL for %s", "Couldn't unload the kjni library"};
const LibraryTexts PYRA_TEXTS = {false, "WARNING - No %s library file loaded, error message: %s",
                                 "ERROR - LOAD_SYMBOL for %s", "Couldn't unload the PYRA library"};

// Root is the accepted owner; a build with KESTRUN_TEST_HOOKS also takes the process's effective
// user, so the toolkit need not belong to root there.
bool trustedOwner(uid_t owner) {
#ifdef KESTRUN_TEST_HOOKS
    if (owner == geteuid())
        return true;
#endif
    return owner == 0;
}

// A toolkit directory or file may be used only when a trusted user owns it and neither group
// nor others can write it.
bool isTrustedPath(const std::string& path, bool directory) {
    // stat follows symbolic links, so the type, owner and mode checked are those of the target.
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        TRACE_ERROR(NETWORK, "Refusing toolkit path %s: %s", path.c_str(), strerror(errno));
        return false;
    }
    // Mode 0755 passes, while 0775 is refused for its group write bit; a directory given where a
    // file is expected, or the reverse, is refused too.
    if ((directory ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) || !trustedOwner(st.st_uid) ||
        (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        TRACE_ERROR(NETWORK, "Refusing toolkit path %s: owner %u, mode %o", path.c_str(),
                    static_cast<unsigned>(st.st_uid), static_cast<unsigned>(st.st_mode & 07777));
        return false;
    }
    return true;
}

// The directory the dynamic linker took the library from must be the toolkit's.
bool loadedFrom(void* handle, const char* libDir) {
    struct link_map* map = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr || map->l_name == nullptr)
        return false;
    char loaded[PATH_MAX];
    char expected[PATH_MAX];
    // Both sides are resolved, so a toolkit directory reached through a symbolic link still
    // matches.
    if (realpath(map->l_name, loaded) == nullptr || realpath(libDir, expected) == nullptr)
        return false;
    // Cutting at the last slash leaves the directory: "/opt/kit/lib/a.so" becomes "/opt/kit/lib",
    // which has to equal the resolved libDir.
    char* slash = strrchr(loaded, '/');
    if (slash == nullptr)
        return false;
    *slash = '\0';
    if (strcmp(loaded, expected) != 0) {
        TRACE_ERROR(NETWORK, "Refusing toolkit library %s: not in %s", map->l_name, libDir);
        return false;
    }
    return true;
}

void clearTable(void* table, const VaskEntryPoint* entries, size_t count) {
    for (size_t i = 0; i < count; i++)
        memset(static_cast<char*>(table) + entries[i].offset, 0, sizeof(void*));
}

// Opens `file` by its bare name and fills `table`; returns the handle, or null with the
// table cleared.
void* loadLibrary(const char* libDir, const char* file, void* table, const VaskEntryPoint* entries,
                  size_t count, const LibraryTexts& texts) {
    std::string path = std::string(libDir) + "/" + file;
    if (!isTrustedPath(libDir, true) || !isTrustedPath(path, false))
        return nullptr;
    // A name without a slash makes dlopen use the dynamic linker's own search, which may find a
    // file other than the one checked above; loadedFrom settles that afterwards. RTLD_NOW makes
    // unresolved functions fail here rather than at a first call, and RTLD_GLOBAL offers the
    // symbols to libraries opened later.
    void* handle = dlopen(file, RTLD_NOW | RTLD_GLOBAL);
    if (handle == nullptr) {
        const char* why = dlerror();
        if (texts.openFailureIsError)
            TRACE_ERROR(NETWORK, texts.openFailure, file, why != nullptr ? why : "");
        else
            TRACE_MIN(NETWORK, texts.openFailure, file, why != nullptr ? why : "");
        return nullptr;
    }
    if (!loadedFrom(handle, libDir)) {
        dlclose(handle);
        return nullptr;
    }
    for (size_t i = 0; i < count; i++) {
        dlerror();
        void* symbol = dlsym(handle, entries[i].symbol);
        if (symbol == nullptr) {
            TRACE_ERROR(NETWORK, texts.missingSymbol, entries[i].symbol);
            // The slots filled so far point into a library about to be closed, so they are cleared
            // before returning.
            clearTable(table, entries, count);
            dlclose(handle);
            return nullptr;
        }
        // The slots differ in pointer type, so the address is copied as bytes rather than assigned
        // with a cast.
        memcpy(static_cast<char*>(table) + entries[i].offset, &symbol, sizeof symbol);
    }
    return handle;
}

int unloadLibrary(void*& handle, void* table, const VaskEntryPoint* entries, size_t count,
                  const LibraryTexts& texts) {
    if (handle == nullptr)
        return 0;
    // When dlclose fails, the handle and the table are kept, so both still say that the library is
    // loaded and a later unload can try again.
    if (dlclose(handle) != 0) {
        const char* why = dlerror();
        TRACE_ERROR(NETWORK, "%s: %s", texts.unloadFailure, why != nullptr ? why : "");
        return -1;
    }
    handle = nullptr;
    clearTable(table, entries, count);
    return 0;
}

#define TABLE_ARGS(table, entries) &table, entries, sizeof entries / sizeof entries[0]

int unloadSSLLibrary() {
    return unloadLibrary(sslHandle, TABLE_ARGS(sslEntryPoints, SSL_TABLE), SSL_TEXTS);
}
int unloadKMLibrary() {
    return unloadLibrary(kmHandle, TABLE_ARGS(kmEntryPoints, KM_TABLE), KM_TEXTS);
}
int unloadKJNILibrary() {
    return unloadLibrary(kjniHandle, TABLE_ARGS(kjniEntryPoints, KJNI_TABLE), KJNI_TEXTS);
}
int unloadPYRALibrary() {
    return unloadLibrary(pyraHandle, TABLE_ARGS(pyraEntryPoints, PYRA_TABLE), PYRA_TEXTS);
}

// Directory, "/" and the file name must fit the loader's path size.
bool fitsPath(const char* libDir, const char* file) {
    // The 1 is for the slash, and the strict comparison leaves a byte for the NUL: with a limit of
    // 20, 13 + 1 + 5 = 19 fits and one character more does not.
    return strlen(libDir) + 1 + strlen(file) < VASK_PATH_SIZE;
}

} // namespace

const VaskLibraryTable vaskLibraryTables[4] = {
    {VASK_SSL_LIBRARY, SSL_TABLE, sizeof SSL_TABLE / sizeof SSL_TABLE[0]},
    {VASK_KM_LIBRARY, KM_TABLE, sizeof KM_TABLE / sizeof KM_TABLE[0]},
    {VASK_KJNI_LIBRARY, KJNI_TABLE, sizeof KJNI_TABLE / sizeof KJNI_TABLE[0]},
    {PYRA_LIBRARY, PYRA_TABLE, sizeof PYRA_TABLE / sizeof PYRA_TABLE[0]},
};

ToolkitLoadResult getVASKLibDir(const char* toolkitDir, char* buffer, size_t size) {
    static const char SUFFIX[] = "/lib";
    // sizeof SUFFIX is 5, as it counts the NUL, so "/opt/kit" with its 8 characters needs a buffer
    // of at least 13 bytes.
    if (toolkitDir == nullptr || buffer == nullptr || strlen(toolkitDir) + sizeof SUFFIX > size)
        return TOOLKIT_LOAD_FAILED;
    snprintf(buffer, size, "%s%s", toolkitDir, SUFFIX);
    return TOOLKIT_LOAD_OK;
}

ToolkitLoadResult getVaskVersionFromSCCSInfo(const char* text, char* buffer, size_t size) {
    if (text == nullptr || buffer == nullptr || size == 0)
        return TOOLKIT_LOAD_FAILED;
    const char* at = strstr(text, VASK_VERSION_MARKER);
    if (at == nullptr)
        return TOOLKIT_LOAD_FAILED;
    // The version is the rest of the line after the marker, without leading blanks: the marker,
    // two spaces and "8.0.1\r\n" give "8.0.1".
    at += strlen(VASK_VERSION_MARKER);
    if (*at == ' ' || *at == '\t')
        at += strspn(at, " \t");
    size_t n = 0;
    // The test n + 1 < size keeps the last byte for the NUL, so a buffer of 4 holds "8.0" and the
    // rest is cut without an error.
    for (; *at != '\0' && *at != '\n' && n + 1 < size; at++) {
        if (*at != '\r')
            buffer[n++] = *at;
    }
    buffer[n] = '\0';
    buffer[size - 1] = '\0';
    return TOOLKIT_LOAD_OK;
}

// Loads the SSL, km and kjni libraries in that order and undoes the ones already open when a later
// step fails, which is why sslHandle alone can tell whether a load took place. The version is
// copied out of the text in the kjni library, so it outlives an unload.
ToolkitLoadResult loadVaskit(const char* toolkitDir, char* version, size_t size) {
    TRACE_MAX(NETWORK, "loadVaskit entry");
    char libDir[VASK_PATH_SIZE];
    if (getVASKLibDir(toolkitDir, libDir, sizeof libDir) != TOOLKIT_LOAD_OK) {
        TRACE_ERROR(NETWORK, "Couldn't retrieve Vaskit installation directory");
        return TOOLKIT_LOAD_FAILED;
    }
    // Set before the first library is opened, so that it is in place for code the libraries run
    // while loading; a value already there is replaced.
    if (setenv("PYRA_IGNORE_FIPS", "yes", 1) != 0) {
        TRACE_ERROR(NETWORK, "Couldn't put environment variable %s", PYRA_IGNORE_FIPS_ENV);
        return TOOLKIT_LOAD_FAILED;
    }
    // Checked for all three names before one is opened, so a path that is too long leaves nothing
    // to undo.
    if (!fitsPath(libDir, VASK_SSL_LIBRARY) || !fitsPath(libDir, VASK_KM_LIBRARY) ||
        !fitsPath(libDir, VASK_KJNI_LIBRARY)) {
        TRACE_ERROR(NETWORK, "Couldn't build directories for the VASKIT libraries");
        return TOOLKIT_LOAD_FAILED;
    }
    if (sslHandle != nullptr) {
        // Already loaded (loads are all or nothing): only the version text again.
        return getVaskVersionFromSCCSInfo(kjniEntryPoints.vaskkjni_SCCSInfo, version, size);
    }
    sslHandle =
        loadLibrary(libDir, VASK_SSL_LIBRARY, TABLE_ARGS(sslEntryPoints, SSL_TABLE), SSL_TEXTS);
    if (sslHandle == nullptr) {
        TRACE_ERROR(NETWORK, "The SSL library (%s) hasn't been loaded", VASK_SSL_LIBRARY);
        return TOOLKIT_LOAD_FAILED;
    }
    kmHandle = loadLibrary(libDir, VASK_KM_LIBRARY, TABLE_ARGS(kmEntryPoints, KM_TABLE), KM_TEXTS);
    if (kmHandle == nullptr) {
        TRACE_ERROR(NETWORK, "The km library (%s) hasn't been loaded.", VASK_KM_LIBRARY);
        (void)unloadSSLLibrary();
        return TOOLKIT_LOAD_FAILED;
    }
    kjniHandle =
        loadLibrary(libDir, VASK_KJNI_LIBRARY, TABLE_ARGS(kjniEntryPoints, KJNI_TABLE), KJNI_TEXTS);
    if (kjniHandle == nullptr) {
        TRACE_ERROR(NETWORK, "The kjni library (%s) hasn't been loaded.", VASK_KJNI_LIBRARY);
        (void)unloadKMLibrary();
        (void)unloadSSLLibrary();
        return TOOLKIT_LOAD_FAILED;
    }
    if (getVaskVersionFromSCCSInfo(kjniEntryPoints.vaskkjni_SCCSInfo, version, size) !=
        TOOLKIT_LOAD_OK) {
        TRACE_ERROR(NETWORK, "Couldn't retrieve vaskversion");
        unloadVaskit();
        return TOOLKIT_LOAD_FAILED;
    }
    TRACE_MIN(NETWORK, "Vaskit %s loaded from %s", version, libDir);
    return TOOLKIT_LOAD_OK;
}

// Goes in the reverse of the load order. Each step does nothing when its library is not open, so a
// repeated call has no effect.
void unloadVaskit() {
    TRACE_MAX(NETWORK, "unloadVaskit entry");
    (void)unloadKJNILibrary();
    (void)unloadKMLibrary();
    (void)unloadSSLLibrary();
}

// Independent of loadVaskit: it has its own handle and table, and unloadVaskit does not close this
// library, so unloadPYRA has to be called for it.
ToolkitLoadResult loadPYRA(const char* toolkitDir) {
    char libDir[VASK_PATH_SIZE];
    if (getVASKLibDir(toolkitDir, libDir, sizeof libDir) != TOOLKIT_LOAD_OK) {
        TRACE_ERROR(NETWORK, "Couldn't retrieve Vaskit installation directory");
        return TOOLKIT_LOAD_FAILED;
    }
    if (!fitsPath(libDir, PYRA_LIBRARY)) {
        TRACE_ERROR(NETWORK, "Couldn't build directories for the VASKIT libraries");
        return TOOLKIT_LOAD_FAILED;
    }
    // A second call succeeds without opening the library again, so the loader holds one reference
    // and a single unloadPYRA is enough however many loads were made.
    if (pyraHandle != nullptr)
        return TOOLKIT_LOAD_OK;
    pyraHandle =
        loadLibrary(libDir, PYRA_LIBRARY, TABLE_ARGS(pyraEntryPoints, PYRA_TABLE), PYRA_TEXTS);
    if (pyraHandle == nullptr) {
        TRACE_ERROR(NETWORK, "The PYRA library (%s) hasn't been loaded", PYRA_LIBRARY);
        return TOOLKIT_LOAD_FAILED;
    }
    return TOOLKIT_LOAD_OK;
}

void unloadPYRA() {
    (void)unloadPYRALibrary();
}
