// The key-database library of the toolkit over OpenSSL 3: key-database files (one PKCS#12
// file each, see kdb_store.h), their entries by label, certificate items, private keys in
// PKCS#8 form, the stash file and the library's memory calls.
//
// A handle keeps the file, its password and the entries read at open. Every change (store,
// insert, delete) reads the file again and rewrites it at once under an flock on its
// directory, so a daemon and a certificate import may change the same database.
// Built with VASKIT_DOUBLE it is the scriptable test double: VASKIT_DOUBLE_KM_<entry point>
// forces that call's result.
#include "platform/vaskit/include/vaskkm.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "platform/vaskit/kdb/kdb_core.h"
#include "platform/vaskit/kdb/kdb_store.h"

// Serves the toolkit's C calls for key databases, working on an in-memory list of entries behind
// an opaque handle. Lookups and exports read that list, so they show the file as it was at open or
// at the handle's last successful change. Changes go through mutate, which swaps in a new list
// only once the file has been saved. Output pointers receive malloc-family copies that the
// matching free calls release, independent of the handle's life. A handle comes from the create or
// open call and ends in VASKKM_CloseKeyDb, which wipes its password. The file format, encryption,
// chain building and locking come from vaskit_kdb.
struct vaskkm_db {
    std::string file;
    std::string password;
    std::vector<vaskit_kdb::KeyEntry> entries;
};

namespace {

using vaskit_kdb::Bytes;
using vaskit_kdb::KeyEntry;

// In the double, the forced result of an entry point; otherwise `rc`.
int result(const char* entry, int rc) {
#ifdef VASKIT_DOUBLE
    // For example, VASKKM_OpenKeyDb looks up VASKIT_DOUBLE_KM_VASKKM_OpenKeyDb.
    char name[96];
    snprintf(name, sizeof name, "VASKIT_DOUBLE_KM_%s", entry);
    // An unset variable leaves the real result; a value that does not start with a number reads as
    // 0 through atoi.
    if (const char* forced = getenv(name))
        return atoi(forced);
#else
    (void)entry;
#endif
    return rc;
}

// A macro, because __func__ must name the entry point that uses it. For the same reason the
// lambdas given to mutate return plain codes: inside them __func__ would name the lambda's
// operator. The argument is evaluated first, so the real work has already happened when the double
// replaces its result.
#define RESULT(rc) result(__func__, (rc))

// Shared by key items and standalone EPKI items. Null is accepted, and the bytes are not wiped
// because they are the encrypted form of the key.
void freeEpki(VaskkmEpkiItem* epki) {
    if (epki != nullptr) {
        free(epki->der);
        free(epki);
    }
}

// Exact, case-sensitive match. The result points into the vector, so it must not be kept across a
// mutate on the same handle, which replaces that vector.
const KeyEntry* findLabel(const std::vector<KeyEntry>& entries, const char* label) {
    for (const KeyEntry& entry : entries)
        if (entry.label == label)
            return &entry;
    return nullptr;
}

// Reads the file again under the directory lock, applies `change` and rewrites the file;
// the handle's entries follow the file.
template <typename Change> int mutate(vaskkm_db* db, Change change) {
    // The lock is taken before the read and held until return. With a lock around the save alone,
    // two writers could both read the old file, and the later save would drop the earlier one's
    // entry.
    vaskit_kdb::DirectoryLock lock(db->file);
    if (!lock.locked())
        return VASKKM_ERR_IO;
    // Works on a fresh list, not on the handle's. If the handle was opened with 2 entries and
    // another process has since added a third, an insert here reads 3, saves 4 and leaves 4 in the
    // handle.
    std::vector<KeyEntry> entries;
    int rc = vaskit_kdb::loadKeyDb(db->file, db->password.c_str(), &entries);
    // An error from `change` skips the save, so a refused insert or an absent label leaves both
    // the file and the handle's entries untouched.
    if (rc == VASKKM_OK)
        rc = change(entries);
    if (rc == VASKKM_OK)
        rc = vaskit_kdb::saveKeyDb(db->file, db->password.c_str(), entries);
    // Done after the save has succeeded, so a failed write does not leave the handle showing
    // entries the file lacks.
    if (rc == VASKKM_OK)
        db->entries = std::move(entries);
    return rc;
}

// 24 when the certificate is present under any label, 25 when the label holds another.
int checkUnique(const std::vector<KeyEntry>& entries, const Bytes& cert, const char* label) {
    // The certificate is compared byte for byte with all entries before the label is looked at.
    // With A stored as "a": A again as "a" gives VASKKM_ERR_DUPLICATE, not
    // VASKKM_ERR_LABEL_EXISTS; B as "a" gives VASKKM_ERR_LABEL_EXISTS; B as "b" passes.
    for (const KeyEntry& entry : entries)
        if (entry.cert == cert)
            return VASKKM_ERR_DUPLICATE;
    return findLabel(entries, label) != nullptr ? VASKKM_ERR_LABEL_EXISTS : VASKKM_OK;
}

bool validCertificate(const unsigned char* der, int32_t length) {
    const unsigned char* p = der;
    X509* cert = d2i_X509(nullptr, &p, length);
    // d2i_X509 moves p past what it parsed, so this also refuses input with extra bytes after the
    // certificate. Stored bytes are thus exactly one certificate, which the byte comparison in
    // checkUnique relies on.
    bool ok = cert != nullptr && p == der + length;
    X509_free(cert);
    return ok;
}

// The limit is inclusive and counts bytes, not characters. It is applied when a database is
// created; opening one does not check it.
bool passwordFits(const char* password) {
    return strlen(password) <= VASKKM_PASSWORD_MAX;
}

unsigned char* copyBytes(const Bytes& bytes) {
    // Asks for at least one byte, since malloc(0) may return null and callers take null to mean
    // that memory ran out.
    unsigned char* out = static_cast<unsigned char*>(malloc(bytes.empty() ? 1 : bytes.size()));
    if (out != nullptr && !bytes.empty())
        memcpy(out, bytes.data(), bytes.size());
    return out;
}

} // namespace

