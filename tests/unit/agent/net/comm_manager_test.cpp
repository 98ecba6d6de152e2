// Server exchanges through the communication manager against the scripted test server: the
// verdict table, the clock verdict, the unknown-agent re-plug, the rescans, the stop pipe, the
// services lock, the start-up checks and the signed downloads.
#include "agent/net/comm_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <thread>

#include "../../temp_dir.h"
#include "agent/cache/agent_cache.h"
#include "agent/common/utility/property_file.h"
#include "agent/common/utility/server_clock.h"
#include "agent/main/agent_paths.h"
#include "agent/main/command_queue.h"
#include "agent/main/command_scheduler.h"
#include "agent/main/plugin_command.h"
#include "agent/main/scan_commands.h"
#include "agent/main/task_permissions.h"
#include "agent/net/service_execution.h"
#include "agent/net/socket_stream.h"
#include "agent/security/crypto_service.h"
#include "http/peer_server.h"

namespace {

using kestrun_test::readFile;
using kestrun_test::TempDir;
using kestrun_test::writeFile;

constexpr int32_t T = 1700000000;
int32_t fakeNow() { return T; }
// System time in seconds as the server clock sees it. The counter below stands still, so no time
// passes between a re-base and the check of its result.
int32_t clockSeconds = 1000;
int32_t fakeSystemTime() { return clockSeconds; }
int64_t fakeCounter() { return 0; }

bool exists(const std::string& path) {
    // lstat does not follow links, so even a dangling symbolic link counts as a file left behind.
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The three ports are the same, so whichever one a security level selects, the connection ends at
// the test server and shows up there.
CommSettings settingsFor(uint16_t port, int32_t level = 0) {
    CommSettings s{};
    snprintf(s.agentId, sizeof s.agentId, "42");
    s.securityLevel = level;
    snprintf(s.organization, sizeof s.organization, "ACME");
    snprintf(s.server, sizeof s.server, "127.0.0.1");
    snprintf(s.path, sizeof s.path, "/scp");
    s.port = port;
    s.securePort = port;
    s.clientAuthSecurePort = port;
    return s;
}

class CommManager : public ::testing::Test {
  protected:
    void SetUp() override {
        agentPathCopy(cacheDir, sizeof cacheDir, tmp_.path.c_str());
        agentPathCopy(tempDir, sizeof tempDir, tmp_.path.c_str());
        ASSERT_EQ(createCache(), 0);
        ASSERT_EQ(init_taskmgr(), TASK_OK);
        // The scheduler now reads T, which lets tests expect exact end times such as T + 3.
        setSchedulerClock(fakeNow);
        // The queue is a global that outlives a test; without the reset, commands queued by an
        // earlier test would still be in it. The cast keeps the compiler from warning about memset
        // on a class type.
        memset(static_cast<void*>(&commandQueue), 0, sizeof commandQueue);
        clearCliBackUp();
        ASSERT_EQ(brelAgentInitCommands(), 0);
        (void)brelAgentInitPolling();
        clockSeconds = 1000;
        // The sources and the zero offset have to be in place before initBrelAbsTime. The agent
        // then starts at second 1000 with its time marked as not valid, the state the clock
        // verdict test depends on.
        setServerClockSources(fakeSystemTime, fakeCounter);
        setAgentCacheIntValue(AGENT_CACHE_TIME_OFFSET, 0);
        (void)initBrelAbsTime();
        (void)setValidTimeStatus(0);
        ASSERT_EQ(initSocketIF(), SOCKET_IF_OK);
    }
    // Communication is stopped and closed before the permissions and the cache go away. Its
    // results are ignored because a test may already have stopped or closed it.
    void TearDown() override {
        (void)stopCommunication();
        (void)closeCommunication();
        close_taskmgr();
        deleteCache();
        setSchedulerClock(nullptr);
        setServerClockSources(nullptr, nullptr);
        (void)initBrelAbsTime();
        cacheDir[0] = '\0';
        tempDir[0] = '\0';
    }
    // The server has to run first, because the manager's settings need its port. A second call in
    // one test replaces the server, so the test closes the communication and sets up the socket
    // layer again beforehand.
    void start(const std::string& script, int32_t level = 0) {
        server_ = std::make_unique<PeerServer>(script);
        ASSERT_NE(server_->port(), 0);
        CommSettings s = settingsFor(server_->port(), level);
        int poll = -1;
        ASSERT_EQ(startCommunication(&s, &poll), 0);
    }
    // Runs one service 2 exchange with a single property and returns its result. The list belongs
    // to this helper, which frees it once the exchange is over; the timeout is in seconds.
    CommResult plugin(int16_t timeout = 5) {
        PropList* in = createList(sizeof(PropEntry));
        EXPECT_EQ(addPropToList(in, "hostname", "h1"), 0);
        CommResult r = ctrlCommService(nullptr, 2, in, nullptr, timeout);
        deletePropList(in);
        return r;
    }
    std::unique_ptr<PeerServer> server_;
    TempDir tmp_{"kcm"};
};

// The pair is the first two numbers of the reply's control line. The sign alone does not decide:
// -8 is a success and 7 an error. Verdicts -1 and 6 have tests of their own because they also
// change the agent's state or clock.
TEST_F(CommManager, VerdictsMapToResults) {
    struct Case {
        int32_t a, b;
        CommResult result;
    } cases[] = {
        {0, 0, COMM_OK},
        {0, -8, COMM_OK},
        {0, 1, COMM_PLUG_IN_AGAIN},
        {0, -2, COMM_UNKNOWN_SCAN_GROUP},
        {0, -3, COMM_UNKNOWN_NODE},
        {0, -4, COMM_OBSOLETE_INVENTORY},
        {0, -5, COMM_NO_NEW_AGENT},
        {0, -6, COMM_INVALID_AGENT},
        {0, -9, COMM_INVALID_CATALOG},
        {0, -10, COMM_INVALID_CATALOG_TIME},
        {0, -11, COMM_WRONG_SERVER},
        {0, -501, COMM_WRONG_SERVER},
        {0, -503, COMM_DIFFERENCE_UPDATE_FAILED},
        {0, -802, COMM_FILE_NOT_ON_SERVER},
        {0, -804, COMM_WRONG_FILE_CONTENT},
        {0, 510, COMM_OK},
        {0, 512, COMM_OK},
        {0, -499, COMM_ERROR},
        {0, -506, COMM_ERROR},
        {0, -600, COMM_ERROR},
        {0, -604, COMM_ERROR},
        {0, -800, COMM_ERROR},
        {0, -999, COMM_ERROR},
        {0, 7, COMM_ERROR},
        {0, 12345, COMM_ERROR},
        {1, 0, COMM_ERROR}, // the first number must be 0
        {1, -3, COMM_ERROR},
    };
    // The replies are given out in turn, so the order of the cases ties each reply to its plugin
    // call; the second case, for example, becomes "control": [0, -8, 0, "m"].
    std::string replies;
    for (const Case& c : cases)
        replies += std::string(replies.empty() ? "" : ", ") + "{\"status\": \"200 OK\", \"control\": [" +
                   std::to_string(c.a) + ", " + std::to_string(c.b) + ", 0, \"m\"]}";
    start(R"({"services": {"2": [)" + replies + "]}}");
    for (const Case& c : cases)
        EXPECT_EQ(plugin(), c.result) << c.a << "," << c.b;
    // One record per case: no verdict made the manager repeat its request.
    EXPECT_EQ(server_->records().size(), sizeof cases / sizeof *cases);
}

TEST_F(CommManager, ExchangeFailuresMapToResults) {
    start(R"({"services": {"2": [{"close": true}, {"raw": "HTTP/1.0 200\r\n\r\n"},
        {"status": "404 Not Found"}, {"status": "200 OK", "body": "<response:0,0:>\r\n"},
        {"status": "200 OK", "control": [0, 0, 0, ""], "delay": 3},
        {"status": "200 OK", "body": "<response:0,0,0:>", "cut": 25}]}})");
    // Matched to the replies by position. The connection errors belong to the closed connection
    // and to the reply delayed by 3 seconds, longer than the 1 second timeout used below; a reply
    // that arrives but cannot be used gives COMM_ERROR.
    const CommResult want[] = {COMM_CONNECTION_ERROR, COMM_ERROR, COMM_ERROR,
                               COMM_ERROR, COMM_CONNECTION_ERROR, COMM_ERROR};
    for (CommResult r : want)
        EXPECT_EQ(plugin(1), r);
}

