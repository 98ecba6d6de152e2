// The secure-socket library of the toolkit over OpenSSL 3: environment and connection
// handles, their attributes by number, the I/O callbacks and the result texts.
//
// Initialising an environment reads the stash file and the key database (kdb_store.h) and
// builds a TLS client context: the database's certificates without a private key are the
// trust store; the labelled certificate (attribute 203) with its key and issuers is the
// client certificate. A connection runs TLS over a BIO whose reads and writes are the
// environment's callbacks, offers the stored session of its peer id, and reports the peer id
// (SHA-256 of the server's certificate), session id and handshake kind afterwards.
// An environment lives until it is closed and its last connection is closed.
//
// Built with VASKIT_DOUBLE it is the scriptable test double: the initialisation succeeds
// without a key database, VASKIT_DOUBLE_HANDSHAKE_RC is the result of every handshake and
// reads end in order (VASK_SOC_CLOSED).
#include "platform/vaskit/include/vask.h"

#include <arpa/inet.h>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "platform/vaskit/kdb/kdb_core.h"
#include "platform/vaskit/kdb/kdb_store.h"
#include "platform/vaskit/ssl/cipher_policy.h"
#include "platform/vaskit/ssl/session_store.h"

namespace {

// The kind decides which pair of attribute functions serves an id. Buffers live in
// Handle::buffers, while numeric and enum attributes share Handle::values.
enum class Kind { Buffer, Numeric, Enum };
enum class Owner { Environment, Connection };

// `readOnly` binds only the public setters; the library itself writes straight into the maps, as
// vask_secure_soc_init does with the session id.
struct AttributeRule {
    int id;
    Kind kind;
    Owner owner;
    bool readOnly;
};

// The single gate for attribute access: an id without a row is refused by every getter and setter
// that goes through attribute(). A new enum attribute also needs a row in ENUM_VALUES, or
// validEnum refuses each value for it.
const AttributeRule ATTRIBUTES[] = {
    {VASK_USER_DATA, Kind::Buffer, Owner::Connection, false},
    {VASK_KEYRING_FILE, Kind::Buffer, Owner::Environment, false},
    {VASK_KEYRING_LABEL, Kind::Buffer, Owner::Environment, false},
    {VASK_KEYRING_STASH_FILE, Kind::Buffer, Owner::Environment, false},
    {VASK_V2_CIPHER_SPECS, Kind::Buffer, Owner::Environment, false},
    {VASK_V3_CIPHER_SPECS, Kind::Buffer, Owner::Environment, false},
    {VASK_SESSION_ID, Kind::Buffer, Owner::Connection, true},
    {VASK_PEER_ID, Kind::Buffer, Owner::Connection, false},
    {VASK_TLS_CIPHER_SPECS, Kind::Buffer, Owner::Environment, false},
    {VASK_SERVER_NAME, Kind::Buffer, Owner::Connection, false},
    {VASK_FD, Kind::Numeric, Owner::Connection, false},
    {VASK_V2_SESSION_TIMEOUT, Kind::Numeric, Owner::Environment, true},
    {VASK_V3_SESSION_TIMEOUT, Kind::Numeric, Owner::Environment, true},
    {VASK_V2_SIDCACHE_SIZE, Kind::Numeric, Owner::Environment, false},
    {VASK_V3_SIDCACHE_SIZE, Kind::Numeric, Owner::Environment, false},
    {VASK_CIPHER_V2, Kind::Enum, Owner::Environment, false},
    {VASK_CIPHER_V3, Kind::Enum, Owner::Environment, false},
    {VASK_HANDSHAKE_STATUS, Kind::Enum, Owner::Connection, true},
    {VASK_PROTOCOL_TLSV1, Kind::Enum, Owner::Environment, false},
    {VASK_CLOSE_OPTION, Kind::Enum, Owner::Environment, false},
    {VASK_FIPS_MODE, Kind::Enum, Owner::Environment, false},
    {VASK_CRYPTO_LIBRARY, Kind::Enum, Owner::Environment, false},
    {VASK_NO_DEPRECATED_DES, Kind::Enum, Owner::Environment, false},
};

// Enum attributes and the values each takes.
struct EnumRule {
    int id;
    // Both slots are compared by validEnum, so an attribute must have exactly two values.
    int values[2];
};
const EnumRule ENUM_VALUES[] = {
    {VASK_CIPHER_V2, {VASK_V2_ON, VASK_V2_OFF}},
    {VASK_CIPHER_V3, {VASK_V3_ON, VASK_V3_OFF}},
    {VASK_HANDSHAKE_STATUS, {VASK_FULL_HANDSHAKE, VASK_RESUMED}},
    {VASK_PROTOCOL_TLSV1, {VASK_TLSV1_ON, VASK_TLSV1_OFF}},
    {VASK_CLOSE_OPTION, {VASK_CLOSE_IMMEDIATE, VASK_CLOSE_DELAYED}},
    {VASK_FIPS_MODE, {VASK_FIPS_ON, VASK_FIPS_OFF}},
    {VASK_CRYPTO_LIBRARY, {VASK_CRYPTO_BUILTIN, VASK_CRYPTO_PYRA}},
    {VASK_NO_DEPRECATED_DES, {0, 1}},
};

struct ResultText {
    int rc;
    const char* text;
};
const ResultText RESULT_TEXTS[] = {
    {VASK_OK, "success"},
    {VASK_ERR_INTERNAL, "internal error"},
    {VASK_ERR_NO_MEMORY, "out of memory"},
    {VASK_ERR_BAD_HANDLE, "bad or closed handle"},
    {VASK_ERR_BAD_ATTRIBUTE, "unknown attribute or wrong kind of attribute"},
    {VASK_ERR_BAD_VALUE, "bad attribute value"},
    {VASK_ERR_WRONG_STATE, "operation not allowed in this state"},
    {VASK_ERR_KEYDB, "key database missing or unreadable"},
    {VASK_ERR_PASSWORD, "stash file unreadable or password wrong"},
    {VASK_ERR_LABEL, "certificate label absent or without private key"},
    {VASK_ERR_IO, "I/O failure"},
    {VASK_ERR_HANDSHAKE, "handshake failed"},
    {VASK_ERR_NO_CERT, "no certificate"},
    {VASK_ERR_NO_CIPHER, "no shared protocol or cipher"},
    {VASK_ERR_BAD_PEER_CERT, "peer certificate not trusted, invalid or expired"},
    {VASK_ERR_PEER_ALERT, "fatal alert from the peer"},
    {VASK_SOC_CLOSED, "connection closed by the peer"},
    {VASK_ERR_SOC_EOF, "connection ended without close notification"},
};

// The tags tell the two handle types apart behind the untyped vask_handle.
const unsigned MAGIC_ENVIRONMENT = 0x56454e56;
const unsigned MAGIC_CONNECTION = 0x56434f4e;

// The common part of both handle types. It must stay their first base, because handleOf reads a
// Handle at the very address the caller was given.
struct Handle {
    unsigned magic;
    std::map<int, std::string> buffers;
    std::map<int, int> values; // numeric and enum attributes
};

// Shared by its owner and its connections through `references`, and freed when the count falls to
// zero. `ctx`, `bioMethod` and `sessions` are made by buildContext; they are all present after a
// successful initialisation and all absent after a failed one. In the test double they stay null.
struct Environment : Handle {
    bool initialised = false;
    std::atomic<bool> closed{false}; // closed by its owner; freed with its last connection
    std::atomic<int> references{1};  // the owner's and one per connection
    bool haveCallbacks = false;
    // A copy of the caller's structure, taken by vask_attribute_set_callback, so the caller's own
    // need not outlive that call.
    vask_iocallback callbacks{};
    SSL_CTX* ctx = nullptr;
    BIO_METHOD* bioMethod = nullptr; // its connections' BIOs over the callbacks
    std::unique_ptr<vaskit_ssl::SessionStore> sessions;
    bool haveClientCert = false;
    std::vector<std::string> certTexts; // the texts the cert-info elements point to
    std::vector<vask_cert_data_elem> certInfo;
};

struct Connection : Handle {
    // Covered by one count in the environment's `references`, so the pointer holds as long as the
    // connection exists, even after the owner has closed the environment.
    Environment* env = nullptr;
    SSL* ssl = nullptr;
    // Set only by a successful handshake; reading and writing are refused before that.
    bool handshakeDone = false;
    bool ioFailed = false;      // a callback failed during the current operation
    bool sawEof = false;        // a read callback reported the end of data
    bool certRequested = false; // the server asked for our certificate
};

// Results of a failed handshake by the alert the peer sent: refusals of the protocol or of
// every offered suite are "no shared protocol or cipher", every other alert is the peer's.
// A handshake failure after the server asked for our certificate is the peer refusing it.
struct AlertResult {
    int alert;
    int rc;
};
const AlertResult ALERT_RESULTS[] = {
    {SSL_AD_HANDSHAKE_FAILURE, VASK_ERR_NO_CIPHER},
    {SSL_AD_PROTOCOL_VERSION, VASK_ERR_NO_CIPHER},
    {SSL_AD_INSUFFICIENT_SECURITY, VASK_ERR_NO_CIPHER},
};
// Local reasons that mean no protocol or suite could be agreed.
const int NO_CIPHER_REASONS[] = {
    SSL_R_NO_CIPHERS_AVAILABLE,    SSL_R_NO_PROTOCOLS_AVAILABLE, SSL_R_UNSUPPORTED_PROTOCOL,
    SSL_R_WRONG_CIPHER_RETURNED,   SSL_R_NO_SHARED_CIPHER,       SSL_R_WRONG_SSL_VERSION,
    SSL_R_UNSUPPORTED_SSL_VERSION, SSL_R_VERSION_TOO_LOW,        SSL_R_VERSION_TOO_HIGH,
};

const AttributeRule* ruleOf(int id) {
    for (const AttributeRule& r : ATTRIBUTES)
        if (r.id == id)
            return &r;
    return nullptr;
}

// Accepts either handle type; environmentOf and connectionOf narrow it down. The tag is read
// through the pointer, so `h` must be null or point to a live handle.
Handle* handleOf(vask_handle h) {
    Handle* handle = static_cast<Handle*>(h);
    if (handle == nullptr ||
        (handle->magic != MAGIC_ENVIRONMENT && handle->magic != MAGIC_CONNECTION))
        return nullptr;
    return handle;
}

Environment* environmentOf(vask_handle h) {
    Handle* handle = handleOf(h);
    if (handle == nullptr || handle->magic != MAGIC_ENVIRONMENT)
        return nullptr;
    Environment* env = static_cast<Environment*>(handle);
    // A closed environment is refused here, while its connections still reach it through their own
    // `env` pointer.
    return env->closed ? nullptr : env;
}

// Runs only from release() at the last reference, when no connection is left. The BIO method must
// outlive every BIO made from it, which that count guarantees. The session store frees its
// sessions when the environment is deleted.
void freeEnvironment(Environment* env) {
    env->magic = 0;
    SSL_CTX_free(env->ctx);
    BIO_meth_free(env->bioMethod);
    delete env;
}

void release(Environment* env) {
    // fetch_sub returns the count before the subtraction, so 1 means this was the last holder. An
    // environment with two connections starts at 3: closing it leaves 2, closing the first
    // connection leaves 1, and closing the second finds 1 and frees it.
    if (env->references.fetch_sub(1) == 1)
        freeEnvironment(env);
}

Connection* connectionOf(vask_handle h) {
    Handle* handle = handleOf(h);
    return handle != nullptr && handle->magic == MAGIC_CONNECTION ? static_cast<Connection*>(handle)
                                                                  : nullptr;
}

// The attribute's rule when it suits the handle and the kind, or null.
const AttributeRule* attribute(Handle* handle, int id, Kind kind) {
    const AttributeRule* rule = ruleOf(id);
    Owner owner = handle->magic == MAGIC_ENVIRONMENT ? Owner::Environment : Owner::Connection;
    // An unknown id, the wrong kind and the wrong handle type all look the same to the caller.
    return rule != nullptr && rule->kind == kind && rule->owner == owner ? rule : nullptr;
}

bool validEnum(int id, int value) {
    for (const EnumRule& r : ENUM_VALUES)
        if (r.id == id)
            return value == r.values[0] || value == r.values[1];
    return false;
}

// The key database and stash file names get no default, because vask_environment_init takes their
// absence to mean that the caller has not set them.
void setDefaults(Environment* env) {
    env->values[VASK_CIPHER_V2] = VASK_V2_OFF;
    env->values[VASK_CIPHER_V3] = VASK_V3_ON;
    env->values[VASK_PROTOCOL_TLSV1] = VASK_TLSV1_ON;
    env->values[VASK_CLOSE_OPTION] = VASK_CLOSE_IMMEDIATE;
    env->values[VASK_FIPS_MODE] = VASK_FIPS_OFF;
    env->values[VASK_CRYPTO_LIBRARY] = VASK_CRYPTO_BUILTIN;
    env->values[VASK_NO_DEPRECATED_DES] = 0;
    env->values[VASK_V2_SESSION_TIMEOUT] = VASK_V2_SESSION_TIMEOUT_SECONDS;
    env->values[VASK_V3_SESSION_TIMEOUT] = VASK_V3_SESSION_TIMEOUT_SECONDS;
    env->values[VASK_V2_SIDCACHE_SIZE] = VASK_DEFAULT_SIDCACHE_SIZE;
    env->values[VASK_V3_SIDCACHE_SIZE] = VASK_DEFAULT_SIDCACHE_SIZE;
    env->buffers[VASK_V2_CIPHER_SPECS] = "";
    env->buffers[VASK_V3_CIPHER_SPECS] = VASK_DEFAULT_V3_CIPHER_SPECS;
    env->buffers[VASK_TLS_CIPHER_SPECS] = VASK_DEFAULT_TLS_CIPHER_SPECS;
}

// Shared by the numeric and enum getters. A known attribute that has no value yet gives
// VASK_ERR_BAD_VALUE, as VASK_HANDSHAKE_STATUS does before the handshake.
int getValue(vask_handle h, int id, Kind kind, int* value) {
    Handle* handle = handleOf(h);
    if (handle == nullptr)
        return VASK_ERR_BAD_HANDLE;
    if (attribute(handle, id, kind) == nullptr)
        return VASK_ERR_BAD_ATTRIBUTE;
    auto it = handle->values.find(id);
    if (value == nullptr || it == handle->values.end())
        return VASK_ERR_BAD_VALUE;
    *value = it->second;
    return VASK_OK;
}

#ifndef VASKIT_DOUBLE

// The connection of an SSL object, for the BIO and the session callback.
int connectionIndex() {
    // The static makes the process register the index once, whichever thread comes first; a second
    // registration would give a different slot and the connection would not be found in it.
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

// Points into the connection's own copy of the bytes, not at the caller's buffer; null when no
// user data was set.
char* userDataOf(Connection* c) {
    auto it = c->buffers.find(VASK_USER_DATA);
    return it != c->buffers.end() ? it->second.data() : nullptr;
}

// Called by OpenSSL whenever it needs bytes from the network. The outcome is also noted on the
// connection, since OpenSSL's own error codes do not say whether a callback failed or the data
// simply ended.
int bioRead(BIO* bio, char* buf, int size) {
    Connection* c = static_cast<Connection*>(BIO_get_data(bio));
    // No retry flag is ever set, so OpenSSL takes a failed call as final and does not ask for it
    // to be repeated.
    BIO_clear_retry_flags(bio);
    // The descriptor is present by now, as vask_secure_soc_init refuses a connection without
    // VASK_FD.
    int n = c->env->callbacks.io_read(c->values[VASK_FD], buf, size, userDataOf(c));
    if (n == 0)
        c->sawEof = true;
    else if (n < 0)
        c->ioFailed = true;
    // Folds every negative callback result into -1.
    return n > 0 ? n : (n == 0 ? 0 : -1);
}

int bioWrite(BIO* bio, const char* buf, int len) {
    Connection* c = static_cast<Connection*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    int n =
        c->env->callbacks.io_write(c->values[VASK_FD], const_cast<char*>(buf), len, userDataOf(c));
    // Unlike a read, a write of zero bytes is a failure. A partial count is passed on, and OpenSSL
    // then writes the rest itself.
    if (n <= 0) {
        c->ioFailed = true;
        return -1;
    }
    return n;
}

long bioCtrl(BIO* bio, int cmd, long, void*) {
    switch (cmd) {
    // The handshake flushes its BIO and fails if that does not return 1. Nothing is buffered here,
    // so there is nothing to do.
    case BIO_CTRL_FLUSH:
        return 1;
    case BIO_CTRL_EOF:
        // Lets OpenSSL tell an ended stream from a failed read and report it as an unexpected end
        // of data.
        return static_cast<Connection*>(BIO_get_data(bio))->sawEof ? 1 : 0;
    default:
        return 0;
    }
}

int bioCreate(BIO* bio) {
    // OpenSSL refuses to read from or write to a BIO that is not marked as initialised.
    BIO_set_init(bio, 1);
    return 1;
}

// The BIO method over the callbacks, or null.
BIO_METHOD* newCallbackMethod() {
    // A function-local static, so a second environment reuses the type number instead of drawing
    // another one from OpenSSL's limited range.
    static const int type = BIO_get_new_index() | BIO_TYPE_SOURCE_SINK; // one per process
    BIO_METHOD* m = BIO_meth_new(type, "vask callbacks");
    if (m != nullptr &&
        (BIO_meth_set_read(m, bioRead) != 1 || BIO_meth_set_write(m, bioWrite) != 1 ||
         BIO_meth_set_ctrl(m, bioCtrl) != 1 || BIO_meth_set_create(m, bioCreate) != 1)) {
        // A half-built method is discarded, so the caller only has to check for null.
        BIO_meth_free(m);
        m = nullptr;
    }
    return m;
}

// The peer id of the connection's server: SHA-256 of its certificate, or empty.
std::string peerIdOf(SSL* ssl) {
    // Borrowed from the connection, so it is not freed here.
    X509* leaf = SSL_get0_peer_certificate(ssl);
    unsigned char* der = nullptr;
    // With `der` null, i2d_X509 allocates the buffer itself; that is why it is released below with
    // OPENSSL_free, which also accepts null.
    int n = leaf != nullptr ? i2d_X509(leaf, &der) : -1;
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int mdLength = 0;
    bool ok =
        n > 0 && EVP_Digest(der, static_cast<size_t>(n), md, &mdLength, EVP_sha256(), nullptr) == 1;
    OPENSSL_free(der);
    // The id is the 32 raw digest bytes, not hex, so it may contain zero bytes and has to be
    // handled with its length.
    return ok ? std::string(reinterpret_cast<char*>(md), mdLength) : std::string();
}

// A session the server gave (at the end of a TLS 1.2 handshake, or a TLS 1.3 ticket during
// a later read) is kept under the server's peer id.
int newSession(SSL* ssl, SSL_SESSION* session) {
    Connection* c = static_cast<Connection*>(SSL_get_ex_data(ssl, connectionIndex()));
    std::string peerId = peerIdOf(ssl);
    // Returning 0 tells OpenSSL that the reference was not taken, and OpenSSL then frees it
    // itself.
    if (c == nullptr || peerId.empty() || !c->env->sessions)
        return 0;
    // The store now owns the reference, which returning 1 confirms. Returning 0 after this would
    // release it twice.
    c->env->sessions->put(peerId, session);
    return 1;
}

// Called when the server asks for the client certificate.
int certificateRequested(SSL* ssl, void*) {
    // Only notes the request, for handshakeFailure to use. Returning 1 lets the handshake continue
    // with whatever certificate the context holds, or with none.
    if (Connection* c = static_cast<Connection*>(SSL_get_ex_data(ssl, connectionIndex())))
        c->certRequested = true;
    return 1;
}

std::string dateText(int32_t seconds) {
    time_t t = seconds;
    struct tm tm;
    char text[32] = "";
    // Seconds since 1970 in UTC: 0 gives "1970-01-01 00:00:00 UTC". A time that cannot be
    // converted gives an empty text.
    if (gmtime_r(&t, &tm) != nullptr)
        strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &tm);
    return text;
}

// Fills the elements that vask_attribute_get_cert_info hands out. If the certificate cannot be
// parsed, `haveClientCert` stays false and that call answers VASK_ERR_NO_CERT.
void fillCertInfo(Environment* env, const vaskit_kdb::Bytes& der) {
    VaskkmCertItem item{};
    if (vaskit_kdb::parseCertificate(der.data(), static_cast<int32_t>(der.size()), &item) !=
        VASKKM_OK)
        return;
    // Copies the texts out of the parsed item, because freeCertItem is called before they are
    // used.
    struct {
        int id;
        std::string text;
    } const elements[] = {
        {VASK_CERT_COMMON_NAME, item.subject->common_name},
        {VASK_CERT_COUNTRY, item.subject->country},
        {VASK_CERT_ORGANIZATION, item.subject->organization},
        {VASK_CERT_ORG_UNIT, item.subject->org_unit},
        {VASK_CERT_START_DATE, dateText(item.not_before)},
        {VASK_CERT_END_DATE, dateText(item.not_after)},
    };
    vaskit_kdb::freeCertItem(&item);
    env->certTexts.clear();
    for (const auto& e : elements)
        env->certTexts.push_back(e.text);
    env->certInfo.clear();
    // A second loop on purpose: the elements point into the strings of `certTexts`, and a vector
    // that grows moves its strings. All texts must be in place before the first pointer is taken.
    for (size_t i = 0; i < env->certTexts.size(); i++)
        env->certInfo.push_back(vask_cert_data_elem{elements[i].id, env->certTexts[i].data(),
                                                    static_cast<int>(env->certTexts[i].size())});
    env->haveClientCert = true;
}

X509* certificateOf(const vaskit_kdb::Bytes& der) {
    // d2i_X509 moves the pointer it is given, hence the local copy. The caller frees the result,
    // which is null when the bytes are no certificate.
    const unsigned char* p = der.data();
    return d2i_X509(nullptr, &p, static_cast<long>(der.size()));
}

// The client certificate of `label` with its key and issuers from the database.
int useClientCertificate(Environment* env, const std::vector<vaskit_kdb::KeyEntry>& entries,
                         const std::string& label, const char* password) {
    // The size of the list stands for "not found". The loop ends at the first entry that has both
    // the label and a private key, so an entry of that name without a key is passed over.
    size_t index = entries.size();
    for (size_t i = 0; i < entries.size() && index == entries.size(); i++)
        if (entries[i].label == label && !entries[i].epki.empty())
            index = i;
    if (index == entries.size())
        return VASK_ERR_LABEL;
    vaskit_kdb::Bytes pki;
    if (vaskit_kdb::decryptKey(entries[index].epki.data(), entries[index].epki.size(), password,
                               &pki) != VASKKM_OK)
        return VASK_ERR_PASSWORD;
    const unsigned char* p = pki.data();
    PKCS8_PRIV_KEY_INFO* info = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(pki.size()));
    // The parsed structure holds its own copy, so the decrypted bytes are wiped at once, whether
    // or not the parsing worked.
    OPENSSL_cleanse(pki.data(), pki.size());
    EVP_PKEY* key = info != nullptr ? EVP_PKCS82PKEY(info) : nullptr;
    PKCS8_PRIV_KEY_INFO_free(info);
    X509* cert = certificateOf(entries[index].cert);
    // The key is checked against the certificate here, so a mismatched pair fails the
    // initialisation and not a later handshake. The context takes its own references, which is why
    // both objects are freed below in either case.
    bool ok = key != nullptr && cert != nullptr && SSL_CTX_use_certificate(env->ctx, cert) == 1 &&
              SSL_CTX_use_PrivateKey(env->ctx, key) == 1 &&
              SSL_CTX_check_private_key(env->ctx) == 1;
    X509_free(cert);
    EVP_PKEY_free(key);
    if (!ok)
        return VASK_ERR_LABEL;
    std::vector<size_t> chain = vaskit_kdb::issuerChain(entries, index);
    // Starts at 1 because the client certificate itself has already been set on the context.
    for (size_t i = 1; i < chain.size(); i++) {
        X509* issuer = certificateOf(entries[chain[i]].cert);
        // A self-signed issuer is a root. The server must already hold it to trust the chain, so
        // it is not sent.
        bool selfSigned = issuer != nullptr && X509_check_issued(issuer, issuer) == X509_V_OK;
        // The call stands before `ok` in the condition, so a failure at one issuer is remembered
        // while the others are still added.
        if (issuer != nullptr && !selfSigned)
            ok = SSL_CTX_add1_chain_cert(env->ctx, issuer) == 1 && ok;
        X509_free(issuer);
    }
    if (!ok)
        return VASK_ERR_INTERNAL;
    fillCertInfo(env, entries[index].cert);
    return VASK_OK;
}

