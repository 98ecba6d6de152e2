// The server services over TLS through the communication manager against the TLS test
// server: every service at security levels 1 and 2, the drop to level 1 with certificate
// polling when the client certificate is missing or expired, and no plain HTTP when the CA
// certificate is missing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "agent/cache/agent_cache.h"
#include "agent/common/utility/property_file.h"
#include "agent/common/utility/server_clock.h"
#include "agent/main/agent_paths.h"
#include "agent/main/command_queue.h"
#include "agent/main/command_scheduler.h"
#include "agent/main/plugin_command.h"
#include "agent/main/task_permissions.h"
#include "agent/net/comm_manager.h"
#include "agent/net/socket_stream.h"
#include "agent/security/agent_keystore.h"
#include "agent/security/vaskit_environment.h"
#include "tests/unit/agent/security/tls_fixture.h"

namespace {

using tls_test::cert;
using tls_test::DataDir;
using tls_test::TlsPeer;

constexpr int32_t T = 1700000000;
int32_t fakeNow() {
    return T;
}
int32_t fakeSystemTime() {
    return 1000;
}
int64_t fakeCounter() {
    return 0;
}

const char SCRIPT[] = R"({"default": {"status": "200 OK", "control": [0, 0, 0, "ok"]},
  "download_dir": "DOWNLOADS"})";

class SecureServices : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(tls_test::pki().empty());
        agentPathCopy(cacheDir, sizeof cacheDir, tmp_.path.c_str());
        agentPathCopy(tempDir, sizeof tempDir, tmp_.path.c_str());
        ASSERT_EQ(createCache(), 0);
        ASSERT_EQ(init_taskmgr(), TASK_OK);
        setSchedulerClock(fakeNow);
        memset(static_cast<void*>(&commandQueue), 0, sizeof commandQueue);
        clearCliBackUp();
        ASSERT_EQ(brelAgentInitCommands(), 0);
        (void)brelAgentInitPolling();
        setServerClockSources(fakeSystemTime, fakeCounter);
        setAgentCacheIntValue(AGENT_CACHE_TIME_OFFSET, 0);
        (void)initBrelAbsTime();
        (void)setValidTimeStatus(0);
        ASSERT_EQ(initSocketIF(), SOCKET_IF_OK);
        std::string downloads = tmp_.subdir("downloads");
        tls_test::writeFile(downloads + "/f.bin", "payload\n");
        std::string script = SCRIPT;
        script.replace(script.find("DOWNLOADS"), 9, downloads);
        peer_ = std::make_unique<TlsPeer>(script, cert("server.chain.pem"), cert("server.key"),
                                          cert("ca.pem"));
        ASSERT_NE(peer_->mutualPort(), 0);
    }
    void TearDown() override {
        (void)stopCommunication();
        (void)closeCommunication();
        closeVaskitEnvironment();
        close_taskmgr();
        deleteCache();
        setSchedulerClock(nullptr);
        setServerClockSources(nullptr, nullptr);
        (void)initBrelAbsTime();
        cacheDir[0] = '\0';
        tempDir[0] = '\0';
    }
    // The TLS environment over a keydb with the test CA (or `keyDb` as the database) and the
    // client certificate `clientDb` imported when given.
    void environment(const DataDir& data, const char* clientDb, const char* keyDb = nullptr,
                     int32_t status = VASKIT_STATUS_OK) {
        if (keyDb != nullptr)
            data.drop(keyDb, "key.kdb");
        else
            data.drop("ca.pem", "cert.arm");
        if (clientDb != nullptr) {
            ASSERT_NE(initVaskitEnvironment(KESTRUN_VASKIT_DIR, data.path().c_str(), 0),
                      VASKIT_STATUS_FAILED);
            ASSERT_EQ(importClientCertificate(cert(clientDb).c_str(), "quabnix"), KEYSTORE_OK);
            closeVaskitEnvironment();
        }
        ASSERT_EQ(initVaskitEnvironment(KESTRUN_VASKIT_DIR, data.path().c_str(), 0), status);
    }
    int start(int32_t level) {
        CommSettings s{};
        snprintf(s.agentId, sizeof s.agentId, "42");
        s.securityLevel = level;
        snprintf(s.organization, sizeof s.organization, "Test Org");
        snprintf(s.server, sizeof s.server, "localhost");
        snprintf(s.path, sizeof s.path, "/scp");
        s.port = peer_->plainPort();
        s.securePort = peer_->securePort();
        s.clientAuthSecurePort = peer_->mutualPort();
        int poll = -1;
        EXPECT_EQ(startCommunication(&s, &poll), 0);
        return poll;
    }
    ServerInfo serverRecord(const char* path) const {
        ServerInfo server{};
        snprintf(server.host, sizeof server.host, "127.0.0.1");
        snprintf(server.path, sizeof server.path, "%s", path);
        server.port = peer_->plainPort();
        server.securePort = peer_->securePort();
        server.clientAuthSecurePort = peer_->mutualPort();
        return server;
    }
    // Runs every service whose input and output may be none (ping with its flag, plug-in and
    // parameters with property lists) and a file download; each must reach the server.
    void runEveryService() {
        const int32_t services[] = {1, 2, 4, 5, 6, 7, 8, 11, 13, 14, 15, 16, 17, 18, 21, 24};
        for (int32_t id : services) {
            SCOPED_TRACE(id);
            int32_t needed = 1;
            PropList* in = createList(sizeof(PropEntry));
            PropList* out = createList(sizeof(PropEntry));
            void* input = id == 1 ? static_cast<void*>(&needed) : id == 2 ? in : nullptr;
            EXPECT_EQ(ctrlCommService(nullptr, id, input, id == 8 ? out : nullptr, 5), COMM_OK);
            deletePropList(in);
            deletePropList(out);
        }
        ServerInfo server = serverRecord("/f.bin");
        std::string local = tmp_.path + "/";
        char path[1024];
        snprintf(path, sizeof path, "%s", local.c_str());
        EXPECT_EQ(brelGetFile(&server, path, sizeof path, 1), 0);
        EXPECT_EQ(tls_test::readFile(tmp_.path + "/f.bin"), "payload\n");
        EXPECT_EQ(peer_->records().size(), std::size(services) + 1);
    }
    // Whether every recorded request came over TLS, with the agent's client certificate or
    // without one.
    void expectAllOverTls(bool withClientCertificate) const {
        for (const std::string& r : peer_->records()) {
            EXPECT_EQ(r.find("\"tls\": null"), std::string::npos) << r;
            EXPECT_EQ(r.find("4611686018427387905") != std::string::npos, withClientCertificate)
                << r;
        }
    }
    kestrun_test::TempDir tmp_{"kss"};
    DataDir data_;
    std::unique_ptr<TlsPeer> peer_;
};