extern "C" {

void VASKKM_FreeKeyItem(VaskkmKeyItem* item);

} // extern "C"

namespace {

// A key item copied from an entry, or null when memory runs out or the certificate is bad.
VaskkmKeyItem* keyItemOf(const KeyEntry& entry) {
    // calloc leaves all pointers null, so VASKKM_FreeKeyItem can release an item that was only
    // partly filled.
    VaskkmKeyItem* item = static_cast<VaskkmKeyItem*>(calloc(1, sizeof(VaskkmKeyItem)));
    if (item == nullptr)
        return nullptr;
    item->label = strdup(entry.label.c_str());
    item->cert = static_cast<VaskkmCertItem*>(calloc(1, sizeof(VaskkmCertItem)));
    bool ok =
        item->label != nullptr && item->cert != nullptr &&
        vaskit_kdb::parseCertificate(entry.cert.data(), static_cast<int32_t>(entry.cert.size()),
                                     item->cert) == VASKKM_OK;
    // A certificate without a private key keeps is_private at 0 and epki null; callers tell the
    // two kinds apart by this.
    if (ok && !entry.epki.empty()) {
        item->is_private = 1;
        item->epki = static_cast<VaskkmEpkiItem*>(calloc(1, sizeof(VaskkmEpkiItem)));
        ok = item->epki != nullptr && (item->epki->der = copyBytes(entry.epki)) != nullptr;
        // The length is set only once der holds the copy, so a length never stands beside a null
        // pointer.
        if (ok)
            item->epki->der_length = static_cast<int32_t>(entry.epki.size());
    }
    if (!ok) {
        VASKKM_FreeKeyItem(item);
        return nullptr;
    }
    return item;
}

} // namespace

