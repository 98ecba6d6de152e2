// The key-database library of the toolkit over OpenSSL 3.
//
// This build offers the stash file, armoured certificate files, certificate items and the
// library's memory calls. The key-database file operations answer VASKKM_ERR_NOT_SUPPORTED
// (and never touch a file), except removal, which deletes the file. Built with VASKIT_DOUBLE
// it is the scriptable test double: VASKIT_DOUBLE_KM_<entry point> forces that call's result.
#include "platform/vaskit/include/vaskkm.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "platform/vaskit/kdb/kdb_core.h"

namespace {

// In the double, the forced result of an entry point; otherwise `rc`.
int result(const char* entry, int rc) {
#ifdef VASKIT_DOUBLE
    char name[96];
    snprintf(name, sizeof name, "VASKIT_DOUBLE_KM_%s", entry);
    if (const char* forced = getenv(name))
        return atoi(forced);
#else
    (void)entry;
#endif
    return rc;
}

#define RESULT(rc) result(__func__, (rc))

void freeEpki(VaskkmEpkiItem* epki) {
    if (epki != nullptr) {
        free(epki->der);
        free(epki);
    }
}

} // namespace

extern "C" {

int VASKKM_Init(void) {
    return RESULT(VASKKM_OK);
}

int VASKKM_RemoveKeyDb(const char* file) {
    if (file == nullptr)
        return RESULT(VASKKM_ERR_BAD_ARGUMENT);
    return RESULT(unlink(file) == 0 ? VASKKM_OK : VASKKM_ERR_IO);
}

int VASKKM_CreateNewKeyDb(const char* file, const char* password, int32_t, VaskkmDbHandle* db) {
    if (file == nullptr || password == nullptr || db == nullptr)
        return RESULT(VASKKM_ERR_BAD_ARGUMENT);
    *db = nullptr;
    return RESULT(access(file, F_OK) == 0 ? VASKKM_ERR_DB_EXISTS : VASKKM_ERR_NOT_SUPPORTED);
}

int VASKKM_OpenKeyDb(const char* file, const char* password, VaskkmDbHandle* db) {
    if (file == nullptr || password == nullptr || db == nullptr)
        return RESULT(VASKKM_ERR_BAD_ARGUMENT);
    *db = nullptr;
    return RESULT(VASKKM_ERR_NOT_SUPPORTED);
}

void VASKKM_Free(void* p) {
    free(p);
}

int VASKKM_StoreCACert(VaskkmDbHandle db, const unsigned char* der, int32_t length,
                       const char* label) {
    if (db == nullptr || der == nullptr || length <= 0 || label == nullptr)
        return RESULT(VASKKM_ERR_BAD_ARGUMENT);
    return RESULT(VASKKM_ERR_NOT_SUPPORTED);
}

int VASKKM_Base64DecodeFileToBuf(const char* file, unsigned char** buf, int32_t* length) {
    return RESULT(vaskit_kdb::decodeBase64File(file, buf, length));
}

int VASKKM_ExportCert(VaskkmDbHandle db, const char* label, const char* file, int32_t) {
    if (db == nullptr || label == nullptr || file == nullptr)
        return RESULT(VASKKM_ERR_BAD_ARGUMENT);
    return RESULT(VASKKM_ERR_NOT_SUPPORTED);
}

int VASKKM_DeleteKey(VaskkmDbHandle db, const char* label) {
    if (db == nullptr || label == nullptr)
        return RESULT(VASKKM_ERR_BAD_ARGUMENT);
    return RESULT(VASKKM_ERR_NOT_SUPPORTED);
}

int VASKKM_CloseKeyDb(VaskkmDbHandle* db) {
    if (db != nullptr)
        *db = nullptr;
    return RESULT(VASKKM_OK);
}

int VASKKM_ExtractCertItem(const unsigned char* der, int32_t length, VaskkmCertItem* item) {
    return RESULT(vaskit_kdb::parseCertificate(der, length, item));
}

int VASKKM_InitCertItem(VaskkmCertItem* item) {
    if (item == nullptr)
        return RESULT(VASKKM_ERR_BAD_ARGUMENT);
    *item = VaskkmCertItem{};
    return RESULT(VASKKM_OK);
}

void VASKKM_FreeCertItem(VaskkmCertItem* item) {
    vaskit_kdb::freeCertItem(item);
}

void VASKKM_FreeLabelList(VaskkmLabelList* list) {
    while (list != nullptr) {
        VaskkmLabelList* next = list->next;
        free(list->label);
        free(list);
        list = next;
    }
}

int VASKKM_GetKeyDbLabelList(VaskkmDbHandle db, VaskkmLabelList** list) {
    if (db == nullptr || list == nullptr)
        return RESULT(VASKKM_ERR_BAD_ARGUMENT);
    *list = nullptr;
    return RESULT(VASKKM_ERR_NOT_SUPPORTED);
}

int VASKKM_StashKeyDbPwd(const char* dbFile, const char* password) {
    return RESULT(vaskit_kdb::writeStash(dbFile, password));
}

int VASKKM_GetKeyItemByLabel(VaskkmDbHandle db, const char* label, VaskkmKeyItem** item) {
    if (db == nullptr || label == nullptr || item == nullptr)
        return RESULT(VASKKM_ERR_BAD_ARGUMENT);
    *item = nullptr;
    return RESULT(VASKKM_ERR_NOT_SUPPORTED);
}

int VASKKM_GetKeyItemListByLabel(VaskkmDbHandle db, const char* label, VaskkmKeyItemList** list) {
    if (db == nullptr || label == nullptr || list == nullptr)
        return RESULT(VASKKM_ERR_BAD_ARGUMENT);
    *list = nullptr;
    return RESULT(VASKKM_ERR_NOT_SUPPORTED);
}

void VASKKM_FreeKeyItem(VaskkmKeyItem* item) {
    if (item == nullptr)
        return;
    free(item->label);
    freeEpki(item->epki);
    if (item->cert != nullptr) {
        vaskit_kdb::freeCertItem(item->cert);
        free(item->cert);
    }
    free(item);
}

void VASKKM_FreeKeyItemList(VaskkmKeyItemList* list) {
    while (list != nullptr) {
        VaskkmKeyItemList* next = list->next;
        VASKKM_FreeKeyItem(list->item);
        free(list);
        list = next;
    }
}

int VASKKM_ImportKeys(VaskkmDbHandle db, const char* file, const char* password) {
    if (db == nullptr || file == nullptr || password == nullptr)
        return RESULT(VASKKM_ERR_BAD_ARGUMENT);
    return RESULT(VASKKM_ERR_NOT_SUPPORTED);
}

void* VASKKM_Malloc(uint32_t size) {
    return malloc(size);
}

int VASKKM_InsertKeyItem(VaskkmDbHandle db, const VaskkmKeyItem* item) {
    if (db == nullptr || item == nullptr)
        return RESULT(VASKKM_ERR_BAD_ARGUMENT);
    return RESULT(VASKKM_ERR_NOT_SUPPORTED);
}

int VASKKM_GetPrivKeyInfoItemFromEPKIItem(const VaskkmEpkiItem* epki, const char* password,
                                          VaskkmPrivKeyInfoItem** info) {
    if (epki == nullptr || password == nullptr || info == nullptr)
        return RESULT(VASKKM_ERR_BAD_ARGUMENT);
    *info = nullptr;
    return RESULT(VASKKM_ERR_NOT_SUPPORTED);
}

int VASKKM_GetEPKIItemFromPrivateKey(const VaskkmPrivKeyInfoItem* info, const char* password,
                                     VaskkmEpkiItem** epki) {
    if (info == nullptr || password == nullptr || epki == nullptr)
        return RESULT(VASKKM_ERR_BAD_ARGUMENT);
    *epki = nullptr;
    return RESULT(VASKKM_ERR_NOT_SUPPORTED);
}

void VASKKM_FreePrivKeyInfoItem(VaskkmPrivKeyInfoItem* info) {
    if (info != nullptr) {
        free(info->der);
        free(info);
    }
}

void VASKKM_FreeEPKIItem(VaskkmEpkiItem* epki) {
    freeEpki(epki);
}

} // extern "C"
