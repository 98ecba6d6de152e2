// The HTTP/1.0 client of the agent-server protocol: requests, response heads, proxies and
// CONNECT tunnels, Location URLs and the multipart framing.
#include "agent/net/http/http_client.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <string>

#include "agent/common/trace/trace.h"
#include "agent/common/utility/buffered_stream.h"
#include "agent/net/protocol_codec.h"
#include "agent/net/socket_stream.h"
#include "agent/security/secure_socket_stream.h"

// Used as the complete delimiter line by the multipart functions and repeated literally in
// contentTypeMultipart. The two texts must stay identical, or the receiver cannot find the parts.
const char MULTIPART_BOUNDARY[] = "---------------------------7d732c1530bd4";

namespace {

// Texts of the client codes, by code.
constexpr const char* HTTP_MESSAGES[] = {
    "Http: OK",          "Http: Protocol not supported", "Http: Internal error",
    "Http: Connect error", "Http: I/O error",            "Http: Data format Error",
    "Http: Redirection",
};
// Indexed by the connection's method, so the order must follow the HTTP_METHOD constants;
// setMethod keeps the index in range.
constexpr const char* HTTP_METHODS[] = {"GET", "POST", "CONNECT"};

// The four defaults are shared by all connections, which store pointers to them. They must not be
// freed or changed through a connection.
const HeaderData defaultUserAgent = {"User-Agent", "MARL Agent http/lib1.0"};
const HeaderData defaultConnection = {"Connection", "close"};
const HeaderData defaultPragma = {"Pragma", "no-cache"};
const HeaderData defaultCacheControl = {"Cache-Control", "no-cache"};
const HeaderData contentTypeMultipart = {
    "Content-Type", "multipart/mixed; boundary=---------------------------7d732c1530bd4"};

// Copies at most `max` characters and then the NUL, so `dest` needs max + 1 bytes. A null `src`
// gives an empty text, and a longer one is cut without notice; callers for whom a cut would be
// wrong check the length first.
void copyCut(char* dest, const char* src, size_t max) {
    size_t n = src != nullptr ? strnlen(src, max) : 0;
    if (n > 0)
        memcpy(dest, src, n);
    dest[n] = '\0';
}

// A null text has no line break; whether null is acceptable is for the caller to test.
bool hasLineBreak(const char* text) {
    return text != nullptr && strpbrk(text, "\r\n") != nullptr;
}

// The host as it appears in a URL authority: IPv6 literals in brackets.
std::string authorityHost(const char* host) {
    // The brackets keep the colons of the address apart from the one before the port: "fe80::1"
    // becomes "[fe80::1]".
    return isIpv6Literal(host) != 0 ? "[" + std::string(host) + "]" : std::string(host);
}

// Writes all `length` bytes through the stream; false on a failed write.
bool putBytes(Stream* out, const char* bytes, size_t length) {
    size_t done = 0;
    while (done < length) {
        // The stream takes an int32 length, so larger amounts go out in pieces.
        size_t chunk = length - done > INT32_MAX ? INT32_MAX : length - done;
        int32_t r = out->write(out->ctx, bytes + done, static_cast<int32_t>(chunk), 0);
        if (r <= 0)
            return false;
        done += static_cast<size_t>(r);
    }
    return true;
}

bool put(Stream* out, const std::string& text) {
    return putBytes(out, text.data(), text.size());
}

// Stream operations over the response's buffered stream and over the body buffer.
int32_t bufferedRead(void* ctx, char* buffer, int32_t size, int32_t flags) {
    return readBufferStr(static_cast<BufferedStream*>(ctx), buffer, size, flags);
}
int32_t bufferedWrite(void* ctx, const char* bytes, int32_t length, int32_t) {
    return writeBufferStr(static_cast<BufferedStream*>(ctx), bytes, length, 0);
}
// Makes a string buffer look like a stream. Success is reported as the full `length`, which is
// what putBytes needs to advance.
int32_t bodyWrite(void* ctx, const char* bytes, int32_t length, int32_t) {
    int32_t r = appendString(static_cast<StringBuffer*>(ctx), bytes, length);
    return r < 0 ? STREAM_IO_ERROR : length;
}

// Closes and frees a transport: a TLS stream with the socket stream under it, or a socket.
void releaseTransport(Stream* transport) {
    if (transport == nullptr)
        return;
    // The open function identifies the kind of stream, as there is no type field. The inner socket
    // has to be fetched before the TLS stream is freed.
    if (transport->open == brel_ssopen) {
        Stream* socket = static_cast<SecureSocketStream*>(transport->ctx)->inner;
        brel_ssclose(transport->ctx);
        closeSecureSocketStream(transport);
        transport = socket;
    }
    brel_sclose(transport->ctx);
    closeSocketStream(transport);
}

// The request head (and, for POST, what precedes the body) as bytes.
std::string requestHead(const HttpUrlConnection* conn) {
    const HttpHandleCon* h = conn->handle;
    std::string head = HTTP_METHODS[conn->method];
    head += ' ';
    if (h->proxy != nullptr && h->url->protocol != HTTP_PROTOCOL_HTTPS)
        head += "http://" + authorityHost(h->url->host) + ":" + std::to_string(h->url->port);
    head += h->url->path;
    head += " HTTP/1.0\r\n";
    auto header = [&head](const HeaderData* d) {
        head += d->name;
        head += ": ";
        head += d->value;
        head += "\r\n";
    };
    if (conn->hostHeader != nullptr)
        header(conn->hostHeader);
    for (int32_t i = 0; i < conn->requestHeaderCount; ++i)
        header(conn->requestHeaders[i]);
    // Written for an empty body too, as 0, so that the server does not wait for bytes. The length
    // is taken here, so the body must be complete before the head is built.
    if (conn->method == HTTP_METHOD_POST)
        head += "Content-Length: " + std::to_string(conn->body != nullptr ? getSize(conn->body) : 0) +
                "\r\n";
    head += "\r\n";
    return head;
}

// Writes the request through the buffered stream `bs` (wrapped by `out`) and flushes it. A
// body larger than the buffer goes to `transport` directly after the head: the same bytes in
// the same order, without copying them through the buffer.
bool sendHttpRequest(const HttpUrlConnection* conn, Stream* out, BufferedStream* bs,
                     Stream* transport) {
    if (!put(out, requestHead(conn)))
        return false;
    int32_t size = conn->method == HTTP_METHOD_POST && conn->body != nullptr ? getSize(conn->body) : 0;
    // The head must be flushed out of the buffer first, or the directly written body would
    // overtake it.
    if (size > HTTP_BUFFER_SIZE)
        return flushBufferedStream(bs) >= 0 &&
               putBytes(transport, getString(conn->body), static_cast<size_t>(size));
    if (size > 0 && !putBytes(out, getString(conn->body), static_cast<size_t>(size)))
        return false;
    // Until this flush a small request may exist in the buffer alone.
    return flushBufferedStream(bs) >= 0;
}

// Reads the status line and the headers through `in`. Returns a client code.
int32_t readHttpResponse(HttpUrlConnection* conn, Stream* in) {
    StringBuffer* line = newStringBuffer(256);
    if (line == nullptr)
        return HTTP_INTERNAL_ERROR;
    auto fail = [line](int32_t code) {
        freeStringBuffer(line);
        return code;
    };
    // A line over the cap is a format error, a codec failure an internal error, and everything
    // else, such as an ended connection, an I/O error.
    int32_t r = fetchLineCapped(in, line, HEADER_LINE_MAX);
    if (r == CODEC_LINE_TOO_LONG)
        return fail(HTTP_DATA_FORMAT_ERROR);
    if (r != CODEC_OK)
        return fail(r == CODEC_FAILED ? HTTP_INTERNAL_ERROR : HTTP_IO_ERROR);
    std::string status(getString(line), static_cast<size_t>(getSize(line)));
    // Splits at the first two blanks: "HTTP/1.0 200 OK" has them at 8 and 12, which gives the code
    // "200" and the reason "OK".
    size_t b1 = status.find(' ');
    size_t b2 = b1 == std::string::npos ? b1 : status.find(' ', b1 + 1);
    int32_t code = 0;
    // A reason text is required: "HTTP/1.0 200" without a second blank is refused, as is one with
    // nothing after that blank.
    if (b2 == std::string::npos || b2 + 1 >= status.size() ||
        stringToInt(status.substr(b1 + 1, b2 - b1 - 1).c_str(), &code) != CODEC_OK) {
        TRACE_ERROR(NETWORK, "Http response message=%s", status.c_str());
        return fail(HTTP_DATA_FORMAT_ERROR);
    }
    copyCut(conn->version, status.substr(0, b1).c_str(), sizeof conn->version - 1);
    copyCut(conn->reason, status.c_str() + b2 + 1, sizeof conn->reason - 1);
    conn->status = code;
    // A redirection does not end the reading: its headers are needed for the Location.
    int32_t result = checkHttpRedirection(code) != 0 ? HTTP_REDIRECTION : HTTP_OK;
    for (;;) {
        r = fetchLineCapped(in, line, HEADER_LINE_MAX);
        if (r == CODEC_LINE_TOO_LONG)
            return fail(HTTP_DATA_FORMAT_ERROR);
        if (r != CODEC_OK)
            return fail(r == CODEC_FAILED ? HTTP_INTERNAL_ERROR : HTTP_IO_ERROR);
        // The empty line ends the head; what follows is the body and is left unread.
        if (getSize(line) == 0)
            break;
        // Tested before the allocation, so the index below stays inside the array.
        if (conn->responseHeaderCount == HTTP_HEADERS_MAX) {
            TRACE_ERROR(NETWORK, "Http response has more than %d headers", HTTP_HEADERS_MAX);
            return fail(HTTP_DATA_FORMAT_ERROR);
        }
        auto* h = static_cast<HeaderData*>(calloc(1, sizeof(HeaderData)));
        if (h == nullptr)
            return fail(HTTP_INTERNAL_ERROR);
        // Handed to `conn` before it is filled, so that each later return leaves the record with
        // an owner.
        conn->responseHeaders[conn->responseHeaderCount++] = h;
        const char* text = getString(line);
        const char* colon = strchr(text, ':');
        if (colon == nullptr)
            continue; // counted, with an empty name and value
        std::string name(text, static_cast<size_t>(colon - text));
        const char* value = colon + 1;
        // Only blanks are skipped, and an empty value stays empty because the loop stops at the
        // NUL.
        while (*value == ' ')
            ++value;
        // The name is cut before the comparison below, so both later lookups and the Location test
        // see the stored form.
        copyCut(h->name, name.c_str(), HEADER_NAME_MAX);
        if (strcasecmp(h->name, "Location") == 0) {
            // A cut Location would be another URL: keep it whole or refuse the reply.
            if (strlen(value) > static_cast<size_t>(LOCATION_VALUE_MAX))
                return fail(HTTP_DATA_FORMAT_ERROR);
            copyCut(h->value, value, LOCATION_VALUE_MAX);
        } else {
            copyCut(h->value, value, HEADER_VALUE_MAX);
        }
    }
    freeStringBuffer(line);
    return result;
}

// Ignores case and returns the first match when a header is repeated. The record belongs to `conn`
// and is gone once the connection is freed.
const HeaderData* findResponseHeader(const HttpUrlConnection* conn, const char* name) {
    for (int32_t i = 0; i < conn->responseHeaderCount; ++i)
        if (strcasecmp(conn->responseHeaders[i]->name, name) == 0)
            return conn->responseHeaders[i];
    return nullptr;
}

// A decimal port of 1 to 65535, or 0.
uint16_t parsePort(const std::string& text) {
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    long v = strtol(text.c_str(), nullptr, 10);
    return v >= 1 && v <= 65535 ? static_cast<uint16_t>(v) : 0;
}

} // namespace

