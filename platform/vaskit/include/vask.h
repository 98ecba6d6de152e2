/* Secure sockets of the security toolkit (libvask7ssl.so): environments, connections and
 * their attributes, shared by the toolkit libraries and the agent, which loads them at run
 * time and only ever sees the opaque handles and the function types below.
 *
 * Results: 0 success, otherwise a VaskResult. Attributes are set and read by number; a
 * buffer attribute set with length 0 takes a NUL-terminated text. Network input and output
 * of a connection go only through the callbacks registered on its environment (id 800). */
#ifndef VASKIT_VASK_H
#define VASKIT_VASK_H

#ifdef __cplusplus
extern "C" {
#endif

/* Entry points keep default visibility in the toolkit libraries. */
#define VASKIT_EXPORT __attribute__((visibility("default")))

/* File names the loader opens and the version marker of libvask7kjni.so. */
#define VASK_SSL_LIBRARY "libvask7ssl.so"
#define VASK_KM_LIBRARY "libvask7km.so"
#define VASK_KJNI_LIBRARY "libvask7kjni.so"
#define VASK_VERSION_SYMBOL "vaskkjni_SCCSInfo"
#define VASK_VERSION_MARKER "@(#)ProductVersion:"

/* An environment or a connection handle. */
typedef void* vask_handle;

typedef enum VaskResult {
    VASK_OK = 0,
    VASK_ERR_INTERNAL = 1,
    VASK_ERR_NO_MEMORY = 2,
    VASK_ERR_BAD_HANDLE = 3,    /* null, closed or of the other kind */
    VASK_ERR_BAD_ATTRIBUTE = 4, /* unknown id, or the wrong kind of attribute */
    VASK_ERR_BAD_VALUE = 5,
    VASK_ERR_WRONG_STATE = 6,     /* e.g. a connection on an environment not initialised */
    VASK_ERR_KEYDB = 401,         /* key database missing or unreadable */
    VASK_ERR_PASSWORD = 402,      /* stash file unreadable or its password wrong */
    VASK_ERR_LABEL = 403,         /* client label absent or without private key */
    VASK_ERR_IO = 405,            /* a callback failed (time-out, stop) */
    VASK_ERR_HANDSHAKE = 406,     /* any other handshake failure */
    VASK_ERR_NO_CERT = 407,       /* no client certificate (cert info) */
    VASK_ERR_NO_CIPHER = 413,     /* no shared protocol or cipher */
    VASK_ERR_BAD_PEER_CERT = 414, /* peer certificate not trusted, invalid or expired */
    VASK_ERR_PEER_ALERT = 417,    /* fatal alert from the peer */
    VASK_SOC_CLOSED = 420,        /* orderly end of the TLS connection */
    VASK_ERR_SOC_EOF = 421        /* TCP end without close_notify */
} VaskResult;

/* Attribute ids. */
typedef enum VaskAttribute {
    VASK_USER_DATA = 200,          /* buffer, connection: user data for the callbacks */
    VASK_KEYRING_FILE = 201,       /* buffer, environment */
    VASK_KEYRING_LABEL = 203,      /* buffer, environment: client certificate label */
    VASK_KEYRING_STASH_FILE = 204, /* buffer, environment */
    VASK_V2_CIPHER_SPECS = 205,    /* buffer, environment */
    VASK_V3_CIPHER_SPECS = 206,    /* buffer, environment: two characters per suite */
    VASK_SESSION_ID = 212,         /* buffer, connection: hex text after the handshake */
    VASK_PEER_ID = 217,            /* buffer, connection: binary; offered for resumption when
                                      set before the handshake, the server's after it */
    VASK_TLS_CIPHER_SPECS = 218,   /* buffer, environment */
    VASK_SERVER_NAME = 230,        /* buffer, connection: expected server host or address */
    VASK_FD = 300,                 /* numeric, connection: descriptor for the callbacks */
    VASK_V2_SESSION_TIMEOUT = 301, /* numeric, environment, read only (seconds) */
    VASK_V3_SESSION_TIMEOUT = 302, /* numeric, environment, read only (seconds) */
    VASK_V2_SIDCACHE_SIZE = 304,   /* numeric, environment */
    VASK_V3_SIDCACHE_SIZE = 305,   /* numeric, environment */
    VASK_CIPHER_V2 = 403,          /* enum, environment: VASK_V2_ON / VASK_V2_OFF */
    VASK_CIPHER_V3 = 404,          /* enum, environment: VASK_V3_ON / VASK_V3_OFF */
    VASK_HANDSHAKE_STATUS = 406,   /* enum, connection: VASK_FULL_HANDSHAKE / VASK_RESUMED */
    VASK_PROTOCOL_TLSV1 = 407,     /* enum, environment: VASK_TLSV1_ON / VASK_TLSV1_OFF */
    VASK_CLOSE_OPTION = 411,       /* enum, environment */
    VASK_FIPS_MODE = 415,          /* enum, environment */
    VASK_CRYPTO_LIBRARY = 416,     /* enum, environment */
    VASK_NO_DEPRECATED_DES = 432,  /* enum, environment: 1 refuse, 0 allow */
    VASK_CLIENT_CERT_INFO = 701,   /* cert info, environment */
    VASK_IO_CALLBACK = 800         /* callback, environment */
} VaskAttribute;

/* Enum attribute values. */
typedef enum VaskEnumValue {
    VASK_V2_ON = 510,
    VASK_V2_OFF = 511,
    VASK_V3_ON = 512,
    VASK_V3_OFF = 513,
    VASK_FULL_HANDSHAKE = 516,
    VASK_RESUMED = 517,
    VASK_TLSV1_ON = 518,
    VASK_TLSV1_OFF = 519,
    VASK_CLOSE_IMMEDIATE = 535,
    VASK_CLOSE_DELAYED = 536,
    VASK_FIPS_ON = 544,
    VASK_FIPS_OFF = 545,
    VASK_CRYPTO_BUILTIN = 546,
    VASK_CRYPTO_PYRA = 547
} VaskEnumValue;

/* Defaults of a new environment. Cipher lists are hexadecimal suite codes: two digits (the
 * low byte of a 0x00XX suite) per V3 suite, four digits per TLS suite; codes outside the
 * library's list of accepted suites are ignored. */
#define VASK_DEFAULT_V3_CIPHER_SPECS "9D9C3D3C352F"
#define VASK_DEFAULT_TLS_CIPHER_SPECS "C02FC030C02BC02C"
#define VASK_V2_SESSION_TIMEOUT_SECONDS 100
#define VASK_V3_SESSION_TIMEOUT_SECONDS 86400
#define VASK_DEFAULT_SIDCACHE_SIZE 8
/* Length of a peer id: the SHA-256 of the server's certificate. */
#define VASK_PEER_ID_LENGTH 32

/* Element ids of the certificate information (attribute 701). Dates are
 * "YYYY-MM-DD HH:MM:SS UTC". */
typedef enum VaskCertDataId {
    VASK_CERT_COMMON_NAME = 610,
    VASK_CERT_COUNTRY = 613,
    VASK_CERT_ORGANIZATION = 614,
    VASK_CERT_ORG_UNIT = 615,
    VASK_CERT_START_DATE = 662,
    VASK_CERT_END_DATE = 663
} VaskCertDataId;

typedef struct vask_cert_data_elem {
    int cert_data_id;
    char* cert_data_p;
    int cert_data_l;
} vask_cert_data_elem;

/* I/O callbacks: count, 0 for end of data, -1 for failure. */
typedef int vask_io_read_t(int fd, void* buf, int size, char* user_data);
typedef int vask_io_write_t(int fd, void* buf, int len, char* user_data);
typedef struct vask_iocallback {
    vask_io_read_t* io_read;
    vask_io_write_t* io_write;
    void* reserved1;
    void* reserved2;
} vask_iocallback;

/* Entry points. Each is declared through its function type, which the loader's table uses. */
typedef int vask_environment_open_t(vask_handle* env);
/* Reads the stash file (204) and the key database (201) and builds the TLS context: the
 * database's certificates without a private key are trusted; the label 203, when set, is the
 * client certificate. Needs 201, 204 and 800 (else 6). 0, 402 stash unreadable or password
 * wrong, 401 database unreadable, 403 label absent or without a usable key, 5 cipher
 * settings refused. */
typedef int vask_environment_init_t(vask_handle env);
/* Closes the environment for new connections; it is freed with its last connection. */
typedef int vask_environment_close_t(vask_handle* env); /* sets *env to NULL */
/* A connection of an initialised environment (else 6; 3 when closed). */
typedef int vask_secure_soc_open_t(vask_handle env, vask_handle* conn);
/* The handshake over the callbacks, on descriptor 300 with user data 200; a peer id set in
 * 217 offers the session stored for it; 230 names the server the certificate must show.
 * 0 with 217 (peer id), 212 (session id) and 406 set; 414 server certificate not trusted,
 * 413 no shared protocol or cipher, 417 fatal alert of the peer (also a handshake failure
 * after it asked for our certificate), 405 a callback failed, 406 any other failure. */
typedef int vask_secure_soc_init_t(vask_handle conn);
/* Sends one close_notify without waiting for the answer and frees the connection. */
typedef int vask_secure_soc_close_t(vask_handle* conn); /* sets *conn to NULL */
/* 0 with at least one byte, 420 orderly end (close_notify), 421 end of data without it,
 * 417 a fatal alert of the peer, 405 a callback failed, 406 any other failure. */
typedef int vask_secure_soc_read_t(vask_handle conn, char* buf, int size, int* count);
/* Writes the whole buffer: 0 with count = len, or a failure as for read. */
typedef int vask_secure_soc_write_t(vask_handle conn, const char* buf, int len, int* count);
typedef int vask_attribute_set_buffer_t(vask_handle h, int id, const char* buf, int len);
/* The buffer points into the handle: valid until the next set or the close. */
typedef int vask_attribute_get_buffer_t(vask_handle h, int id, char** buf, int* len);
typedef int vask_attribute_set_numeric_value_t(vask_handle h, int id, int value);
typedef int vask_attribute_get_numeric_value_t(vask_handle h, int id, int* value);
typedef int vask_attribute_set_enum_t(vask_handle h, int id, int value);
typedef int vask_attribute_get_enum_t(vask_handle h, int id, int* value);
/* The elements are owned by the handle. */
typedef int vask_attribute_get_cert_info_t(vask_handle h, int id, vask_cert_data_elem** elems,
                                           int* count);
/* cb is a vask_iocallback*, copied. */
typedef int vask_attribute_set_callback_t(vask_handle h, int id, void* cb);
/* A static text for a result, never NULL. */
typedef const char* vask_strerror_t(int rc);

VASKIT_EXPORT vask_environment_open_t vask_environment_open;
VASKIT_EXPORT vask_environment_init_t vask_environment_init;
VASKIT_EXPORT vask_environment_close_t vask_environment_close;
VASKIT_EXPORT vask_secure_soc_open_t vask_secure_soc_open;
VASKIT_EXPORT vask_secure_soc_init_t vask_secure_soc_init;
VASKIT_EXPORT vask_secure_soc_close_t vask_secure_soc_close;
VASKIT_EXPORT vask_secure_soc_read_t vask_secure_soc_read;
VASKIT_EXPORT vask_secure_soc_write_t vask_secure_soc_write;
VASKIT_EXPORT vask_attribute_set_buffer_t vask_attribute_set_buffer;
VASKIT_EXPORT vask_attribute_get_buffer_t vask_attribute_get_buffer;
VASKIT_EXPORT vask_attribute_set_numeric_value_t vask_attribute_set_numeric_value;
VASKIT_EXPORT vask_attribute_get_numeric_value_t vask_attribute_get_numeric_value;
VASKIT_EXPORT vask_attribute_set_enum_t vask_attribute_set_enum;
VASKIT_EXPORT vask_attribute_get_enum_t vask_attribute_get_enum;
VASKIT_EXPORT vask_attribute_get_cert_info_t vask_attribute_get_cert_info;
VASKIT_EXPORT vask_attribute_set_callback_t vask_attribute_set_callback;
VASKIT_EXPORT vask_strerror_t vask_strerror;

/* The version text of libvask7kjni.so: a data symbol holding the text itself. */
VASKIT_EXPORT extern const char vaskkjni_SCCSInfo[];

#ifdef __cplusplus
}
#endif

#endif