// Builds the TLS client context of an environment from its key database and stash file.
int buildContext(Environment* env) {
    char password[VASKKM_STASH_SIZE];
    if (vaskit_kdb::readStash(env->buffers[VASK_KEYRING_STASH_FILE].c_str(), password,
                              sizeof password) != VASKKM_OK)
        return VASK_ERR_PASSWORD;
    std::vector<vaskit_kdb::KeyEntry> entries;
    VaskkmResult loaded =
        vaskit_kdb::loadKeyDb(env->buffers[VASK_KEYRING_FILE], password, &entries);
    if (loaded != VASKKM_OK) {
        OPENSSL_cleanse(password, sizeof password);
        // A wrong or expired password is told apart from a database that is missing or damaged.
        return loaded == VASKKM_ERR_PASSWORD || loaded == VASKKM_ERR_PASSWORD_EXPIRED
                   ? VASK_ERR_PASSWORD
                   : VASK_ERR_KEYDB;
    }
    env->ctx = SSL_CTX_new(TLS_client_method());
    env->bioMethod = newCallbackMethod();
    // Both are checked together; if only one was made, the release at the end takes care of it.
    int rc = env->ctx != nullptr && env->bioMethod != nullptr ? VASK_OK : VASK_ERR_NO_MEMORY;
    // A policy that OpenSSL refuses stems from the cipher attributes, so it is reported as a bad
    // value.
    if (rc == VASK_OK &&
        !vaskit_ssl::applyCipherPolicy(env->ctx, env->values[VASK_FIPS_MODE] == VASK_FIPS_ON,
                                       env->buffers[VASK_V3_CIPHER_SPECS],
                                       env->values[VASK_CIPHER_V3] == VASK_V3_ON,
                                       env->buffers[VASK_TLS_CIPHER_SPECS]))
        rc = VASK_ERR_BAD_VALUE;
    // Trust: every certificate of the database that has no private key.
    X509_STORE* store = rc == VASK_OK ? SSL_CTX_get_cert_store(env->ctx) : nullptr;
    for (size_t i = 0; store != nullptr && i < entries.size(); i++) {
        // An entry with a private key is one of our own certificates, not an authority to trust.
        if (!entries[i].epki.empty())
            continue;
        X509* cert = certificateOf(entries[i].cert);
        // One unusable certificate fails the whole initialisation, so the trust store is never a
        // silent subset of the database. The store takes its own reference, so the local one is
        // freed either way.
        if (cert == nullptr || X509_STORE_add_cert(store, cert) != 1)
            rc = VASK_ERR_KEYDB;
        X509_free(cert);
    }
    if (rc == VASK_OK) {
        // Makes the client break off the handshake when the server's chain does not lead to the
        // trust store.
        SSL_CTX_set_verify(env->ctx, SSL_VERIFY_PEER, nullptr);
        // The client mode is needed for OpenSSL to call newSession at all. The internal store is
        // turned off because sessions are kept by peer id in the SessionStore instead.
        SSL_CTX_set_session_cache_mode(env->ctx,
                                       SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
        SSL_CTX_sess_set_new_cb(env->ctx, newSession);
        SSL_CTX_set_cert_cb(env->ctx, certificateRequested, nullptr);
        // The size attribute cannot be negative, so the cast holds; a size of 0 becomes a store
        // for one session.
        env->sessions = std::make_unique<vaskit_ssl::SessionStore>(
            static_cast<size_t>(env->values[VASK_V3_SIDCACHE_SIZE]));
        // The label is optional: without one the environment has no client certificate and
        // initialises all the same.
        auto label = env->buffers.find(VASK_KEYRING_LABEL);
        if (label != env->buffers.end() && !label->second.empty())
            rc = useClientCertificate(env, entries, label->second, password);
    }
    // Wiped only here, since useClientCertificate still needs the password and the encrypted keys.
    OPENSSL_cleanse(password, sizeof password);
    for (vaskit_kdb::KeyEntry& entry : entries)
        OPENSSL_cleanse(entry.epki.data(), entry.epki.size());
    // Returns the environment to its state before the attempt, so that after corrected attributes
    // vask_environment_init can be called again without leaking the first context.
    if (rc != VASK_OK) {
        SSL_CTX_free(env->ctx);
        env->ctx = nullptr;
        BIO_meth_free(env->bioMethod);
        env->bioMethod = nullptr;
        env->sessions.reset();
        env->certInfo.clear();
        env->haveClientCert = false;
    }
    return rc;
}

bool contains(const int* begin, const int* end, int value) {
    for (const int* p = begin; p != end; ++p)
        if (*p == value)
            return true;
    return false;
}

// The result of a failed handshake.
int handshakeFailure(Connection* c) {
    // Read before the queue is cleared; the last entry is the one closest to the failure.
    unsigned long error = ERR_peek_last_error();
    int reason = ERR_GET_REASON(error);
    ERR_clear_error();
    if (c->ioFailed)
        return VASK_ERR_IO;
    // Stays X509_V_OK when no certificate was checked, so an early failure falls through to the
    // tests below.
    if (SSL_get_verify_result(c->ssl) != X509_V_OK)
        return VASK_ERR_BAD_PEER_CERT;
    // OpenSSL reports an alert received from the peer as 1000 plus its number: a handshake
    // failure, alert 40, arrives as reason 1040.
    if (ERR_GET_LIB(error) == ERR_LIB_SSL && reason >= SSL_AD_REASON_OFFSET) {
        int alert = reason - SSL_AD_REASON_OFFSET;
        // Must precede the table, where the same alert means that no cipher was agreed.
        if (alert == SSL_AD_HANDSHAKE_FAILURE && c->certRequested)
            return VASK_ERR_PEER_ALERT;
        for (const AlertResult& a : ALERT_RESULTS)
            if (alert == a.alert)
                return a.rc;
        return VASK_ERR_PEER_ALERT;
    }
    if (ERR_GET_LIB(error) == ERR_LIB_SSL &&
        contains(std::begin(NO_CIPHER_REASONS), std::end(NO_CIPHER_REASONS), reason))
        return VASK_ERR_NO_CIPHER;
    return VASK_ERR_HANDSHAKE;
}

// The result of a failed read or write.
int transferFailure(Connection* c, int ret) {
    // SSL_get_error looks at the error queue as well as at `ret`, so it has to run before the
    // queue is cleared.
    int error = SSL_get_error(c->ssl, ret);
    unsigned long last = ERR_peek_last_error();
    ERR_clear_error();
    // The peer's close notification arrived, which is the only orderly end. An end of data without
    // it becomes VASK_ERR_SOC_EOF further down, so that a cut-off stream is not taken for a
    // complete one.
    if (error == SSL_ERROR_ZERO_RETURN)
        return VASK_SOC_CLOSED;
    if (c->ioFailed)
        return VASK_ERR_IO;
    if (c->sawEof || (ERR_GET_LIB(last) == ERR_LIB_SSL &&
                      ERR_GET_REASON(last) == SSL_R_UNEXPECTED_EOF_WHILE_READING))
        return VASK_ERR_SOC_EOF;
    // A fatal alert after the handshake: in TLS 1.3 the server's refusal of our certificate.
    if (ERR_GET_LIB(last) == ERR_LIB_SSL && ERR_GET_REASON(last) >= SSL_AD_REASON_OFFSET)
        return VASK_ERR_PEER_ALERT;
    return VASK_ERR_HANDSHAKE;
}

std::string hexOf(const unsigned char* data, unsigned int length) {
    static const char DIGITS[] = "0123456789ABCDEF";
    std::string text;
    for (unsigned int i = 0; i < length; i++) {
        // High half first: byte 0x1f becomes "1F".
        text += DIGITS[data[i] >> 4];
        text += DIGITS[data[i] & 0xf];
    }
    return text;
}

// Expected server name or address for the certificate check.
// Whether a stored session's server certificate names `server`: a session is offered only to
// the host it may serve, so resumption never skips the name check.
bool sessionNames(SSL_SESSION* session, const std::string& server) {
    // Borrowed from the session. Without a certificate there is nothing to compare, so the session
    // is not offered.
    X509* peer = SSL_SESSION_get0_peer(session);
    if (peer == nullptr)
        return false;
    unsigned char address[16];
    // inet_pton serves only to recognise an address, and the 16 bytes are room for the longer IPv6
    // form. An address is compared with the certificate's IP entries, anything else with its host
    // names.
    if (inet_pton(AF_INET, server.c_str(), address) == 1 ||
        inet_pton(AF_INET6, server.c_str(), address) == 1)
        return X509_check_ip_asc(peer, server.c_str(), 0) == 1;
    return X509_check_host(peer, server.c_str(), server.size(), 0, nullptr) == 1;
}

// Must run before SSL_connect: it stores the name that OpenSSL compares with the server's
// certificate during verification.
bool expectServer(SSL* ssl, const std::string& server) {
    unsigned char address[16];
    // An address is only checked and not announced, as the server name extension carries host
    // names alone.
    if (inet_pton(AF_INET, server.c_str(), address) == 1 ||
        inet_pton(AF_INET6, server.c_str(), address) == 1)
        return X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), server.c_str()) == 1;
    return SSL_set1_host(ssl, server.c_str()) == 1 &&
           SSL_set_tlsext_host_name(ssl, server.c_str()) == 1;
}

