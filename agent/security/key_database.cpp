// The key database object: one key database file with its password, over the toolkit's
// key-database calls.
#include "agent/security/key_database.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <strings.h>

#include "agent/common/trace/trace.h"
#include "agent/security/vaskit_loader.h"

namespace {

const VaskKmEntryPoints& km = kmEntryPoints;

// Further labels tried when a label made in this second already names another certificate:
// the label with "_1", "_2", ... appended, which still sorts after the plain one.
constexpr int32_t TRM_LABEL_CLASH_RETRIES = 9;

void copyBounded(char* buffer, size_t size, const char* text) {
    if (buffer == nullptr || size == 0)
        return;
    size_t n = text != nullptr ? strnlen(text, size - 1) : 0;
    if (n > 0)
        memcpy(buffer, text, n);
    buffer[n] = '\0';
}

// The current UTC time as 14 digits; false when the time cannot be had.
bool timeStamp(std::string* stamp) {
    time_t now = time(nullptr);
    struct tm tm {};
    char text[TRM_TIME_STAMP_LENGTH + 1];
    if (now == static_cast<time_t>(-1) || gmtime_r(&now, &tm) == nullptr ||
        strftime(text, sizeof text, "%Y%m%d%H%M%S", &tm) != TRM_TIME_STAMP_LENGTH)
        return false;
    *stamp = text;
    return true;
}

void freeSecret(char* secret) {
    if (secret == nullptr)
        return;
    explicit_bzero(secret, strlen(secret));
    free(secret);
}

TormandResult trmInit(BrelTrm* trm) {
    trm->db = nullptr;
    int rc = km.VASKKM_Init();
    if (rc != VASKKM_OK) {
        TRACE_ERROR(NETWORK,
                    "Couldn't init tormand - vaskkm_init return code is %d, pls see tormand api "
                    "docs",
                    rc);
        return TRM_ERROR;
    }
    return TRM_OK;
}

TormandResult trmCreateDb(BrelTrm* trm) {
    int rc = km.VASKKM_CreateNewKeyDb(trm->file, trm->password, 0, &trm->db);
    if (rc == VASKKM_ERR_DB_EXISTS) {
        TRACE_MID(NETWORK, "The key db file %s exists: it is replaced", trm->file);
        int removed = km.VASKKM_RemoveKeyDb(trm->file);
        if (removed != VASKKM_OK)
            TRACE_ERROR(NETWORK, "vaskkm_remove_key_db of %s returns %d", trm->file, removed);
        rc = km.VASKKM_CreateNewKeyDb(trm->file, trm->password, 0, &trm->db);
    }
    if (rc != VASKKM_OK) {
        TRACE_ERROR(NETWORK,
                    "Couldn't create keystore - vaskkm_create_new_key_db return code is %d, pls "
                    "see tormand api docs",
                    rc);
        trm->db = nullptr;
        return TRM_ERROR;
    }
    // Empty the new database.
    VaskkmLabelList* labels = nullptr;
    rc = km.VASKKM_GetKeyDbLabelList(trm->db, &labels);
    if (rc != VASKKM_OK) {
        TRACE_ERROR(NETWORK, "ERROR - Error retrieving labels list - rc=%d", rc);
        return TRM_ERROR;
    }
    for (VaskkmLabelList* l = labels; l != nullptr; l = l->next) {
        rc = km.VASKKM_DeleteKey(trm->db, l->label);
        if (rc != VASKKM_OK) {
            TRACE_ERROR(NETWORK, "Couldn't delete key %s - rc=%d", l->label, rc);
            break;
        }
    }
    km.VASKKM_FreeLabelList(labels);
    return TRM_OK;
}

TormandResult trmOpenDb(BrelTrm* trm) {
    int rc = km.VASKKM_OpenKeyDb(trm->file, trm->password, &trm->db);
    if (rc == VASKKM_OK)
        return TRM_OK;
    trm->db = nullptr;
    if (rc == VASKKM_ERR_PASSWORD || rc == VASKKM_ERR_PASSWORD_EXPIRED) {
        TRACE_ERROR(NETWORK, "A wrong password was supplied");
        return TRM_WRONG_PASSWORD;
    }
    TRACE_ERROR(NETWORK, "Couldn't open key db %s - vaskkm_open_key_db return code is %d",
                trm->file, rc);
    return TRM_ERROR;
}

TormandResult trmAddCACertificate(BrelTrm* trm, const char* certFile) {
    unsigned char* der = nullptr;
    int32_t length = 0;
    int rc = km.VASKKM_Base64DecodeFileToBuf(certFile, &der, &length);
    if (rc != VASKKM_OK) {
        TRACE_ERROR(NETWORK,
                    "ERROR - Base64 decoding file to buffer - vaskkm_base64_decode_file_to_buf "
                    "returns %d, please see tormand docs",
                    rc);
        km.VASKKM_Free(der);
        return TRM_ERROR;
    }
    std::string stamp;
    TormandResult result = TRM_ERROR;
    if (!timeStamp(&stamp)) {
        TRACE_ERROR(NETWORK, "Cannot get current time");
    } else {
        std::string label = std::string(TRM_CA_LABEL_PREFIX) + stamp;
        rc = km.VASKKM_StoreCACert(trm->db, der, length, label.c_str());
        for (int32_t n = 1; rc == VASKKM_ERR_LABEL_EXISTS && n <= TRM_LABEL_CLASH_RETRIES; ++n) {
            std::string next = label + "_" + std::to_string(n);
            rc = km.VASKKM_StoreCACert(trm->db, der, length, next.c_str());
        }
        if (rc == VASKKM_OK) {
            result = TRM_OK;
        } else if (rc == VASKKM_ERR_DUPLICATE) {
            TRACE_MID(NETWORK, "The certificate is already present, do nothing");
            result = TRM_OK;
        } else {
            TRACE_ERROR(NETWORK, "Couldn't store CA certificate %s - return code is %d", certFile,
                        rc);
        }
    }
    km.VASKKM_Free(der);
    return result;
}

TormandResult trmExtractCACertificate(BrelTrm* trm, const char* outFile) {
    char label[TRM_LABEL_BUFFER_SIZE];
    TormandResult found = brel_trmGetMostRecentLabel(trm->db, label);
    if (found != TRM_OK)
        return found;
    int rc = km.VASKKM_ExportCert(trm->db, label, outFile, VASKKM_FORMAT_BASE64);
    if (rc != VASKKM_OK) {
        TRACE_ERROR(NETWORK, "Couldn't export certificate %s - return code is %d", label, rc);
        return TRM_ERROR;
    }
    return TRM_OK;
}

TormandResult trmDeleteKey(BrelTrm* trm, const char* label) {
    int rc = km.VASKKM_DeleteKey(trm->db, label);
    if (rc != VASKKM_OK) {
        TRACE_ERROR(NETWORK, "Couldn't delete key %s - return code is %d", label, rc);
        return TRM_ERROR;
    }
    return TRM_OK;
}

TormandResult trmCreateStash(BrelTrm* trm, const char* password) {
    int rc = km.VASKKM_StashKeyDbPwd(trm->file, password);
    if (rc != VASKKM_OK) {
        TRACE_ERROR(NETWORK, "Couldn't stash the password of %s - return code is %d", trm->file,
                    rc);
        return TRM_ERROR;
    }
    return TRM_OK;
}

// Inserts the chain after its first element into `dest`, each element read again from the
// source and labelled for the destination.
TormandResult importChain(BrelTrm* trm, const VaskkmKeyItemList* chain, BrelTrm* dest,
                          const std::string& stamp) {
    int32_t number = 0;
    for (const VaskkmKeyItemList* e = chain->next; e != nullptr; e = e->next) {
        VaskkmKeyItem* item = nullptr;
        int rc = km.VASKKM_GetKeyItemByLabel(trm->db, e->item->label, &item);
        if (rc != VASKKM_OK) {
            TRACE_ERROR(NETWORK, "Couldn't read chain element %s - return code is %d",
                        e->item->label, rc);
            km.VASKKM_FreeKeyItem(item);
            return TRM_ERROR;
        }
        std::string label = number == 0 ? std::string(TRM_CA_LABEL_PREFIX) + stamp
                                        : std::string(TRM_INTERMEDIATE_LABEL_PREFIX) + stamp + "_" +
                                              std::to_string(number);
        ++number;
        char* own = item->label;
        item->label = label.data();
        rc = km.VASKKM_InsertKeyItem(dest->db, item);
        for (int32_t n = 1; rc == VASKKM_ERR_LABEL_EXISTS && n <= TRM_LABEL_CLASH_RETRIES; ++n) {
            std::string next = label + "_" + std::to_string(n);
            item->label = next.data();
            rc = km.VASKKM_InsertKeyItem(dest->db, item);
        }
        item->label = own;
        km.VASKKM_FreeKeyItem(item);
        if (rc == VASKKM_ERR_DUPLICATE) {
            TRACE_MID(NETWORK, "The certificate is already present, skipping");
        } else if (rc != VASKKM_OK) {
            TRACE_ERROR(NETWORK, "Couldn't import chain certificate %s - return code is %d",
                        label.c_str(), rc);
            return TRM_ERROR;
        }
    }
    return TRM_OK;
}

// Inserts the private certificate into `dest`, its key encrypted under the destination's
// password.
TormandResult insertPrivate(BrelTrm* trm, VaskkmKeyItem* item, BrelTrm* dest) {
    if (strcmp(trm->password, dest->password) == 0) {
        int rc = km.VASKKM_InsertKeyItem(dest->db, item);
        if (rc != VASKKM_OK) {
            TRACE_ERROR(NETWORK,
                        "Couldn't import private certificate - return code is %d, pls see "
                        "tormand api docs",
                        rc);
            return TRM_ERROR;
        }
        return TRM_OK;
    }
    VaskkmPrivKeyInfoItem* pki = nullptr;
    int rc = km.VASKKM_GetPrivKeyInfoItemFromEPKIItem(item->epki, trm->password, &pki);
    if (rc != VASKKM_OK) {
        TRACE_ERROR(NETWORK, "Couldn't decrypt the private key - return code is %d", rc);
        km.VASKKM_FreePrivKeyInfoItem(pki);
        return TRM_ERROR;
    }
    VaskkmEpkiItem* epki = nullptr;
    rc = km.VASKKM_GetEPKIItemFromPrivateKey(pki, dest->password, &epki);
    km.VASKKM_FreePrivKeyInfoItem(pki);
    if (rc != VASKKM_OK) {
        TRACE_ERROR(NETWORK, "Couldn't encrypt the private key - return code is %d", rc);
        km.VASKKM_FreeEPKIItem(epki);
        return TRM_ERROR;
    }
    VaskkmEpkiItem* own = item->epki;
    item->epki = epki;
    rc = km.VASKKM_InsertKeyItem(dest->db, item);
    item->epki = own;
    km.VASKKM_FreeEPKIItem(epki);
    if (rc != VASKKM_OK) {
        TRACE_ERROR(NETWORK,
                    "Couldn't import private certificate - return code is %d, pls see tormand "
                    "api docs",
                    rc);
        return TRM_ERROR;
    }
    return TRM_OK;
}

TormandResult trmImportPrivateCertificate(BrelTrm* trm, const char* label, BrelTrm* dest) {
    std::string stamp;
    if (!timeStamp(&stamp)) {
        TRACE_ERROR(NETWORK, "Cannot get current time");
        return TRM_ERROR;
    }
    VaskkmKeyItem* item = nullptr;
    int rc = km.VASKKM_GetKeyItemByLabel(trm->db, label, &item);
    if (rc != VASKKM_OK || item == nullptr) {
        TRACE_ERROR(NETWORK, "Couldn't read the certificate %s - return code is %d", label, rc);
        km.VASKKM_FreeKeyItem(item);
        return TRM_ERROR;
    }
    if (item->is_private != 1) {
        TRACE_ERROR(NETWORK, "The certificate with label (%s) has no private key associated!",
                    label);
        km.VASKKM_FreeKeyItem(item);
        return TRM_ERROR;
    }
    VaskkmKeyItemList* chain = nullptr;
    rc = km.VASKKM_GetKeyItemListByLabel(trm->db, label, &chain);
    TormandResult result = TRM_ERROR;
    if (rc != VASKKM_OK)
        TRACE_ERROR(NETWORK, "Couldn't read the certificate chain - return code is %d", rc);
    else if (chain == nullptr)
        TRACE_ERROR(NETWORK, "The certificate chain is null!");
    else if (chain->next == nullptr)
        TRACE_ERROR(NETWORK, "The certificate chain has only one element!");
    else
        result = importChain(trm, chain, dest, stamp);
    km.VASKKM_FreeKeyItemList(chain);
    if (result == TRM_OK)
        result = insertPrivate(trm, item, dest);
    km.VASKKM_FreeKeyItem(item);
    return result;
}

TormandResult trmExtractPrivateCertificateInfo(BrelTrm* trm, const char* label, char* cn, char* ou,
                                               char* o, char* country, size_t size, int32_t* start,
                                               int32_t* end) {
    VaskkmKeyItem* item = nullptr;
    int rc = km.VASKKM_GetKeyItemByLabel(trm->db, label, &item);
    if (rc == VASKKM_ERR_LABEL_ABSENT) {
        TRACE_MID(NETWORK, "The label is not present");
        km.VASKKM_FreeKeyItem(item);
        return TRM_LABEL_ABSENT;
    }
    if (rc != VASKKM_OK || item == nullptr) {
        TRACE_ERROR(NETWORK, "Couldn't read the certificate %s - return code is %d", label, rc);
        km.VASKKM_FreeKeyItem(item);
        return TRM_ERROR;
    }
    TormandResult result = TRM_OK;
    if (item->is_private != 1) {
        TRACE_MID(NETWORK, "The certificate with label (%s) has no private key associated!", label);
        result = TRM_LABEL_ABSENT;
    } else if (item->cert == nullptr) {
        TRACE_MID(NETWORK, "The certificate with label (%s) has no certificate associated!", label);
        result = TRM_LABEL_ABSENT;
    } else if (item->cert->subject == nullptr) {
        TRACE_MID(NETWORK, "The certificate with label (%s) has no subject info!", label);
        result = TRM_LABEL_ABSENT;
    }
    if (result != TRM_OK) {
        km.VASKKM_FreeKeyItem(item);
        return result;
    }
    *start = item->cert->not_before;
    *end = item->cert->not_after;
    const VaskkmSubject* s = item->cert->subject;
    copyBounded(cn, size, s->common_name);
    copyBounded(ou, size, s->org_unit);
    copyBounded(o, size, s->organization);
    copyBounded(country, size, s->country);
    VaskkmKeyItemList* chain = nullptr;
    rc = km.VASKKM_GetKeyItemListByLabel(trm->db, label, &chain);
    if (rc == VASKKM_ERR_CHAIN_EXPIRED) {
        TRACE_ERROR(NETWORK, "At least one certificate of certificate chain has expired!");
        result = TRM_CHAIN_EXPIRED;
    } else if (rc != VASKKM_OK) {
        TRACE_ERROR(NETWORK, "Couldn't read the certificate chain - return code is %d", rc);
        result = TRM_ERROR;
    }
    km.VASKKM_FreeKeyItemList(chain);
    km.VASKKM_FreeKeyItem(item);
    return result;
}

} // namespace