extern "C" {

int VASKKM_Init(void) {
    return RESULT(VASKKM_OK);
}

int VASKKM_RemoveKeyDb(const char* file) {
    if (file == nullptr)
        return RESULT(VASKKM_ERR_BAD_ARGUMENT);
    // A file that does not exist gives VASKKM_ERR_IO, like any other unlink failure. Open handles
    // keep their entries, but their next change fails because it has to read the file again.
    return RESULT(unlink(file) == 0 ? VASKKM_OK : VASKKM_ERR_IO);
}

int VASKKM_CreateNewKeyDb(const char* file, const char* password, int32_t, VaskkmDbHandle* db) {
    if (file == nullptr || password == nullptr || db == nullptr)
        return RESULT(VASKKM_ERR_BAD_ARGUMENT);
    *db = nullptr;
    if (!passwordFits(password))
        return RESULT(VASKKM_ERR_PASSWORD_TOO_LONG);
    vaskkm_db* h = new (std::nothrow) vaskkm_db{file, password, {}};
    if (h == nullptr)
        return RESULT(VASKKM_ERR_NO_MEMORY);
    int rc;
    {
        // The existence check and the first save sit under one lock, so of two processes creating
        // the same database through this call one gets VASKKM_ERR_DB_EXISTS. The block ends the
        // lock before the handle is handed out.
        vaskit_kdb::DirectoryLock lock(file);
        struct stat st;
        // lstat does not follow links, so a symbolic link counts as an existing database even when
        // its target is missing.
        if (!lock.locked())
            rc = VASKKM_ERR_IO;
        else if (lstat(file, &st) == 0)
            rc = VASKKM_ERR_DB_EXISTS;
        else
            rc = vaskit_kdb::saveKeyDb(file, password, h->entries);
    }
    // The result passes through the double here, before the test, so a forced error takes the same
    // cleanup path as a real one and *db stays null.
    rc = RESULT(rc);
    if (rc != VASKKM_OK) {
        // The password is wiped before delete, because freeing a string does not clear its memory.
        OPENSSL_cleanse(h->password.data(), h->password.size());
        delete h;
        return rc;
    }
    *db = h;
    return rc;
}

int VASKKM_OpenKeyDb(const char* file, const char* password, VaskkmDbHandle* db) {
    if (file == nullptr || password == nullptr || db == nullptr)
        return RESULT(VASKKM_ERR_BAD_ARGUMENT);
    *db = nullptr;
    vaskkm_db* h = new (std::nothrow) vaskkm_db{file, password, {}};
    if (h == nullptr)
        return RESULT(VASKKM_ERR_NO_MEMORY);
    // Read without the directory lock: saveKeyDb replaces the file by rename, so a reader meets
    // either the whole old file or the whole new one.
    int rc = RESULT(vaskit_kdb::loadKeyDb(file, password, &h->entries));
    if (rc != VASKKM_OK) {
        OPENSSL_cleanse(h->password.data(), h->password.size());
        delete h;
        return rc;
    }
    *db = h;
    return rc;
}

// Takes the address of the handle so that it can null it; closing the same variable twice is then
// harmless and returns VASKKM_OK. Entries are freed with the handle, while items and lists already
// handed out stay valid.
int VASKKM_CloseKeyDb(VaskkmDbHandle* db) {
    if (db == nullptr)
        return RESULT(VASKKM_ERR_BAD_ARGUMENT);
    if (*db != nullptr) {
        OPENSSL_cleanse((*db)->password.data(), (*db)->password.size());
        delete *db;
        *db = nullptr;
    }
    return RESULT(VASKKM_OK);
}

// Releases a single block and accepts null. Structures with inner pointers, such as key items and
// lists, need their own free calls or those inner blocks leak.
void VASKKM_Free(void* p) {
    free(p);
}

void* VASKKM_Malloc(uint32_t size) {
    return malloc(size);
}

int VASKKM_StoreCACert(VaskkmDbHandle db, const unsigned char* der, int32_t length,
                       const char* label) {
    if (db == nullptr || der == nullptr || length <= 0 || label == nullptr || label[0] == '\0')
        return RESULT(VASKKM_ERR_BAD_ARGUMENT);
    if (!validCertificate(der, length))
        return RESULT(VASKKM_ERR_FORMAT);
    Bytes cert(der, der + length);
    // The uniqueness check runs inside the change, on the entries just read under the lock, so it
    // also catches a certificate or label that another process added after this handle was opened.
    return RESULT(mutate(db, [&](std::vector<KeyEntry>& entries) {
        int rc = checkUnique(entries, cert, label);
        if (rc == VASKKM_OK)
            entries.push_back(KeyEntry{label, cert, {}});
        return rc;
    }));
}

int VASKKM_InsertKeyItem(VaskkmDbHandle db, const VaskkmKeyItem* item) {
    if (db == nullptr || item == nullptr || item->label == nullptr || item->label[0] == '\0' ||
        item->cert == nullptr || item->cert->der == nullptr || item->cert->der_length <= 0)
        return RESULT(VASKKM_ERR_BAD_ARGUMENT);
    if (!validCertificate(item->cert->der, item->cert->der_length))
        return RESULT(VASKKM_ERR_FORMAT);
    KeyEntry entry{
        item->label, Bytes(item->cert->der, item->cert->der + item->cert->der_length), {}};
    // Only the value 1 marks a private key; with any other value the item is stored as a bare
    // certificate and its epki is ignored.
    if (item->is_private == 1) {
        if (item->epki == nullptr || item->epki->der == nullptr || item->epki->der_length <= 0)
            return RESULT(VASKKM_ERR_BAD_ARGUMENT);
        entry.epki.assign(item->epki->der, item->epki->der + item->epki->der_length);
        // The key must open with this database's password, or the database would not open.
        Bytes pki;
        int rc = vaskit_kdb::decryptKey(entry.epki.data(), entry.epki.size(), db->password.c_str(),
                                        &pki);
        // The decrypted key served only as a test, so it is wiped on success and failure alike;
        // the entry keeps the encrypted bytes as given.
        OPENSSL_cleanse(pki.data(), pki.size());
        // Reported with the code that loadKeyDb uses for a key bag that does not decrypt.
        if (rc == VASKKM_ERR_PASSWORD)
            return RESULT(VASKKM_ERR_PASSWORD_EXPIRED);
        if (rc != VASKKM_OK)
            return RESULT(rc);
    }
    return RESULT(mutate(db, [&](std::vector<KeyEntry>& entries) {
        int rc = checkUnique(entries, entry.cert, entry.label.c_str());
        if (rc == VASKKM_OK)
            entries.push_back(entry);
        return rc;
    }));
}

int VASKKM_DeleteKey(VaskkmDbHandle db, const char* label) {
    if (db == nullptr || label == nullptr)
        return RESULT(VASKKM_ERR_BAD_ARGUMENT);
    return RESULT(mutate(db, [&](std::vector<KeyEntry>& entries) {
        for (auto it = entries.begin(); it != entries.end(); ++it)
            if (it->label == label) {
                // Returns straight after the erase, which invalidates the iterator. One removal is
                // enough for entries added here, since checkUnique refuses a label already in use.
                entries.erase(it);
                return static_cast<int>(VASKKM_OK);
            }
        return static_cast<int>(VASKKM_ERR_LABEL_ABSENT);
    }));
}

int VASKKM_Base64DecodeFileToBuf(const char* file, unsigned char** buf, int32_t* length) {
    return RESULT(vaskit_kdb::decodeBase64File(file, buf, length));
}

int VASKKM_ExportCert(VaskkmDbHandle db, const char* label, const char* file, int32_t format) {
    if (db == nullptr || label == nullptr || file == nullptr)
        return RESULT(VASKKM_ERR_BAD_ARGUMENT);
    if (format != VASKKM_FORMAT_BASE64)
        return RESULT(VASKKM_ERR_NOT_SUPPORTED);
    const KeyEntry* entry = findLabel(db->entries, label);
    if (entry == nullptr)
        return RESULT(VASKKM_ERR_LABEL_ABSENT);
    // d2i_X509 advances the pointer it is given, so a local copy is passed.
    const unsigned char* p = entry->cert.data();
    X509* cert = d2i_X509(nullptr, &p, static_cast<long>(entry->cert.size()));
    BIO* mem = BIO_new(BIO_s_mem());
    char* text = nullptr;
    long n = 0;
    // Stands for a failure to parse, allocate or encode; it is replaced only by the outcome of the
    // file write.
    int rc = VASKKM_ERR_INTERNAL;
    // `text` points into the memory BIO's own buffer, so the file has to be written before
    // BIO_free. Mode 0644 leaves the file readable by others, as it holds a certificate and no
    // key.
    if (cert != nullptr && mem != nullptr && PEM_write_bio_X509(mem, cert) == 1 &&
        (n = BIO_get_mem_data(mem, &text)) > 0)
        rc = vaskit_kdb::writeFileAtomically(file, text, static_cast<size_t>(n), 0644);
    BIO_free(mem);
    X509_free(cert);
    return RESULT(rc);
}

int VASKKM_ExtractCertItem(const unsigned char* der, int32_t length, VaskkmCertItem* item) {
    return RESULT(vaskit_kdb::parseCertificate(der, length, item));
}

// Only zeroes the struct and frees nothing, so calling it on a filled item loses the pointers it
// held; release those with VASKKM_FreeCertItem first.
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
        // The link is read before its node is freed.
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
    // `tail` is the slot the next node goes into: first the caller's *list, then the last node's
    // next. This keeps the entries' order without a special case for the first one. A database
    // without entries gives VASKKM_OK and a null list.
    VaskkmLabelList** tail = list;
    for (const KeyEntry& entry : db->entries) {
        VaskkmLabelList* node = static_cast<VaskkmLabelList*>(calloc(1, sizeof *node));
        if (node == nullptr || (node->label = strdup(entry.label.c_str())) == nullptr) {
            // The failed node is not linked yet, so it is freed on its own, and the nodes before
            // it go with the list.
            free(node);
            VASKKM_FreeLabelList(*list);
            *list = nullptr;
            return RESULT(VASKKM_ERR_NO_MEMORY);
        }
        *tail = node;
        tail = &node->next;
    }
    return RESULT(VASKKM_OK);
}