#endif // VASKIT_DOUBLE

} // namespace

extern "C" {

// The new environment starts with one reference, the owner's, and with its defaults. The caller
// then sets the key database, the stash file and the callbacks before calling
// vask_environment_init.
int vask_environment_open(vask_handle* env) {
    if (env == nullptr)
        return VASK_ERR_BAD_VALUE;
    Environment* e = new (std::nothrow) Environment;
    if (e == nullptr)
        return VASK_ERR_NO_MEMORY;
    e->magic = MAGIC_ENVIRONMENT;
    setDefaults(e);
    *env = e;
    return VASK_OK;
}

int vask_environment_init(vask_handle env) {
    Environment* e = environmentOf(env);
    if (e == nullptr)
        return VASK_ERR_BAD_HANDLE;
    if (e->initialised)
        return VASK_ERR_WRONG_STATE;
    // All three must have been set, though a name may still be wrong; that shows up when the files
    // are read.
    if (e->buffers.count(VASK_KEYRING_FILE) == 0 ||
        e->buffers.count(VASK_KEYRING_STASH_FILE) == 0 || !e->haveCallbacks)
        return VASK_ERR_WRONG_STATE;
#ifdef VASKIT_DOUBLE
    e->initialised = true;
    return VASK_OK;
#else
    int rc = buildContext(e);
    // Stays false after a failure, so the call may be repeated once the attributes are corrected.
    e->initialised = rc == VASK_OK;
    return rc;
#endif
}

int vask_environment_close(vask_handle* env) {
    if (env == nullptr)
        return VASK_ERR_BAD_HANDLE;
    Environment* e = environmentOf(*env);
    if (e == nullptr)
        return VASK_ERR_BAD_HANDLE;
    // Connections made from it keep it until they are closed, whatever the close option.
    e->closed = true;
    *env = nullptr;
    // Frees the environment now if it has no connections, otherwise when the last of them is
    // closed. `e` must not be used after this.
    release(e);
    return VASK_OK;
}

int vask_secure_soc_open(vask_handle env, vask_handle* conn) {
    Environment* e = environmentOf(env);
    if (e == nullptr || conn == nullptr)
        return VASK_ERR_BAD_HANDLE;
    // The context exists only after a successful initialisation, and SSL_new needs it.
    if (!e->initialised)
        return VASK_ERR_WRONG_STATE;
    Connection* c = new (std::nothrow) Connection;
    if (c == nullptr)
        return VASK_ERR_NO_MEMORY;
#ifndef VASKIT_DOUBLE
    c->ssl = SSL_new(e->ctx);
    // The back pointer is what newSession and certificateRequested use to find the connection.
    if (c->ssl == nullptr || SSL_set_ex_data(c->ssl, connectionIndex(), c) != 1) {
        // The environment's count has not been raised yet, so only the two objects are undone;
        // SSL_free accepts null.
        SSL_free(c->ssl);
        delete c;
        return VASK_ERR_NO_MEMORY;
    }
#endif
    c->magic = MAGIC_CONNECTION;
    c->env = e;
    // Balanced by release() in vask_secure_soc_close.
    e->references++;
    *conn = c;
    return VASK_OK;
}

// Runs the handshake once per connection. Attributes that influence it (descriptor, server name,
// peer id, user data) must be set before; the peer id, session id and handshake kind can be read
// after it succeeds.
int vask_secure_soc_init(vask_handle conn) {
    Connection* c = connectionOf(conn);
    if (c == nullptr)
        return VASK_ERR_BAD_HANDLE;
    if (c->values.count(VASK_FD) == 0 || c->handshakeDone)
        return VASK_ERR_WRONG_STATE;
#ifdef VASKIT_DOUBLE
    const char* forced = getenv("VASKIT_DOUBLE_HANDSHAKE_RC");
    // A value without digits reads as 0. On a result other than VASK_OK the connection stays
    // unusable for reading and writing.
    int rc = forced != nullptr ? atoi(forced) : VASK_OK;
    if (rc == VASK_OK) {
        c->handshakeDone = true;
        c->values[VASK_HANDSHAKE_STATUS] = VASK_FULL_HANDSHAKE;
    }
    return rc;
#else
    // The BIO is attached below and never removed, so its presence marks an earlier attempt. A new
    // try needs a new connection.
    if (SSL_get_rbio(c->ssl) != nullptr)
        return VASK_ERR_WRONG_STATE; // a failed handshake is not run again
    BIO* bio = BIO_new(c->env->bioMethod);
    if (bio == nullptr)
        return VASK_ERR_NO_MEMORY;
    // Gives bioRead and bioWrite the connection, and with it the callbacks and the descriptor.
    BIO_set_data(bio, c);
    // One BIO serves both directions. The SSL object takes over the single reference, so SSL_free
    // releases it and it must not be freed here.
    SSL_set_bio(c->ssl, bio, bio);
    auto server = c->buffers.find(VASK_SERVER_NAME);
    if (server != c->buffers.end() && !server->second.empty() &&
        !expectServer(c->ssl, server->second))
        return VASK_ERR_BAD_VALUE;
    // VASK_PEER_ID is an input here: the id of a server from an earlier connection selects the
    // session to offer. After the handshake it is overwritten with the id of the server actually
    // reached.
    auto offered = c->buffers.find(VASK_PEER_ID);
    if (offered != c->buffers.end() && !offered->second.empty()) {
        if (SSL_SESSION* session = c->env->sessions->get(offered->second)) {
            // A session issued under another name is left out, and the handshake is then simply a
            // full one.
            if (server == c->buffers.end() || server->second.empty() ||
                sessionNames(session, server->second))
                SSL_set_session(c->ssl, session);
            // SSL_set_session takes its own reference, so the one from the store is returned
            // whether or not the session was used.
            SSL_SESSION_free(session);
        }
    }
    c->ioFailed = false;
    c->sawEof = false;
    c->certRequested = false;
    // handshakeFailure reads the last queued error, so leftovers of earlier calls on this thread
    // must go first.
    ERR_clear_error();
    if (SSL_connect(c->ssl) != 1)
        return handshakeFailure(c);
    c->handshakeDone = true;
    c->buffers[VASK_PEER_ID] = peerIdOf(c->ssl);
    unsigned int idLength = 0;
    // Points into the session of this connection, so it is turned into text at once.
    const unsigned char* id = SSL_SESSION_get_id(SSL_get_session(c->ssl), &idLength);
    c->buffers[VASK_SESSION_ID] = hexOf(id, idLength);
    // The server decides whether an offered session is accepted, so only OpenSSL can tell after
    // the handshake.
    c->values[VASK_HANDSHAKE_STATUS] =
        SSL_session_reused(c->ssl) == 1 ? VASK_RESUMED : VASK_FULL_HANDSHAKE;
    return VASK_OK;
#endif
}

// The steps depend on each other: the shutdown still writes through bioWrite, which needs the
// connection and its environment, so the SSL object goes first, then the connection, and the
// environment's count last.
int vask_secure_soc_close(vask_handle* conn) {
    if (conn == nullptr)
        return VASK_ERR_BAD_HANDLE;
    Connection* c = connectionOf(*conn);
    if (c == nullptr)
        return VASK_ERR_BAD_HANDLE;
    if (c->ssl != nullptr) {
        // One close_notify, best effort: the peer's answer is not waited for.
        if (c->handshakeDone && !c->ioFailed)
            SSL_shutdown(c->ssl);
        // Errors of the farewell message are dropped, so they do not turn up in the next call on
        // this thread.
        ERR_clear_error();
        SSL_free(c->ssl);
    }
    // Saved because the connection is deleted before its hold on the environment is released.
    Environment* e = c->env;
    c->magic = 0;
    delete c;
    *conn = nullptr;
    release(e);
    return VASK_OK;
}

// Returns at most `size` bytes, with the number in `count`. `count` is 0 on every failure after
// the argument checks, the end of the connection included, so the return code must be looked at as
// well.
int vask_secure_soc_read(vask_handle conn, char* buf, int size, int* count) {
    Connection* c = connectionOf(conn);
    if (c == nullptr)
        return VASK_ERR_BAD_HANDLE;
    if (buf == nullptr || size <= 0 || count == nullptr)
        return VASK_ERR_BAD_VALUE;
    *count = 0;
    if (!c->handshakeDone)
        return VASK_ERR_WRONG_STATE;
#ifdef VASKIT_DOUBLE
    return VASK_SOC_CLOSED;
#else
    // Describes this operation only, unlike `sawEof`, which is kept because data that has ended
    // does not resume.
    c->ioFailed = false;
    size_t n = 0;
    // One call can do more than deliver data: a TLS 1.3 ticket read on the way leads to newSession
    // and the session store.
    int ret = SSL_read_ex(c->ssl, buf, static_cast<size_t>(size), &n);
    if (ret != 1)
        return transferFailure(c, ret);
    *count = static_cast<int>(n);
    return VASK_OK;
#endif
}

// Writes all or nothing: partial writes are not enabled, so SSL_write_ex succeeds only after the
// whole buffer has gone out, and `count` can then be set to `len`.
int vask_secure_soc_write(vask_handle conn, const char* buf, int len, int* count) {
    Connection* c = connectionOf(conn);
    if (c == nullptr)
        return VASK_ERR_BAD_HANDLE;
    if (buf == nullptr || len < 0 || count == nullptr)
        return VASK_ERR_BAD_VALUE;
    *count = 0;
    if (!c->handshakeDone)
        return VASK_ERR_WRONG_STATE;
#ifndef VASKIT_DOUBLE
    c->ioFailed = false;
    size_t n = 0;
    // Zero bytes succeed without a TLS record being sent.
    if (len > 0) {
        int ret = SSL_write_ex(c->ssl, buf, static_cast<size_t>(len), &n);
        if (ret != 1)
            return transferFailure(c, ret);
    }
#endif
    *count = len;
    return VASK_OK;
}

int vask_attribute_set_buffer(vask_handle h, int id, const char* buf, int len) {
    Handle* handle = handleOf(h);
    if (handle == nullptr)
        return VASK_ERR_BAD_HANDLE;
    const AttributeRule* rule = attribute(handle, id, Kind::Buffer);
    if (rule == nullptr || rule->readOnly)
        return VASK_ERR_BAD_ATTRIBUTE;
    if (buf == nullptr || len < 0)
        return VASK_ERR_BAD_VALUE;
    // Length 0 means a terminated text, not an empty value: "abc" with 0 stores "abc" and with 2
    // stores "ab". Binary values such as a peer id need their real length, since they may contain
    // zero bytes.
    handle->buffers[id] = len == 0 ? std::string(buf) : std::string(buf, static_cast<size_t>(len));
    return VASK_OK;
}

// Hands out a pointer into the handle, not a copy. It holds until the attribute is set again or
// the handle goes away; a handshake also replaces the peer id and session id.
int vask_attribute_get_buffer(vask_handle h, int id, char** buf, int* len) {
    Handle* handle = handleOf(h);
    if (handle == nullptr)
        return VASK_ERR_BAD_HANDLE;
    if (attribute(handle, id, Kind::Buffer) == nullptr)
        return VASK_ERR_BAD_ATTRIBUTE;
    if (buf == nullptr || len == nullptr)
        return VASK_ERR_BAD_VALUE;
    auto it = handle->buffers.find(id);
    // An attribute that was never set is not an error; it reads as null with length 0.
    if (it == handle->buffers.end()) {
        *buf = nullptr;
        *len = 0;
        return VASK_OK;
    }
    *buf = it->second.data();
    *len = static_cast<int>(it->second.size());
    return VASK_OK;
}

int vask_attribute_set_numeric_value(vask_handle h, int id, int value) {
    Handle* handle = handleOf(h);
    if (handle == nullptr)
        return VASK_ERR_BAD_HANDLE;
    const AttributeRule* rule = attribute(handle, id, Kind::Numeric);
    if (rule == nullptr || rule->readOnly)
        return VASK_ERR_BAD_ATTRIBUTE;
    // Zero is allowed. Negative values are kept out because buildContext converts the cache size
    // to an unsigned type.
    if (value < 0)
        return VASK_ERR_BAD_VALUE;
    handle->values[id] = value;
    return VASK_OK;
}

int vask_attribute_get_numeric_value(vask_handle h, int id, int* value) {
    return getValue(h, id, Kind::Numeric, value);
}

int vask_attribute_set_enum(vask_handle h, int id, int value) {
    Handle* handle = handleOf(h);
    if (handle == nullptr)
        return VASK_ERR_BAD_HANDLE;
    const AttributeRule* rule = attribute(handle, id, Kind::Enum);
    if (rule == nullptr || rule->readOnly)
        return VASK_ERR_BAD_ATTRIBUTE;
    // Runs after the rule lookup, so an unknown attribute and a bad value for a known one get
    // different results.
    if (!validEnum(id, value))
        return VASK_ERR_BAD_VALUE;
    handle->values[id] = value;
    return VASK_OK;
}

int vask_attribute_get_enum(vask_handle h, int id, int* value) {
    return getValue(h, id, Kind::Enum, value);
}

// Works only on an initialised environment. The array and its texts belong to the environment, so
// the caller must not free them or use them once the environment is gone.
int vask_attribute_get_cert_info(vask_handle h, int id, vask_cert_data_elem** elems, int* count) {
    Environment* e = environmentOf(h);
    if (e == nullptr)
        return VASK_ERR_BAD_HANDLE;
    if (id != VASK_CLIENT_CERT_INFO)
        return VASK_ERR_BAD_ATTRIBUTE;
    if (elems == nullptr || count == nullptr)
        return VASK_ERR_BAD_VALUE;
    *elems = nullptr;
    *count = 0;
    if (!e->initialised)
        return VASK_ERR_WRONG_STATE;
    if (!e->haveClientCert)
        return VASK_ERR_NO_CERT;
    *elems = e->certInfo.data();
    *count = static_cast<int>(e->certInfo.size());
    return VASK_OK;
}

int vask_attribute_set_callback(vask_handle h, int id, void* cb) {
    Environment* e = environmentOf(h);
    if (e == nullptr)
        return VASK_ERR_BAD_HANDLE;
    if (id != VASK_IO_CALLBACK)
        return VASK_ERR_BAD_ATTRIBUTE;
    const vask_iocallback* callbacks = static_cast<const vask_iocallback*>(cb);
    // Both callbacks are required together, because bioRead and bioWrite call them without
    // checking.
    if (callbacks == nullptr || callbacks->io_read == nullptr || callbacks->io_write == nullptr)
        return VASK_ERR_BAD_VALUE;
    e->callbacks = *callbacks;
    e->haveCallbacks = true;
    return VASK_OK;
}

// Returns static text, never null, so the result can be printed directly and needs no freeing.
const char* vask_strerror(int rc) {
    for (const ResultText& r : RESULT_TEXTS)
        if (r.rc == rc)
            return r.text;
    return "unknown result";
}

} // extern "C"
