// The agent keystore: the agent's key database, its stash file and password, and the
// certificate operations the TLS environment and the certificate import need.
#include "agent/security/agent_keystore.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "agent/common/trace/trace.h"
#include "agent/common/utility/file_utils.h"
#include "agent/net/protocol_codec.h"
#include "agent/security/key_database.h"
#include "platform/vaskit/include/vaskkm.h"

namespace {

// Keeps the paths and password of the agent's key database in one process-wide record and runs the
// certificate operations on it. setupKeystore or initKeystoreManager must fill that record before
// the other calls use it; setupKeystore also creates or opens the database. An operation opens its
// own Tormand object, works through its function pointers and closes it before returning.
// closeKeystore wipes the password but leaves the paths. The record has no lock, so callers must
// not change it while another thread uses it.
static_assert(KEYSTORE_PASSWORD_MAX == VASKKM_PASSWORD_MAX);

constexpr char KEYSTORE_DIR[] = "keydb";
constexpr char KEYSTORE_DB_FILE[] = "key.kdb";
constexpr char KEYSTORE_BACKUP_FILE[] = "key.kdb.bck";
constexpr char KEYSTORE_STASH_FILE[] = "key.sth";
constexpr char KEYSTORE_CA_FILE[] = "cert.arm";
constexpr mode_t KEYSTORE_DIR_MODE = 0700;

struct KeystoreInfo {
    char dbFile[KEYSTORE_PATH_MAX + 1];
    char backupFile[KEYSTORE_PATH_MAX + 1];
    char stashFile[KEYSTORE_PATH_MAX + 1];
    char caFile[KEYSTORE_PATH_MAX + 1];
    // The static_assert ties this size to the key library's own limit, so the two cannot drift
    // apart unnoticed.
    char password[KEYSTORE_PASSWORD_MAX + 1];
};
KeystoreInfo keystore{};
char defaultPassword[KEYSTORE_PASSWORD_MAX + 1] = "";
// Tells a password that was set, even an empty one, from none set, where the built-in default
// applies.
bool defaultPasswordSet = false;

const char* currentDefaultPassword() {
    return defaultPasswordSet ? defaultPassword : KEYSTORE_DEFAULT_PASSWORD;
}

// False on any stat failure, not just for a missing file. A directory of that name also counts as
// existing.
bool fileExists(const char* path) {
    struct stat st {};
    return stat(path, &st) == 0;
}

// Writes dir + "/" + name into `buffer`; false when it does not fit in KEYSTORE_PATH_MAX.
bool joinPath(char* buffer, const char* dir, const char* name) {
    // snprintf returns the length the whole path needs, so a value above KEYSTORE_PATH_MAX means
    // the text was cut and the path must not be used.
    int n = snprintf(buffer, KEYSTORE_PATH_MAX + 1, "%s/%s", dir, name);
    return n >= 0 && static_cast<size_t>(n) <= KEYSTORE_PATH_MAX;
}

// The file names of the keystore directory. 0, or -1 when one does not fit.
int32_t initKeystoreInfo(const char* keystoreDir, KeystoreInfo* info) {
    if (!joinPath(info->dbFile, keystoreDir, KEYSTORE_DB_FILE) ||
        !joinPath(info->backupFile, keystoreDir, KEYSTORE_BACKUP_FILE) ||
        !joinPath(info->stashFile, keystoreDir, KEYSTORE_STASH_FILE) ||
        !joinPath(info->caFile, keystoreDir, KEYSTORE_CA_FILE))
        return -1;
    return 0;
}

// The password of a stash file into `buffer` (`size` bytes). 0, or -1 when the file cannot
// be read or is shorter than the stash size.
int32_t recoverStashPassword(const char* stashFile, char* buffer, size_t size) {
    FILE* f = fopen(stashFile, "rbe");
    if (f == nullptr)
        return -1;
    unsigned char area[VASKKM_STASH_SIZE];
    size_t n = fread(area, 1, sizeof area, f);
    fclose(f);
    int32_t result = -1;
    // Fewer bytes than a full stash area count as a failure; bytes beyond it are not looked at.
    if (n == sizeof area) {
        for (unsigned char& b : area)
            b = static_cast<unsigned char>(b ^ VASKKM_STASH_MASK);
        // Once the mask is removed, the password ends at the first NUL or at the end of the area,
        // and it is cut if the caller's buffer is shorter.
        size_t length = strnlen(reinterpret_cast<const char*>(area), sizeof area);
        if (length > size - 1)
            length = size - 1;
        memcpy(buffer, area, length);
        buffer[length] = '\0';
        result = 0;
    }
    // Wipes the plain password from the stack on both outcomes; explicit_bzero is used because the
    // compiler may drop a plain memset of a dying array.
    explicit_bzero(area, sizeof area);
    return result;
}

// Names the files under dataDir/keydb and takes the password. 0 or -2.
KeystoreResult prepareKeystore(const char* dataDir, bool* stashExists) {
    std::string dir = std::string(dataDir != nullptr ? dataDir : "") + "/" + KEYSTORE_DIR;
    // Built in a local first, so a path that does not fit leaves the current keystore record
    // untouched.
    KeystoreInfo info{};
    if (dir.size() > KEYSTORE_PATH_MAX || initKeystoreInfo(dir.c_str(), &info) != 0) {
        TRACE_ERROR(NETWORK, "Couldn't build keystore info");
        return KEYSTORE_ERROR;
    }
    explicit_bzero(keystore.password, sizeof keystore.password);
    keystore = info;
    *stashExists = fileExists(keystore.stashFile);
    if (!*stashExists) {
        // Without a stash file the default password is used. setupKeystore then stashes it, and
        // from then on the stash decides: a later change of the default has no effect while that
        // file exists.
        snprintf(keystore.password, sizeof keystore.password, "%s", currentDefaultPassword());
    } else if (recoverStashPassword(keystore.stashFile, keystore.password,
                                    sizeof keystore.password) != 0) {
        TRACE_ERROR(NETWORK, "ERROR - The stahsed password was NOT recovered");
        // The new paths are already in place here, but the password is empty, so the record is not
        // usable until a later preparation succeeds.
        return KEYSTORE_ERROR;
    }
    return KEYSTORE_OK;
}

// A key-database object for `file`, initialised; none on failure (traced).
Tormand* openObject(const char* file, const char* password) {
    Tormand* t = newTormand(file, password);
    if (t == nullptr) {
        TRACE_ERROR(NETWORK, "ERROR - Tormand not set up");
        return nullptr;
    }
    if (t->init(t->trm) != TRM_OK) {
        TRACE_ERROR(NETWORK, "ERROR - The Tormand was NOT initialized");
        closeTormand(t);
        return nullptr;
    }
    return t;
}

// The agent's database, initialised and opened; none on failure (traced).
Tormand* openAgentDb() {
    Tormand* t = openObject(keystore.dbFile, keystore.password);
    if (t != nullptr && t->openDb(t->trm) != TRM_OK) {
        TRACE_ERROR(NETWORK, "ERROR - The tormand key db file was NOT opened");
        closeTormand(t);
        return nullptr;
    }
    return t;
}

// A failure is only traced, so callers keep the result they already have.
void removeFile(const char* path) {
    if (remove(path) != 0)
        TRACE_ERROR(NETWORK, "Remove failed - %s errno=%d", path, errno);
}

} // namespace