// Verdict 6 carries the server time in milliseconds as its third number. COMM_TIME_NOT_IN_SYNC is
// returned only while the agent's time is not yet valid; later the same verdict is an error,
// although a positive time still moves the clock.
TEST_F(CommManager, ClockVerdictRebasesTheClockOnce) {
    start(R"({"services": {"2": [{"status": "200 OK", "control": [0, 6, 1700000000000, ""]},
        {"status": "200 OK", "control": [0, 0, 0, ""]},
        {"status": "200 OK", "control": [0, 6, 1800000000000, ""]},
        {"status": "200 OK", "control": [0, 6, 0, ""]},
        {"status": "200 OK", "control": [0, 6, -5000, ""]}]}})");
    EXPECT_EQ(plugin(), COMM_TIME_NOT_IN_SYNC); // the clock was not valid yet
    EXPECT_EQ(getBrelAbsTimeWithOffset(0, nullptr), 1700000000);
    int64_t offset = 0;
    ASSERT_EQ(getAgentCacheIntValue(AGENT_CACHE_TIME_OFFSET, &offset), 0);
    // The cache keeps the difference between server and system time: 1700000000 - 1000 =
    // 1699999000 seconds.
    EXPECT_EQ(offset, 1700000000 - 1000);
    EXPECT_EQ(plugin(), COMM_OK);
    // The next request opens with the re-based time, converted back to milliseconds.
    EXPECT_EQ(server_->body(1).rfind("timestamp=1700000000000\r\n", 0), 0u);
    EXPECT_EQ(plugin(), COMM_ERROR); // valid clock: 2, re-based all the same
    EXPECT_EQ(getBrelAbsTimeWithOffset(0, nullptr), 1800000000);
    // A server time of 0 or less leaves the clock alone.
    EXPECT_EQ(plugin(), COMM_ERROR);
    EXPECT_EQ(plugin(), COMM_ERROR);
    EXPECT_EQ(getBrelAbsTimeWithOffset(0, nullptr), 1800000000);
}

