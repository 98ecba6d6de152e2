// Requests through a real HTTP proxy (tinyproxy, started on a free loopback port with a
// configuration of our own) to the scripted inventory server.
#include "agent/net/http/http_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "../loopback.h"
#include "agent/net/socket_stream.h"
#include "peer_server.h"

namespace {

// Owns one tinyproxy child process and its temporary directory. The constructor returns early from
// several steps, so port() is only worth using once ready() is true.
class TinyProxy {
  public:
    // With `basicAuth` the proxy asks every client for credentials (407).
    explicit TinyProxy(bool basicAuth = false) {
        // Looking for the binary first means that a host without tinyproxy leaves dir_ empty and
        // pid_ at -1, and the destructor then has nothing to stop or remove.
        if (system("command -v tinyproxy >/dev/null 2>&1") != 0)
            return;
        char templ[] = "/tmp/ktpx.XXXXXX";
        if (mkdtemp(templ) == nullptr)
            return;
        dir_ = templ;
        port_ = loopback::closedPort();
        // No ConnectPort lines: CONNECT is allowed to every port.
        std::ofstream(dir_ + "/tinyproxy.conf")
            << "Port " << port_ << "\nListen 127.0.0.1\nTimeout 30\nAllow 127.0.0.1\n"
            << "DisableViaHeader Yes\nMaxClients 16\nLogLevel Error\n"
            << (basicAuth ? "BasicAuth user secret\n" : "")
            << "LogFile \"" << dir_ << "/tinyproxy.log\"\nPidFile \"" << dir_ << "/tinyproxy.pid\"\n";
        std::string conf = dir_ + "/tinyproxy.conf";
        // The temporary ofstream above ended with its statement, so the configuration is
        // completely written before the child can open it.
        pid_ = fork();
        if (pid_ == 0) {
            // The setting survives exec, so the proxy gets SIGTERM even when the test process dies
            // without running the destructor.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            // With -d tinyproxy stays in the foreground, so pid_ remains the process to signal and
            // wait for.
            execlp("tinyproxy", "tinyproxy", "-d", "-c", conf.c_str(), static_cast<char*>(nullptr));
            // Reached only when exec fails. _exit keeps the child from running the exit handlers
            // and flushing the stdio buffers it copied from the test process.
            _exit(127);
        }
        // Ready once it accepts a connection (bounded).
        auto start = std::chrono::steady_clock::now();
        // Three things end the wait: a successful connect, the death of the child, or ten seconds
        // passing. After a timeout ready_ is false but pid_ is still set, so the destructor stops
        // the process.
        while (loopback::secondsSince(start) < 10) {
            int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(port_);
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            bool up = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
            close(fd);
            if (up) {
                ready_ = true;
                return;
            }
            // The child has exited and is now reaped. Setting pid_ to -1 keeps the destructor from
            // signalling a number the system may have given to another process.
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            std::this_thread::yield();
        }
    }
    ~TinyProxy() {
        // The guard matters because kill with -1 would signal every process this user may signal.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            // Waiting before the directory is removed ensures that the proxy no longer writes its
            // log or pid file there.
            waitpid(pid_, nullptr, 0);
        }
        if (!dir_.empty())
            std::system(("rm -rf " + dir_).c_str());
    }
    bool ready() const { return ready_; }
    uint16_t port() const { return port_; }

  private:
    std::string dir_;
    pid_t pid_ = -1;
    uint16_t port_ = 0;
    bool ready_ = false;
};

