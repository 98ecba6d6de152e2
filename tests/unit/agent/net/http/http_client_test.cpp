/*
 * Runs the HTTP client against scripted peers on the loopback address and compares what each side
 * sent and received, often byte for byte. A peer takes a JSON script that chooses its replies and
 * records each request by index, so a test sends first and then reads head(i), body(i) or
 * records(). A plain exchange goes through run, which follows the client's call order: create the
 * connection, set Host, method and headers, write the body, then ask for the input stream. Tests
 * that need the connection object itself make those calls directly. URL parsing, redirect rules,
 * multipart framing and message texts are tested without a peer, on hand-built records or a memory
 * stream.
 */
#include "agent/net/http/http_client.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../../common/utility/memory_stream.h"
#include "../loopback.h"
#include "agent/net/socket_stream.h"
#include "peer_server.h"

namespace {

// A JSON string literal of `text`.
std::string json(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f) {
            // Holds a backslash, the letter u, four hex digits and the terminator, 7 bytes in all.
            char buf[8];
            snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Scripts a reply the peer sends exactly as given, which lets a test produce heads that a
// well-behaved server would not, such as a status line cut short.
std::string rawReply(const std::string& bytes) {
    return "{\"raw\": " + json(bytes) + "}";
}

// The result of one exchange.
struct Exchange {
    // Stays -1 when run leaves early on a failed assertion. No client result has that value, so
    // the caller's check of code then fails too.
    int32_t code = -1;
    int32_t status = 0;
    std::string body;
    // Owned by this object and released in the destructor, so a test that still needs the Url must
    // keep the Exchange alive. It stays null when the response gave no usable Location.
    Url* redirect = nullptr;
    std::vector<HeaderData> headers;
    ~Exchange() { free(redirect); }
};

// Runs one request: `method` to `url` (through `proxy` when given) with the caller's headers
// and `body`, reads the whole response body.
void run(Exchange& ex, const Url* url, const Proxy* proxy, int32_t method,
         const std::vector<const HeaderData*>& headers, const std::string& body,
         uint16_t timeout = 5) {
    int32_t code = -1;
    HttpUrlConnection* conn = newHttpUrlConnection(url, proxy, timeout, &code);
    // An https connection does its connecting inside the constructor call, so a refused connect or
    // proxy ends here, with the reason in code and no object to release.
    if (conn == nullptr) {
        ex.code = code;
        return;
    }
    char hostValue[600];
    // A failed ASSERT returns from run but not from the test that called it, and gtest allows it
    // only in a function returning void. That is why results travel through ex.
    ASSERT_EQ(getHostHeaderValueByUrl(url, hostValue, sizeof hostValue), HTTP_CALL_OK);
    HeaderData* host = newHeaderData("Host", hostValue);
    setHostHeader(conn, host);
    ASSERT_EQ(setMethod(conn, method), HTTP_CALL_OK);
    // The result is dropped on purpose: a refused header is simply not sent, and tests that care
    // compare the head the peer received.
    for (const HeaderData* h : headers)
        (void)setRequestHeader(conn, h);
    // A body given with any other method is ignored. No length is passed to the client here, so
    // the Content-Length the tests expect has to come from the bytes written to this stream.
    if (method == HTTP_METHOD_POST) {
        Stream* out = getOutputStream(conn);
        ASSERT_NE(out, nullptr);
        ASSERT_EQ(out->write(out->ctx, body.data(), static_cast<int32_t>(body.size()), 0),
                  static_cast<int32_t>(body.size()));
    }
    // Must come after the method, headers and body are in place, since the reply is read here.
    // Null means the exchange failed, with the reason in ex.code. A redirect still yields a
    // stream, which is how its status gets recorded.
    Stream* in = getInputStream(conn, &ex.code);
    if (in != nullptr) {
        ex.status = conn->status;
        // Copied by value, because the array holds pointers that belong to the connection released
        // below.
        for (int32_t i = 0; i < conn->responseHeaderCount; ++i)
            ex.headers.push_back(*conn->responseHeaders[i]);
        char buf[4096];
        int32_t n;
        // Stops at zero and at a negative result alike, so a read error after some bytes shows up
        // only as a shorter body.
        while ((n = in->read(in->ctx, buf, sizeof buf, 0)) > 0)
            ex.body.append(buf, static_cast<size_t>(n));
        // Reads the Location from the connection's response headers, so it has to run before the
        // connection is freed. The Url it returns outlives the connection.
        ex.redirect = getRedirectionURL(conn);
    }
    // The connection goes first and the host header after it. The header stays the caller's to
    // free, even though it was handed to setHostHeader.
    freeHttpUrlConnection(conn);
    free(host);
}

// Six request headers in the order the direct test expects them on the wire. The object owns the
// records, so it has to outlive the run call that uses them.
struct ServiceHeaders {
    HeaderData* list[6] = {
        newHeaderData("Accept-Charset", "UTF-8"),
        newHeaderData("Content-Type", "text/plain"),
        newHeaderData("SubjectType", "0"),
        newHeaderData("SCPVersion", "3"),
        newHeaderData("Service", "8"),
        newHeaderData("SubjectID", "agent-1"),
    };
    ~ServiceHeaders() {
        for (HeaderData* h : list)
            free(h);
    }
    // The vector borrows the pointers. Its type adds const to match the parameter of run.
    std::vector<const HeaderData*> all() const { return {list, list + 6}; }
};

// Six lines, each ended by CRLF: 15 + 6 + 9 + 6 + 3 + 14 = 53 bytes, which is the Content-Length
// the peer must see.
const char SERVICE_BODY[] = "1700000000000\r\nacme\r\nagent-1\r\nguid\r\n0\r\n<request:ok>\r\n";

// Comparing the complete head fixes the order as well as the values: Host, the client's own four
// headers, the caller's headers in the order they were added, and Content-Length last.
TEST(HttpClient, ServiceRequestBytesDirect) {
    PeerServer server("{}");
    // A bound socket cannot have port 0, so zero means the peer did not start and the rest of the
    // test would mislead.
    ASSERT_NE(server.port(), 0);
    Url* url = newUrl(HTTP_PROTOCOL_HTTP, "127.0.0.1", server.port(), "/scp/service");
    ServiceHeaders sh;
    Exchange ex;
    run(ex, url, nullptr, HTTP_METHOD_POST, sh.all(), SERVICE_BODY);
    EXPECT_EQ(ex.code, HTTP_OK);
    EXPECT_EQ(ex.status, 200);
    // The peer's answer to a service request when its script is empty.
    EXPECT_EQ(ex.body, "<response:0,0,0:>\r\n");
    std::string port = std::to_string(server.port());
    EXPECT_EQ(server.head(0), "POST /scp/service HTTP/1.0\r\n"
                              "Host: 127.0.0.1:" + port + "\r\n"
                              "User-Agent: MARL Agent http/lib1.0\r\n"
                              "Connection: close\r\n"
                              "Pragma: no-cache\r\n"
                              "Cache-Control: no-cache\r\n"
                              "Accept-Charset: UTF-8\r\n"
                              "Content-Type: text/plain\r\n"
                              "SubjectType: 0\r\n"
                              "SCPVersion: 3\r\n"
                              "Service: 8\r\n"
                              "SubjectID: agent-1\r\n"
                              "Content-Length: " + std::to_string(strlen(SERVICE_BODY)) + "\r\n"
                              "\r\n");
    EXPECT_EQ(server.body(0), SERVICE_BODY);
    ASSERT_EQ(server.records().size(), 1u);
    // Only the first two lines of the body are matched, enough to show that the peer split it at
    // the CRLFs.
    EXPECT_NE(server.records()[0].find("\"lines\": [\"1700000000000\", \"acme\""), std::string::npos)
        << server.records()[0];
    free(url);
}

// Through a proxy the request line carries the full URL with the port even when it is the default,
// while the Host header still leaves out :80. The name srv needs no lookup here, since the client
// connects to the proxy's address.
TEST(HttpClient, ServiceRequestBytesThroughAProxyUseTheAbsoluteUrl) {
    PeerServer proxyServer("{}");
    Url* url = newUrl(HTTP_PROTOCOL_HTTP, "srv", 80, "/scp/service");
    Proxy* proxy = newProxy("127.0.0.1", proxyServer.port());
    ServiceHeaders sh;
    Exchange ex;
    run(ex, url, proxy, HTTP_METHOD_POST, sh.all(), SERVICE_BODY);
    EXPECT_EQ(ex.code, HTTP_OK);
    std::string head = proxyServer.head(0);
    // Cut before User-Agent, so just the request line and the Host header are compared.
    EXPECT_EQ(head.substr(0, head.find("User-Agent")),
              "POST http://srv:80/scp/service HTTP/1.0\r\nHost: srv\r\n");
    EXPECT_EQ(proxyServer.body(0), SERVICE_BODY);
    // An IPv6 literal is bracketed in the absolute URL as in the Host header.
    Url* v6 = newUrl(HTTP_PROTOCOL_HTTP, "::1", 9977, "/p");
    Exchange ex6;
    run(ex6, v6, proxy, HTTP_METHOD_GET, {}, "");
    EXPECT_EQ(ex6.code, HTTP_OK);
    // Index 1, because the same peer already served the POST above.
    head = proxyServer.head(1);
    EXPECT_EQ(head.substr(0, head.find("User-Agent")),
              "GET http://[::1]:9977/p HTTP/1.0\r\nHost: [::1]:9977\r\n");
    free(v6);
    free(url);
    free(proxy);
}

// The CONNECT exchange takes place inside newHttpUrlConnection, so its outcome is in code before
// any stream is requested. Statuses 200 and 206 are accepted while 199 and 207 are refused, which
// marks both ends of the range. A redirect from the proxy is an error and is not followed, and a
// status line without a reason phrase is a format error.
TEST(HttpClient, HttpsThroughAProxySendsConnectFirst) {
    // 21 header lines, one more than a response head may hold.
    std::string h21;
    for (int i = 0; i < 21; ++i)
        h21 += "Proxy-" + std::to_string(i) + ": v\r\n";
    struct Case {
        const char* host;
        uint16_t port;
        std::string proxyReply;
        int32_t newCode; // out-code of the connection
        const char* connectHead;
    } const cases[] = {
        {"srv", 9999, "HTTP/1.0 200 Connection established\r\n\r\n", HTTP_OK,
         "CONNECT srv:9999 HTTP/1.0\r\nHost: srv:9999\r\n"},
        {"srv", 443, "HTTP/1.0 206 Partial\r\nProxy-agent: x\r\n\r\n", HTTP_OK,
         "CONNECT srv:443 HTTP/1.0\r\nHost: srv\r\n"},
        {"::1", 9977, "HTTP/1.0 200 Connection established\r\n\r\n", HTTP_OK,
         "CONNECT [::1]:9977 HTTP/1.0\r\nHost: [::1]:9977\r\n"},
        {"srv", 9999, "HTTP/1.0 407 Proxy Authentication Required\r\n\r\n", HTTP_CONNECT_ERROR,
         "CONNECT srv:9999 HTTP/1.0\r\n"},
        {"srv", 9999, "HTTP/1.0 301 Moved\r\nLocation: http://x/\r\n\r\n", HTTP_CONNECT_ERROR,
         "CONNECT srv:9999 HTTP/1.0\r\n"},
        {"srv", 9999, "HTTP/1.0 200\r\n\r\n", HTTP_DATA_FORMAT_ERROR, "CONNECT srv:9999 HTTP/1.0\r\n"},
        {"srv", 9999, "HTTP/1.0 207 Multi\r\n\r\n", HTTP_CONNECT_ERROR, "CONNECT srv:9999 HTTP/1.0\r\n"},
        {"srv", 9999, "HTTP/1.0 199 Early\r\n\r\n", HTTP_CONNECT_ERROR, "CONNECT srv:9999 HTTP/1.0\r\n"},
        {"srv", 9999, "close", HTTP_IO_ERROR, "CONNECT srv:9999 HTTP/1.0\r\n"}, // no answer
        {"srv", 9999, "HTTP/1.0 200 Connection established\r\n" + h21 + "\r\n",
         HTTP_DATA_FORMAT_ERROR, "CONNECT srv:9999 HTTP/1.0\r\n"},
    };
    for (const Case& c : cases) {
        // The word close is a marker, not reply bytes: it selects the script that hangs up without
        // answering.
        std::string reply = c.proxyReply == "close" ? "{\"close\": true}" : rawReply(c.proxyReply);
        PeerServer proxyServer("{\"connect\": " + reply + "}");
        Url* url = newUrl(HTTP_PROTOCOL_HTTPS, c.host, c.port, "/scp/service");
        Proxy* proxy = newProxy("127.0.0.1", proxyServer.port());
        int32_t code = -1;
        HttpUrlConnection* conn = newHttpUrlConnection(url, proxy, 5, &code);
        EXPECT_EQ(code, c.newCode) << c.proxyReply;
        std::string head = proxyServer.head(0);
        // rfind with position 0 succeeds only at the start, so this tests for a prefix. The
        // refused cases list just the request line, so the full head is compared only for the
        // accepted ones.
        EXPECT_EQ(head.rfind(c.connectHead, 0), 0u) << head;
        if (c.newCode == HTTP_OK) {
            ASSERT_NE(conn, nullptr);
            // The whole request: no other header, no Content-Length.
            EXPECT_EQ(head, std::string(c.connectHead) +
                                "User-Agent: MARL Agent http/lib1.0\r\nConnection: close\r\n"
                                "Pragma: no-cache\r\nCache-Control: no-cache\r\n\r\n");
            // No TLS layer yet: the handshake inside the tunnel fails as a connect error.
            ASSERT_EQ(setMethod(conn, HTTP_METHOD_GET), HTTP_CALL_OK);
            EXPECT_EQ(getInputStream(conn, &code), nullptr);
            EXPECT_EQ(code, HTTP_CONNECT_ERROR);
        } else {
            EXPECT_EQ(conn, nullptr);
        }
        // The refused cases arrive here with a null connection, which this call has to accept.
        freeHttpUrlConnection(conn);
        free(url);
        free(proxy);
    }
}

// Builds by hand the tunnel that an https request through a proxy needs, with a plain HTTP origin
// behind it so that bytes can be followed to the far end.
TEST(HttpClient, TunnelCarriesARequestToItsTarget) {
    PeerServer origin("{\"paths\": {\"/x\": {\"status\": \"200 OK\", \"body\": \"through\"}}}");
    PeerServer proxyServer("{}");
    std::string target = "127.0.0.1:" + std::to_string(origin.port());
    Url* tunnelUrl = newUrl(HTTP_PROTOCOL_HTTP, "127.0.0.1", proxyServer.port(), target.c_str());
    int32_t code = -1;
    HttpUrlConnection* tunnel = newHttpUrlConnection(tunnelUrl, nullptr, 5, &code);
    ASSERT_NE(tunnel, nullptr);
    HeaderData* host = newHeaderData("Host", target.c_str());
    setHostHeader(tunnel, host);
    ASSERT_EQ(setMethod(tunnel, HTTP_METHOD_CONNECT), HTTP_CALL_OK);
    // Hands the connected socket to the caller once the proxy has agreed. It stays open when the
    // tunnel connection is freed, as the exchange below relies on.
    Stream* socket = getTunneledStream(tunnel, &code);
    ASSERT_NE(socket, nullptr);
    EXPECT_EQ(code, HTTP_OK);
    freeHttpUrlConnection(tunnel); // the socket is ours now
    std::string request = "GET /x HTTP/1.0\r\n\r\n";
    EXPECT_EQ(socket->write(socket->ctx, request.data(), static_cast<int32_t>(request.size()), 0),
              static_cast<int32_t>(request.size()));
    std::string reply;
    char buf[256];
    int32_t n;
    while ((n = socket->read(socket->ctx, buf, sizeof buf, 0)) > 0)
        reply.append(buf, static_cast<size_t>(n));
    // The reply still has its status line, because this stream is the bare socket and nothing
    // parses HTTP on it.
    EXPECT_EQ(reply, "HTTP/1.0 200 OK\r\n\r\nthrough");
    EXPECT_EQ(origin.head(0), request);
    // The socket is closed through ctx first, because ctx can no longer be read once the stream
    // has been given up.
    brel_sclose(socket->ctx);
    closeSocketStream(socket);
    free(host);
    free(tunnelUrl);
}

// One row per raw reply, with the result the client must report. An error status such as 404 or
// 500 is still HTTP_OK, since the exchange itself worked. Only 301 and 302 give HTTP_REDIRECTION,
// and 303 is an ordinary response. The status number is read up to the first non-digit, so 200abc
// counts as 200 while abc is a format error.
TEST(HttpClient, ResponseHeads) {
    std::string h20, h21, h20NoColon;
    for (int i = 0; i < 20; ++i)
        h20 += "X-" + std::to_string(i) + ": v\r\n";
    h21 = h20 + "X-20: v\r\n";
    // The last line, X-19: v plus CRLF, is 9 characters. Removing 7 leaves X-, which becomes
    // X-novalue, a line without a colon. With X-20 added there are 21 lines, so the expected
    // format error shows that a line without a colon counts towards the limit of 20.
    h20NoColon = h20.substr(0, h20.size() - 7) + "novalue\r\n" + "X-20: v\r\n";
    // 317 characters, more than an ordinary header value keeps, yet still accepted as a redirect.
    // The row with 2109 characters goes over the limit for a Location and is a format error.
    std::string longLocation = "http://127.0.0.1/" + std::string(300, 'a');
    // The two X rows mark the longest header line: 3 + 8189 = 8192 characters before the CRLF is
    // accepted, and 8193 is a format error.
    struct Case {
        std::string reply; // raw bytes; "close", "reset" and "silent" for those scripts
        int32_t code;
        // Left at the default in the error rows, where neither status nor body is compared.
        int32_t status = 0;
        std::string body = "";
    } const cases[] = {
        {"HTTP/1.0 200 OK\r\nA: b\r\n\r\nbody\r\n", HTTP_OK, 200, "body\r\n"},
        {"HTTP/1.0 200 OK\r\n\r\n<response:0,0,0:>", HTTP_OK, 200, "<response:0,0,0:>"},
        {"HTTP/1.0 200\r\n\r\n", HTTP_DATA_FORMAT_ERROR},
        {"HTTP/1.0 200 \r\n\r\n", HTTP_DATA_FORMAT_ERROR},
        {"HTTP/1.0 abc OK\r\n\r\n", HTTP_DATA_FORMAT_ERROR},
        {"HTTP/1.0 200abc OK\r\n\r\n", HTTP_OK, 200, ""},
        {"HTTP/1.0 200 OK\r\n" + h20 + "\r\n", HTTP_OK, 200, ""},
        {"HTTP/1.0 200 OK\r\n" + h21 + "\r\n", HTTP_DATA_FORMAT_ERROR},
        {"HTTP/1.0 200 OK\r\n" + h20NoColon + "\r\n", HTTP_DATA_FORMAT_ERROR},
        {"HTTP/1.0 404 Not Found\r\n\r\n", HTTP_OK, 404, ""},
        {"HTTP/1.0 500 Internal Server Error\r\n\r\nx", HTTP_OK, 500, "x"},
        {"HTTP/1.0 302 Found\r\nLocation: http://127.0.0.1:1/d/n.ext\r\n\r\n", HTTP_REDIRECTION, 302},
        {"HTTP/1.0 301 Moved\r\nlocation: " + longLocation + "\r\n\r\n", HTTP_REDIRECTION, 301},
        {"HTTP/1.0 303 See Other\r\nLocation: http://127.0.0.1/x\r\n\r\n", HTTP_OK, 303, ""},
        {"HTTP/1.0 302 Found\r\nLocation: http://h/" + std::string(2100, 'a') + "\r\n\r\n",
         HTTP_DATA_FORMAT_ERROR},
        {"HTTP/1.0 200 OK\r\nX: " + std::string(8190, 'v') + "\r\n\r\n", HTTP_DATA_FORMAT_ERROR},
        {"HTTP/1.0 200 OK\r\nX: " + std::string(8189, 'v') + "\r\n\r\n", HTTP_OK, 200, ""},
        {"HTTP/1.0 200 OK\r\nA: b\r\n", HTTP_IO_ERROR},   // the head's final CRLF is missing
        {"HTTP/1.0 200 OK", HTTP_IO_ERROR},                 // cut inside the status line
        {"close", HTTP_IO_ERROR},                           // closed before the status line
        {"reset", HTTP_IO_ERROR},                           // reset before the status line
        {"silent", HTTP_IO_ERROR},                          // nothing until the time-out
    };
    // Gives each case its own path, /r0, /r1 and so on, so a single peer can serve the whole
    // table.
    std::string paths;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const std::string& r = cases[i].reply;
        // The three marker words become script keys set to true, and other text is sent as raw
        // bytes.
        std::string reply = r == "close" || r == "reset" || r == "silent"
                                ? "{\"" + r + "\": true}"
                                : rawReply(r);
        paths += (i > 0 ? ", " : "") + json("/r" + std::to_string(i)) + ": " + reply;
    }
    PeerServer server("{\"paths\": {" + paths + "}}");
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        std::string path = "/r" + std::to_string(i);
        Url* url = newUrl(HTTP_PROTOCOL_HTTP, "127.0.0.1", server.port(), path.c_str());
        Exchange ex;
        // A time-out of 1 instead of the default 5 keeps the silent case short, as it has to run
        // to the end of it.
        run(ex, url, nullptr, HTTP_METHOD_GET, {}, "", 1);
        // The reply is cut to 60 characters in the message because some rows are over 8000 long.
        EXPECT_EQ(ex.code, c.code) << path << " " << c.reply.substr(0, 60);
        if (ex.code == HTTP_OK || ex.code == HTTP_REDIRECTION) {
            EXPECT_EQ(ex.status, c.status) << path;
            EXPECT_EQ(ex.body, c.body) << path;
        }
        free(url);
    }
}

