// The key-database file as one PKCS#12 file: reading, writing and the key encryption.
#include "platform/vaskit/kdb/kdb_store.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

namespace vaskit_kdb {

namespace {

// A bag as read, before certificates and keys are paired.
struct RawBag {
    // Tells which of the two forms der holds; pairBags uses it to separate certificates from keys.
    bool isKey;
    Bytes der; // certificate or EncryptedPrivateKeyInfo
    std::string name;
    // The localKeyID attribute, empty when the bag has none; a certificate and its private key
    // carry the same value.
    Bytes keyId;
};

// "keys.kdb" gives ".", "/keys.kdb" gives "/" and "/a/keys.kdb" gives "/a", so the result can be
// opened as a directory in each case.
std::string dirOf(const std::string& file) {
    size_t slash = file.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : file.substr(0, slash);
}

// The buffer starts at the largest digest size and is cut to the 20 bytes SHA-1 writes; a failed
// digest gives an empty result.
Bytes sha1Of(const Bytes& data) {
    Bytes md(EVP_MAX_MD_SIZE);
    unsigned int n = 0;
    if (EVP_Digest(data.data(), data.size(), md.data(), &n, EVP_sha1(), nullptr) != 1)
        n = 0;
    md.resize(n);
    return md;
}

std::string hexOf(const Bytes& data) {
    static const char DIGITS[] = "0123456789abcdef";
    std::string text;
    for (unsigned char b : data) {
        text += DIGITS[b >> 4];
        text += DIGITS[b & 0xf];
    }
    return text;
}

// Lets the encoder allocate the output, copies it and frees it. An encoder failure shows as an
// empty result, which the callers test for.
template <typename T> Bytes derOf(const T* object, int (*encode)(const T*, unsigned char**)) {
    unsigned char* out = nullptr;
    int n = encode(object, &out);
    Bytes der;
    if (n > 0)
        der.assign(out, out + n);
    OPENSSL_free(out);
    return der;
}

// These two wrappers have exactly the function-pointer type that derOf expects.
int encodeX509Sig(const X509_SIG* sig, unsigned char** out) {
    return i2d_X509_SIG(sig, out);
}
int encodeX509(const X509* cert, unsigned char** out) {
    return i2d_X509(cert, out);
}

void bagAttributes(PKCS12_SAFEBAG* bag, RawBag* raw) {
    // The friendly name is an allocated copy that must be freed, whereas the localKeyID below is
    // still owned by the bag.
    if (char* name = PKCS12_get_friendlyname(bag)) {
        raw->name = name;
        OPENSSL_free(name);
    }
    const ASN1_TYPE* id = PKCS12_SAFEBAG_get0_attr(bag, NID_localKeyID);
    if (id != nullptr && id->type == V_ASN1_OCTET_STRING)
        raw->keyId.assign(id->value.octet_string->data,
                          id->value.octet_string->data + id->value.octet_string->length);
}

// Collects the bags of one safe (nested safes included).
VaskkmResult readBags(const STACK_OF(PKCS12_SAFEBAG) * bags, const char* password,
                      std::vector<RawBag>* out, int depth) {
    // The outermost call has depth 0, so five levels are accepted; the limit keeps a deeply nested
    // file from exhausting the stack.
    if (depth > 4)
        return VASKKM_ERR_FORMAT;
    for (int i = 0; i < sk_PKCS12_SAFEBAG_num(bags); i++) {
        PKCS12_SAFEBAG* bag = sk_PKCS12_SAFEBAG_value(bags, i);
        RawBag raw{};
        // Inside this switch, break leads on to the attributes and the push below, while continue
        // moves to the next bag and adds nothing for this one.
        switch (PKCS12_SAFEBAG_get_nid(bag)) {
        case NID_certBag: {
            if (PKCS12_SAFEBAG_get_bag_nid(bag) != NID_x509Certificate)
                continue;
            X509* cert = PKCS12_SAFEBAG_get1_cert(bag);
            if (cert == nullptr)
                return VASKKM_ERR_FORMAT;
            raw.der = derOf(cert, encodeX509);
            X509_free(cert);
            break;
        }
        case NID_pkcs8ShroudedKeyBag:
            raw.isKey = true;
            raw.der = derOf(PKCS12_SAFEBAG_get0_pkcs8(bag), encodeX509Sig);
            break;
        case NID_keyBag: {
            // A key stored in clear is kept encrypted like every other.
            raw.isKey = true;
            const PKCS8_PRIV_KEY_INFO* p8 = PKCS12_SAFEBAG_get0_p8inf(bag);
            unsigned char* pki = nullptr;
            int n = p8 != nullptr ? i2d_PKCS8_PRIV_KEY_INFO(p8, &pki) : -1;
            VaskkmResult rc = n > 0 ? encryptKey(pki, static_cast<size_t>(n), password, &raw.der)
                                    : VASKKM_ERR_FORMAT;
            // This buffer holds the private key in clear, so it is wiped before it is freed, also
            // when the encryption failed.
            if (pki != nullptr)
                OPENSSL_clear_free(pki, static_cast<size_t>(n));
            if (rc != VASKKM_OK)
                return rc;
            break;
        }
        case NID_safeContentsBag: {
            // The nested call appends to the same list, so nesting leaves no trace in the result
            // and this bag itself adds nothing.
            VaskkmResult rc = readBags(PKCS12_SAFEBAG_get0_safes(bag), password, out, depth + 1);
            if (rc != VASKKM_OK)
                return rc;
            continue;
        }
        default:
            continue; // CRL and secret bags are not database entries
        }
        if (raw.der.empty())
            return VASKKM_ERR_FORMAT;
        bagAttributes(bag, &raw);
        out->push_back(std::move(raw));
    }
    return VASKKM_OK;
}

// Pairs every certificate with the key of the same localKeyID (else the same name); a
// certificate without a name is labelled with the hex SHA-1 of its DER. Keys without a
// certificate are no entries.
VaskkmResult pairBags(std::vector<RawBag>& bags, const char* password,
                      std::vector<KeyEntry>* entries) {
    // Marks keys already taken, so that one key cannot end up in two entries.
    std::vector<bool> used(bags.size(), false);
    for (const RawBag& cert : bags) {
        if (cert.isKey)
            continue;
        KeyEntry entry{cert.name, cert.der, {}};
        for (size_t k = 0; k < bags.size(); k++) {
            const RawBag& key = bags[k];
            if (!key.isKey || used[k])
                continue;
            // A certificate with a localKeyID is matched by that id alone, without falling back to
            // the name. The name decides when the id is absent, and a certificate with neither
            // gets no key.
            bool match = !cert.keyId.empty() ? key.keyId == cert.keyId
                                             : !cert.name.empty() && key.name == cert.name;
            if (match) {
                used[k] = true;
                entry.epki = key.der;
                if (entry.label.empty())
                    entry.label = key.name;
                break;
            }
        }
        if (entry.label.empty())
            entry.label = hexOf(sha1Of(entry.cert));
        entries->push_back(std::move(entry));
    }
    // Every key must open with the database password.
    for (const KeyEntry& entry : *entries) {
        // The file's integrity check has already accepted the password at this point, so a key
        // that does not open was encrypted under a different one. That case gets its own result,
        // apart from a wrong database password.
        if (entry.epki.empty())
            continue;
        Bytes pki;
        VaskkmResult rc = decryptKey(entry.epki.data(), entry.epki.size(), password, &pki);
        OPENSSL_cleanse(pki.data(), pki.size());
        if (rc == VASKKM_ERR_PASSWORD)
            return VASKKM_ERR_PASSWORD_EXPIRED;
        if (rc != VASKKM_OK)
            return rc;
    }
    return VASKKM_OK;
}

bool readWholeFile(const std::string& path, Bytes* data) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    unsigned char chunk[8192];
    for (;;) {
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero is the end of the file and the one successful way out; an empty file counts as
        // read, with no data.
        if (n <= 0) {
            close(fd);
            return n == 0;
        }
        data->insert(data->end(), chunk, chunk + n);
    }
}

// Takes over the bag: on failure it is freed here and null is returned, so the caller must go on
// with the returned pointer. A null bag is passed through, which lets callers hand in the result
// of a create call unchecked.
PKCS12_SAFEBAG* namedBag(PKCS12_SAFEBAG* bag, const KeyEntry& entry, const Bytes& keyId) {
    if (bag == nullptr)
        return nullptr;
    bool ok = PKCS12_add_friendlyname_utf8(bag, entry.label.c_str(),
                                           static_cast<int>(entry.label.size())) == 1;
    if (ok && !keyId.empty())
        ok = PKCS12_add_localkeyid(bag, const_cast<unsigned char*>(keyId.data()),
                                   static_cast<int>(keyId.size())) == 1;
    if (!ok) {
        PKCS12_SAFEBAG_free(bag);
        return nullptr;
    }
    return bag;
}

// The DER of a PKCS#12 file holding `entries` in one plain safe.
VaskkmResult encodeDb(const char* password, const std::vector<KeyEntry>& entries, Bytes* der) {
    STACK_OF(PKCS12_SAFEBAG)* bags = sk_PKCS12_SAFEBAG_new_null();
    if (bags == nullptr)
        return VASKKM_ERR_NO_MEMORY;
    VaskkmResult rc = VASKKM_OK;
    for (const KeyEntry& entry : entries) {
        // An entry with a key gets the SHA-1 of its certificate as localKeyID on both bags, which
        // is how pairBags joins them again on loading. A certificate without a key carries no id.
        Bytes keyId = entry.epki.empty() ? Bytes{} : sha1Of(entry.cert);
        const unsigned char* p = entry.cert.data();
        X509* cert = d2i_X509(nullptr, &p, static_cast<long>(entry.cert.size()));
        PKCS12_SAFEBAG* certBag =
            cert != nullptr ? namedBag(PKCS12_SAFEBAG_create_cert(cert), entry, keyId) : nullptr;
        X509_free(cert);
        // A pushed bag belongs to the stack and is freed with it; one that could not be pushed is
        // still owned here.
        if (certBag == nullptr || sk_PKCS12_SAFEBAG_push(bags, certBag) <= 0) {
            PKCS12_SAFEBAG_free(certBag);
            rc = VASKKM_ERR_INTERNAL;
            break;
        }
        if (entry.epki.empty())
            continue;
        p = entry.epki.data();
        X509_SIG* sig = d2i_X509_SIG(nullptr, &p, static_cast<long>(entry.epki.size()));
        PKCS12_SAFEBAG* keyBag = sig != nullptr ? PKCS12_SAFEBAG_create0_pkcs8(sig) : nullptr;
        // PKCS12_SAFEBAG_create0_pkcs8 takes over sig when it succeeds, so sig is freed here just
        // for the failure case.
        if (keyBag == nullptr)
            X509_SIG_free(sig);
        keyBag = namedBag(keyBag, entry, keyId);
        if (keyBag == nullptr || sk_PKCS12_SAFEBAG_push(bags, keyBag) <= 0) {
            PKCS12_SAFEBAG_free(keyBag);
            rc = VASKKM_ERR_INTERNAL;
            break;
        }
    }
    // Packing encodes the bags into the safe, so the stack and its bags can be freed right after,
    // whatever the outcome.
    PKCS7* safe = rc == VASKKM_OK ? PKCS12_pack_p7data(bags) : nullptr;
    sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free);
    STACK_OF(PKCS7)* safes = sk_PKCS7_new_null();
    // After a successful push the stack owns the safe; on this path it does not, so the two are
    // freed separately. An error from the loop above is passed on unchanged.
    if (safe == nullptr || safes == nullptr || sk_PKCS7_push(safes, safe) <= 0) {
        PKCS7_free(safe);
        sk_PKCS7_free(safes);
        return rc != VASKKM_OK ? rc : VASKKM_ERR_INTERNAL;
    }
    PKCS12* p12 = PKCS12_add_safes(safes, NID_pkcs7_data);
    sk_PKCS7_pop_free(safes, PKCS7_free);
    if (p12 == nullptr)
        return VASKKM_ERR_INTERNAL;
    // The MAC covers the packed safes, so it is set after they are in place. The length -1 means a
    // NUL-terminated password, and the null salt makes the library draw a random one.
    if (PKCS12_set_mac(p12, password, -1, nullptr, 0, VASKKM_PBE_ITERATIONS, EVP_sha256()) != 1)
        rc = VASKKM_ERR_INTERNAL;
    else
        *der = derOf<PKCS12>(p12, [](const PKCS12* a, unsigned char** out) {
            return i2d_PKCS12(const_cast<PKCS12*>(a), out);
        });
    PKCS12_free(p12);
    if (rc == VASKKM_OK && der->empty())
        rc = VASKKM_ERR_INTERNAL;
    return rc;
}

} // namespace