TEST_F(SecureServices, Level1ServerAuthentication) {
    environment(data_, nullptr);
    EXPECT_EQ(start(1), 0);
    EXPECT_EQ(getCurrentSecurityLevel(), 1);
    runEveryService();
    expectAllOverTls(false);
}

TEST_F(SecureServices, Level2MutualAuthentication) {
    environment(data_, "client.kdb");
    EXPECT_EQ(start(2), 0);
    EXPECT_EQ(getCurrentSecurityLevel(), 2);
    runEveryService();
    expectAllOverTls(true);
}

// Level 2 without a usable client certificate starts at level 1 and asks for polling.
TEST_F(SecureServices, Level2DropsToLevel1WithPolling) {
    size_t exchanges = 0;
    for (const char* clientDb : {static_cast<const char*>(nullptr), "client_lapsed.kdb"}) {
        SCOPED_TRACE(clientDb != nullptr ? clientDb : "no client certificate");
        (void)closeCommunication();
        closeVaskitEnvironment();
        ASSERT_EQ(initSocketIF(), SOCKET_IF_OK);
        DataDir data;
        environment(data, clientDb);
        EXPECT_EQ(start(2), 1);
        EXPECT_EQ(getCurrentSecurityLevel(), 1);
        PropList* in = createList(sizeof(PropEntry));
        EXPECT_EQ(ctrlCommService(nullptr, 2, in, nullptr, 5), COMM_OK);
        deletePropList(in);
        ASSERT_EQ(peer_->records().size(), ++exchanges);
    }
    expectAllOverTls(false);
}

// A keystore without the CA certificate: an exchange with a server record fails as a
// connection error instead of going over plain HTTP.
TEST_F(SecureServices, NoPlainHttpWithoutTheCaCertificate) {
    environment(data_, nullptr, "client.kdb", VASKIT_STATUS_NO_CA);
    for (int32_t level : {1, 2}) {
        SCOPED_TRACE(level);
        (void)closeCommunication();
        ASSERT_EQ(initSocketIF(), SOCKET_IF_OK);
        start(level);
        ServerInfo server = serverRecord("/scp");
        PropList* in = createList(sizeof(PropEntry));
        EXPECT_EQ(ctrlCommService(&server, 2, in, nullptr, 5), COMM_CONNECTION_ERROR);
        deletePropList(in);
    }
    EXPECT_TRUE(peer_->records().empty());
}

} // namespace