// The status line is split at the first blank and the next one; the version keeps 10
// characters, the reason phrase (blanks included) 127. The request path goes out as it is.
TEST(HttpClient, StatusLineFieldsAndBarePaths) {
    // HTTP/1.0123456 is cut to the 10 characters HTTP/1.012. With two blanks after 200, the first
    // ends the status and the second stays at the front of the reason. The version is not checked
    // for its form, so X passes.
    struct Case {
        std::string path, statusLine, version;
        int32_t status;
        std::string reason;
    } const cases[] = {
        {"n0.ext", "HTTP/1.0 404 Not Found", "HTTP/1.0", 404, "Not Found"},
        {"n1.ext", "HTTP/1.0 200  two blanks", "HTTP/1.0", 200, " two blanks"},
        {"n2.ext", "HTTP/1.0123456 200 OK", "HTTP/1.012", 200, "OK"},
        {"n3.ext", "HTTP/1.0 200 " + std::string(200, 'r'), "HTTP/1.0", 200, std::string(127, 'r')},
        {"/n4.ext", "X 302 Moved on", "X", 302, "Moved on"},
    };
    std::string paths;
    for (const Case& c : cases)
        paths += (paths.empty() ? "" : ", ") + json(c.path) + ": " +
                 rawReply(c.statusLine + "\r\n\r\n");
    PeerServer server("{\"paths\": {" + paths + "}}");
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        Url* url = newUrl(HTTP_PROTOCOL_HTTP, "127.0.0.1", server.port(), c.path.c_str());
        int32_t code = -1;
        HttpUrlConnection* conn = newHttpUrlConnection(url, nullptr, 5, &code);
        ASSERT_NE(conn, nullptr);
        ASSERT_EQ(setMethod(conn, HTTP_METHOD_GET), HTTP_CALL_OK);
        EXPECT_NE(getInputStream(conn, &code), nullptr) << c.statusLine;
        EXPECT_STREQ(conn->version, c.version.c_str()) << c.statusLine;
        EXPECT_EQ(conn->status, c.status) << c.statusLine;
        EXPECT_STREQ(conn->reason, c.reason.c_str()) << c.statusLine;
        // The peer numbers requests in order of arrival, so index i matches the case only while
        // each one makes exactly one request.
        EXPECT_EQ(server.head(static_cast<int>(i)).rfind("GET " + c.path + " HTTP/1.0\r\n", 0), 0u)
            << server.head(static_cast<int>(i));
        freeHttpUrlConnection(conn);
        free(url);
    }
}

