// The key-database core: stash files, armoured certificate files and certificate parsing.
#include "platform/vaskit/kdb/kdb_core.h"

#include "platform/vaskit/kdb/kdb_store.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace vaskit_kdb {

namespace {

// A null text becomes an allocated empty string, so a subject field can be released with free()
// either way.
char* copyText(const char* text) {
    return text != nullptr ? strdup(text) : strdup("");
}

// The first subject entry of `nid` as UTF-8 text, or the empty text.
char* subjectField(X509_NAME* name, int nid) {
    int index = name != nullptr ? X509_NAME_get_index_by_NID(name, nid, -1) : -1;
    X509_NAME_ENTRY* entry = index >= 0 ? X509_NAME_get_entry(name, index) : nullptr;
    unsigned char* utf8 = nullptr;
    int n = entry != nullptr ? ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(entry)) : -1;
    // This copy comes from malloc because freeCertItem releases the field with free(), while utf8
    // belongs to OPENSSL_free.
    char* text =
        n >= 0 ? strndup(reinterpret_cast<char*>(utf8), static_cast<size_t>(n)) : copyText(nullptr);
    OPENSSL_free(utf8);
    return text;
}

// Converts to seconds since the epoch, read as UTC, and clamps to the 32-bit date fields of the
// item: a notAfter in 2050 gives INT32_MAX instead of wrapping to a negative date. A missing or
// unreadable time gives 0.
int32_t epochOf(const ASN1_TIME* time) {
    struct tm tm;
    if (time == nullptr || ASN1_TIME_to_tm(time, &tm) != 1)
        return 0;
    int64_t seconds = timegm(&tm);
    if (seconds > INT32_MAX)
        return INT32_MAX;
    return seconds < INT32_MIN ? INT32_MIN : static_cast<int32_t>(seconds);
}

} // namespace

