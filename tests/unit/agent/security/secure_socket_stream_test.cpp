// The TLS stream against the scripted inventory server's TLS ports: handshake results by
// server certificate and client certificate, close_notify and a silent server, session
// resumption through the cached peer id, and HTTPS exchanges of the HTTP client, direct and
// through a CONNECT tunnel.
#include "agent/security/secure_socket_stream.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "agent/net/http/http_client.h"
#include "agent/net/socket_stream.h"
#include "agent/security/agent_keystore.h"
#include "agent/security/tls_environment.h"
#include "agent/security/vaskit_environment.h"
#include "agent/security/vaskit_loader.h"
#include "tests/unit/agent/net/loopback.h"
#include "tests/unit/agent/security/tls_fixture.h"

namespace {

using tls_test::cert;
using tls_test::DataDir;
using tls_test::TlsPeer;

const char OK_SCRIPT[] = R"({"default": {"status": "200 OK", "body": "hello over tls\r\n"},
  "paths": {"/ragged": {"status": "200 OK", "body": "cut", "ragged_eof": true},
            "/silent": {"silent": true}}})";

// The daemon's TLS environment over a keydb with the test CA, with the agent's client
// certificate imported when asked.
struct Environment {
    DataDir data;
    int32_t status = 0;
    explicit Environment(const char* clientDb = nullptr, bool withCa = true) {
        if (withCa)
            data.drop("ca.pem", "cert.arm");
        status = initVaskitEnvironment(KESTRUN_VASKIT_DIR, data.path().c_str(), 0);
        if (clientDb != nullptr && status == VASKIT_STATUS_OK) {
            EXPECT_EQ(importClientCertificate(cert(clientDb).c_str(), "quabnix"), KEYSTORE_OK);
            EXPECT_EQ(reloadSslEnvironment(), VASKIT_RELOAD_OK);
        }
    }
    ~Environment() { closeVaskitEnvironment(); }
};

// One TLS connection at the stream level.
struct Connection {
    Stream* socket = nullptr;
    Stream* tls = nullptr;
    int32_t open = STREAM_IO_ERROR; // until the socket connects
    Connection(uint16_t port, const char* host = "127.0.0.1", int32_t timeout = 5) {
        socket = newSocketStream(host, static_cast<int32_t>(strlen(host)), port, timeout);
        if (socket == nullptr || brel_sopen(socket->ctx) != STREAM_OK)
            return;
        tls = newSecureSocketStream(socket, nullptr);
        open = brel_ssopen(tls->ctx);
    }
    ~Connection() {
        if (tls != nullptr) {
            brel_ssclose(tls->ctx);
            closeSecureSocketStream(tls);
        }
        if (socket != nullptr) {
            brel_sclose(socket->ctx);
            closeSocketStream(socket);
        }
    }
    SecureSocketStream* ctx() const { return static_cast<SecureSocketStream*>(tls->ctx); }
    // Sends a request for `path` and reads the answer; the last read result in `end`.
    std::string exchange(const std::string& path, int32_t* end) {
        std::string request = "POST " + path + " HTTP/1.0\r\nContent-Length: 0\r\n\r\n";
        EXPECT_EQ(brel_sswrite(tls->ctx, request.data(), static_cast<int32_t>(request.size()), 0),
                  static_cast<int32_t>(request.size()));
        std::string answer;
        char buf[1024];
        int32_t n;
        while ((n = brel_ssread(tls->ctx, buf, sizeof buf, 0)) > 0)
            answer.append(buf, static_cast<size_t>(n));
        *end = n;
        return answer;
    }
    int handshakeStatus() const {
        int value = 0;
        EXPECT_EQ(sslEntryPoints.vask_attribute_get_enum(ctx()->connection, VASK_HANDSHAKE_STATUS,
                                                         &value),
                  VASK_OK);
        return value;
    }
};