// Header names are matched without regard to case, and a line is split at its first colon, so A:
// b: c has the value b: c.
TEST(HttpClient, ResponseHeaderValuesAndNames) {
    // The default entry answers a path that the script does not list.
    PeerServer server("{\"default\": " +
                      rawReply("HTTP/1.0 200 OK\r\ncontent-length:   12 \r\nFileVersion: 12\r\n"
                               "NoColonLine\r\nX-Long: " + std::string(200, 'v') +
                               "\r\nEmpty:\r\nA: b: c\r\n\r\n") + "}");
    Url* url = newUrl(HTTP_PROTOCOL_HTTP, "127.0.0.1", server.port(), "/");
    int32_t code = -1;
    HttpUrlConnection* conn = newHttpUrlConnection(url, nullptr, 5, &code);
    ASSERT_EQ(setMethod(conn, HTTP_METHOD_GET), HTTP_CALL_OK);
    ASSERT_NE(getInputStream(conn, &code), nullptr);
    struct {
        const char* name;
        int32_t found;
        const char* value;
    } const cases[] = {
        {"Content-Length", HTTP_HEADER_FOUND, "12 "}, // leading blanks skipped, trailing kept
        {"FILEVERSION", HTTP_HEADER_FOUND, "12"},
        {"Empty", HTTP_HEADER_FOUND, ""},
        {"A", HTTP_HEADER_FOUND, "b: c"},
        {"Location", HTTP_HEADER_ABSENT, ""},
    };
    for (const auto& c : cases) {
        // Zeroed for each lookup, so a value from the previous case cannot pass for this one.
        HeaderData h{};
        EXPECT_EQ(getResponseHeaderByName(conn, c.name, &h), c.found) << c.name;
        if (c.found == HTTP_HEADER_FOUND) {
            EXPECT_STREQ(h.value, c.value) << c.name;
        }
    }
    HeaderData h{};
    ASSERT_EQ(getResponseHeaderByName(conn, "X-Long", &h), HTTP_HEADER_FOUND);
    // The 200 characters sent are cut to the maximum. An overlong value is shortened here, not
    // treated as a bad response.
    EXPECT_EQ(strlen(h.value), static_cast<size_t>(HEADER_VALUE_MAX));
    // Six lines were sent, and NoColonLine is one of them: it takes a place in the list although
    // it has no value.
    EXPECT_EQ(conn->responseHeaderCount, 6);
    StringBuffer* sb = newStringBuffer(16);
    // This second lookup copies the value into a string buffer and reports an absent header as
    // HTTP_CALL_FAILED, where getResponseHeaderByName answers HTTP_HEADER_ABSENT.
    EXPECT_EQ(findHeaderValueByKey("fileversion", conn, sb), HTTP_CALL_OK);
    EXPECT_STREQ(getString(sb), "12");
    EXPECT_EQ(findHeaderValueByKey("Missing", conn, sb), HTTP_CALL_FAILED);
    freeStringBuffer(sb);
    freeHttpUrlConnection(conn);
    free(url);
}