// Replaces the last extension, whatever it is, if its dot lies in the file name: "/db.d/key.kdb"
// gives "/db.d/key.sth". In "/db.d/key" the dot belongs to the directory, so ".sth" is just
// appended.
std::string stashFileFor(const char* dbFile) {
    std::string path = dbFile;
    size_t slash = path.rfind('/');
    size_t dot = path.rfind('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
        path.resize(dot);
    return path + ".sth";
}

VaskkmResult writeStash(const char* dbFile, const char* password) {
    if (dbFile == nullptr || password == nullptr)
        return VASKKM_ERR_BAD_ARGUMENT;
    size_t length = strlen(password);
    if (length > VASKKM_PASSWORD_MAX)
        return VASKKM_ERR_PASSWORD_TOO_LONG;
    // The password, its NUL, then random fill, all under the mask.
    unsigned char area[VASKKM_STASH_SIZE];
    // The random bytes cover the whole area first and the password then overwrites the front; the
    // other order would destroy it.
    if (RAND_bytes(area, sizeof area) != 1)
        return VASKKM_ERR_INTERNAL;
    memcpy(area, password, length);
    area[length] = '\0';
    // With the mask 0xf5, 'a' (0x61) is stored as 0x94 and the closing NUL as 0xf5; readStash
    // applies the same XOR to get the text back.
    for (unsigned char& b : area)
        b ^= VASKKM_STASH_MASK;
    VaskkmResult rc = writeFileAtomically(stashFileFor(dbFile), area, sizeof area, 0600);
    OPENSSL_cleanse(area, sizeof area);
    return rc;
}

VaskkmResult readStash(const char* stashFile, char* password, size_t size) {
    if (stashFile == nullptr || password == nullptr || size == 0)
        return VASKKM_ERR_BAD_ARGUMENT;
    int fd = open(stashFile, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return VASKKM_ERR_IO;
    unsigned char area[VASKKM_STASH_SIZE];
    ssize_t n = read(fd, area, sizeof area);
    close(fd);
    if (n != static_cast<ssize_t>(sizeof area))
        return VASKKM_ERR_FORMAT;
    size_t i = 0;
    // Stops at the unmasked NUL, at the end of the area, or when one byte is left for the
    // terminator, so a small buffer cuts the password without an error. 20 bytes hold any password
    // that writeStash accepts.
    for (; i + 1 < size && i < sizeof area && (area[i] ^ VASKKM_STASH_MASK) != 0; i++)
        password[i] = static_cast<char>(area[i] ^ VASKKM_STASH_MASK);
    password[i] = '\0';
    OPENSSL_cleanse(area, sizeof area);
    return VASKKM_OK;
}

VaskkmResult decodeBase64File(const char* file, unsigned char** buf, int32_t* length) {
    if (file == nullptr || buf == nullptr || length == nullptr)
        return VASKKM_ERR_BAD_ARGUMENT;
    FILE* f = fopen(file, "re");
    if (f == nullptr)
        return VASKKM_ERR_IO;
    std::string text;
    char line[1024];
    while (fgets(line, sizeof line, f) != nullptr) {
        if (strncmp(line, "-----", 5) != 0)
            text += line;
    }
    fclose(f);
    // Base64 yields three bytes for four characters, so this size is ample, and it is not zero
    // even for an empty text.
    unsigned char* out = static_cast<unsigned char*>(malloc(text.size() + 3));
    EVP_ENCODE_CTX* ctx = EVP_ENCODE_CTX_new();
    int n = 0;
    int last = 0;
    bool ok = out != nullptr && ctx != nullptr && text.size() < INT32_MAX;
    if (ok) {
        EVP_DecodeInit(ctx);
        // EVP_DecodeUpdate returns -1 for bad input but 0 once it has met the end of the data, so
        // 0 counts as success. A decode that yields no bytes is a failure.
        ok = EVP_DecodeUpdate(ctx, out, &n, reinterpret_cast<const unsigned char*>(text.data()),
                              static_cast<int>(text.size())) >= 0 &&
             EVP_DecodeFinal(ctx, out + n, &last) == 1 && n + last > 0;
    }
    EVP_ENCODE_CTX_free(ctx);
    if (!ok) {
        free(out);
        return VASKKM_ERR_FORMAT;
    }
    *buf = out;
    *length = n + last;
    return VASKKM_OK;
}

VaskkmResult parseCertificate(const unsigned char* der, int32_t length, VaskkmCertItem* item) {
    if (der == nullptr || length <= 0 || item == nullptr)
        return VASKKM_ERR_BAD_ARGUMENT;
    const unsigned char* p = der;
    X509* cert = d2i_X509(nullptr, &p, length);
    if (cert == nullptr)
        return VASKKM_ERR_FORMAT;
    // The old contents are released after the parse, so input that is no certificate leaves the
    // item unchanged. The item must be zeroed or filled by an earlier call, and der must not point
    // into it.
    freeCertItem(item);
    item->der = static_cast<unsigned char*>(malloc(static_cast<size_t>(length)));
    item->subject = static_cast<VaskkmSubject*>(calloc(1, sizeof(VaskkmSubject)));
    if (item->der == nullptr || item->subject == nullptr) {
        X509_free(cert);
        freeCertItem(item);
        return VASKKM_ERR_NO_MEMORY;
    }
    memcpy(item->der, der, static_cast<size_t>(length));
    item->der_length = length;
    X509_NAME* name = X509_get_subject_name(cert);
    item->subject->common_name = subjectField(name, NID_commonName);
    item->subject->org_unit = subjectField(name, NID_organizationalUnitName);
    item->subject->organization = subjectField(name, NID_organizationName);
    item->subject->country = subjectField(name, NID_countryName);
    item->not_before = epochOf(X509_get0_notBefore(cert));
    item->not_after = epochOf(X509_get0_notAfter(cert));
    X509_free(cert);
    return VASKKM_OK;
}

// Clearing the item at the end makes a second call harmless and lets parseCertificate fill it
// again.
void freeCertItem(VaskkmCertItem* item) {
    if (item == nullptr)
        return;
    free(item->der);
    if (item->subject != nullptr) {
        free(item->subject->common_name);
        free(item->subject->org_unit);
        free(item->subject->organization);
        free(item->subject->country);
        free(item->subject);
    }
    *item = VaskkmCertItem{};
}

namespace {

X509* certificateOf(const Bytes& der) {
    const unsigned char* p = der.data();
    return d2i_X509(nullptr, &p, static_cast<long>(der.size()));
}

// True when `issuer` issued `subject` and its key verifies the signature.
bool issued(X509* issuer, X509* subject) {
    if (issuer == nullptr || subject == nullptr || X509_check_issued(issuer, subject) != X509_V_OK)
        return false;
    EVP_PKEY* key = X509_get0_pubkey(issuer);
    return key != nullptr && X509_verify(subject, key) == 1;
}

} // namespace

// With the entries root, leaf, intermediate and first = 1, the result is 1, 2, 0. Each step
// searches the entries from the start, and the first one that issued the last certificate wins.
// first must be a valid index.
std::vector<size_t> issuerChain(const std::vector<KeyEntry>& entries, size_t first) {
    std::vector<X509*> certs;
    // An unreadable certificate is kept as null, so the indexes of certs and entries stay the
    // same.
    for (const KeyEntry& entry : entries)
        certs.push_back(certificateOf(entry.cert));
    std::vector<size_t> chain{first};
    while (chain.size() < VASKKM_CHAIN_DEPTH_MAX) {
        X509* last = certs[chain.back()];
        if (last == nullptr || issued(last, last))
            break;
        size_t next = certs.size();
        // Entries already in the chain are passed over, so certificates that issued each other
        // cannot form a loop.
        for (size_t i = 0; i < certs.size() && next == certs.size(); i++) {
            bool inChain = false;
            for (size_t c : chain)
                inChain = inChain || c == i;
            if (!inChain && issued(certs[i], last))
                next = i;
        }
        if (next == certs.size())
            break;
        chain.push_back(next);
    }
    for (X509* cert : certs)
        X509_free(cert);
    return chain;
}

bool certificateExpired(const Bytes& der) {
    X509* cert = certificateOf(der);
    // A negative result means that notAfter lies in the past.
    bool expired = cert == nullptr || X509_cmp_current_time(X509_get0_notAfter(cert)) < 0;
    X509_free(cert);
    return expired;
}

} // namespace vaskit_kdb