KeystoreResult setKeystoreDefaultPassword(const char* password) {
    // An overlong password is refused, not cut, since a shortened one would no longer open a
    // database made with the full text.
    if (password == nullptr || strlen(password) > KEYSTORE_PASSWORD_MAX)
        return KEYSTORE_ERROR;
    snprintf(defaultPassword, sizeof defaultPassword, "%s", password);
    defaultPasswordSet = true;
    return KEYSTORE_OK;
}

// Cuts the text to fit `size` and always terminates it; a null buffer or a size of 0 does nothing.
void getKeystoreDefaultPassword(char* buffer, size_t size) {
    if (buffer != nullptr && size > 0)
        snprintf(buffer, size, "%s", currentDefaultPassword());
}

KeystoreResult setupKeystore(const char* dataDir) {
    bool stashExists = false;
    if (prepareKeystore(dataDir, &stashExists) != KEYSTORE_OK)
        return KEYSTORE_ERROR;
    std::string dir = std::string(dataDir) + "/" + KEYSTORE_DIR;
    // An existing directory is fine. A failure here is only traced, as the database step that
    // follows decides the result. chmod runs in both good cases, because the umask can narrow
    // mkdir's mode and an existing directory keeps its old one.
    if (mkdir(dir.c_str(), KEYSTORE_DIR_MODE) != 0 && errno != EEXIST)
        TRACE_ERROR(NETWORK, "Cannot create the keystore directory %s - errno=%d", dir.c_str(),
                    errno);
    else if (chmod(dir.c_str(), KEYSTORE_DIR_MODE) != 0)
        TRACE_ERROR(NETWORK, "Cannot set the mode of %s - errno=%d", dir.c_str(), errno);
    // Must be read before the database is created, because it chooses between createDb and openDb
    // below.
    bool dbExists = fileExists(keystore.dbFile);

    Tormand* t = newTormand(keystore.dbFile, keystore.password);
    if (t == nullptr) {
        TRACE_ERROR(NETWORK, "ERROR - Tormand environment not set up");
        return KEYSTORE_ERROR;
    }
    if (t->init(t->trm) != TRM_OK) {
        TRACE_ERROR(NETWORK, "ERROR - The Tormand was NOT initialized");
        closeTormand(t);
        return KEYSTORE_ERROR;
    }
    // Stays an error unless every step below passes. The else-if chain runs the steps in order and
    // stops at the first failure, with one closeTormand for all outcomes.
    KeystoreResult result = KEYSTORE_ERROR;
    // On a first start this creates the database, then the stash. A database without a stash is
    // opened with the default password and gets a new stash; with both files present, neither is
    // created.
    if (!dbExists && t->createDb(t->trm) != TRM_OK) {
        TRACE_ERROR(NETWORK, "ERROR - The tormand key db file was NOT created");
    } else if (dbExists && t->openDb(t->trm) != TRM_OK) {
        TRACE_ERROR(NETWORK, "ERROR - The tormand key db file was NOT opened");
    } else if (!stashExists && t->createStash(t->trm, keystore.password) != TRM_OK) {
        TRACE_ERROR(NETWORK, "ERROR - The stash file was NOT created");
    } else if (fileExists(keystore.caFile) &&
               t->addCACertificate(t->trm, keystore.caFile) != TRM_OK) {
        TRACE_ERROR(NETWORK, "WARNING - The certificate file %s hasn't been added to db %s",
                    keystore.caFile, keystore.dbFile);
    } else if (fileExists(keystore.caFile) && remove(keystore.caFile) != 0) {
        TRACE_ERROR(NETWORK,
                    "WARNING - The certificate file %s hasn't been deleted from file "
                    "system",
                    keystore.caFile);
    } else {
        result = KEYSTORE_OK;
    }
    closeTormand(t);
    return result;
}