// The result of opening a TLS stream, by the server's certificate and port and the agent's
// client certificate; a refused handshake leaves the socket open for its owner.
TEST(SecureSocketStream, HandshakeResults) {
    ASSERT_FALSE(tls_test::pki().empty());
    struct Case {
        const char* name;
        const char* serverCert;
        const char* serverKey;
        bool mutual;
        const char* clientDb;
        int32_t open;
        // TLS 1.3 ends the handshake on our side before the server judges our certificate:
        // its refusal may come with the first write or read instead.
        bool orAfterHandshake = false;
    } const cases[] = {
        {"server authentication", "server.chain.pem", "server.key", false, nullptr, STREAM_OK},
        {"mutual authentication", "server.chain.pem", "server.key", true, "client.kdb", STREAM_OK},
        {"untrusted root", "other_server.chain.pem", "other_server.key", false, nullptr,
         STREAM_TLS_HANDSHAKE},
        {"expired server certificate", "expired_server.chain.pem", "expired_server.key", false,
         nullptr, STREAM_TLS_HANDSHAKE},
        {"certificate of another host", "far_server.chain.pem", "far_server.key", false, nullptr,
         STREAM_TLS_HANDSHAKE},
        {"client certificate missing", "server.chain.pem", "server.key", true, nullptr,
         STREAM_TLS_HANDSHAKE, true},
        {"client certificate expired", "server.chain.pem", "server.key", true, "client_lapsed.kdb",
         STREAM_TLS_HANDSHAKE, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TlsPeer peer(OK_SCRIPT, cert(c.serverCert), cert(c.serverKey), cert("ca.pem"));
        ASSERT_NE(peer.mutualPort(), 0);
        Environment env(c.clientDb);
        ASSERT_EQ(env.status, VASKIT_STATUS_OK);
        Connection conn(c.mutual ? peer.mutualPort() : peer.securePort());
        if (c.orAfterHandshake && conn.open == STREAM_OK) {
            const char request[] = "POST / HTTP/1.0\r\nContent-Length: 0\r\n\r\n";
            int32_t end = brel_sswrite(conn.tls->ctx, request, sizeof request - 1, 0);
            char buf[256];
            if (end > 0)
                end = brel_ssread(conn.tls->ctx, buf, sizeof buf, 0);
            EXPECT_EQ(end, STREAM_TLS_IO_ERROR);
            EXPECT_TRUE(peer.records().empty());
            continue;
        }
        EXPECT_EQ(conn.open, c.open);
        if (conn.open == STREAM_OK) {
            int32_t end = 0;
            std::string answer = conn.exchange("/", &end);
            EXPECT_NE(answer.find("hello over tls"), std::string::npos) << answer;
            EXPECT_EQ(end, STREAM_END); // close_notify
            ASSERT_EQ(peer.records().size(), 1u);
            EXPECT_EQ(peer.records()[0].find("\"tls\": null"), std::string::npos);
            if (c.mutual) {
                EXPECT_NE(peer.records()[0].find("4611686018427387905"), std::string::npos);
            }
        } else {
            EXPECT_EQ(conn.ctx()->connection, nullptr);
            EXPECT_GE(static_cast<SocketStream*>(conn.socket->ctx)->fd, 0);
            EXPECT_EQ(brel_sswrite(conn.tls->ctx, "x", 1, 0), STREAM_TLS_IO_ERROR);
        }
    }
}

// Handshakes that the toolkit refuses for a reason give STREAM_TLS_HANDSHAKE: a TLS 1.2
// server that requires a client certificate the agent lacks (fatal alert), a server without
// a protocol or a suite the agent accepts.
TEST(SecureSocketStream, RefusedHandshakes) {
    ASSERT_FALSE(tls_test::pki().empty());
    struct Case {
        const char* name;
        std::vector<std::string> server;
    } const cases[] = {
        {"client certificate required",
         {"-tls1_2", "-Verify", "2", "-verify_return_error", "-CAfile", cert("ca.pem")}},
        {"TLS 1.1 only", {"-tls1_1"}},
        {"no accepted suite", {"-tls1_2", "-cipher", "ECDHE-ECDSA-CHACHA20-POLY1305"}},
    };
    Environment env;
    ASSERT_EQ(env.status, VASKIT_STATUS_OK);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        loopback::Listener probe;
        uint16_t port = probe.port;
        close(probe.fd);
        probe.fd = -1;
        std::vector<std::string> args = {
            "openssl", "s_server",         "-accept",     "127.0.0.1:" + std::to_string(port),
            "-www",    "-quiet",           "-cert",       cert("server.pem"),
            "-key",    cert("server.key"), "-cert_chain", cert("int.pem")};
        args.insert(args.end(), c.server.begin(), c.server.end());
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            execvp("openssl", argv.data());
            _exit(127);
        }
        int32_t open = STREAM_IO_ERROR;
        for (int i = 0; i < 500 && open == STREAM_IO_ERROR; ++i) {
            Connection conn(port);
            if (conn.tls == nullptr)
                usleep(20000); // not listening yet
            else
                open = conn.open;
        }
        EXPECT_EQ(open, STREAM_TLS_HANDSHAKE);
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
}