// One request through the proxy; returns the out-code, the status and the body.
int32_t exchange(const Url* url, const Proxy* proxy, int32_t method, const std::string& body,
                 int32_t* status, std::string* reply, Url** redirect) {
    int32_t code = -1;
    // When no connection is made the caller gets the code set here, and its status, reply and
    // redirect stay as they were.
    HttpUrlConnection* conn = newHttpUrlConnection(url, proxy, 10, &code);
    if (conn == nullptr)
        return code;
    char hostValue[600];
    EXPECT_EQ(getHostHeaderValueByUrl(url, hostValue, sizeof hostValue), HTTP_CALL_OK);
    HeaderData* host = newHeaderData("Host", hostValue);
    HeaderData* service = newHeaderData("Service", "26");
    setHostHeader(conn, host);
    EXPECT_EQ(setMethod(conn, method), HTTP_CALL_OK);
    EXPECT_EQ(setRequestHeader(conn, service), HTTP_CALL_OK);
    // The body argument is used for POST only; a GET ignores it.
    if (method == HTTP_METHOD_POST) {
        Stream* out = getOutputStream(conn);
        EXPECT_EQ(out->write(out->ctx, body.data(), static_cast<int32_t>(body.size()), 0),
                  static_cast<int32_t>(body.size()));
    }
    Stream* in = getInputStream(conn, &code);
    if (in != nullptr) {
        *status = conn->status;
        char buf[4096];
        int32_t n;
        // Any result of zero or less ends the body, which may arrive in several pieces.
        while ((n = in->read(in->ctx, buf, sizeof buf, 0)) > 0)
            reply->append(buf, static_cast<size_t>(n));
        // The redirect has to be taken while the connection still exists. The caller owns the
        // resulting Url and frees it.
        if (redirect != nullptr)
            *redirect = getRedirectionURL(conn);
    }
    // The connection was given both header records, so it goes first and the records are freed
    // after it.
    freeHttpUrlConnection(conn);
    free(host);
    free(service);
    return code;
}

// GoogleTest builds a new fixture for each test, so every HttpProxy test has a proxy process of
// its own.
class HttpProxy : public ::testing::Test {
  protected:
    void SetUp() override {
        // A skip here keeps the test body from running, but TearDown still runs; proxyRecord is
        // then null, which free accepts.
        if (!proxy.ready())
            GTEST_SKIP() << "tinyproxy is not available";
        proxyRecord = newProxy("127.0.0.1", proxy.port());
    }
    void TearDown() override { free(proxyRecord); }
    TinyProxy proxy;
    Proxy* proxyRecord = nullptr;
};

TEST_F(HttpProxy, PlainPostReachesTheServerWithItsBody) {
    PeerServer server("{}");
    Url* url = newUrl(HTTP_PROTOCOL_HTTP, "127.0.0.1", server.port(), "/scp/service");
    std::string body = "1700000000000\r\nacme\r\n<request:ok>\r\n";
    int32_t status = 0;
    std::string reply;
    EXPECT_EQ(exchange(url, proxyRecord, HTTP_METHOD_POST, body, &status, &reply, nullptr), HTTP_OK);
    EXPECT_EQ(status, 200);
    // This is what the server answers when its script is empty.
    EXPECT_EQ(reply, "<response:0,0,0:>\r\n");
    // The proxy rewrites the request line to the origin form; the body arrives whole.
    EXPECT_EQ(server.head(0).rfind("POST /scp/service HTTP/1.", 0), 0u) << server.head(0);
    EXPECT_NE(server.head(0).find("Service: 26\r\n"), std::string::npos);
    EXPECT_EQ(server.body(0), body);
    free(url);
}

TEST_F(HttpProxy, GetAfterARedirect) {
    // The {PORT} mark has to come back as the server's own port, otherwise the second exchange
    // would not reach this server.
    PeerServer server(
        "{\"services\": {\"26\": {\"status\": \"302 Found\", \"headers\": [[\"Location\", "
        "\"http://127.0.0.1:{PORT}/dir/cat.zip\"]]}},"
        " \"paths\": {\"/dir/cat.zip\": {\"status\": \"200 OK\", \"body\": \"zip content\"}}}");
    Url* url = newUrl(HTTP_PROTOCOL_HTTP, "127.0.0.1", server.port(), "/scp/service");
    int32_t status = 0;
    std::string reply;
    Url* redirect = nullptr;
    EXPECT_EQ(exchange(url, proxyRecord, HTTP_METHOD_POST, "x\r\n", &status, &reply, &redirect),
              HTTP_REDIRECTION);
    EXPECT_EQ(status, 302);
    ASSERT_NE(redirect, nullptr);
    std::string got;
    EXPECT_EQ(exchange(redirect, proxyRecord, HTTP_METHOD_GET, "", &status, &got, nullptr), HTTP_OK);
    EXPECT_EQ(got, "zip content");
    // Records count from 0, so 1 is the request that followed the redirect. Comparing rfind at
    // position 0 with 0 tests for a prefix.
    EXPECT_EQ(server.head(1).rfind("GET /dir/cat.zip HTTP/1.", 0), 0u) << server.head(1);
    free(redirect);
    free(url);
}