// Allocated with calloc and owned by the caller. Host and path are cut to their limits here, so
// callers that must not reach another address check the lengths beforehand.
Url* newUrl(int32_t protocol, const char* host, uint16_t port, const char* path) {
    auto* url = static_cast<Url*>(calloc(1, sizeof(Url)));
    if (url == nullptr)
        return nullptr;
    url->protocol = protocol;
    copyCut(url->host, host, URL_HOST_MAX);
    url->port = port;
    copyCut(url->path, path, URL_PATH_MAX);
    return url;
}

// Owned by the caller, like a Url. A handle keeps just a pointer to it.
Proxy* newProxy(const char* host, uint16_t port) {
    auto* proxy = static_cast<Proxy*>(calloc(1, sizeof(Proxy)));
    if (proxy == nullptr)
        return nullptr;
    copyCut(proxy->host, host, URL_HOST_MAX);
    proxy->port = port;
    return proxy;
}

// Returns null for a refused text as well as for lack of memory. An overlong name or value is cut;
// a null one becomes empty.
HeaderData* newHeaderData(const char* name, const char* value) {
    // A line break would end the header and start another one of the peer's choosing.
    if (hasLineBreak(name) || hasLineBreak(value))
        return nullptr;
    auto* h = static_cast<HeaderData*>(calloc(1, sizeof(HeaderData)));
    if (h == nullptr)
        return nullptr;
    copyCut(h->name, name, HEADER_NAME_MAX);
    copyCut(h->value, value, HEADER_VALUE_MAX);
    return h;
}

