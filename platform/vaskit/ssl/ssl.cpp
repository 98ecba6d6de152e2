// The secure-socket library of the toolkit over OpenSSL 3: environment and connection
// handles, their attributes by number, the I/O callbacks and the result texts.
//
// This build keeps every attribute and checks its kind; initialising an environment checks
// its key-database file, stash file and callbacks and reads the stash, but it offers no key
// database, so the initialisation ends with VASK_ERR_KEYDB and connections answer
// VASK_ERR_WRONG_STATE. Built with VASKIT_DOUBLE it is the scriptable test double: the
// initialisation succeeds without a key database, VASKIT_DOUBLE_HANDSHAKE_RC is the result
// of every handshake and reads end in order (VASK_SOC_CLOSED).
#include "platform/vaskit/include/vask.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <string>

#include "platform/vaskit/kdb/kdb_core.h"

namespace {

enum class Kind { Buffer, Numeric, Enum };
enum class Owner { Environment, Connection };

struct AttributeRule {
    int id;
    Kind kind;
    Owner owner;
    bool readOnly;
};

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

const unsigned MAGIC_ENVIRONMENT = 0x56454e56;
const unsigned MAGIC_CONNECTION = 0x56434f4e;

struct Handle {
    unsigned magic;
    std::map<int, std::string> buffers;
    std::map<int, int> values; // numeric and enum attributes
};

struct Environment : Handle {
    bool initialised = false;
    bool closed = false; // closed by its owner; freed with its last connection
    bool haveCallbacks = false;
    vask_iocallback callbacks{};
    int connections = 0;
};

struct Connection : Handle {
    Environment* env = nullptr;
};

const AttributeRule* ruleOf(int id) {
    for (const AttributeRule& r : ATTRIBUTES)
        if (r.id == id)
            return &r;
    return nullptr;
}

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
    return env->closed ? nullptr : env;
}

void freeEnvironment(Environment* env) {
    env->magic = 0;
    delete env;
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
    return rule != nullptr && rule->kind == kind && rule->owner == owner ? rule : nullptr;
}

bool validEnum(int id, int value) {
    for (const EnumRule& r : ENUM_VALUES)
        if (r.id == id)
            return value == r.values[0] || value == r.values[1];
    return false;
}

void setDefaults(Environment* env) {
    env->values[VASK_CIPHER_V2] = VASK_V2_OFF;
    env->values[VASK_CIPHER_V3] = VASK_V3_ON;
    env->values[VASK_PROTOCOL_TLSV1] = VASK_TLSV1_ON;
    env->values[VASK_CLOSE_OPTION] = VASK_CLOSE_IMMEDIATE;
    env->values[VASK_FIPS_MODE] = VASK_FIPS_OFF;
    env->values[VASK_CRYPTO_LIBRARY] = VASK_CRYPTO_BUILTIN;
    env->values[VASK_NO_DEPRECATED_DES] = 0;
    env->values[VASK_V2_SESSION_TIMEOUT] = 100;
    env->values[VASK_V3_SESSION_TIMEOUT] = 86400;
    env->values[VASK_V2_SIDCACHE_SIZE] = 8;
    env->values[VASK_V3_SIDCACHE_SIZE] = 8;
    env->buffers[VASK_V2_CIPHER_SPECS] = "";
    env->buffers[VASK_V3_CIPHER_SPECS] = "352F0A";
    env->buffers[VASK_TLS_CIPHER_SPECS] = "352F0A";
}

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

} // namespace

extern "C" {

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
    if (e->buffers.count(VASK_KEYRING_FILE) == 0 ||
        e->buffers.count(VASK_KEYRING_STASH_FILE) == 0 || !e->haveCallbacks)
        return VASK_ERR_WRONG_STATE;
#ifdef VASKIT_DOUBLE
    e->initialised = true;
    return VASK_OK;
#else
    char password[VASKKM_STASH_SIZE];
    if (vaskit_kdb::readStash(e->buffers[VASK_KEYRING_STASH_FILE].c_str(), password,
                              sizeof password) != VASKKM_OK)
        return VASK_ERR_PASSWORD;
    memset(password, 0, sizeof password);
    return VASK_ERR_KEYDB;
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
    if (e->connections == 0)
        freeEnvironment(e);
    *env = nullptr;
    return VASK_OK;
}