// The end of the data: close_notify reads as the end, a TCP end without it and a server that
// stays silent past the time-out as read failures; a server that never answers the handshake
// fails the open after the time-out.
TEST(SecureSocketStream, EndOfDataAndSilentServer) {
    ASSERT_FALSE(tls_test::pki().empty());
    TlsPeer peer(OK_SCRIPT, cert("server.chain.pem"), cert("server.key"), cert("ca.pem"));
    ASSERT_NE(peer.securePort(), 0);
    Environment env;
    ASSERT_EQ(env.status, VASKIT_STATUS_OK);
    struct Case {
        const char* path;
        int32_t end;
    } const cases[] = {
        {"/", STREAM_END}, {"/ragged", STREAM_TLS_IO_ERROR}, {"/silent", STREAM_TLS_IO_ERROR}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Connection conn(peer.securePort(), "127.0.0.1", 1);
        ASSERT_EQ(conn.open, STREAM_OK);
        int32_t end = 0;
        conn.exchange(c.path, &end);
        EXPECT_EQ(end, c.end);
    }
    // The plain port reads the handshake as an unfinished request head and never answers.
    auto started = std::chrono::steady_clock::now();
    Connection silent(peer.plainPort(), "127.0.0.1", 1);
    EXPECT_EQ(silent.open, STREAM_TLS_OPEN_FAILED);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
}

// The agent's stop ends a pending handshake and a pending read at once.
TEST(SecureSocketStream, StopEndsPendingWaits) {
    ASSERT_FALSE(tls_test::pki().empty());
    TlsPeer peer(OK_SCRIPT, cert("server.chain.pem"), cert("server.key"), cert("ca.pem"));
    ASSERT_NE(peer.securePort(), 0);
    Environment env;
    ASSERT_EQ(env.status, VASKIT_STATUS_OK);
    for (const char* wait : {"handshake", "read"}) {
        SCOPED_TRACE(wait);
        ASSERT_EQ(initSocketIF(), SOCKET_IF_OK);
        bool handshake = strcmp(wait, "handshake") == 0;
        auto started = std::chrono::steady_clock::now();
        std::thread stopper([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            (void)stopSocketIF();
        });
        // The plain port never answers a handshake; "/silent" never answers a request.
        Connection conn(handshake ? peer.plainPort() : peer.securePort(), "127.0.0.1", 30);
        int32_t result = conn.open;
        if (!handshake) {
            EXPECT_EQ(conn.open, STREAM_OK);
            conn.exchange("/silent", &result);
        }
        stopper.join();
        EXPECT_EQ(result, handshake ? STREAM_TLS_OPEN_FAILED : STREAM_TLS_IO_ERROR);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
        closeSocketIF();
    }
}

