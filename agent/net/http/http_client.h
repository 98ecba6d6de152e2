// The HTTP/1.0 client of the agent-server protocol: one request and one response per
// connection, GET, POST and CONNECT, over plain TCP or TLS, directly or through a proxy (the
// absolute URL for HTTP, a CONNECT tunnel for HTTPS). The POST body is built in memory; the
// response head is parsed and the body read through a buffered stream until the peer closes.
// Also the Location-to-Url parser and the multipart/mixed framing of uploads.
//
// Request headers on the wire: Host, User-Agent "MARL Agent http/lib1.0", Connection "close",
// Pragma "no-cache", Cache-Control "no-cache", the caller's headers in the order they were
// set, Content-Length (POST only), the empty line. Response header names are matched without
// regard to case.
#pragma once

#include <cstdint>

#include "agent/common/utility/stream.h"
#include "agent/net/string_buffer.h"

struct BufferedStream;

// The client's codes (out-codes of the connection calls; getHttpMessage gives their texts).
enum HttpResult : int32_t {
    HTTP_OK = 0,
    HTTP_PROTOCOL_NOT_SUPPORTED = 1,
    HTTP_INTERNAL_ERROR = 2, // allocation, over-long host text, TLS stream not made
    HTTP_CONNECT_ERROR = 3,  // connect, TLS handshake, proxy refused the tunnel
    HTTP_IO_ERROR = 4,       // request not written, response not read
    HTTP_DATA_FORMAT_ERROR = 5, // unreadable status line, too many or too long headers
    HTTP_REDIRECTION = 6,    // status 301 or 302
};

enum HttpMethod : int32_t { HTTP_METHOD_GET = 0, HTTP_METHOD_POST = 1, HTTP_METHOD_CONNECT = 2 };
enum HttpProtocol : int32_t { HTTP_PROTOCOL_HTTP = 0, HTTP_PROTOCOL_HTTPS = 1 };

// Results of the calls that answer 0 / -1 (setMethod, setRequestHeader, the multipart
// framing's -1, findHeaderValueByKey, getHostHeaderValueByUrl).
constexpr int32_t HTTP_CALL_OK = 0;
constexpr int32_t HTTP_CALL_FAILED = -1;
// Results of getResponseHeaderByName.
constexpr int32_t HTTP_HEADER_FOUND = 0;
constexpr int32_t HTTP_HEADER_ABSENT = 3;
// Result of the multipart framing calls on success.
constexpr int32_t MULTIPART_OK = 1;

// Limits, in characters.
constexpr int32_t URL_HOST_MAX = 511;
constexpr int32_t URL_PATH_MAX = 1023;
constexpr int32_t HEADER_NAME_MAX = 63;
constexpr int32_t HEADER_VALUE_MAX = 127;   // request headers and response headers but Location
constexpr int32_t LOCATION_VALUE_MAX = 2048; // a longer Location fails the head with code 5
constexpr int32_t HEADER_LINE_MAX = 8192;   // a longer status or header line gives code 5
constexpr int32_t HTTP_HEADERS_MAX = 20;    // request headers kept; response headers allowed
constexpr int32_t MULTIPART_NAMES_MAX = 96; // section name and file name together
// Seconds a connection waits when it is given a time-out of 0.
constexpr uint16_t HTTP_DEFAULT_TIMEOUT = 180;
// Bytes of the response buffer and of the body buffer's growth.
constexpr int32_t HTTP_BUFFER_SIZE = 4096;

// The boundary text of the multipart framing (27 '-' and "7d732c1530bd4"). Each delimiter line
// in the body is this text itself, not "--" before it; the closing line is it followed by "--".
extern const char MULTIPART_BOUNDARY[];

struct Url {
    int32_t protocol; // HttpProtocol; any other value connects as HTTP
    char host[URL_HOST_MAX + 1];
    uint16_t port;
    char path[URL_PATH_MAX + 1]; // sent as it is
};