TEST_F(CommManager, UnknownAgentRePlugsOnce) {
    start(R"({"services": {"2": {"status": "200 OK", "control": [0, -1, 0, "unknown agent"]}}})");
    // Starts from a state other than 0, so the 0 read back below proves that the verdict reset it.
    setAgentCacheIntValue(AGENT_CACHE_AGENT_STATE, 2);
    EXPECT_EQ(plugin(), COMM_PLUG_IN_AGAIN);
    int64_t state = -1;
    ASSERT_EQ(getAgentCacheIntValue(AGENT_CACHE_AGENT_STATE, &state), 0);
    EXPECT_EQ(state, 0);
    int32_t end = 0, period = 0;
    ASSERT_EQ(getCommandEnd(brelAgentGetNodeCommand, &end), QUEUE_OK);
    ASSERT_EQ(getCommandPeriod(brelAgentGetNodeCommand, &period), QUEUE_OK);
    // The re-plug is not run inside the exchange but left to the scheduler: the node command is
    // due 3 seconds after the fixed scheduler time.
    EXPECT_EQ(end, T + 3);
    EXPECT_EQ(period, 180);
    EXPECT_EQ(server_->records().size(), 1u); // one exchange, no retry
}

TEST_F(CommManager, RescanUnderAConflictingTaskIsQueued) {
    start(R"({"services": {"2": [{"status": "200 OK", "control": [0, 510, 0, ""]},
                                 {"status": "200 OK", "control": [0, 512, 0, ""]}]}})");
    // These permissions stay taken during both exchanges, so the scans that verdicts 510 and 512
    // ask for cannot start at once.
    ASSERT_EQ(try_acquire_task_permissions(TASK_PLUGIN), TASK_OK);
    ASSERT_EQ(try_acquire_task_permissions(TASK_UPLOAD), TASK_OK);
    auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(plugin(), COMM_OK);
    EXPECT_EQ(plugin(), COMM_OK);
    // Shows that the exchanges did not wait for the permissions, which are released only at the
    // end of the test.
    EXPECT_LT(secondsSince(begin), 5.0);
    for (CommandHandler h : {brelSystemConfigurationUpdateCommand, brelScanInventoryCommand}) {
        int32_t end = 0;
        ASSERT_EQ(getCommandEnd(h, &end), QUEUE_OK);
        EXPECT_EQ(end, T + 5);
    }
    EXPECT_EQ(release_task_permissions(TASK_PLUGIN), TASK_OK);
    EXPECT_EQ(release_task_permissions(TASK_UPLOAD), TASK_OK);
}