// The write callback gives up after the time-out when the peer stops reading.
TEST(SecureSocketStream, SendCallbackTimeOut) {
    loopback::Listener listener;
    ASSERT_GE(listener.fd, 0);
    Stream* socket = newSocketStream("127.0.0.1", 9, listener.port, 1);
    ASSERT_EQ(brel_sopen(socket->ctx), STREAM_OK);
    int peer = listener.acceptOne();
    int fd = static_cast<SocketStream*>(socket->ctx)->fd;
    std::string block(1 << 16, 'x');
    char userData[] = "1";
    auto started = std::chrono::steady_clock::now();
    int n = 0;
    int64_t sent = 0;
    while ((n = send_callback(fd, block.data(), static_cast<int>(block.size()), userData)) > 0 &&
           sent < (int64_t{1} << 30))
        sent += n;
    EXPECT_EQ(n, -1);
    EXPECT_GT(sent, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    close(peer);
    brel_sclose(socket->ctx);
    closeSocketStream(socket);
}

// A large request body goes out whole over TLS.
TEST(SecureSocketStream, LargeBodyOverTls) {
    ASSERT_FALSE(tls_test::pki().empty());
    TlsPeer peer(OK_SCRIPT, cert("server.chain.pem"), cert("server.key"), cert("ca.pem"));
    ASSERT_NE(peer.securePort(), 0);
    Environment env;
    ASSERT_EQ(env.status, VASKIT_STATUS_OK);
    Connection conn(peer.securePort());
    ASSERT_EQ(conn.open, STREAM_OK);
    std::string body(3 << 20, 'b');
    for (size_t i = 0; i < body.size(); i += 4093)
        body[i] = static_cast<char>('a' + i % 26);
    std::string head =
        "POST / HTTP/1.0\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    EXPECT_EQ(brel_sswrite(conn.tls->ctx, head.data(), static_cast<int32_t>(head.size()), 0),
              static_cast<int32_t>(head.size()));
    EXPECT_EQ(brel_sswrite(conn.tls->ctx, body.data(), static_cast<int32_t>(body.size()), 0),
              static_cast<int32_t>(body.size()));
    char buf[1024];
    int32_t n;
    while ((n = brel_ssread(conn.tls->ctx, buf, sizeof buf, 0)) > 0) {
    }
    EXPECT_EQ(n, STREAM_END);
    ASSERT_EQ(peer.records().size(), 1u);
    EXPECT_NE(peer.records()[0].find("\"body_size\": " + std::to_string(body.size())),
              std::string::npos);
    EXPECT_EQ(tls_test::readFile(peer.recordDir() + "/0.body"), body);
}

// The second connection offers the peer id that the first one cached, and the server resumes
// the session; a reload drops the cached id.
TEST(SecureSocketStream, SessionResumption) {
    ASSERT_FALSE(tls_test::pki().empty());
    TlsPeer peer(OK_SCRIPT, cert("server.chain.pem"), cert("server.key"), cert("ca.pem"));
    ASSERT_NE(peer.securePort(), 0);
    Environment env("client.kdb");
    ASSERT_EQ(env.status, VASKIT_STATUS_OK);
    for (uint16_t port : {peer.securePort(), peer.mutualPort()}) {
        SCOPED_TRACE(port);
        for (int round = 0; round < 3; ++round) {
            Connection conn(port);
            ASSERT_EQ(conn.open, STREAM_OK);
            EXPECT_EQ(conn.handshakeStatus(), round == 0 ? VASK_FULL_HANDSHAKE : VASK_RESUMED)
                << round;
            int32_t end = 0;
            conn.exchange("/", &end);
            EXPECT_EQ(end, STREAM_END);
        }
        ASSERT_EQ(reloadSslEnvironment(), VASKIT_RELOAD_OK);
    }
}

// With no TLS environment every open fails before a byte goes to the socket.
TEST(SecureSocketStream, NoEnvironment) {
    loopback::Listener listener;
    ASSERT_GE(listener.fd, 0);
    for (int round = 0; round < 2; ++round) {
        if (round == 1) {
            // A keydb without any certificate fails the start; then closed again.
            Environment env(nullptr, false);
            ASSERT_EQ(env.status, VASKIT_STATUS_FAILED);
        }
        Connection conn(listener.port);
        EXPECT_EQ(conn.open, STREAM_TLS_OPEN_FAILED);
        int accepted = listener.acceptOne();
        ASSERT_GE(accepted, 0);
        pollfd p{accepted, POLLIN, 0};
        EXPECT_EQ(poll(&p, 1, 200), 0);
        close(accepted);
    }
}