// Builds the transport for one of three routes: a plain socket to the server or proxy, TLS on a
// direct socket, or TLS on a socket tunnelled through the proxy. `url` and `proxy` are stored as
// pointers and must outlive the handle. `*code` starts as an internal error, so early returns need
// not set it.
HttpHandleCon* newHttpHandleCon(const Url* url, const Proxy* proxy, uint16_t timeout,
                                int32_t* code) {
    *code = HTTP_INTERNAL_ERROR;
    auto* h = static_cast<HttpHandleCon*>(calloc(1, sizeof(HttpHandleCon)));
    if (h == nullptr)
        return nullptr;
    h->url = url;
    h->proxy = proxy;
    h->timeout = timeout;
    bool https = url->protocol == HTTP_PROTOCOL_HTTPS;
    Stream* socket = nullptr;
    if (proxy == nullptr || !https) {
        // For a plain request the proxy takes the server's place as the peer; requestHead then
        // names the real server.
        const char* host = proxy != nullptr ? proxy->host : url->host;
        uint16_t port = proxy != nullptr ? proxy->port : url->port;
        socket = newSocketStream(host, static_cast<int32_t>(strlen(host)), port, timeout);
        if (socket == nullptr) {
            free(h);
            return nullptr;
        }
        // The plain socket is returned without being connected here. getTunneledStream opens it
        // itself; on the direct TLS route below it must be open before the TLS stream is built on
        // it.
        if (!https) {
            h->transport = socket;
            *code = HTTP_OK;
            return h;
        }
        if (brel_sopen(socket->ctx) != STREAM_OK) {
            closeSocketStream(socket);
            free(h);
            *code = HTTP_CONNECT_ERROR;
            return nullptr;
        }
    } else {
        // CONNECT tunnel: a connection to the proxy itself whose path is the target.
        std::string target = authorityHost(url->host) + ":" + std::to_string(url->port);
        // Refused instead of being cut by copyCut, since a shortened "host:port" would name a
        // different target.
        if (target.size() > static_cast<size_t>(URL_PATH_MAX)) {
            free(h);
            return nullptr;
        }
        // This URL and the Host record live on the stack and the tunnel connection points to them,
        // so it has to be freed before this block ends.
        Url tunnelUrl{};
        tunnelUrl.protocol = HTTP_PROTOCOL_HTTP;
        copyCut(tunnelUrl.host, proxy->host, URL_HOST_MAX);
        tunnelUrl.port = proxy->port;
        copyCut(tunnelUrl.path, target.c_str(), URL_PATH_MAX);
        HeaderData host{};
        copyCut(host.name, "Host", HEADER_NAME_MAX);
        // The Host line of the CONNECT request names the target server, not the proxy.
        if (getHostHeaderValueByUrl(url, host.value, sizeof host.value) != HTTP_CALL_OK) {
            free(h);
            return nullptr;
        }
        // Calls back into this function, but with plain HTTP and no proxy, so the inner call takes
        // the socket route and the recursion ends after one level.
        HttpUrlConnection* tunnel = newHttpUrlConnection(&tunnelUrl, nullptr, timeout, code);
        if (tunnel == nullptr) {
            free(h);
            return nullptr;
        }
        setHostHeader(tunnel, &host);
        if (setMethod(tunnel, HTTP_METHOD_CONNECT) == HTTP_CALL_OK)
            socket = getTunneledStream(tunnel, code);
        if (socket == nullptr)
            TRACE_ERROR(NETWORK, "getTunneledStream failure, http message=%s", getHttpMessage(*code));
        // Frees the request but not the tunnel: getTunneledStream has taken the socket out of the
        // handle. If it failed, the socket is still in there and is closed with it.
        freeHttpUrlConnection(tunnel);
        if (socket == nullptr) {
            free(h);
            return nullptr;
        }
    }
    // The seam of the TLS layer: its stream's open is the handshake.
    h->transport = newSecureSocketStream(socket, url->host);
    // Without a TLS stream nothing owns the socket yet, so it is closed and freed by hand.
    if (h->transport == nullptr) {
        brel_sclose(socket->ctx);
        closeSocketStream(socket);
        free(h);
        *code = HTTP_INTERNAL_ERROR;
        return nullptr;
    }
    *code = HTTP_OK;
    return h;
}