TEST_F(CommManager, PingNotNeededSendsNothing) {
    start(R"({})");
    // Service 1 takes a flag as its input: 0 ends the call before anything is sent, 1 sends the
    // ping.
    int32_t needed = 0;
    EXPECT_EQ(ctrlCommService(nullptr, 1, &needed, nullptr, 5), COMM_PING_NOT_NEEDED);
    EXPECT_TRUE(server_->records().empty());
    needed = 1;
    EXPECT_EQ(ctrlCommService(nullptr, 1, &needed, nullptr, 5), COMM_OK);
    EXPECT_EQ(server_->records().size(), 1u);
}

TEST_F(CommManager, StopEndsASlowExchangeAtOnce) {
    // The server never answers, so without the stop the exchange would last for its whole 30
    // second timeout.
    start(R"({"services": {"2": {"silent": true}}})");
    std::atomic<int> result{-1};
    std::atomic<double> took{0};
    std::thread t([&] {
        auto begin = std::chrono::steady_clock::now();
        result = plugin(30);
        took = secondsSince(begin);
    });
    // Gives the worker time to get into its exchange, so that the stop interrupts a wait already
    // under way.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto stopAt = std::chrono::steady_clock::now();
    EXPECT_EQ(stopCommunication(), 0);
    t.join();
    EXPECT_EQ(result, COMM_CONNECTION_ERROR);
    EXPECT_LT(secondsSince(stopAt), 1.0);
    // After the close a late exchange still ends at once.
    (void)closeCommunication();
    // Starts again without a new initSocketIF. The start itself returns 0, but the exchange after
    // it fails within a second.
    CommSettings s = settingsFor(server_->port());
    int poll = 0;
    ASSERT_EQ(startCommunication(&s, &poll), 0);
    auto late = std::chrono::steady_clock::now();
    EXPECT_EQ(plugin(30), COMM_CONNECTION_ERROR);
    EXPECT_LT(secondsSince(late), 1.0);
}