int vask_secure_soc_open(vask_handle env, vask_handle* conn) {
    Environment* e = environmentOf(env);
    if (e == nullptr || conn == nullptr)
        return VASK_ERR_BAD_HANDLE;
    if (!e->initialised)
        return VASK_ERR_WRONG_STATE;
    Connection* c = new (std::nothrow) Connection;
    if (c == nullptr)
        return VASK_ERR_NO_MEMORY;
    c->magic = MAGIC_CONNECTION;
    c->env = e;
    e->connections++;
    *conn = c;
    return VASK_OK;
}

int vask_secure_soc_init(vask_handle conn) {
    Connection* c = connectionOf(conn);
    if (c == nullptr)
        return VASK_ERR_BAD_HANDLE;
    if (c->values.count(VASK_FD) == 0)
        return VASK_ERR_WRONG_STATE;
#ifdef VASKIT_DOUBLE
    const char* forced = getenv("VASKIT_DOUBLE_HANDSHAKE_RC");
    int rc = forced != nullptr ? atoi(forced) : VASK_OK;
    if (rc == VASK_OK)
        c->values[VASK_HANDSHAKE_STATUS] = VASK_FULL_HANDSHAKE;
    return rc;
#else
    return VASK_ERR_WRONG_STATE;
#endif
}

int vask_secure_soc_close(vask_handle* conn) {
    if (conn == nullptr)
        return VASK_ERR_BAD_HANDLE;
    Connection* c = connectionOf(*conn);
    if (c == nullptr)
        return VASK_ERR_BAD_HANDLE;
    if (--c->env->connections == 0 && c->env->closed)
        freeEnvironment(c->env);
    c->magic = 0;
    delete c;
    *conn = nullptr;
    return VASK_OK;
}

int vask_secure_soc_read(vask_handle conn, char* buf, int size, int* count) {
    Connection* c = connectionOf(conn);
    if (c == nullptr)
        return VASK_ERR_BAD_HANDLE;
    if (buf == nullptr || size <= 0 || count == nullptr)
        return VASK_ERR_BAD_VALUE;
    *count = 0;
    if (c->values.count(VASK_HANDSHAKE_STATUS) == 0)
        return VASK_ERR_WRONG_STATE;
    return VASK_SOC_CLOSED;
}

int vask_secure_soc_write(vask_handle conn, const char* buf, int len, int* count) {
    Connection* c = connectionOf(conn);
    if (c == nullptr)
        return VASK_ERR_BAD_HANDLE;
    if (buf == nullptr || len < 0 || count == nullptr)
        return VASK_ERR_BAD_VALUE;
    *count = 0;
    if (c->values.count(VASK_HANDSHAKE_STATUS) == 0)
        return VASK_ERR_WRONG_STATE;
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
    handle->buffers[id] = len == 0 ? std::string(buf) : std::string(buf, static_cast<size_t>(len));
    return VASK_OK;
}

int vask_attribute_get_buffer(vask_handle h, int id, char** buf, int* len) {
    Handle* handle = handleOf(h);
    if (handle == nullptr)
        return VASK_ERR_BAD_HANDLE;
    if (attribute(handle, id, Kind::Buffer) == nullptr)
        return VASK_ERR_BAD_ATTRIBUTE;
    if (buf == nullptr || len == nullptr)
        return VASK_ERR_BAD_VALUE;
    auto it = handle->buffers.find(id);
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
    if (!validEnum(id, value))
        return VASK_ERR_BAD_VALUE;
    handle->values[id] = value;
    return VASK_OK;
}

int vask_attribute_get_enum(vask_handle h, int id, int* value) {
    return getValue(h, id, Kind::Enum, value);
}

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
    // No client certificate is offered by this build.
    return VASK_ERR_NO_CERT;
}

int vask_attribute_set_callback(vask_handle h, int id, void* cb) {
    Environment* e = environmentOf(h);
    if (e == nullptr)
        return VASK_ERR_BAD_HANDLE;
    if (id != VASK_IO_CALLBACK)
        return VASK_ERR_BAD_ATTRIBUTE;
    const vask_iocallback* callbacks = static_cast<const vask_iocallback*>(cb);
    if (callbacks == nullptr || callbacks->io_read == nullptr || callbacks->io_write == nullptr)
        return VASK_ERR_BAD_VALUE;
    e->callbacks = *callbacks;
    e->haveCallbacks = true;
    return VASK_OK;
}

const char* vask_strerror(int rc) {
    for (const ResultText& r : RESULT_TEXTS)
        if (r.rc == rc)
            return r.text;
    return "unknown result";
}

} // extern "C"