// The client does not follow a redirect by itself. The caller takes the parsed Location, checks
// that it is allowed and makes a new request.
TEST(HttpClient, RedirectedPostIsFetchedWithAGet) {
    // The peer picks this reply by the request's Service header and puts its own port in place of
    // {PORT}, so the redirect leads back to the same peer.
    PeerServer server(
        "{\"services\": {\"26\": {\"status\": \"302 Found\", \"headers\": [[\"Location\", "
        "\"http://127.0.0.1:{PORT}/dir/name.ext\"], [\"FileVersion\", \"12\"]]}},"
        " \"paths\": {\"/dir/name.ext\": {\"status\": \"200 OK\", \"body\": \"zip bytes\"}}}");
    Url* url = newUrl(HTTP_PROTOCOL_HTTP, "127.0.0.1", server.port(), "/scp/service");
    HeaderData* service = newHeaderData("Service", "26");
    Exchange ex;
    run(ex, url, nullptr, HTTP_METHOD_POST, {service}, "x\r\n<request:ok>\r\n");
    EXPECT_EQ(ex.code, HTTP_REDIRECTION);
    ASSERT_NE(ex.redirect, nullptr);
    EXPECT_EQ(ex.redirect->protocol, HTTP_PROTOCOL_HTTP);
    EXPECT_STREQ(ex.redirect->host, "127.0.0.1");
    EXPECT_EQ(ex.redirect->port, server.port());
    EXPECT_STREQ(ex.redirect->path, "/dir/name.ext");
    EXPECT_EQ(isRedirectionAllowed(url, ex.redirect, 0), 1);
    Exchange get;
    // Uses the Url owned by ex, which therefore has to stay alive during this call.
    run(get, ex.redirect, nullptr, HTTP_METHOD_GET, {}, "");
    EXPECT_EQ(get.code, HTTP_OK);
    EXPECT_EQ(get.body, "zip bytes");
    std::string port = std::to_string(server.port());
    // Nothing of the POST carries over: there is no Service header, and a GET has no
    // Content-Length.
    EXPECT_EQ(server.head(1), "GET /dir/name.ext HTTP/1.0\r\nHost: 127.0.0.1:" + port +
                                  "\r\nUser-Agent: MARL Agent http/lib1.0\r\nConnection: close\r\n"
                                  "Pragma: no-cache\r\nCache-Control: no-cache\r\n\r\n");
    free(service);
    free(url);
}