struct Proxy {
    char host[URL_HOST_MAX + 1];
    uint16_t port;
};

struct HeaderData {
    char name[HEADER_NAME_MAX + 1];
    char value[LOCATION_VALUE_MAX + 1];
};

// An open connection: its target, its proxy and its transport.
struct HttpHandleCon {
    const Url* url;     // borrowed
    const Proxy* proxy; // borrowed, none for a direct connection
    uint16_t timeout;   // seconds
    Stream* transport;  // a socket stream, or a TLS stream over one
};

// One request and its response.
struct HttpUrlConnection {
    HttpHandleCon* handle;
    BufferedStream* response; // none until the input stream is made
    int32_t method;           // HttpMethod
    const HeaderData* requestHeaders[HTTP_HEADERS_MAX]; // borrowed, in order
    int32_t requestHeaderCount;
    StringBuffer* body;       // POST only
    char version[11];
    int32_t status;
    char reason[128];
    HeaderData* responseHeaders[HTTP_HEADERS_MAX]; // owned
    int32_t responseHeaderCount;
    const HeaderData* hostHeader; // borrowed, written before all others
    Stream* inputStream;      // owned
    Stream* outputStream;     // owned
};

// Records filled from the arguments (texts cut to the limits above). Free them with free().
// Return none when memory fails; newHeaderData also for a name or value that holds CR or LF.
Url* newUrl(int32_t protocol, const char* host, uint16_t port, const char* path);
Proxy* newProxy(const char* host, uint16_t port);
HeaderData* newHeaderData(const char* name, const char* value);

// Opens the transport for `url` (through `proxy` when given): HTTP makes a socket stream that
// connects when the input stream is made; HTTPS connects now (through a CONNECT tunnel with a
// proxy) and wraps the socket in a TLS stream whose handshake runs with the input stream.
// Returns the handle, or none with `*code` HTTP_INTERNAL_ERROR, HTTP_CONNECT_ERROR,
// HTTP_IO_ERROR or HTTP_DATA_FORMAT_ERROR.
HttpHandleCon* newHttpHandleCon(const Url* url, const Proxy* proxy, uint16_t timeout,
                                int32_t* code);
// Closes and frees the transport (the TLS stream and the socket under it) and the handle.
void freeHttpHandleCon(HttpHandleCon* handle);

// A connection with its handle (a `timeout` of 0 means HTTP_DEFAULT_TIMEOUT) and the four
// default headers. Returns none with `*code` from the handle, or HTTP_INTERNAL_ERROR.
HttpUrlConnection* newHttpUrlConnection(const Url* url, const Proxy* proxy, uint16_t timeout,
                                        int32_t* code);
// Frees the body, the response (closing the transport), the streams handed out, the handle,
// the response headers and the connection; request headers stay the caller's.
void freeHttpUrlConnection(HttpUrlConnection* conn);

// Stores the method; POST also makes the body buffer. Returns HTTP_CALL_OK, or
// HTTP_CALL_FAILED when it cannot be made.
[[nodiscard]] int32_t setMethod(HttpUrlConnection* conn, int32_t method);
// Appends a borrowed header. Returns HTTP_CALL_OK, or HTTP_CALL_FAILED when
// HTTP_HEADERS_MAX are already there.
[[nodiscard]] int32_t setRequestHeader(HttpUrlConnection* conn, const HeaderData* header);
// Sets the borrowed Host header, written before all others.
void setHostHeader(HttpUrlConnection* conn, const HeaderData* header);
// Appends the Content-Type header of the multipart framing. Result as setRequestHeader.
[[nodiscard]] int32_t setRequestMultipart(HttpUrlConnection* conn);
// Replaces the first request header (User-Agent) by a borrowed one.
void setHttpUserAgentHeader(HttpUrlConnection* conn, const HeaderData* header);

