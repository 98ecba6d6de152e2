// The agent keystore: the key database in the directory "keydb" of the data directory (the
// server's CA certificates and the agent's client certificate with its key and chain), its
// stash file and password, and the certificate reads, import, removal, backup and restore.
//
// The keystore state is one per process, set by setupKeystore or initKeystoreManager; the
// functions run on one thread (the daemon's main thread, or the certificate-import process).
// Passwords are never traced. The directory is kept 0700; the toolkit writes the database and
// stash files 0600 and the backup keeps the database's mode.
#pragma once

#include <cstddef>
#include <cstdint>

// Results of the keystore operations.
enum KeystoreResult : int32_t {
    KEYSTORE_OK = 0,
    KEYSTORE_BACKUP_FAILED = -1, // backupKeystore only
    KEYSTORE_ERROR = -2,
    KEYSTORE_WRONG_PASSWORD = -3, // the password does not open the database
    KEYSTORE_CHAIN_EXPIRED = -4,  // the client certificate's CA chain has expired
};

// Label of the agent's client certificate in every key database.
inline constexpr char KEYSTORE_CLIENT_CERT_LABEL[] = "vetra agent certificate";
// The organisational unit of the agent's client certificate: an OU that is a leading part of
// it (the empty OU included) passes.
inline constexpr char KEYSTORE_CLIENT_CERT_OU[] = "VETRA AGENT";
// Default of the key-database password setting.
inline constexpr char KEYSTORE_DEFAULT_PASSWORD[] = "quabnix";
// Longest password, in characters without the NUL.
constexpr size_t KEYSTORE_PASSWORD_MAX = 19;
// Longest keystore path, in characters without the NUL.
constexpr size_t KEYSTORE_PATH_MAX = 1023;
// Bytes of the subject fields read from a client certificate, with the NUL.
constexpr size_t KEYSTORE_SUBJECT_FIELD_SIZE = 256;

// The default key-database password: it opens the agent's database while there is no stash
// file, and the key databases that certificate polling receives. Returns 0, or -2 when
// `password` is none or longer than KEYSTORE_PASSWORD_MAX (the setting is unchanged).
[[nodiscard]] KeystoreResult setKeystoreDefaultPassword(const char* password);
// Copies the default password into `buffer` (cut to `size` - 1 characters, terminated).
void getKeystoreDefaultPassword(char* buffer, size_t size);

// At TLS start: names the files under `dataDir`, takes the password (stash file, else the
// default), creates the database (with the stash file) or opens it, and adds a dropped
// cert.arm as a CA certificate, deleting the file. Returns 0 or -2.
[[nodiscard]] KeystoreResult setupKeystore(const char* dataDir);
// Names the files and takes the password without opening the database. Returns 0 or -2.
[[nodiscard]] KeystoreResult initKeystoreManager(const char* dataDir);
// Wipes the password of the keystore state.
void closeKeystore();
// The key-database and stash file paths of the keystore state ("" before set-up).
const char* getKeyRingFileName();
const char* getStashFileName();

// Reads the client certificate of the key database `file` opened with `password`: `present`
// 1 when it has the agent's format (OU test, CN a decimal agent id), with the agent id and
// the organisation (bounded to `organisationSize`, terminated); start and end are the
// certificate's as read. Returns 0 (also when absent: present 0), -2 error, -3 wrong
// password, -4 the CA chain has expired (present 0).
[[nodiscard]] KeystoreResult
extractClientCertificateInfoFromFile(const char* file, const char* password, int32_t* present,
                                     int64_t* agentId, char* organisation, size_t organisationSize,
                                     int32_t* start, int32_t* end);
// The same for the agent's own key database and password.
[[nodiscard]] KeystoreResult extractClientCertificateInfo(int32_t* present, int64_t* agentId,
                                                          char* organisation,
                                                          size_t organisationSize, int32_t* start,
                                                          int32_t* end);
// Copies the client certificate with its CA chain from the key database `file` (opened with
// `password`) into the agent's. Returns 0 or -2 (what was inserted stays: restore the backup).
[[nodiscard]] KeystoreResult importClientCertificate(const char* file, const char* password);
// The presence and validity of the newest CA certificate (0 and 0 when there is none).
// Returns 0 or -2 (also for a database without any label); no cert.arm is left behind.
[[nodiscard]] KeystoreResult extractServerCertificateInfo(int32_t* present, int32_t* start,
                                                          int32_t* end);
// Deletes the client certificate from the agent's database. Returns 0 or -2.
[[nodiscard]] KeystoreResult removeClientCertificate();
// Copies the database to key.kdb.bck, replacing an earlier backup whole. Returns 0 or -1.
[[nodiscard]] KeystoreResult backupKeystore();
// Puts the backup in the database's place in one rename (failures traced).
void restoreKeystore();
// Deletes the backup (a failure traced).
void removeBackup();