// A response read through the HTTP client; `end` receives the last read result.
std::string httpsExchange(const Url* url, const Proxy* proxy, int32_t* code, int32_t* end,
                          uint16_t timeout = 5) {
    HttpUrlConnection* conn = newHttpUrlConnection(url, proxy, timeout, code);
    if (conn == nullptr)
        return "";
    char hostValue[600];
    EXPECT_EQ(getHostHeaderValueByUrl(url, hostValue, sizeof hostValue), HTTP_CALL_OK);
    HeaderData* host = newHeaderData("Host", hostValue);
    setHostHeader(conn, host);
    EXPECT_EQ(setMethod(conn, HTTP_METHOD_POST), HTTP_CALL_OK);
    Stream* out = getOutputStream(conn);
    EXPECT_EQ(out->write(out->ctx, "a=b\r\n", 5, 0), 5);
    std::string body;
    Stream* in = getInputStream(conn, code);
    if (in != nullptr) {
        char buf[1024];
        int32_t n;
        while ((n = in->read(in->ctx, buf, sizeof buf, 0)) > 0)
            body.append(buf, static_cast<size_t>(n));
        *end = n;
    }
    freeHttpUrlConnection(conn);
    free(host);
    return body;
}

// HTTPS exchanges of the HTTP client: direct to the server's name and address, through the
// server acting as a CONNECT proxy (the certificate is checked against the target, not the
// proxy), and refused at the handshake.
TEST(SecureSocketStream, HttpClientExchanges) {
    ASSERT_FALSE(tls_test::pki().empty());
    TlsPeer peer(OK_SCRIPT, cert("server.chain.pem"), cert("server.key"), cert("ca.pem"));
    ASSERT_NE(peer.securePort(), 0);
    Environment env("client.kdb");
    ASSERT_EQ(env.status, VASKIT_STATUS_OK);
    Proxy* proxy = newProxy("127.0.0.1", peer.plainPort());
    struct Case {
        const char* host;
        uint16_t port;
        bool viaProxy;
        int32_t code;
    } const cases[] = {
        {"localhost", peer.securePort(), false, HTTP_OK},
        {"127.0.0.1", peer.mutualPort(), false, HTTP_OK},
        {"localhost", peer.mutualPort(), true, HTTP_OK},
        {"127.0.0.1", peer.securePort(), true, HTTP_OK},
        // The plain port does not speak TLS: the handshake waits out the time-out.
        {"127.0.0.1", peer.plainPort(), false, HTTP_CONNECT_ERROR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.host) + ":" + std::to_string(c.port) +
                     (c.viaProxy ? " via proxy" : ""));
        Url* url = newUrl(HTTP_PROTOCOL_HTTPS, c.host, c.port, "/");
        int32_t code = -1, end = 0;
        std::string body = httpsExchange(url, c.viaProxy ? proxy : nullptr, &code, &end, 2);
        EXPECT_EQ(code, c.code);
        if (c.code == HTTP_OK) {
            EXPECT_EQ(body, "hello over tls\r\n");
            EXPECT_EQ(end, STREAM_END);
        }
        free(url);
    }
    free(proxy);

    // A server whose certificate names "localhost" but not its address: the target's name
    // decides, also through a proxy reached by address.
    TlsPeer named(OK_SCRIPT, cert("named_server.chain.pem"), cert("named_server.key"),
                  cert("ca.pem"));
    Proxy* namedProxy = newProxy("127.0.0.1", named.plainPort());
    struct Target {
        const char* host;
        bool viaProxy;
        int32_t code;
    } const targets[] = {
        {"localhost", false, HTTP_OK},
        {"localhost", true, HTTP_OK},
        {"127.0.0.1", false, HTTP_CONNECT_ERROR},
        {"127.0.0.1", true, HTTP_CONNECT_ERROR},
    };
    for (const Target& t : targets) {
        SCOPED_TRACE(std::string(t.host) + (t.viaProxy ? " via proxy" : ""));
        Url* url = newUrl(HTTP_PROTOCOL_HTTPS, t.host, named.securePort(), "/");
        int32_t code = -1, end = 0;
        httpsExchange(url, t.viaProxy ? namedProxy : nullptr, &code, &end);
        EXPECT_EQ(code, t.code);
        free(url);
    }
    free(namedProxy);
}

} // namespace