// Releases the transport and the handle; the URL and the proxy stay with the caller.
void freeHttpHandleCon(HttpHandleCon* handle) {
    if (handle == nullptr)
        return;
    releaseTransport(handle->transport);
    free(handle);
}

// The zeroed record starts as a GET without body or Host line. `url` and `proxy` are passed on as
// pointers and must live as long as the connection.
HttpUrlConnection* newHttpUrlConnection(const Url* url, const Proxy* proxy, uint16_t timeout,
                                        int32_t* code) {
    auto* conn = static_cast<HttpUrlConnection*>(calloc(1, sizeof(HttpUrlConnection)));
    if (conn == nullptr) {
        *code = HTTP_INTERNAL_ERROR;
        return nullptr;
    }
    // A timeout of 0 stands for the default. A failure leaves its reason in `*code`, which is not
    // overwritten here.
    conn->handle = newHttpHandleCon(url, proxy, timeout == 0 ? HTTP_DEFAULT_TIMEOUT : timeout, code);
    if (conn->handle == nullptr) {
        free(conn);
        return nullptr;
    }
    // The position matters: setHttpUserAgentHeader replaces entry 0.
    conn->requestHeaders[0] = &defaultUserAgent;
    conn->requestHeaders[1] = &defaultConnection;
    conn->requestHeaders[2] = &defaultPragma;
    conn->requestHeaders[3] = &defaultCacheControl;
    conn->requestHeaderCount = 4;
    *code = HTTP_OK;
    return conn;
}