int VASKKM_StashKeyDbPwd(const char* dbFile, const char* password) {
    return RESULT(vaskit_kdb::writeStash(dbFile, password));
}

int VASKKM_GetKeyItemByLabel(VaskkmDbHandle db, const char* label, VaskkmKeyItem** item) {
    if (db == nullptr || label == nullptr || item == nullptr)
        return RESULT(VASKKM_ERR_BAD_ARGUMENT);
    *item = nullptr;
    const KeyEntry* entry = findLabel(db->entries, label);
    if (entry == nullptr)
        return RESULT(VASKKM_ERR_LABEL_ABSENT);
    *item = keyItemOf(*entry);
    return RESULT(*item != nullptr ? VASKKM_OK : VASKKM_ERR_NO_MEMORY);
}

int VASKKM_GetKeyItemListByLabel(VaskkmDbHandle db, const char* label, VaskkmKeyItemList** list) {
    if (db == nullptr || label == nullptr || list == nullptr)
        return RESULT(VASKKM_ERR_BAD_ARGUMENT);
    *list = nullptr;
    const KeyEntry* entry = findLabel(db->entries, label);
    if (entry == nullptr)
        return RESULT(VASKKM_ERR_LABEL_ABSENT);
    // The pointer difference turns the entry found into its index; the third entry gives 2.
    std::vector<size_t> chain =
        vaskit_kdb::issuerChain(db->entries, static_cast<size_t>(entry - db->entries.data()));
    // The labelled certificate's own dates are not checked: an expired client certificate
    // still reads as present.
    bool expired = false;
    // Starts at 1 to pass over the labelled certificate. For a chain of {2, 0}, only entry 0 is
    // checked, and the list then holds items 2 and 0 in that order. Checking before the list is
    // built means an expired issuer leaves nothing to free.
    for (size_t i = 1; i < chain.size(); i++)
        expired = expired || vaskit_kdb::certificateExpired(db->entries[chain[i]].cert);
    if (expired)
        return RESULT(VASKKM_ERR_CHAIN_EXPIRED);
    VaskkmKeyItemList** tail = list;
    for (size_t index : chain) {
        VaskkmKeyItemList* node = static_cast<VaskkmKeyItemList*>(calloc(1, sizeof *node));
        if (node == nullptr || (node->item = keyItemOf(db->entries[index])) == nullptr) {
            free(node);
            VASKKM_FreeKeyItemList(*list);
            *list = nullptr;
            return RESULT(VASKKM_ERR_NO_MEMORY);
        }
        *tail = node;
        tail = &node->next;
    }
    return RESULT(VASKKM_OK);
}