Tormand* newTormand(const char* file, const char* password) {
    auto* tormand = static_cast<Tormand*>(calloc(1, sizeof(Tormand)));
    auto* trm = static_cast<BrelTrm*>(calloc(1, sizeof(BrelTrm)));
    char* fileCopy = strdup(file != nullptr ? file : "");
    char* passwordCopy = strdup(password != nullptr ? password : "");
    if (tormand == nullptr || trm == nullptr || fileCopy == nullptr || passwordCopy == nullptr) {
        free(tormand);
        free(trm);
        free(fileCopy);
        freeSecret(passwordCopy);
        return nullptr;
    }
    trm->file = fileCopy;
    trm->password = passwordCopy;
    tormand->trm = trm;
    tormand->init = trmInit;
    tormand->createDb = trmCreateDb;
    tormand->openDb = trmOpenDb;
    tormand->addCACertificate = trmAddCACertificate;
    tormand->extractCACertificate = trmExtractCACertificate;
    tormand->deleteKey = trmDeleteKey;
    tormand->createStash = trmCreateStash;
    tormand->importPrivateCertificate = trmImportPrivateCertificate;
    tormand->extractPrivateCertificateInfo = trmExtractPrivateCertificateInfo;
    return tormand;
}

void closeTormand(Tormand* tormand) {
    if (tormand == nullptr)
        return;
    BrelTrm* trm = tormand->trm;
    if (trm != nullptr) {
        if (trm->db != nullptr && km.VASKKM_CloseKeyDb != nullptr) {
            int rc = km.VASKKM_CloseKeyDb(&trm->db);
            if (rc != VASKKM_OK)
                TRACE_ERROR(NETWORK, "vaskkm_close_key_db returns %d", rc);
        }
        free(trm->file);
        freeSecret(trm->password);
        free(trm);
    }
    free(tormand);
}