// Frees what the connection allocated itself. Request headers and the Host header are borrowed and
// left alone, whereas the response headers were allocated while reading and are freed.
void freeHttpUrlConnection(HttpUrlConnection* conn) {
    if (conn == nullptr)
        return;
    freeStringBuffer(conn->body);
    // The buffered stream works on the transport, so it is closed before the handle releases that.
    if (conn->response != nullptr)
        closeBufferedStream(conn->response);
    free(conn->inputStream);
    free(conn->outputStream);
    freeHttpHandleCon(conn->handle);
    for (int32_t i = 0; i < conn->responseHeaderCount; ++i)
        free(conn->responseHeaders[i]);
    free(conn);
}

// For POST it also creates the body buffer, so it has to run before getOutputStream. Choosing POST
// again keeps the content collected so far.
int32_t setMethod(HttpUrlConnection* conn, int32_t method) {
    if (method < HTTP_METHOD_GET || method > HTTP_METHOD_CONNECT)
        return HTTP_CALL_FAILED;
    conn->method = method;
    if (method == HTTP_METHOD_POST && conn->body == nullptr) {
        conn->body = newStringBuffer(HTTP_BUFFER_SIZE);
        if (conn->body == nullptr)
            return HTTP_CALL_FAILED;
    }
    return HTTP_CALL_OK;
}

// Stores the pointer, so the record must stay valid until the request has been sent. The four
// defaults count towards the limit, and a header of the same name is added, not replaced.
int32_t setRequestHeader(HttpUrlConnection* conn, const HeaderData* header) {
    if (header == nullptr || conn->requestHeaderCount >= HTTP_HEADERS_MAX)
        return HTTP_CALL_FAILED;
    conn->requestHeaders[conn->requestHeaderCount++] = header;
    return HTTP_CALL_OK;
}

// The record is borrowed and must live until the request is sent. With null the request goes out
// without a Host line.
void setHostHeader(HttpUrlConnection* conn, const HeaderData* header) {
    conn->hostHeader = header;
}

int32_t setRequestMultipart(HttpUrlConnection* conn) {
    return setRequestHeader(conn, &contentTypeMultipart);
}

