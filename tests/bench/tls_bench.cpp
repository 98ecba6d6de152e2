// HTTPS exchanges of the HTTP client with session resumption, at the mutual-authentication
// level and at the server-authentication level, against plain HTTP exchanges, all to the
// scripted inventory server over loopback. Prints the exchanges per second of each and the
// ratios to plain HTTP (best of three runs each).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "../unit/agent/security/tls_fixture.h"
#include "agent/net/http/http_client.h"
#include "agent/security/agent_keystore.h"
#include "agent/security/vaskit_environment.h"

namespace {

constexpr int EXCHANGES = 300;
constexpr int RUNS = 3;

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// One POST of a small service request and the whole answer. Returns true on success.
bool exchange(int32_t protocol, uint16_t port) {
    Url* url = newUrl(protocol, "127.0.0.1", port, "/scp/service");
    int32_t code = -1;
    HttpUrlConnection* conn = newHttpUrlConnection(url, nullptr, 10, &code);
    bool ok = false;
    if (conn != nullptr) {
        HeaderData* host = newHeaderData("Host", ("127.0.0.1:" + std::to_string(port)).c_str());
        setHostHeader(conn, host);
        if (setMethod(conn, HTTP_METHOD_POST) == HTTP_CALL_OK) {
            Stream* out = getOutputStream(conn);
            std::string text = "1700000000000\r\ncustomer\r\n1\r\n<request:ok>\r\n";
            Stream* in = out->write(out->ctx, text.data(), static_cast<int32_t>(text.size()), 0) > 0
                             ? getInputStream(conn, &code)
                             : nullptr;
            if (in != nullptr) {
                char buf[4096];
                int32_t n;
                while ((n = in->read(in->ctx, buf, sizeof buf, 0)) > 0) {
                }
                ok = n == STREAM_END;
            }
        }
        freeHttpUrlConnection(conn);
        free(host);
    }
    free(url);
    return ok;
}

// The best rate of RUNS runs of EXCHANGES exchanges, or -1 when one fails.
double rate(int32_t protocol, uint16_t port) {
    double best = 0;
    for (int r = 0; r < RUNS; ++r) {
        double start = now();
        for (int i = 0; i < EXCHANGES; ++i)
            if (!exchange(protocol, port))
                return -1;
        double perSecond = EXCHANGES / (now() - start);
        if (perSecond > best)
            best = perSecond;
    }
    return best;
}

} // namespace

int main() {
    using tls_test::cert;
    if (tls_test::pki().empty()) {
        fprintf(stderr, "cannot make the test certificates\n");
        return 1;
    }
    tls_test::TlsPeer peer(R"({"default": {"status": "200 OK", "body": "<response:0,0,0:>\r\n"}})",
                           cert("server.chain.pem"), cert("server.key"), cert("ca.pem"));
    tls_test::DataDir data;
    data.drop("ca.pem", "cert.arm");
    if (peer.mutualPort() == 0 ||
        initVaskitEnvironment(KESTRUN_VASKIT_DIR, data.path().c_str(), 0) != VASKIT_STATUS_OK ||
        importClientCertificate(cert("client.kdb").c_str(), "quabnix") != KEYSTORE_OK ||
        reloadSslEnvironment() != VASKIT_RELOAD_OK) {
        fprintf(stderr, "cannot set up the server or the TLS environment\n");
        closeVaskitEnvironment();
        return 1;
    }
    double mutual = rate(HTTP_PROTOCOL_HTTPS, peer.mutualPort());
    double server = rate(HTTP_PROTOCOL_HTTPS, peer.securePort());
    double plain = rate(HTTP_PROTOCOL_HTTP, peer.plainPort());
    closeVaskitEnvironment();
    if (mutual < 0 || server < 0 || plain < 0) {
        fprintf(stderr, "an exchange failed\n");
        return 1;
    }
    printf("level 2, mutual TLS with resumption: %.1f exchanges/s\n", mutual);
    printf("level 1, server TLS with resumption: %.1f exchanges/s\n", server);
    printf("plain HTTP:                          %.1f exchanges/s\n", plain);
    printf("ratio level 2 / plain:               %.2f\n", mutual / plain);
    printf("ratio level 1 / plain:               %.2f\n", server / plain);
    return 0;
}