TEST_F(HttpProxy, ConnectTunnelReachesTheServer) {
    PeerServer server("{\"paths\": {\"/t\": {\"status\": \"200 OK\", \"body\": \"tunnelled\"}}}");
    // The HTTPS path: the tunnel is made when the connection is made (its TLS layer is not
    // there yet, so the exchange itself ends with the failed handshake).
    Url* https = newUrl(HTTP_PROTOCOL_HTTPS, "127.0.0.1", server.port(), "/t");
    int32_t code = -1;
    HttpUrlConnection* conn = newHttpUrlConnection(https, proxyRecord, 10, &code);
    EXPECT_EQ(code, HTTP_OK);
    ASSERT_NE(conn, nullptr);
    freeHttpUrlConnection(conn);
    // The same tunnel carries a plain request to the server.
    std::string target = "127.0.0.1:" + std::to_string(server.port());
    // The URL names the proxy itself as the host, and its path is the bare host:port that CONNECT
    // takes as its target, with no leading slash. No Proxy is passed below for the same reason.
    Url* tunnelUrl = newUrl(HTTP_PROTOCOL_HTTP, "127.0.0.1", proxy.port(), target.c_str());
    HttpUrlConnection* tunnel = newHttpUrlConnection(tunnelUrl, nullptr, 10, &code);
    ASSERT_NE(tunnel, nullptr);
    HeaderData* host = newHeaderData("Host", target.c_str());
    setHostHeader(tunnel, host);
    ASSERT_EQ(setMethod(tunnel, HTTP_METHOD_CONNECT), HTTP_CALL_OK);
    Stream* socket = getTunneledStream(tunnel, &code);
    ASSERT_NE(socket, nullptr) << getHttpMessage(code);
    EXPECT_EQ(tunnel->status, 200);
    // The tunnelled stream must outlive the connection that made it: everything below still uses
    // it, and the test closes it itself.
    freeHttpUrlConnection(tunnel);
    std::string request = "GET /t HTTP/1.0\r\nHost: " + target + "\r\n\r\n";
    EXPECT_EQ(socket->write(socket->ctx, request.data(), static_cast<int32_t>(request.size()), 0),
              static_cast<int32_t>(request.size()));
    std::string reply;
    char buf[256];
    int32_t n;
    // The loop ends only when the stream reports its end or an error, so it relies on the server
    // closing after its answer.
    while ((n = socket->read(socket->ctx, buf, sizeof buf, 0)) > 0)
        reply.append(buf, static_cast<size_t>(n));
    EXPECT_EQ(reply, "HTTP/1.0 200 OK\r\n\r\ntunnelled");
    // Inside the tunnel the proxy relays bytes unchanged, so the head matches exactly. Being
    // record 0 also shows that the HTTPS connection above sent the server no request.
    EXPECT_EQ(server.head(0), request);
    brel_sclose(socket->ctx);
    closeSocketStream(socket);
    free(host);
    free(tunnelUrl);
    free(https);
}

// The client sends no credentials: a proxy that asks for them refuses the tunnel, and a plain
// request gets the proxy's 407 as its status.
TEST(HttpProxyAuthentication, IsAnsweredWith407) {
    // The fixture's proxy asks for no credentials, so this test starts its own.
    TinyProxy proxy(true);
    if (!proxy.ready())
        GTEST_SKIP() << "tinyproxy is not available";
    PeerServer server("{}");
    Proxy* proxyRecord = newProxy("127.0.0.1", proxy.port());
    Url* https = newUrl(HTTP_PROTOCOL_HTTPS, "127.0.0.1", server.port(), "/scp/service");
    int32_t code = -1;
    // The tunnel is made while connecting, so the refusal shows up as a missing connection and an
    // error code, not as a status.
    EXPECT_EQ(newHttpUrlConnection(https, proxyRecord, 10, &code), nullptr);
    EXPECT_EQ(code, HTTP_CONNECT_ERROR);
    Url* http = newUrl(HTTP_PROTOCOL_HTTP, "127.0.0.1", server.port(), "/scp/service");
    int32_t status = 0;
    std::string reply;
    // HTTP_OK does not mean a 2xx status: a 407 gives it too, while the 302 above gave
    // HTTP_REDIRECTION. The status has to be checked separately.
    EXPECT_EQ(exchange(http, proxyRecord, HTTP_METHOD_POST, "x\r\n", &status, &reply, nullptr),
              HTTP_OK);
    EXPECT_EQ(status, 407);
    // Neither attempt got past the proxy.
    EXPECT_TRUE(server.records().empty());
    free(http);
    free(https);
    free(proxyRecord);
}

} // namespace