// Null keeps the current header, so an optional agent text can be passed without a test.
void setHttpUserAgentHeader(HttpUrlConnection* conn, const HeaderData* header) {
    if (header != nullptr)
        conn->requestHeaders[0] = header;
}

// Writing to this stream fills the body in memory; nothing reaches the network before
// getInputStream. Repeated calls return the same stream, which the connection owns. Null means
// that the method is not POST or memory is short.
Stream* getOutputStream(HttpUrlConnection* conn) {
    if (conn->body == nullptr)
        return nullptr;
    if (conn->outputStream == nullptr) {
        conn->outputStream = static_cast<Stream*>(calloc(1, sizeof(Stream)));
        if (conn->outputStream == nullptr)
            return nullptr;
        conn->outputStream->ctx = conn->body;
        conn->outputStream->write = bodyWrite;
    }
    return conn->outputStream;
}

// Performs the exchange: sends the head and the collected body, reads the response head and
// returns the stream for the response body. It succeeds once per connection, so headers and body
// must be complete before the call. The stream belongs to the connection and must not be freed by
// the caller.
Stream* getInputStream(HttpUrlConnection* conn, int32_t* code) {
    if (conn->response != nullptr) {
        *code = HTTP_INTERNAL_ERROR;
        return nullptr;
    }
    // One buffer serves both directions, first the request and then the response.
    BufferedStream* bs = initBufferStream(HTTP_BUFFER_SIZE, 1, conn->handle->transport);
    if (bs == nullptr) {
        *code = HTTP_CONNECT_ERROR;
        return nullptr;
    }
    auto* in = static_cast<Stream*>(calloc(1, sizeof(Stream)));
    if (in == nullptr) {
        closeBufferedStream(bs);
        *code = HTTP_INTERNAL_ERROR;
        return nullptr;
    }
    in->ctx = bs;
    in->read = bufferedRead;
    in->write = bufferedWrite;
    bool sent = sendHttpRequest(conn, in, bs, conn->handle->transport);
    if (!sent) {
        free(in);
        closeBufferedStream(bs);
        *code = HTTP_IO_ERROR;
        return nullptr;
    }
    // Must stand between sending and reading, so that the buffer starts the response without
    // anything left from the request.
    resetBufferedStream(bs);
    *code = readHttpResponse(conn, in);
    // A redirection returns a stream as well; the caller has to look at `*code` to tell the two
    // apart.
    if (*code != HTTP_OK && *code != HTTP_REDIRECTION) {
        free(in);
        closeBufferedStream(bs);
        return nullptr;
    }
    in->write = nullptr; // read-only from here on
    // From here on the connection owns both streams. Until this point each failure frees them
    // locally, which leaves `conn` without pointers to freed memory.
    conn->response = bs;
    conn->inputStream = in;
    return in;
}

// Sends a CONNECT and, if the proxy agrees, hands its socket to the caller, who must then close
// and free it. After a failure the socket stays with the connection.
Stream* getTunneledStream(HttpUrlConnection* conn, int32_t* code) {
    Stream* socket = conn->handle->transport;
    if (socket == nullptr || socket->open == nullptr) {
        *code = HTTP_INTERNAL_ERROR;
        return nullptr;
    }
    if (socket->open(socket->ctx) != STREAM_OK) {
        *code = HTTP_CONNECT_ERROR;
        return nullptr;
    }
    // Written and read on the raw socket: nothing of the tunnel's later bytes is taken.
    if (!put(socket, requestHead(conn))) {
        *code = HTTP_IO_ERROR;
        return nullptr;
    }
    *code = readHttpResponse(conn, socket);
    if (*code != HTTP_OK && *code != HTTP_REDIRECTION)
        return nullptr;
    // The proxy has to answer with 200 to 206. A 301 passes the test above as a redirection but
    // ends here as a connect error, because no tunnel exists then.
    if (conn->status < 200 || conn->status > 206) {
        *code = HTTP_CONNECT_ERROR;
        return nullptr;
    }
    // Ownership moves to the caller; without this line, freeing the connection would close the
    // tunnel.
    conn->handle->transport = nullptr;
    *code = HTTP_OK;
    return socket;
}