TEST_F(CommManager, SettingsChangeWaitsForARunningExchange) {
    start(R"({"services": {"2": {"status": "200 OK", "control": [0, 0, 0, ""], "delay": 2}}})");
    std::atomic<bool> done{false};
    std::thread t([&] {
        EXPECT_EQ(plugin(10), COMM_OK);
        done = true;
    });
    // The server records the request before its delayed answer: the exchange holds the lock.
    for (int i = 0; i < 200 && server_->records().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The loop above waits at most 200 * 10 ms = 2 seconds. Without a recorded request the
    // exchange might not hold the lock yet, and the change below would have nothing to wait for.
    EXPECT_EQ(server_->records().size(), 1u);
    CommSettings change = settingsFor(server_->port());
    change.force = 1;
    EXPECT_EQ(changeCommSettings(&change), 0);
    // Checked before the join, since after it the flag would be set whether or not the change had
    // waited.
    EXPECT_TRUE(done.load());
    t.join();
    // A switch to TLS without a TLS environment is refused and changes nothing.
    change.securityLevel = 1;
    snprintf(change.agentId, sizeof change.agentId, "77");
    EXPECT_EQ(changeCommSettings(&change), 2);
    EXPECT_EQ(getCurrentSecurityLevel(), 0);
    change.securityLevel = 3;
    EXPECT_EQ(changeCommSettings(&change), 2);
}

TEST_F(CommManager, StartChecksPortsAndLevels) {
    struct Case {
        // No server runs here; the ports are only checked as numbers. At level 0 either the plain
        // or the secure port may be 0 but not both, and the client authentication port must be
        // set.
        uint16_t port, secure, clientAuth;
        int32_t level;
        int result, poll, levelInForce;
    } cases[] = {
        {0, 9999, 9977, 0, 0, 0, 0},
        {8080, 0, 9977, 0, 0, 0, 0},
        {8080, 9999, 0, 0, 2, 0, 0},
        {0, 0, 9977, 0, 2, 0, 0},
        {8080, 9999, 9977, 3, 2, 0, 0},
        {8080, 9999, 9977, 2, 0, 1, 1}, // no client certificate: level 1 and polling
    };
    for (const Case& c : cases) {
        CommSettings s = settingsFor(c.port);
        s.securePort = c.secure;
        s.clientAuthSecurePort = c.clientAuth;
        s.securityLevel = c.level;
        snprintf(s.agentId, sizeof s.agentId, "0");
        // Neither expected value is -1, so the check below also proves that the start wrote the
        // polling flag.
        int poll = -1;
        EXPECT_EQ(startCommunication(&s, &poll), c.result) << c.port << " " << c.level;
        if (c.result == 0) {
            EXPECT_EQ(poll, c.poll);
            EXPECT_EQ(getCurrentSecurityLevel(), c.levelInForce);
            EXPECT_EQ(getDefaultAgentId(), 0);
        }
        (void)closeCommunication();
    }
}

// The manager runs at level 1 without a TLS environment while the server would answer plain HTTP.
// Both a service call and a file download have to fail rather than send their request unencrypted.
TEST_F(CommManager, TlsLevelsNeverFallBackToPlainHttp) {
    start(R"({})", 1);
    EXPECT_EQ(plugin(2), COMM_CONNECTION_ERROR);
    char local[1024];
    snprintf(local, sizeof local, "%s/", tmp_.path.c_str());
    ServerInfo server{};
    snprintf(server.host, sizeof server.host, "127.0.0.1");
    snprintf(server.path, sizeof server.path, "/a/f.bin");
    // With every port leading to the test server, a fallback to plain HTTP would appear in its
    // records.
    server.port = server.securePort = server.clientAuthSecurePort = server_->port();
    EXPECT_EQ(brelGetFile(&server, local, sizeof local, 1), 1);
    EXPECT_TRUE(server_->records().empty());
}

// Downloads through brelGetSignedFile, with signatures made by the openssl command line tool
// during set-up. The variants derived from the good signature show which deviations the check
// tolerates.
class SignedDownload : public CommManager {
  protected:
    void SetUp() override {
        CommManager::SetUp();
        // A skip leaves SetUp at this point, but TearDown still runs, so the RSA context is then
        // disposed of without having been initialised.
        if (std::string(KESTRUN_TEST_SIGNING_KEY).empty())
            GTEST_SKIP() << "built with a release signing key";
        ASSERT_EQ(initBrelRSAContext(KESTRUN_VASKIT_DIR, 0), CRYPTO_OK);
        files_ = tmp_.subdir("files");
        writeFile(files_ + "/f.bin", "payload\n");
        std::string cmd = std::string("openssl dgst -") + KESTRUN_SIGNING_DIGEST + " -sign '" +
                          KESTRUN_TEST_SIGNING_KEY + "' -out '" + files_ + "/good.sig' '" + files_ +
                          "/f.bin'";
        ASSERT_EQ(system(cmd.c_str()), 0);
        std::string good = readFile(files_ + "/good.sig");
        writeFile(files_ + "/short.sig", good.substr(0, good.size() - 1));
        std::string bad = good;
        // Flips one bit in the middle and keeps the length, so only the verification itself can
        // reject this signature.
        bad[bad.size() / 2] ^= 1;
        writeFile(files_ + "/bad.sig", bad);
        writeFile(files_ + "/long.sig", good + "trailing");
        writeFile(files_ + "/cert.arm", "cert");
        dest_ = tmp_.subdir("dest") + "/";
    }
    void TearDown() override {
        disposeBrelRSAContext();
        CommManager::TearDown();
    }
    // Returns 0 when the file was accepted and 2 when its signature was missing or did not verify.
    // The directory goes through a local array because the callee takes a writable buffer with its
    // size.
    int32_t fetch(const char* path) {
        ServerInfo server{};
        snprintf(server.host, sizeof server.host, "127.0.0.1");
        snprintf(server.path, sizeof server.path, "%s", path);
        server.port = server_->port();
        char dir[1024];
        snprintf(dir, sizeof dir, "%s", dest_.c_str());
        return brelGetSignedFile(&server, dir, sizeof dir, SIGNED_FILE_FROM_SERVER);
    }
    std::string files_, dest_;
};

TEST_F(SignedDownload, OnlyAVerifiedFileIsLeft) {
    struct Case {
        const char* signature;
        // Bytes after a complete signature do no harm, so long.sig passes; one byte too few, a
        // flipped bit or no signature at all gives 2.
        int32_t result;
    } cases[] = {{"good.sig", 0}, {"long.sig", 0}, {"short.sig", 2}, {"bad.sig", 2}, {nullptr, 2}};
    for (const Case& c : cases) {
        std::string sign = c.signature != nullptr
                               ? R"({"status": "200 OK", "file": ")" + files_ + "/" + c.signature + "\"}"
                               : R"({"status": "404 Not Found"})";
        start(R"({"paths": {"/a/f.bin": {"status": "200 OK", "file": ")" + files_ +
              R"(/f.bin"}, "/a/f.bin.sign2": )" + sign + "}}");
        EXPECT_EQ(fetch("/a/f.bin"), c.result) << (c.signature ? c.signature : "none");
        EXPECT_EQ(readFile(dest_ + "f.bin"), c.result == 0 ? "payload\n" : "");
        // An empty string from readFile cannot tell a missing file from an empty one, so the
        // file's absence is checked separately.
        EXPECT_EQ(exists(dest_ + "f.bin"), c.result == 0);
        // The signature and the intermediate names have to be gone after a success as well as
        // after a failure.
        EXPECT_FALSE(exists(dest_ + "f.bin.sign2"));
        EXPECT_FALSE(exists(dest_ + "f.bin.part"));
        EXPECT_FALSE(exists(dest_ + "f.bin.unverified"));
        auto records = server_->records();
        // The file is requested first and its signature second, and a failed verification triggers
        // no further download.
        ASSERT_EQ(records.size(), 2u);
        EXPECT_NE(records[0].find("\"target\": \"/a/f.bin\""), std::string::npos);
        EXPECT_NE(records[1].find("\"target\": \"/a/f.bin.sign2\""), std::string::npos);
        (void)closeCommunication();
        // The next pass starts the manager again, which needs the socket layer set up anew after
        // the close.
        ASSERT_EQ(initSocketIF(), SOCKET_IF_OK);
        // A stale file of the name is never taken for a verified one.
        writeFile(dest_ + "f.bin", "stale");
    }
}

// For the certificate the leading "S" is dropped: "Scert.arm" is requested and stored as
// "cert.arm", and no signature is asked for. "Sinstallagent" keeps its full name in the request,
// and its missing signature makes the download fail.
TEST_F(SignedDownload, OnlyCertificateFilesGoWithoutSignature) {
    start(R"({"paths": {"cert.arm": {"status": "200 OK", "file": ")" + files_ +
          R"(/cert.arm"}, "Sinstallagent": {"status": "200 OK", "body": "unsigned"},
          "Sinstallagent.sign2": {"status": "404 Not Found"}}})");
    EXPECT_EQ(fetch("Scert.arm"), 0);
    EXPECT_EQ(readFile(dest_ + "cert.arm"), "cert");
    auto records = server_->records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(server_->head(0).rfind("GET cert.arm HTTP/1.0\r\n", 0), 0u);
    // Any other name with a leading "S" needs its signature.
    EXPECT_EQ(fetch("Sinstallagent"), 2);
    // Neither the requested name nor the one without its "S" may remain on disk.
    EXPECT_FALSE(exists(dest_ + "Sinstallagent"));
    EXPECT_FALSE(exists(dest_ + "installagent"));
}

} // namespace