// The multipart calls have a fixed order: mark the request as multipart, open the first part,
// write, open the next, write, then end, and only after that ask for the reply.
TEST(HttpClient, MultipartUploadIsSplitOnTheRawBoundaryLines) {
    PeerServer server("{}");
    Url* url = newUrl(HTTP_PROTOCOL_HTTP, "127.0.0.1", server.port(), "/scp/service");
    int32_t code = -1;
    HttpUrlConnection* conn = newHttpUrlConnection(url, nullptr, 5, &code);
    ASSERT_NE(conn, nullptr);
    HeaderData* host = newHeaderData("Host", "127.0.0.1");
    setHostHeader(conn, host);
    ASSERT_EQ(setMethod(conn, HTTP_METHOD_POST), HTTP_CALL_OK);
    ASSERT_EQ(setRequestMultipart(conn), HTTP_CALL_OK);
    Stream* out = getOutputStream(conn);
    ASSERT_NE(out, nullptr);
    // Since 7 and 256 share no factor, the pattern runs through all 256 byte values. Byte 38 is
    // 266 mod 256 = 10, a LF, and byte 75 is 525 mod 256 = 13, a CR. The file must arrive whole in
    // spite of them.
    std::string file(10000, '\0');
    for (size_t i = 0; i < file.size(); ++i)
        file[i] = static_cast<char>(i * 7); // binary, CR and LF included
    ASSERT_EQ(startFirstMultipartBody(out, "text/plain"), MULTIPART_OK);
    std::string text = "1700000000000\r\n<request:ok>\r\n";
    ASSERT_EQ(out->write(out->ctx, text.data(), static_cast<int32_t>(text.size()), 0),
              static_cast<int32_t>(text.size()));
    ASSERT_EQ(startNextMultipartBody(out, "application/octet-stream", "hw", "hw.xml.gz"),
              MULTIPART_OK);
    ASSERT_EQ(out->write(out->ctx, file.data(), static_cast<int32_t>(file.size()), 0),
              static_cast<int32_t>(file.size()));
    ASSERT_EQ(endMultipartBody(out), MULTIPART_OK);
    ASSERT_NE(getInputStream(conn, &code), nullptr);
    EXPECT_EQ(code, HTTP_OK);
    EXPECT_NE(server.head(0).find("Content-Type: multipart/mixed; boundary=" +
                                  std::string(MULTIPART_BOUNDARY) + "\r\n"),
              std::string::npos);
    ASSERT_EQ(server.records().size(), 1u);
    const std::string rec = server.records()[0];
    // The size is 15 + 14 = 29, the text alone. The CRLF written before the next boundary belongs
    // to the framing and must not be counted in the part.
    EXPECT_NE(rec.find("{\"headers\": [[\"Content-Type\", \"text/plain\"]], \"size\": " +
                       std::to_string(text.size())),
              std::string::npos)
        << rec;
    EXPECT_NE(rec.find("[\"Content-Disposition\", \"form-data; name=\\\"hw\\\"; "
                       "filename=\\\"hw.xml.gz\\\"\"], [\"Content-Type\", "
                       "\"application/octet-stream\"]], \"size\": 10000"),
              std::string::npos)
        << rec;
    freeHttpUrlConnection(conn);
    free(host);
    free(url);
}