// Hands out a copy that remains usable after the connection is freed. `out` is left untouched when
// the header is absent.
int32_t getResponseHeaderByName(const HttpUrlConnection* conn, const char* name, HeaderData* out) {
    const HeaderData* h = findResponseHeader(conn, name);
    if (h == nullptr)
        return HTTP_HEADER_ABSENT;
    *out = *h;
    return HTTP_HEADER_FOUND;
}

// Appends the value to `sb`. An absent header and a failed append give the same result, so a
// caller that must tell them apart needs getResponseHeaderByName.
int32_t findHeaderValueByKey(const char* name, const HttpUrlConnection* conn, StringBuffer* sb) {
    const HeaderData* h = findResponseHeader(conn, name);
    if (h == nullptr || appendStringNullTerminated(sb, h->value) < 0)
        return HTTP_CALL_FAILED;
    return HTTP_CALL_OK;
}

int32_t getHostHeaderValueByUrl(const Url* url, char* buffer, int32_t size) {
    if (buffer == nullptr || size <= 0)
        return HTTP_CALL_FAILED;
    // Cleared first, so a value that does not fit leaves an empty text and not a part of the host.
    memset(buffer, 0, static_cast<size_t>(size));
    std::string value = authorityHost(url->host);
    // The port is left out when it is the usual one of the protocol: HTTPS on 443 gives "h", on
    // 8443 "h:8443". An unknown protocol has no usual port to compare with and is treated as if it
    // matched.
    bool defaultPort = (url->protocol == HTTP_PROTOCOL_HTTP && url->port == 80) ||
                       (url->protocol == HTTP_PROTOCOL_HTTPS && url->port == 443) ||
                       (url->protocol != HTTP_PROTOCOL_HTTP && url->protocol != HTTP_PROTOCOL_HTTPS);
    if (!defaultPort)
        value += ":" + std::to_string(url->port);
    // The extra byte is for the NUL: a host of 9 characters needs a buffer of 10.
    if (value.size() + 1 > static_cast<size_t>(size))
        return HTTP_CALL_FAILED;
    memcpy(buffer, value.c_str(), value.size() + 1);
    return HTTP_CALL_OK;
}

Url* getRedirectionURL(const HttpUrlConnection* conn) {
    const HeaderData* h = findResponseHeader(conn, "Location");
    if (h == nullptr)
        return nullptr;
    std::string loc = h->value;
    size_t colon = loc.find(':');
    // A relative Location such as "/next" has no scheme and ends here.
    if (colon == std::string::npos)
        return nullptr;
    std::string scheme = loc.substr(0, colon);
    int32_t protocol;
    uint16_t port;
    // HTTPS must be tested first, because "https" also starts with "http". The comparison is
    // case-sensitive.
    if (scheme.rfind("https", 0) == 0) {
        protocol = HTTP_PROTOCOL_HTTPS;
        port = 443;
    } else if (scheme.rfind("http", 0) == 0) {
        protocol = HTTP_PROTOCOL_HTTP;
        port = 80;
    } else {
        return nullptr;
    }
    size_t slashes = loc.find("//", colon);
    if (slashes == std::string::npos || slashes + 2 >= loc.size())
        return nullptr;
    std::string rest = loc.substr(slashes + 2);
    size_t slash = rest.find('/');
    // Without a slash the authority is the whole rest; the path then becomes "/", which the checks
    // below allow for a bracketed address without a port.
    std::string authority = rest.substr(0, slash);
    std::string path = slash == std::string::npos ? "/" : rest.substr(slash);
    std::string host, portText;
    bool hasPort = false;
    if (!authority.empty() && authority[0] == '[') {
        size_t close = authority.find(']');
        if (close == std::string::npos)
            return nullptr;
        host = authority.substr(1, close - 1);
        std::string after = authority.substr(close + 1);
        if (!after.empty()) {
            // Behind the bracket only a port may follow, and then a path is required: "[::1]:80/x"
            // passes, "[::1]:80" does not.
            if (after[0] != ':' || slash == std::string::npos)
                return nullptr;
            hasPort = true;
            portText = after.substr(1);
        }
        // Brackets around anything but an IPv6 literal are refused.
        if (isIpv6Literal(host.c_str()) == 0)
            return nullptr;
    } else {
        if (slash == std::string::npos || authority.find_first_of("[]") != std::string::npos)
            return nullptr;
        // Splits at the first colon, so an IPv6 address without brackets fails: "fe80::1" gives
        // the host "fe80" and the port text ":1", which parsePort refuses.
        size_t c = authority.find(':');
        host = authority.substr(0, c);
        if (c != std::string::npos) {
            hasPort = true;
            portText = authority.substr(c + 1);
        }
    }
    // A colon with nothing behind it is refused as well. Without one, the port of the scheme
    // stays.
    if (hasPort && (port = parsePort(portText)) == 0)
        return nullptr;
    // Checked here because newUrl would cut longer texts and the redirection would then lead
    // elsewhere.
    if (host.empty() || host.size() > static_cast<size_t>(URL_HOST_MAX) ||
        path.size() > static_cast<size_t>(URL_PATH_MAX))
        return nullptr;
    return newUrl(protocol, host.c_str(), port, path.c_str());
}