// A Stream whose write appends to the POST body (owned by the connection). Returns none
// before setMethod(POST) or when memory fails.
Stream* getOutputStream(HttpUrlConnection* conn);
// Opens the transport, sends the request and reads the response head. Returns the read-only
// response Stream (owned by the connection; STREAM_END at the end of the body) with `*code`
// HTTP_OK or HTTP_REDIRECTION, or none with HTTP_CONNECT_ERROR, HTTP_INTERNAL_ERROR,
// HTTP_IO_ERROR or HTTP_DATA_FORMAT_ERROR.
Stream* getInputStream(HttpUrlConnection* conn, int32_t* code);
// Sends the CONNECT request on the raw transport and reads the proxy's head. On a status from
// 200 to 206 returns the opened transport, which then belongs to the caller. Returns none with
// `*code` HTTP_CONNECT_ERROR (also for any other status), HTTP_IO_ERROR, HTTP_INTERNAL_ERROR
// or HTTP_DATA_FORMAT_ERROR.
Stream* getTunneledStream(HttpUrlConnection* conn, int32_t* code);

// Copies the first response header named `name` into `*out`. Returns HTTP_HEADER_FOUND or
// HTTP_HEADER_ABSENT.
[[nodiscard]] int32_t getResponseHeaderByName(const HttpUrlConnection* conn, const char* name,
                                              HeaderData* out);
// Appends the first response header named `name`'s value to `sb`. Returns HTTP_CALL_OK, or
// HTTP_CALL_FAILED when it is absent or memory fails.
[[nodiscard]] int32_t findHeaderValueByKey(const char* name, const HttpUrlConnection* conn,
                                           StringBuffer* sb);
// The Host value of `url` into `buffer` (`size` bytes, cleared first): the host (bracketed
// when it is an IPv6 literal), then ":" and the port except for HTTP on 80 and HTTPS on 443.
// Returns HTTP_CALL_OK, or HTTP_CALL_FAILED when it does not fit with its NUL.
[[nodiscard]] int32_t getHostHeaderValueByUrl(const Url* url, char* buffer, int32_t size);
// A new Url from the first Location header: "http" or "https" (case-sensitive prefix of the
// scheme), "//", an authority up to the first '/' (a host, "[" IPv6 "]", an optional ":" port
// of 1 to 65535), then the path. Returns none for any other form, for an authority not
// followed by '/' (except a bracketed host without port: path "/"), a relative Location, or
// a host or path over the limits.
Url* getRedirectionURL(const HttpUrlConnection* conn);
// 1 for status 301 and 302, else 0.
int32_t checkHttpRedirection(int32_t status);
// 1 when a redirect from `from` to `to` may be followed at `securityLevel`: at levels 1 and 2
// an HTTPS exchange is never redirected to HTTP. Else 0.
int32_t isRedirectionAllowed(const Url* from, const Url* to, int32_t securityLevel);

// Multipart framing through `out`, each line CRLF-ended. First: the boundary line, the
// Content-Type header, an empty line. Next: an empty line (ending the previous part), the
// boundary line, Content-Disposition "form-data; name=\"<part>\"; filename=\"<file>\"",
// Content-Type, an empty line; refused when part and file name together exceed
// MULTIPART_NAMES_MAX characters or hold CR, LF or '"'. Scp: as next with only Content-Type
// "text/plain". End: an empty line, the boundary followed by "--". Return MULTIPART_OK, or
// HTTP_CALL_FAILED on a failed write or a bad argument.
[[nodiscard]] int32_t startFirstMultipartBody(Stream* out, const char* contentType);
[[nodiscard]] int32_t startNextMultipartBody(Stream* out, const char* contentType,
                                             const char* partName, const char* fileName);
[[nodiscard]] int32_t startNextScpBody(Stream* out);
[[nodiscard]] int32_t endMultipartBody(Stream* out);

// The text of a client code ("Http: Unknown error" for any other value).
const char* getHttpMessage(int32_t code);