// Only fills the record and creates nothing. Success does not show that the database exists,
// because a missing stash just selects the default password.
KeystoreResult initKeystoreManager(const char* dataDir) {
    bool stashExists = false;
    return prepareKeystore(dataDir, &stashExists);
}

// The database cannot be opened with the real password after this until the keystore is prepared
// again.
void closeKeystore() {
    explicit_bzero(keystore.password, sizeof keystore.password);
}

// Points into the shared record: do not free it, and expect the text to change when the keystore
// is prepared for another directory.
const char* getKeyRingFileName() {
    return keystore.dbFile;
}

const char* getStashFileName() {
    return keystore.stashFile;
}

// Success alone does not mean a certificate was found: a missing label, a wrong OU or a CN that is
// not a number gives KEYSTORE_OK with `present` 0. The other outputs count only when `present` is
// 1, since `start` and `end` go straight to the extraction and may be written before the later
// checks.
KeystoreResult extractClientCertificateInfoFromFile(const char* file, const char* password,
                                                    int32_t* present, int64_t* agentId,
                                                    char* organisation, size_t organisationSize,
                                                    int32_t* start, int32_t* end) {
    *present = 0;
    Tormand* t = openObject(file, password);
    if (t == nullptr)
        return KEYSTORE_ERROR;
    TormandResult opened = t->openDb(t->trm);
    if (opened != TRM_OK) {
        closeTormand(t);
        // Kept apart from other open failures so that the caller can report a mistyped password.
        if (opened == TRM_WRONG_PASSWORD) {
            TRACE_ERROR(NETWORK, "ERROR - The password provided is incorrect");
            return KEYSTORE_WRONG_PASSWORD;
        }
        TRACE_ERROR(NETWORK, "ERROR - The tormand key db file was NOT opened");
        return KEYSTORE_ERROR;
    }
    char cn[KEYSTORE_SUBJECT_FIELD_SIZE] = "";
    char ou[KEYSTORE_SUBJECT_FIELD_SIZE] = "";
    char o[KEYSTORE_SUBJECT_FIELD_SIZE] = "";
    char country[KEYSTORE_SUBJECT_FIELD_SIZE] = "";
    TormandResult read =
        t->extractPrivateCertificateInfo(t->trm, KEYSTORE_CLIENT_CERT_LABEL, cn, ou, o, country,
                                         KEYSTORE_SUBJECT_FIELD_SIZE, start, end);
    // Closed before the result is examined, so none of the returns below has to do it.
    closeTormand(t);
    switch (read) {
    case TRM_OK:
        break;
    case TRM_LABEL_ABSENT:
        return KEYSTORE_OK;
    case TRM_CHAIN_EXPIRED:
        return KEYSTORE_CHAIN_EXPIRED;
    default:
        return KEYSTORE_ERROR;
    }
    // Compared over the OU's own length: a leading part of the agent's OU passes.
    if (strncmp(ou, KEYSTORE_CLIENT_CERT_OU, strlen(ou)) != 0) {
        TRACE_MID(NETWORK, "Private certificate ou not correct=(%s)", ou);
        return KEYSTORE_OK;
    }
    // Parsed into a local, so `agentId` keeps its old value when the CN is not a number.
    int64_t id = 0;
    if (stringToBrelInt64(cn, &id) != CODEC_OK) {
        TRACE_MID(NETWORK, "Private certificate cn is not a long=(%s)", cn);
        return KEYSTORE_OK;
    }
    *agentId = id;
    if (organisation != nullptr && organisationSize > 0)
        snprintf(organisation, organisationSize, "%s", o);
    *present = 1;
    return KEYSTORE_OK;
}