// Other 3xx codes are not followed: readHttpResponse returns them as HTTP_OK with the number in
// `status`.
int32_t checkHttpRedirection(int32_t status) {
    return status == 301 || status == 302 ? 1 : 0;
}

// At levels 1 and 2 a redirection must not leave HTTPS for another protocol. A start over plain
// HTTP may go to either protocol, and level 0 sets no limit.
int32_t isRedirectionAllowed(const Url* from, const Url* to, int32_t securityLevel) {
    if ((securityLevel == 1 || securityLevel == 2) && from->protocol == HTTP_PROTOCOL_HTTPS &&
        to->protocol != HTTP_PROTOCOL_HTTPS)
        return 0;
    return 1;
}

// Begins without a line break, as the empty line of the request head precedes it. The blank line
// at its end separates the part's header from its content, which the caller writes next.
int32_t startFirstMultipartBody(Stream* out, const char* contentType) {
    if (out == nullptr || contentType == nullptr || hasLineBreak(contentType))
        return HTTP_CALL_FAILED;
    return put(out, std::string(MULTIPART_BOUNDARY) + "\r\nContent-Type: " + contentType + "\r\n\r\n")
               ? MULTIPART_OK
               : HTTP_CALL_FAILED;
}

// Starts with a line break, which ends the content of the part before; the caller therefore adds
// none itself.
int32_t startNextMultipartBody(Stream* out, const char* contentType, const char* partName,
                               const char* fileName) {
    // The names stand between quotes in the header, so a quote in them would end the name early
    // and is refused along with line breaks. The limit applies to both names together.
    if (out == nullptr || contentType == nullptr || partName == nullptr || fileName == nullptr ||
        strlen(partName) + strlen(fileName) > static_cast<size_t>(MULTIPART_NAMES_MAX) ||
        hasLineBreak(contentType) || strpbrk(partName, "\r\n\"") != nullptr ||
        strpbrk(fileName, "\r\n\"") != nullptr)
        return HTTP_CALL_FAILED;
    std::string text = std::string("\r\n") + MULTIPART_BOUNDARY +
                       "\r\nContent-Disposition: form-data; name=\"" + partName + "\"; filename=\"" +
                       fileName + "\"\r\nContent-Type: " + contentType + "\r\n\r\n";
    return put(out, text) ? MULTIPART_OK : HTTP_CALL_FAILED;
}

// Like startNextMultipartBody, but the part is plain text and carries no names.
int32_t startNextScpBody(Stream* out) {
    if (out == nullptr)
        return HTTP_CALL_FAILED;
    return put(out, std::string("\r\n") + MULTIPART_BOUNDARY + "\r\nContent-Type: text/plain\r\n\r\n")
               ? MULTIPART_OK
               : HTTP_CALL_FAILED;
}

// The two dashes after the boundary mark the end of all parts. It has to be written last and
// before getInputStream, which measures the body.
int32_t endMultipartBody(Stream* out) {
    if (out == nullptr)
        return HTTP_CALL_FAILED;
    return put(out, std::string("\r\n") + MULTIPART_BOUNDARY + "--\r\n") ? MULTIPART_OK
                                                                          : HTTP_CALL_FAILED;
}

const char* getHttpMessage(int32_t code) {
    // The range is tested on both sides because the code is used as an index. The text returned is
    // static and must not be freed.
    if (code < 0 || code >= static_cast<int32_t>(sizeof HTTP_MESSAGES / sizeof HTTP_MESSAGES[0]))
        return "Http: Unknown error";
    return HTTP_MESSAGES[code];
}