void VASKKM_FreeKeyItem(VaskkmKeyItem* item) {
    if (item == nullptr)
        return;
    free(item->label);
    freeEpki(item->epki);
    if (item->cert != nullptr) {
        // freeCertItem releases what the struct holds and the struct itself is freed separately,
        // because VASKKM_FreeCertItem uses the same helper on structs that belong to the caller.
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

// Decrypts with the password passed in, which need not be that of any database. The result holds
// the key in clear and should go back through VASKKM_FreePrivKeyInfoItem, which wipes it, rather
// than VASKKM_Free.
int VASKKM_GetPrivKeyInfoItemFromEPKIItem(const VaskkmEpkiItem* epki, const char* password,
                                          VaskkmPrivKeyInfoItem** info) {
    if (epki == nullptr || epki->der == nullptr || epki->der_length <= 0 || password == nullptr ||
        info == nullptr)
        return RESULT(VASKKM_ERR_BAD_ARGUMENT);
    *info = nullptr;
    Bytes pki;
    int rc =
        vaskit_kdb::decryptKey(epki->der, static_cast<size_t>(epki->der_length), password, &pki);
    if (rc == VASKKM_OK) {
        VaskkmPrivKeyInfoItem* out =
            static_cast<VaskkmPrivKeyInfoItem*>(calloc(1, sizeof(VaskkmPrivKeyInfoItem)));
        if (out != nullptr && (out->der = copyBytes(pki)) != nullptr) {
            out->der_length = static_cast<int32_t>(pki.size());
            *info = out;
        } else {
            free(out);
            rc = VASKKM_ERR_NO_MEMORY;
        }
    }
    // Wipes the working copy on every path that reaches here, also when the output item could not
    // be allocated.
    OPENSSL_cleanse(pki.data(), pki.size());
    return RESULT(rc);
}

// The reverse of VASKKM_GetPrivKeyInfoItemFromEPKIItem. For VASKKM_InsertKeyItem to accept the
// result, `password` must be the target database's own.
int VASKKM_GetEPKIItemFromPrivateKey(const VaskkmPrivKeyInfoItem* info, const char* password,
                                     VaskkmEpkiItem** epki) {
    if (info == nullptr || info->der == nullptr || info->der_length <= 0 || password == nullptr ||
        epki == nullptr)
        return RESULT(VASKKM_ERR_BAD_ARGUMENT);
    *epki = nullptr;
    // Holds encrypted bytes, so unlike the decrypting call it needs no wipe.
    Bytes der;
    int rc =
        vaskit_kdb::encryptKey(info->der, static_cast<size_t>(info->der_length), password, &der);
    if (rc == VASKKM_OK) {
        VaskkmEpkiItem* out = static_cast<VaskkmEpkiItem*>(calloc(1, sizeof(VaskkmEpkiItem)));
        if (out != nullptr && (out->der = copyBytes(der)) != nullptr) {
            out->der_length = static_cast<int32_t>(der.size());
            *epki = out;
        } else {
            free(out);
            rc = VASKKM_ERR_NO_MEMORY;
        }
    }
    return RESULT(rc);
}

void VASKKM_FreePrivKeyInfoItem(VaskkmPrivKeyInfoItem* info) {
    if (info != nullptr) {
        // The wipe covers der_length bytes, so a caller must not alter that field: a smaller value
        // leaves key bytes behind, and a larger one writes past the block.
        if (info->der != nullptr)
            OPENSSL_cleanse(info->der, static_cast<size_t>(info->der_length));
        free(info->der);
        free(info);
    }
}

void VASKKM_FreeEPKIItem(VaskkmEpkiItem* epki) {
    freeEpki(epki);
}

} // extern "C"