KeystoreResult extractClientCertificateInfo(int32_t* present, int64_t* agentId, char* organisation,
                                            size_t organisationSize, int32_t* start, int32_t* end) {
    return extractClientCertificateInfoFromFile(keystore.dbFile, keystore.password, present,
                                                agentId, organisation, organisationSize, start,
                                                end);
}

// The source is opened first, so an unreadable file or wrong password ends the import before the
// agent's database is touched. Both cases return KEYSTORE_ERROR;
// extractClientCertificateInfoFromFile is the call that tells them apart.
KeystoreResult importClientCertificate(const char* file, const char* password) {
    Tormand* source = openObject(file, password);
    if (source == nullptr)
        return KEYSTORE_ERROR;
    if (source->openDb(source->trm) != TRM_OK) {
        TRACE_ERROR(NETWORK, "ERROR - The tormand key db file was NOT opened");
        closeTormand(source);
        return KEYSTORE_ERROR;
    }
    Tormand* dest = openAgentDb();
    if (dest == nullptr) {
        closeTormand(source);
        return KEYSTORE_ERROR;
    }
    KeystoreResult result = KEYSTORE_OK;
    // Called on the source with the destination's handle, so both databases must be open at this
    // point.
    if (source->importPrivateCertificate(source->trm, KEYSTORE_CLIENT_CERT_LABEL, dest->trm) !=
        TRM_OK) {
        TRACE_ERROR(NETWORK, "ERROR - Failed to import certificate");
        result = KEYSTORE_ERROR;
    }
    closeTormand(dest);
    closeTormand(source);
    return result;
}