TEST(HttpClient, TwentyFirstRequestHeaderIsRefusedAndTheFirstTwentyGoOut) {
    PeerServer server("{}");
    Url* url = newUrl(HTTP_PROTOCOL_HTTP, "127.0.0.1", server.port(), "/p");
    int32_t code = -1;
    HttpUrlConnection* conn = newHttpUrlConnection(url, nullptr, 0, &code);
    ASSERT_NE(conn, nullptr);
    // A time-out of 0 passed to the constructor selects the default.
    EXPECT_EQ(conn->handle->timeout, HTTP_DEFAULT_TIMEOUT);
    std::vector<HeaderData*> extra;
    for (int i = 0; i < 17; ++i)
        extra.push_back(newHeaderData(("H" + std::to_string(i)).c_str(), "v"));
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(setRequestHeader(conn, extra[static_cast<size_t>(i)]), HTTP_CALL_OK);
    EXPECT_EQ(setRequestHeader(conn, extra[16]), HTTP_CALL_FAILED);
    // A POST whose output stream is never opened must still state a length, here Content-Length:
    // 0.
    ASSERT_EQ(setMethod(conn, HTTP_METHOD_POST), HTTP_CALL_OK);
    EXPECT_NE(getInputStream(conn, &code), nullptr);
    std::string head = server.head(0);
    EXPECT_NE(head.find("H15: v\r\nContent-Length: 0\r\n\r\n"), std::string::npos) << head;
    EXPECT_EQ(head.find("H16"), std::string::npos);
    freeHttpUrlConnection(conn);
    // The caller keeps ownership of headers it has added, including the refused one, and frees
    // them after the connection.
    for (HeaderData* h : extra)
        free(h);
    free(url);
}

