// The agent's TLS environment: start status by keystore, the CA and client certificate
// information, the client certificate's validity deciding the handles, FIPS mode, reload and
// close, the V3 cipher-list edit, the cached peer id, and a reload while exchanges of
// another thread are in flight.
#include "agent/security/vaskit_environment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "agent/net/socket_stream.h"
#include "agent/security/agent_keystore.h"
#include "agent/security/key_database.h"
#include "agent/security/secure_socket_stream.h"
#include "agent/security/tls_environment.h"
#include "agent/security/vaskit_loader.h"
#include "tests/unit/agent/security/tls_fixture.h"
#include "tests/unit/platform/vaskit/toolkit_fixture.h"

namespace {

using tls_test::cert;
using tls_test::DataDir;
using tls_test::TlsPeer;

const char OK_SCRIPT[] = R"({"default": {"status": "200 OK", "body": "hello over tls\r\n"}})";

std::pair<int32_t, int32_t> validityOf(const std::string& file) {
    vaskit_test::Toolkit toolkit;
    int32_t start = 0, end = 0;
    EXPECT_EQ(extractCertTime(file.c_str(), &start, &end), TRM_OK);
    return {start, end};
}

// One exchange over a new TLS stream: STREAM_END after the whole answer, or the failure.
int32_t exchange(uint16_t port) {
    Stream* socket = newSocketStream("127.0.0.1", 9, port, 5);
    if (socket == nullptr || brel_sopen(socket->ctx) != STREAM_OK) {
        closeSocketStream(socket);
        return STREAM_IO_ERROR;
    }
    Stream* tls = newSecureSocketStream(socket, nullptr);
    int32_t result = brel_ssopen(tls->ctx);
    if (result == STREAM_OK) {
        const char request[] = "POST / HTTP/1.0\r\nContent-Length: 0\r\n\r\n";
        result = brel_sswrite(tls->ctx, request, sizeof request - 1, 0);
        std::string answer;
        char buf[512];
        int32_t n = 0;
        while (result > 0 && (n = brel_ssread(tls->ctx, buf, sizeof buf, 0)) > 0)
            answer.append(buf, static_cast<size_t>(n));
        if (result > 0) // an end without the answer counts as a failed read
            result = n != STREAM_END || answer.find("hello over tls") != std::string::npos
                         ? n
                         : STREAM_TLS_IO_ERROR;
    }
    brel_ssclose(tls->ctx);
    closeSecureSocketStream(tls);
    brel_sclose(socket->ctx);
    closeSocketStream(socket);
    return result;
}

struct CertInfo {
    int32_t present = -1;
    int64_t agentId = -1;
    char organisation[256] = "";
    int32_t start = -1;
    int32_t end = -1;
};
CertInfo clientInfo() {
    CertInfo c;
    getClientCertInfo(&c.present, &c.agentId, c.organisation, sizeof c.organisation, &c.start,
                      &c.end);
    return c;
}

// Puts a client certificate into the agent's key database under `data` (as an import does).
void importInto(const DataDir& data, const char* clientDb) {
    ASSERT_NE(initVaskitEnvironment(KESTRUN_VASKIT_DIR, data.path().c_str(), 0),
              VASKIT_STATUS_FAILED);
    ASSERT_EQ(importClientCertificate(cert(clientDb).c_str(), "quabnix"), KEYSTORE_OK);
    closeVaskitEnvironment();
}

TEST(VaskitEnvironment, StatusMessages) {
    struct {
        int32_t status;
        const char* text;
    } const cases[] = {
        {-1, "The VASKIT status is unknown."},
        {0, "The VASKIT is not installed or is not correctly working."},
        {1, "The VASKIT is installed and is working correclty."},
        {2, "The VASKIT is installed,but a reboot is needed to be working."},
        {3, "The VASKIT is installed and is roking correctly, but the MARL CA certificate is not "
            "present."},
        {4, "The VASKIT status is unknown."},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(getVaskStatusMessage(c.status), c.text) << c.status;
}

// The start status and the certificate information by keystore; a failed start and a close
// leave status 0, the toolkit unloaded and no connection to be had.
TEST(VaskitEnvironment, StartStatusByKeystore) {
    ASSERT_FALSE(tls_test::pki().empty());
    std::pair<int32_t, int32_t> ca = validityOf(cert("ca.pem"));
    struct Case {
        const char* name;
        const char* certArm; // dropped as cert.arm
        const char* keyDb;   // copied as key.kdb
        const char* stash;   // written as key.sth (129 bytes of this text)
        int32_t status;
        bool caValidity;
        int32_t clientPresent;
    } const cases[] = {
        {"dropped CA certificate", "ca.pem", nullptr, nullptr, VASKIT_STATUS_OK, true, 0},
        {"labels without the CA prefix", nullptr, "client.kdb", nullptr, VASKIT_STATUS_NO_CA, false,
         1},
        {"empty keydb", nullptr, nullptr, nullptr, VASKIT_STATUS_FAILED, false, 0},
        {"stash of another password", nullptr, "client.kdb", "garbage", VASKIT_STATUS_FAILED, false,
         0},
        // The dropped CA certificate is there already (as "root"): no CA label is added.
        {"client certificate with an expired chain", "ca.pem", "client_oldint.kdb", nullptr,
         VASKIT_STATUS_NO_CA, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DataDir data;
        if (c.certArm != nullptr)
            data.drop(c.certArm, "cert.arm");
        if (c.keyDb != nullptr)
            data.drop(c.keyDb, "key.kdb");
        if (c.stash != nullptr) {
            std::string area(129, '\0');
            memcpy(area.data(), c.stash, strlen(c.stash));
            for (char& b : area)
                b = static_cast<char>(b ^ VASKKM_STASH_MASK);
            tls_test::writeFile(data.key("key.sth"), area);
        }
        EXPECT_EQ(initVaskitEnvironment(KESTRUN_VASKIT_DIR, data.path().c_str(), 0), c.status);
        int32_t status = -1, start = -1, end = -1;
        char version[256] = "";
        EXPECT_EQ(getVaskitInfo(&status, version, sizeof version, &start, &end), c.status);
        EXPECT_EQ(getVaskitStatus(), c.status);
        if (c.status != VASKIT_STATUS_FAILED) {
            EXPECT_STRNE(version, "-1");
            EXPECT_NE(sslEntryPoints.vask_environment_open, nullptr);
            EXPECT_EQ(std::make_pair(start, end),
                      c.caValidity ? ca : std::make_pair(int32_t{0}, int32_t{0}));
            CertInfo client = clientInfo();
            EXPECT_EQ(client.present, c.clientPresent);
            if (c.clientPresent == 1) {
                EXPECT_EQ(client.agentId, 4611686018427387905);
                EXPECT_STREQ(client.organisation, "Test Org");
            }
        } else {
            EXPECT_EQ(sslEntryPoints.vask_environment_open, nullptr); // unloaded
        }
        closeVaskitEnvironment();
        EXPECT_EQ(getVaskitStatus(), VASKIT_STATUS_FAILED);
        vask_handle conn = reinterpret_cast<vask_handle>(&data);
        unsigned char* peerId = nullptr;
        int32_t peerIdLength = 0;
        EXPECT_EQ(getNewSslConnectionHandle(&conn, &peerId, &peerIdLength), SSL_HANDLE_OK);
        EXPECT_EQ(conn, nullptr);
        EXPECT_EQ(peerId, nullptr);
    }
    closeVaskitEnvironment(); // also when nothing is open
}

// The client certificate's validity at start decides whether the handles present it: an
// expired one is still reported present with its dates, but the mutual port refuses the
// agent; a valid one passes, in FIPS mode too.
TEST(VaskitEnvironment, ClientCertificateValidityDecidesTheHandles) {
    ASSERT_FALSE(tls_test::pki().empty());
    TlsPeer peer(OK_SCRIPT, cert("server.chain.pem"), cert("server.key"), cert("ca.pem"));
    ASSERT_NE(peer.mutualPort(), 0);
    std::pair<int32_t, int32_t> lapsed = validityOf(cert("client_lapsed.pem"));
    struct Case {
        const char* clientDb;
        int32_t fips;
        bool mutualAccepted;
    } const cases[] = {
        {"client.kdb", 0, true},
        {"client.kdb", 1, true},
        {"client_lapsed.kdb", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.clientDb) + (c.fips == 1 ? " FIPS" : ""));
        DataDir data;
        data.drop("ca.pem", "cert.arm");
        importInto(data, c.clientDb);
        ASSERT_EQ(initVaskitEnvironment(KESTRUN_VASKIT_DIR, data.path().c_str(), c.fips),
                  VASKIT_STATUS_OK);
        CertInfo client = clientInfo();
        EXPECT_EQ(client.present, 1);
        if (!c.mutualAccepted) {
            EXPECT_EQ(std::make_pair(client.start, client.end), lapsed);
        }
        EXPECT_EQ(exchange(peer.securePort()), STREAM_END);
        int32_t mutual = exchange(peer.mutualPort());
        if (c.mutualAccepted) {
            EXPECT_EQ(mutual, STREAM_END);
        } else {
            EXPECT_TRUE(mutual == STREAM_TLS_HANDSHAKE || mutual == STREAM_TLS_IO_ERROR) << mutual;
        }
        closeVaskitEnvironment();
    }
}

// Reload: the new handles present the imported certificate and the cached peer id is
// dropped; a reload that cannot build its handles keeps the old ones and the peer id.
TEST(VaskitEnvironment, ReloadAndPeerIdCache) {
    ASSERT_FALSE(tls_test::pki().empty());
    TlsPeer peer(OK_SCRIPT, cert("server.chain.pem"), cert("server.key"), cert("ca.pem"));
    ASSERT_NE(peer.mutualPort(), 0);
    DataDir data;
    data.drop("ca.pem", "cert.arm");
    ASSERT_EQ(initVaskitEnvironment(KESTRUN_VASKIT_DIR, data.path().c_str(), 0), VASKIT_STATUS_OK);
    EXPECT_EQ(clientInfo().present, 0);

    // Peer ids are byte strings with a length, zero bytes included.
    auto cached = []() {
        vask_handle conn = nullptr;
        unsigned char* id = nullptr;
        int32_t length = -1;
        EXPECT_EQ(getNewSslConnectionHandle(&conn, &id, &length), SSL_HANDLE_OK);
        EXPECT_NE(conn, nullptr);
        sslEntryPoints.vask_secure_soc_close(&conn);
        std::string bytes =
            id != nullptr ? std::string(reinterpret_cast<char*>(id), static_cast<size_t>(length))
                          : "none";
        free(id);
        return bytes;
    };
    EXPECT_EQ(cached(), "none");
    const unsigned char ids[] = {0x01, 0x00, 0x02, 0x03};
    for (int32_t length : {3, 3, 4, 2}) {
        ASSERT_EQ(updatePeerId(ids, length), SSL_HANDLE_OK);
        EXPECT_EQ(cached(),
                  std::string(reinterpret_cast<const char*>(ids), static_cast<size_t>(length)));
    }

    ASSERT_EQ(importClientCertificate(cert("client.kdb").c_str(), "quabnix"), KEYSTORE_OK);
    // A stash that no longer opens the database: the reload fails and keeps what was there.
    std::string stash = tls_test::readFile(data.key("key.sth"));
    tls_test::writeFile(data.key("key.sth"), std::string(129, '\x01'));
    EXPECT_EQ(reloadSslEnvironment(), VASKIT_RELOAD_FAILED);
    EXPECT_EQ(cached(), std::string(reinterpret_cast<const char*>(ids), 2));
    EXPECT_EQ(clientInfo().present, 0);
    EXPECT_EQ(exchange(peer.securePort()), STREAM_END);

    tls_test::writeFile(data.key("key.sth"), stash);
    ASSERT_EQ(reloadSslEnvironment(), VASKIT_RELOAD_OK);
    EXPECT_EQ(cached(), "none");
    CertInfo client = clientInfo();
    EXPECT_EQ(client.present, 1);
    EXPECT_EQ(client.agentId, 4611686018427387905);
    EXPECT_EQ(exchange(peer.mutualPort()), STREAM_END);
    EXPECT_NE(cached(), "none"); // the server's peer id
    closeVaskitEnvironment();
}

// The V3 cipher-list edit of the non-FIPS handle: every "00" pair goes, the other pairs stay
// in their order; an empty list or V3 off is left alone; an odd length fails.
TEST(VaskitEnvironment, V3CipherSpecEdit) {
    vaskit_test::Toolkit toolkit;
    ASSERT_TRUE(toolkit.ok);
    struct Case {
        const char* specs;
        bool v3On;
        SslHandleResult result;
        const char* after;
    } const cases[] = {
        {"0A00352F", true, SSL_HANDLE_OK, "0A352F"},
        {"000A0000352F00", true, SSL_HANDLE_OK, "0A352F"},
        {"A00B", true, SSL_HANDLE_OK, "A00B"},
        {"9D9C3D3C352F", true, SSL_HANDLE_OK, "9D9C3D3C352F"},
        {"0A00352F", false, SSL_HANDLE_OK, "0A00352F"},
        {"", true, SSL_HANDLE_OK, ""},
        {"0A0", true, SSL_HANDLE_FAILED, "0A0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.specs);
        vask_handle env = nullptr;
        ASSERT_EQ(toolkit.ssl.vask_environment_open(&env), VASK_OK);
        ASSERT_EQ(toolkit.ssl.vask_attribute_set_buffer(env, VASK_V3_CIPHER_SPECS, c.specs, 0),
                  VASK_OK);
        if (!c.v3On) {
            ASSERT_EQ(toolkit.ssl.vask_attribute_set_enum(env, VASK_CIPHER_V3, VASK_V3_OFF),
                      VASK_OK);
        }
        EXPECT_EQ(setV3CipherSpecs(env), c.result);
        char* specs = nullptr;
        int length = 0;
        ASSERT_EQ(toolkit.ssl.vask_attribute_get_buffer(env, VASK_V3_CIPHER_SPECS, &specs, &length),
                  VASK_OK);
        EXPECT_EQ(std::string(specs, strnlen(specs, static_cast<size_t>(length))), c.after);
        toolkit.ssl.vask_environment_close(&env);
    }
}

// A reload closes the handles that open connections came from: those connections go on to
// the end of their exchange, and exchanges of another thread run through a series of
// reloads without failing.
TEST(VaskitEnvironment, ReloadWhileExchangesRun) {
    ASSERT_FALSE(tls_test::pki().empty());
    TlsPeer peer(OK_SCRIPT, cert("server.chain.pem"), cert("server.key"), cert("ca.pem"));
    ASSERT_NE(peer.securePort(), 0);
    DataDir data;
    data.drop("ca.pem", "cert.arm");
    importInto(data, "client.kdb");
    ASSERT_EQ(initVaskitEnvironment(KESTRUN_VASKIT_DIR, data.path().c_str(), 0), VASKIT_STATUS_OK);

    // Opened before the reload, used after it.
    Stream* socket = newSocketStream("127.0.0.1", 9, peer.mutualPort(), 5);
    ASSERT_EQ(brel_sopen(socket->ctx), STREAM_OK);
    Stream* tls = newSecureSocketStream(socket, nullptr);
    ASSERT_EQ(brel_ssopen(tls->ctx), STREAM_OK);
    ASSERT_EQ(reloadSslEnvironment(), VASKIT_RELOAD_OK);
    ASSERT_EQ(reloadSslEnvironment(), VASKIT_RELOAD_OK);
    const char request[] = "POST / HTTP/1.0\r\nContent-Length: 0\r\n\r\n";
    EXPECT_EQ(brel_sswrite(tls->ctx, request, sizeof request - 1, 0),
              static_cast<int32_t>(sizeof request - 1));
    std::string answer;
    char buf[512];
    int32_t n;
    while ((n = brel_ssread(tls->ctx, buf, sizeof buf, 0)) > 0)
        answer.append(buf, static_cast<size_t>(n));
    EXPECT_EQ(n, STREAM_END);
    EXPECT_NE(answer.find("hello over tls"), std::string::npos);
    brel_ssclose(tls->ctx);
    closeSecureSocketStream(tls);
    brel_sclose(socket->ctx);
    closeSocketStream(socket);

    std::atomic<bool> stop{false};
    std::atomic<int> done{0};
    std::atomic<int> failed{0};
    std::thread worker([&] {
        while (!stop) {
            for (uint16_t port : {peer.securePort(), peer.mutualPort()})
                (exchange(port) == STREAM_END ? done : failed)++;
        }
    });
    for (int i = 0; i < 15; ++i)
        EXPECT_EQ(reloadSslEnvironment(), VASKIT_RELOAD_OK);
    while (done < 10 && failed == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    stop = true;
    worker.join();
    EXPECT_EQ(failed, 0);
    EXPECT_GE(done, 10);
    closeVaskitEnvironment();
}

} // namespace