// Checks run from the outside in: file, PKCS#12 structure, MAC, safes, bags, then pairing with a
// trial decryption of each key. The first failure sets the result, and *entries is replaced just
// on full success.
VaskkmResult loadKeyDb(const std::string& file, const char* password,
                       std::vector<KeyEntry>* entries) {
    Bytes data;
    if (!readWholeFile(file, &data))
        return VASKKM_ERR_IO;
    const unsigned char* p = data.data();
    PKCS12* p12 = d2i_PKCS12(nullptr, &p, static_cast<long>(data.size()));
    if (p12 == nullptr)
        return VASKKM_ERR_FORMAT;
    VaskkmResult rc = VASKKM_OK;
    // A file without a MAC is a format error, since the password could not be checked against it.
    if (PKCS12_mac_present(p12) != 1)
        rc = VASKKM_ERR_FORMAT;
    else if (PKCS12_verify_mac(p12, password, -1) != 1)
        rc = VASKKM_ERR_PASSWORD;
    STACK_OF(PKCS7)* safes = rc == VASKKM_OK ? PKCS12_unpack_authsafes(p12) : nullptr;
    if (rc == VASKKM_OK && safes == nullptr)
        rc = VASKKM_ERR_FORMAT;
    std::vector<RawBag> raw;
    for (int i = 0; rc == VASKKM_OK && i < sk_PKCS7_num(safes); i++) {
        PKCS7* safe = sk_PKCS7_value(safes, i);
        STACK_OF(PKCS12_SAFEBAG)* bags = nullptr;
        // Encrypted safes are read as well as plain ones, although encodeDb writes a single plain
        // safe; safes of other types are skipped.
        int nid = OBJ_obj2nid(safe->type);
        if (nid == NID_pkcs7_data)
            bags = PKCS12_unpack_p7data(safe);
        else if (nid == NID_pkcs7_encrypted)
            bags = PKCS12_unpack_p7encdata(safe, password, -1);
        else
            continue;
        rc = bags != nullptr ? readBags(bags, password, &raw, 0) : VASKKM_ERR_FORMAT;
        sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free);
    }
    sk_PKCS7_pop_free(safes, PKCS7_free);
    PKCS12_free(p12);
    if (rc != VASKKM_OK)
        return rc;
    std::vector<KeyEntry> result;
    rc = pairBags(raw, password, &result);
    if (rc == VASKKM_OK)
        *entries = std::move(result);
    return rc;
}