// Exports the CA certificate to cert.arm, reads its validity times from there and deletes the
// file. The outputs are zeroed first, so they are defined on every return; a database without a CA
// certificate gives KEYSTORE_OK with `present` 0.
KeystoreResult extractServerCertificateInfo(int32_t* present, int32_t* start, int32_t* end) {
    *present = 0;
    *start = 0;
    *end = 0;
    Tormand* t = openAgentDb();
    if (t == nullptr)
        return KEYSTORE_ERROR;
    TormandResult exported = t->extractCACertificate(t->trm, keystore.caFile);
    if (exported == TRM_NO_CA_LABEL) {
        closeTormand(t);
        return KEYSTORE_OK;
    }
    if (exported != TRM_OK) {
        TRACE_ERROR(NETWORK, "ERROR - Couldn't extract the VETRA certificate");
        closeTormand(t);
        // A failed export may or may not have left a file. Checking first avoids a misleading
        // trace from removeFile when there is none.
        if (fileExists(keystore.caFile))
            removeFile(keystore.caFile);
        return KEYSTORE_ERROR;
    }
    KeystoreResult result = KEYSTORE_OK;
    // Locals take the times, so a failed extraction leaves the caller's values at 0.
    int32_t from = 0;
    int32_t to = 0;
    if (extractCertTime(keystore.caFile, &from, &to) != TRM_OK) {
        TRACE_ERROR(NETWORK, "ERROR - Couldn't extract the validity times from CA certificate");
        result = KEYSTORE_ERROR;
    } else {
        *present = 1;
        *start = from;
        *end = to;
    }
    closeTormand(t);
    // Removed whether or not the times could be read: setupKeystore imports any cert.arm it finds,
    // so one left here would be added again at the next setup.
    removeFile(keystore.caFile);
    return result;
}

KeystoreResult removeClientCertificate() {
    Tormand* t = openAgentDb();
    if (t == nullptr)
        return KEYSTORE_ERROR;
    KeystoreResult result = KEYSTORE_OK;
    if (t->deleteKey(t->trm, KEYSTORE_CLIENT_CERT_LABEL) != TRM_OK) {
        TRACE_ERROR(NETWORK, "Couldn't delete certificate");
        result = KEYSTORE_ERROR;
    }
    closeTormand(t);
    return result;
}

// Copies only the database, not the stash, so a restored copy opens only while the password is
// still the one it was saved with.
KeystoreResult backupKeystore() {
    int rc = brel_fcopy(keystore.dbFile, keystore.backupFile, 1);
    if (rc != 0) {
        TRACE_ERROR(NETWORK, "Backup of %s failed - rc=%d", keystore.dbFile, rc);
        return KEYSTORE_BACKUP_FAILED;
    }
    return KEYSTORE_OK;
}

// Uses the backup up: after a successful restore there is no backup file, and a removeBackup call
// would only trace a failure. If the rename fails, the current database stays in place.
void restoreKeystore() {
    // One rename replaces the database: there is never a moment without one.
    if (rename(keystore.backupFile, keystore.dbFile) != 0)
        TRACE_ERROR(NETWORK, "rename failed - %s errno=%d", keystore.backupFile, errno);
}

// Meant for the path where the changed database is kept; the old state cannot be restored
// afterwards.
void removeBackup() {
    removeFile(keystore.backupFile);
}