// Shows when each protocol connects. Plain HTTP reports success on creation and fails when the
// input stream is requested, while https already fails on creation.
TEST(HttpClient, ConnectFailures) {
    uint16_t closed = loopback::closedPort();
    struct Case {
        int32_t protocol;
        int32_t newCode;
        int32_t inputCode;
    } const cases[] = {
        {HTTP_PROTOCOL_HTTP, HTTP_OK, HTTP_CONNECT_ERROR},        // connects with the input stream
        {HTTP_PROTOCOL_HTTPS, HTTP_CONNECT_ERROR, HTTP_CONNECT_ERROR}, // connects at once
    };
    for (const Case& c : cases) {
        Url* url = newUrl(c.protocol, "127.0.0.1", closed, "/");
        int32_t code = -1;
        HttpUrlConnection* conn = newHttpUrlConnection(url, nullptr, 2, &code);
        EXPECT_EQ(code, c.newCode);
        // The code expected from the input stream is compared only when creation returned an
        // object.
        if (conn != nullptr) {
            ASSERT_EQ(setMethod(conn, HTTP_METHOD_GET), HTTP_CALL_OK);
            EXPECT_EQ(getInputStream(conn, &code), nullptr);
            EXPECT_EQ(code, c.inputCode);
        }
        freeHttpUrlConnection(conn);
        free(url);
    }
}

// The port is left out when it is the default for the protocol in use, so 443 is dropped for https
// but kept for http. An IPv6 literal gets brackets, and an unknown protocol such as 7 yields the
// bare host.
TEST(HttpClient, HostHeaderValues) {
    struct Case {
        int32_t protocol;
        const char* host;
        uint16_t port;
        const char* value;
    } const cases[] = {
        {HTTP_PROTOCOL_HTTP, "srv", 80, "srv"},
        {HTTP_PROTOCOL_HTTPS, "srv", 443, "srv"},
        {HTTP_PROTOCOL_HTTPS, "srv", 9999, "srv:9999"},
        {HTTP_PROTOCOL_HTTP, "srv", 443, "srv:443"},
        {HTTP_PROTOCOL_HTTP, "::1", 9977, "[::1]:9977"},
        {HTTP_PROTOCOL_HTTPS, "::1", 443, "[::1]"},
        {7, "srv", 9999, "srv"},
    };
    for (const Case& c : cases) {
        Url* url = newUrl(c.protocol, c.host, c.port, "/");
        char buf[64];
        EXPECT_EQ(getHostHeaderValueByUrl(url, buf, sizeof buf), HTTP_CALL_OK);
        EXPECT_STREQ(buf, c.value);
        // A buffer of exactly the text length has no room for the terminator: srv needs 4 bytes,
        // and 3 must fail instead of cutting the name.
        EXPECT_EQ(getHostHeaderValueByUrl(url, buf, static_cast<int32_t>(strlen(c.value))),
                  HTTP_CALL_FAILED);
        free(url);
    }
}

TEST(HttpClient, LocationParsing) {
    // A path is required after a host name, but a bare bracketed IPv6 address gets the path /. The
    // scheme must be in lower case and a port must be a whole number from 1 to 65535. A path of 1
    // + 1021 = 1022 characters passes, while one of 1101 is refused, not shortened.
    struct Case {
        std::string location;
        bool parsed;
        int32_t protocol = 0;
        const char* host = "";
        uint16_t port = 0;
        std::string path = "";
    } const cases[] = {
        {"https://srv/x/y.gz", true, HTTP_PROTOCOL_HTTPS, "srv", 443, "/x/y.gz"},
        {"http://srv:8080/a", true, HTTP_PROTOCOL_HTTP, "srv", 8080, "/a"},
        {"http://srv/", true, HTTP_PROTOCOL_HTTP, "srv", 80, "/"},
        {"http://srv", false},
        {"http://srv:8080", false},
        {"ftp://srv/a", false},
        {"HTTP://srv/a", false},
        {"/relative/path", false},
        {"http://[::1]", true, HTTP_PROTOCOL_HTTP, "::1", 80, "/"},
        {"http://[::1]/p", true, HTTP_PROTOCOL_HTTP, "::1", 80, "/p"},
        {"https://[::1]:8443/p", true, HTTP_PROTOCOL_HTTPS, "::1", 8443, "/p"},
        {"http://[::1]:8080", false},
        {"http://[::1/p", false},
        {"http://srv/a:b", true, HTTP_PROTOCOL_HTTP, "srv", 80, "/a:b"},   // ':' in the path
        {"http://srv/x[y]/z", true, HTTP_PROTOCOL_HTTP, "srv", 80, "/x[y]/z"},
        {"http://srv:70000/a", false},
        {"http://srv:0/a", false},
        {"http://srv:65535/a", true, HTTP_PROTOCOL_HTTP, "srv", 65535, "/a"},
        {"http://srv:80x/a", false},
        {"http://srv:/a", false},
        {"http:///a", false},
        {"http://", false},
        {"http://srv/" + std::string(1100, 'p'), false},                  // path over the limit
        {"http://srv/" + std::string(1021, 'p'), true, HTTP_PROTOCOL_HTTP, "srv", 80,
         "/" + std::string(1021, 'p')},
    };
    for (const Case& c : cases) {
        HeaderData location{};
        strcpy(location.name, "Location");
        // Guards the strcpy that follows, should a longer row be added to the table.
        ASSERT_LT(c.location.size(), sizeof location.value);
        strcpy(location.value, c.location.c_str());
        // Built on the stack with one header, which is all that getRedirectionURL needs here. It
        // points at a local record, so it must not be given to freeHttpUrlConnection.
        HttpUrlConnection conn{};
        conn.responseHeaders[0] = &location;
        conn.responseHeaderCount = 1;
        Url* url = getRedirectionURL(&conn);
        ASSERT_EQ(url != nullptr, c.parsed) << c.location;
        if (url != nullptr) {
            EXPECT_EQ(url->protocol, c.protocol) << c.location;
            EXPECT_STREQ(url->host, c.host) << c.location;
            EXPECT_EQ(url->port, c.port) << c.location;
            EXPECT_EQ(url->path, c.path) << c.location;
        }
        free(url);
    }
    // A response without a Location header gives null.
    HttpUrlConnection none{};
    EXPECT_EQ(getRedirectionURL(&none), nullptr);
}