// Rewrites the whole file from entries. The encrypted keys are stored as they are, so password
// must be the one they were encrypted under; otherwise the next loadKeyDb ends with
// VASKKM_ERR_PASSWORD_EXPIRED.
VaskkmResult saveKeyDb(const std::string& file, const char* password,
                       const std::vector<KeyEntry>& entries) {
    Bytes der;
    VaskkmResult rc = encodeDb(password, entries, &der);
    if (rc != VASKKM_OK)
        return rc;
    return writeFileAtomically(file, der.data(), der.size(), 0600);
}

// Writes a temporary file and renames it over path, so a reader sees either the old contents or
// the complete new ones. A failure removes the temporary file and leaves the old file in place.
VaskkmResult writeFileAtomically(const std::string& path, const void* data, size_t length,
                                 unsigned mode) {
    // The temporary file lies in the same directory because rename cannot cross file systems.
    std::string temp = path + ".tmp." + std::to_string(getpid());
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return VASKKM_ERR_IO;
    const unsigned char* p = static_cast<const unsigned char*>(data);
    size_t done = 0;
    // The mode given to open is subject to the umask and has no effect on a file that already
    // exists, so the wanted mode is set explicitly.
    bool ok = fchmod(fd, mode) == 0;
    while (ok && done < length) {
        ssize_t n = write(fd, p + done, length - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A write may take part of the data, so the loop continues from done; a result of 0 counts
        // as failure and cannot spin for ever.
        ok = n > 0;
        if (ok)
            done += static_cast<size_t>(n);
    }
    // The data must reach the disk before the rename, or a crash could leave the final name on an
    // incomplete file.
    ok = ok && fsync(fd) == 0;
    // close stands first in the condition so that the descriptor is released even after an earlier
    // failure.
    ok = close(fd) == 0 && ok;
    ok = ok && rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) {
        unlink(temp.c_str());
        return VASKKM_ERR_IO;
    }
    // Flushing the directory makes the rename itself durable. The new file is already in place, so
    // a failure here does not change the result.
    int dir = open(dirOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return VASKKM_OK;
}

// Waits for an exclusive lock on the directory, not on the file: writeFileAtomically replaces the
// file, and a lock on it would stay with the old one. The lock is advisory and belongs to this
// descriptor, so a second lock on the same directory blocks even within one process.
DirectoryLock::DirectoryLock(const std::string& file) {
    fd_ = open(dirOf(file).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0)
        return;
    int rc;
    do
        rc = flock(fd_, LOCK_EX);
    while (rc != 0 && errno == EINTR);
    locked_ = rc == 0;
}

DirectoryLock::~DirectoryLock() {
    if (fd_ >= 0)
        close(fd_); // releases the lock
}

VaskkmResult decryptKey(const unsigned char* epki, size_t length, const char* password,
                        Bytes* pki) {
    const unsigned char* p = epki;
    X509_SIG* sig = d2i_X509_SIG(nullptr, &p, static_cast<long>(length));
    if (sig == nullptr)
        return VASKKM_ERR_FORMAT;
    PKCS8_PRIV_KEY_INFO* info = PKCS8_decrypt(sig, password, -1);
    X509_SIG_free(sig);
    // Any failed decryption is reported as a wrong password; pairBags turns this result into
    // VASKKM_ERR_PASSWORD_EXPIRED.
    if (info == nullptr)
        return VASKKM_ERR_PASSWORD;
    unsigned char* out = nullptr;
    int n = i2d_PKCS8_PRIV_KEY_INFO(info, &out);
    PKCS8_PRIV_KEY_INFO_free(info);
    if (n <= 0)
        return VASKKM_ERR_FORMAT;
    // The caller receives the key in clear and has to wipe it, as pairBags does; the library's own
    // buffer is wiped below.
    pki->assign(out, out + n);
    OPENSSL_clear_free(out, static_cast<size_t>(n));
    return VASKKM_OK;
}

VaskkmResult encryptKey(const unsigned char* pki, size_t length, const char* password,
                        Bytes* epki) {
    // The input must be a PKCS#8 structure in DER; parsing it first keeps other data from being
    // encrypted as a key.
    const unsigned char* p = pki;
    PKCS8_PRIV_KEY_INFO* info = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(length));
    if (info == nullptr)
        return VASKKM_ERR_FORMAT;
    // Null salt and IV make the library generate random ones, so encrypting the same key twice
    // gives different bytes. Encrypted keys therefore cannot be compared to find out whether two
    // keys are equal.
    X509_ALGOR* pbe = PKCS5_pbe2_set_iv(EVP_aes_256_cbc(), VASKKM_PBE_ITERATIONS, nullptr, 0,
                                        nullptr, NID_hmacWithSHA256);
    X509_SIG* sig = pbe != nullptr ? PKCS8_set0_pbe(password, -1, info, pbe) : nullptr;
    // PKCS8_set0_pbe takes over pbe when it succeeds, so pbe is freed here just when no sig came
    // back.
    if (sig == nullptr)
        X509_ALGOR_free(pbe);
    PKCS8_PRIV_KEY_INFO_free(info);
    if (sig == nullptr)
        return VASKKM_ERR_INTERNAL;
    *epki = derOf(sig, encodeX509Sig);
    X509_SIG_free(sig);
    return epki->empty() ? VASKKM_ERR_INTERNAL : VASKKM_OK;
}

} // namespace vaskit_kdb
