// The key-database file: one PKCS#12 (DER) file whose bags are the database's entries.
//
// Every entry is a certificate bag with a friendlyName (its label); an entry with a private
// key adds a pkcs8ShroudedKeyBag with the same friendlyName and localKeyID (SHA-1 of the
// certificate). Key bags are PBES2 (PBKDF2-HMAC-SHA256, AES-256-CBC) under the database
// password, and the file carries an HMAC-SHA256 integrity check under the same password.
// Plain and password-encrypted safes are read; the file is written with one plain safe.
// Part of the key-database core linked into both the ssl and the km library.
#pragma once

#include <string>
#include <vector>

#include "platform/vaskit/include/vaskkm.h"

namespace vaskit_kdb {

using Bytes = std::vector<unsigned char>;

struct KeyEntry {
    std::string label;
    Bytes cert; // DER
    Bytes epki; // EncryptedPrivateKeyInfo DER, empty without a private key
};

// Reads a database file. VASKKM_OK; VASKKM_ERR_IO (cannot be read), VASKKM_ERR_FORMAT (not a
// database), VASKKM_ERR_PASSWORD (integrity check fails), VASKKM_ERR_PASSWORD_EXPIRED (a key
// bag does not decrypt).
[[nodiscard]] VaskkmResult loadKeyDb(const std::string& file, const char* password,
                                     std::vector<KeyEntry>* entries);
// Replaces the database file with `entries` (temporary file in the same directory, mode
// 0600, fsync, rename). VASKKM_OK or VASKKM_ERR_IO / VASKKM_ERR_INTERNAL.
[[nodiscard]] VaskkmResult saveKeyDb(const std::string& file, const char* password,
                                     const std::vector<KeyEntry>& entries);

// Writes a whole file through a temporary beside it and a rename, with `mode`.
[[nodiscard]] VaskkmResult writeFileAtomically(const std::string& path, const void* data,
                                               size_t length, unsigned mode);

// An exclusive flock on the directory of a database file, held for the object's life.
class DirectoryLock {
  public:
    explicit DirectoryLock(const std::string& file);
    ~DirectoryLock();
    DirectoryLock(const DirectoryLock&) = delete;
    DirectoryLock& operator=(const DirectoryLock&) = delete;
    bool locked() const { return locked_; }

  private:
    int fd_ = -1;
    bool locked_ = false;
};

// PKCS#8 EncryptedPrivateKeyInfo <-> PrivateKeyInfo under a password (PBES2 as above).
// decryptKey: VASKKM_ERR_PASSWORD when it does not decrypt, VASKKM_ERR_FORMAT when malformed.
[[nodiscard]] VaskkmResult decryptKey(const unsigned char* epki, size_t length,
                                      const char* password, Bytes* pki);
[[nodiscard]] VaskkmResult encryptKey(const unsigned char* pki, size_t length, const char* password,
                                      Bytes* epki);

} // namespace vaskit_kdb