TEST(HttpClient, RedirectionRules) {
    // Goes through each status from 100 to 599, so any further code treated as a redirect would
    // show up.
    for (int32_t status = 100; status < 600; ++status)
        EXPECT_EQ(checkHttpRedirection(status), status == 301 || status == 302 ? 1 : 0);
    Url* https = newUrl(HTTP_PROTOCOL_HTTPS, "srv", 443, "/");
    Url* http = newUrl(HTTP_PROTOCOL_HTTP, "srv", 80, "/");
    // Going from https to http is refused at levels 1 and 2 and allowed at 0. The other directions
    // are allowed at the levels tried here.
    struct {
        const Url* from;
        const Url* to;
        int32_t level, allowed;
    } const cases[] = {
        {https, http, 1, 0}, {https, http, 2, 0}, {https, http, 0, 1},
        {https, https, 2, 1}, {http, https, 0, 1}, {http, http, 0, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isRedirectionAllowed(c.from, c.to, c.level), c.allowed) << c.level;
    free(https);
    free(http);
}

// Pins the framing bytes. A delimiter line is the boundary text itself with no extra dashes in
// front, and the closing one has two dashes added at the end.
TEST(HttpClient, MultipartFramingBytes) {
    const std::string B = "---------------------------7d732c1530bd4";
    ASSERT_EQ(std::string(MULTIPART_BOUNDARY), B);
    MemoryStream mem;
    EXPECT_EQ(startFirstMultipartBody(&mem.stream, "text/plain"), MULTIPART_OK);
    // Payload goes straight into the sink, standing for what a caller writes between the framing
    // calls.
    mem.sink += "line\r\n<request:ok>\r\n";
    EXPECT_EQ(startNextMultipartBody(&mem.stream, "application/octet-stream", "scan", "hw.xml.gz"),
              MULTIPART_OK);
    mem.sink += "FILE";
    // Opens another text/plain part. Like the other calls after the first, it starts with a CRLF
    // that ends the previous part's data.
    EXPECT_EQ(startNextScpBody(&mem.stream), MULTIPART_OK);
    EXPECT_EQ(endMultipartBody(&mem.stream), MULTIPART_OK);
    EXPECT_EQ(mem.sink, B + "\r\nContent-Type: text/plain\r\n\r\n"
                            "line\r\n<request:ok>\r\n"
                            "\r\n" + B + "\r\n"
                            "Content-Disposition: form-data; name=\"scan\"; filename=\"hw.xml.gz\"\r\n"
                            "Content-Type: application/octet-stream\r\n\r\n"
                            "FILE"
                            "\r\n" + B + "\r\nContent-Type: text/plain\r\n\r\n"
                            "\r\n" + B + "--\r\n");
    // The first two rows sit on either side of a limit: the Content-Disposition value is 17 + 40 +
    // 13 + 56 + 1 = 127 characters in the accepted row and 128 in the refused one. The last two
    // have a line break or a quote in a name, which could end the header or the quoted text early.
    struct {
        std::string part, file;
        int32_t result;
    } const names[] = {
        {std::string(40, 'p'), std::string(56, 'f'), MULTIPART_OK},
        {std::string(40, 'p'), std::string(57, 'f'), HTTP_CALL_FAILED},
        {"a\r\nX: y", "f", HTTP_CALL_FAILED},
        {"a", "f\"; x=\"", HTTP_CALL_FAILED},
    };
    for (const auto& n : names) {
        MemoryStream out;
        EXPECT_EQ(startNextMultipartBody(&out.stream, "t", n.part.c_str(), n.file.c_str()), n.result);
        // A refused part must leave the stream untouched, because half a header would spoil the
        // body already written.
        EXPECT_EQ(out.sink.empty(), n.result != MULTIPART_OK);
    }
    MemoryStream failing;
    // An error from the stream comes back as HTTP_CALL_FAILED, not as the stream's own code.
    failing.writeResult = STREAM_IO_ERROR;
    EXPECT_EQ(endMultipartBody(&failing.stream), HTTP_CALL_FAILED);
    EXPECT_EQ(startFirstMultipartBody(nullptr, "t"), HTTP_CALL_FAILED);
}

// Overlong hosts, paths, header names and values are cut to their maximum when a record is made.
TEST(HttpClient, RecordsAndMessages) {
    Url* url = newUrl(HTTP_PROTOCOL_HTTP, std::string(600, 'h').c_str(), 80,
                      std::string(1100, 'p').c_str());
    EXPECT_EQ(strlen(url->host), static_cast<size_t>(URL_HOST_MAX));
    EXPECT_EQ(strlen(url->path), static_cast<size_t>(URL_PATH_MAX));
    HeaderData* h = newHeaderData(std::string(70, 'n').c_str(), std::string(200, 'v').c_str());
    EXPECT_EQ(strlen(h->name), static_cast<size_t>(HEADER_NAME_MAX));
    EXPECT_EQ(strlen(h->value), static_cast<size_t>(HEADER_VALUE_MAX));
    // A CR or LF is refused with null instead of being removed, since it would start a new header
    // line in the request.
    EXPECT_EQ(newHeaderData("X", "a\r\nInjected: 1"), nullptr);
    EXPECT_EQ(newHeaderData("X\n", "a"), nullptr);
    // Indexed by result code, so the order of the texts has to follow the numeric values 0 to 6.
    const char* texts[] = {"Http: OK", "Http: Protocol not supported", "Http: Internal error",
                           "Http: Connect error", "Http: I/O error", "Http: Data format Error",
                           "Http: Redirection"};
    for (int32_t code = 0; code < 7; ++code)
        EXPECT_STREQ(getHttpMessage(code), texts[code]);
    // The values just outside the table, 7 and -1, must fall back to the general text.
    EXPECT_STREQ(getHttpMessage(7), "Http: Unknown error");
    EXPECT_STREQ(getHttpMessage(-1), "Http: Unknown error");
    free(h);
    free(url);
}

} // namespace