TormandResult brel_trmGetMostRecentLabel(VaskkmDbHandle db, char* label) {
    VaskkmLabelList* labels = nullptr;
    int rc = km.VASKKM_GetKeyDbLabelList(db, &labels);
    if (rc != VASKKM_OK) {
        TRACE_ERROR(NETWORK, "ERROR - Error retrieving labels list");
        km.VASKKM_FreeLabelList(labels);
        return TRM_ERROR;
    }
    if (labels == nullptr) {
        TRACE_ERROR(NETWORK, "ERROR - labels list is empty");
        return TRM_ERROR;
    }
    const size_t prefixLength = strlen(TRM_CA_LABEL_PREFIX);
    const char* newest = nullptr;
    for (VaskkmLabelList* l = labels; l != nullptr; l = l->next) {
        if (l->label == nullptr || strncmp(l->label, TRM_CA_LABEL_PREFIX, prefixLength) != 0)
            continue;
        if (newest == nullptr || strcmp(l->label, newest) > 0)
            newest = l->label;
    }
    TormandResult result = TRM_OK;
    if (newest == nullptr) {
        TRACE_MID(NETWORK, "There are no labels with VETRA prefix");
        result = TRM_NO_CA_LABEL;
    } else {
        copyBounded(label, TRM_LABEL_BUFFER_SIZE, newest);
    }
    km.VASKKM_FreeLabelList(labels);
    return result;
}

TormandResult extractCertTime(const char* certFile, int32_t* start, int32_t* end) {
    VaskkmCertItem item{};
    if (km.VASKKM_InitCertItem(&item) != VASKKM_OK)
        return TRM_ERROR;
    unsigned char* der = nullptr;
    int32_t length = 0;
    int rc = km.VASKKM_Base64DecodeFileToBuf(certFile, &der, &length);
    TormandResult result = TRM_ERROR;
    if (rc != VASKKM_OK) {
        TRACE_ERROR(NETWORK,
                    "ERROR - Base64 decoding file to buffer - vaskkm_base64_decode_file_to_buf "
                    "returns %d, please see tormand docs",
                    rc);
    } else if ((rc = km.VASKKM_ExtractCertItem(der, length, &item)) != VASKKM_OK) {
        TRACE_ERROR(NETWORK, "Couldn't parse the certificate %s - return code is %d", certFile, rc);
    } else {
        *start = item.not_before;
        *end = item.not_after;
        result = TRM_OK;
    }
    km.VASKKM_Free(der);
    km.VASKKM_FreeCertItem(&item);
    return result;
}
