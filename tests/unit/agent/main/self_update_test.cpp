// The self-update handler against the scripted test server: the server's verdicts as command
// results and the update-failed bit, the force request, and the offers that must start
// nothing (no signed installer in this run, a bad signature, a temporary directory others may
// write to).
#include "agent/main/self_update.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "../../temp_dir.h"
#include "../net/http/peer_server.h"
#include "agent/cache/agent_cache.h"
#include "agent/common/configuration/configuration_store.h"
#include "agent/common/utility/unix/child_process.h"
#include "agent/main/agent_paths.h"
#include "agent/main/agent_status.h"
#include "agent/main/command_scheduler.h"
#include "agent/main/task_permissions.h"
#include "agent/net/comm_manager.h"
#include "agent/net/socket_stream.h"
#include "agent/security/crypto_service.h"

namespace {

using kestrun_test::readFile;
using kestrun_test::TempDir;
using kestrun_test::writeFile;

bool exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

// Waits a little for a detached child's file; true when it appeared.
bool appears(const std::string& path) {
    // Polls for about two seconds (100 times 20 ms); the check after the loop catches a file that
    // turns up during the last sleep.
    for (int i = 0; i < 100 && !exists(path); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return exists(path);
}

// Builds the server script for an update offer. The raw strings keep \r\n as JSON escapes, which
// is why callers write \\r\\n after each name in files. An empty files gives an empty list. The
// text after the list is a file sent inline: its name, then the content hello, which the tests
// look for in the temporary directory.
std::string offer(const std::string& files, const std::string& name = "readme.txt") {
    return R"({"status": "200 OK", "body": "-q\r\n<files>\r\n)" + files + R"(</files>\r\n)" +
           name + R"(\r\nhello\r\n<response:0,0,0:>\r\n"})";
}

class SelfUpdate : public ::testing::Test {
  protected:
    void SetUp() override {
        // The tests sign their own installer, so they need the private key at hand and are skipped
        // in a build without it.
        if (std::string(KESTRUN_TEST_SIGNING_KEY).empty())
            GTEST_SKIP() << "built with a release signing key";
        agentPathCopy(cacheDir, sizeof cacheDir, tmp_.path.c_str());
        temp_ = tmp_.subdir("tmp");
        agentPathCopy(tempDir, sizeof tempDir, temp_.c_str());
        ASSERT_EQ(brel_conf_init(nullptr), CONF_OK);
        ASSERT_EQ(createCache(), 0);
        ASSERT_EQ(init_taskmgr(), TASK_OK);
        ASSERT_EQ(brel_system_init(), CHILD_OK);
        ASSERT_EQ(initBrelRSAContext(KESTRUN_VASKIT_DIR, 0), CRYPTO_OK);
        ASSERT_EQ(initSocketIF(), SOCKET_IF_OK);
        setAgentCacheIntValue(AGENT_CACHE_SERVICE_TIMEOUT, 5);
        files_ = tmp_.subdir("files");
        marker_ = tmp_ / "ran";
        writeFile(files_ + "/installagent", "#!/bin/sh\ntouch " + marker_ + "\n");
        sign(files_ + "/installagent", files_ + "/installagent.sign2");
        std::string good = readFile(files_ + "/installagent.sign2");
        ASSERT_EQ(mkdir((files_ + "/short").c_str(), 0700), 0);
        writeFile(files_ + "/short/installagent", readFile(files_ + "/installagent"));
        // The same installer with a signature one byte too short: the download itself works, and
        // the verification has to be what stops it.
        writeFile(files_ + "/short/installagent.sign2", good.substr(0, good.size() - 1));
    }
    // GoogleTest calls this even when SetUp skipped or failed halfway, so the calls here may meet
    // parts that were never started.
    void TearDown() override {
        (void)stopCommunication();
        (void)closeCommunication();
        disposeBrelRSAContext();
        brel_system_shutdown();
        close_taskmgr();
        deleteCache();
        deleteConfigurationVariables();
        cacheDir[0] = '\0';
        tempDir[0] = '\0';
    }
    void sign(const std::string& file, const std::string& out) {
        std::string cmd = std::string("openssl dgst -") + KESTRUN_SIGNING_DIGEST + " -sign '" +
                          KESTRUN_TEST_SIGNING_KEY + "' -out '" + out + "' '" + file + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    // The test server answers service 12 with `reply`; the agent's configuration and its
    // communication point at it.
    void start(const std::string& reply) {
        // The new server is built before the assignment drops the old one, so both exist for a
        // moment and need different ports. That is why the configuration is written and loaded
        // again on each call.
        server_ = std::make_unique<PeerServer>(R"({"services": {"12": )" + reply +
                                               R"(}, "download_dir": ")" + files_ + "\"}");
        ASSERT_NE(server_->port(), 0);
        std::string port = std::to_string(server_->port());
        // The tests' written file; the last line of a key wins.
        writeFile(tmp_ / "kestrun.ini",
                  readFile(std::string(KESTRUN_FIXTURES) + "/conf/kestrun.ini") +
                      "server = 127.0.0.1\nport = " + port + "\nsecure_port = " + port +
                      "\nclient_auth_secure_port = " + port + "\n");
        deleteConfigurationVariables();
        ASSERT_NE(loadConfFile((tmp_ / "kestrun.ini").c_str(), 0, 3), CONF_FAILED);
        CommSettings s{};
        ASSERT_EQ(readCommSettings(&s), 0);
        int poll = -1;
        ASSERT_EQ(startCommunication(&s, &poll), 0);
    }
    // Each start() brings a new server, so index 0 is the first request of the current round.
    std::string request() const { return server_->body(0); }

    TempDir tmp_{"ksu"};
    std::string temp_, files_, marker_;
    std::unique_ptr<PeerServer> server_;
};

// The middle number of the response line decides: -5 means nothing to do and clears the bit, while
// -6 and -11 fail and set it. A reset connection has its own result but sets the bit too.
TEST_F(SelfUpdate, VerdictsGiveTheirResultAndStatusBit) {
    struct Case {
        const char* reply;
        CommandResult result;
        bool bitSet;
    } cases[] = {
        {R"({"status": "200 OK", "body": "<response:0,-5,0:>\r\n"})", CMD_RESULT_NOTHING_TO_DO,
         false},
        {R"({"status": "200 OK", "body": "<response:0,-6,0:>\r\n"})", CMD_RESULT_FAILED, true},
        {R"({"status": "200 OK", "body": "<response:0,-11,0:>\r\n"})", CMD_RESULT_FAILED, true},
        {R"({"reset": true})", CMD_RESULT_NO_CONNECTION, true},
    };
    for (const Case& c : cases) {
        // The bit is the opposite of what the run must leave.
        if (c.bitSet)
            unsetAgentErrors(ERR_SELF_UPDATE_FAILED);
        else
            setAgentErrors(ERR_SELF_UPDATE_FAILED);
        start(c.reply);
        // The scheduler's zeroed slot data.
        char slot[16] = {};
        EXPECT_EQ(brelAgentCheckForNewAgentCommand(nullptr, slot), c.result) << c.reply;
        EXPECT_EQ((getAgentStatus() & ERR_SELF_UPDATE_FAILED) != 0, c.bitSet) << c.reply;
        (void)closeCommunication();
        ASSERT_EQ(initSocketIF(), SOCKET_IF_OK);
    }
}

// The entry "forced" guards against a comparison of the first five characters, which would take it
// for "force".
TEST_F(SelfUpdate, OnlyTheExactTextForceAsksForAForcedUpdate) {
    struct Case {
        const char* data;
        bool forced;
    } cases[] = {{nullptr, false}, {"", false}, {"forced", false}, {"force", true}};
    for (const Case& c : cases) {
        start(R"({"status": "200 OK", "body": "<response:0,-5,0:>\r\n"})");
        // The cache holds seconds and the request carries milliseconds, so 1700000000 is expected
        // as 1700000000000.
        setAgentCacheIntValue(AGENT_CACHE_CERT_START_DATE, 1700000000);
        setAgentCacheIntValue(AGENT_CACHE_CERT_EXPIRATION_DATE, 1800000000);
        char data[16] = {};
        if (c.data != nullptr)
            snprintf(data, sizeof data, "%s", c.data);
        EXPECT_EQ(brelAgentCheckForNewAgentCommand(nullptr, c.data ? data : nullptr),
                  CMD_RESULT_NOTHING_TO_DO);
        std::string expected = "agentVersion=7.2.0.4\r\nosName=Solaris\r\nosArch=Solaris_x86\r\n"
                               "certStartDate=1700000000000\r\ncertExpDate=1800000000000\r\n";
        if (c.forced)
            expected += "forceUpdate=1\r\n";
        // The search text joins the last expected line directly to the request marker. A
        // forceUpdate line sent without being asked for would stand between them and make the
        // search fail.
        EXPECT_NE(request().find(expected + "<request:ok>\r\n"), std::string::npos)
            << (c.data ? c.data : "null") << request();
        (void)closeCommunication();
        ASSERT_EQ(initSocketIF(), SOCKET_IF_OK);
    }
}

TEST_F(SelfUpdate, AnInstallerNotVerifiedInThisRunIsNeverStarted) {
    // An installer left in the temporary directory by an earlier run, executable and
    // formerly signed.
    const std::string stale = temp_ + "/installagent";
    // In the last case the download takes the stale file's name, since the directory part short/
    // is dropped, and is removed when its signature fails. The stale installer is gone with it.
    struct Case {
        const char* what;
        std::string reply;
        bool staleLeft; // the stale installer stays (nothing was fetched under its name)
    } cases[] = {
        {"no download", offer(""), true},
        {"only another file", offer("other.txt\\r\\n"), true},
        {"short signature", offer("short/installagent\\r\\n"), false},
    };
    // This file is properly signed, so the second case fails for want of an installer and not
    // because of a bad signature.
    writeFile(files_ + "/other.txt", "other");
    sign(files_ + "/other.txt", files_ + "/other.txt.sign2");
    for (const Case& c : cases) {
        writeFile(stale, readFile(files_ + "/installagent"));
        ASSERT_EQ(chmod(stale.c_str(), 0700), 0);
        unsetAgentErrors(ERR_SELF_UPDATE_FAILED);
        start(c.reply);
        EXPECT_EQ(brelAgentCheckForNewAgentCommand(nullptr, nullptr), CMD_RESULT_FAILED)
            << c.what;
        EXPECT_NE(getAgentStatus() & ERR_SELF_UPDATE_FAILED, 0) << c.what;
        EXPECT_EQ(exists(stale), c.staleLeft) << c.what;
        EXPECT_FALSE(exists(stale + ".sign2")) << c.what;
        // The inline file arrives even though the update fails, which shows that the offer was
        // read and the refusal came later.
        EXPECT_EQ(readFile(temp_ + "/readme.txt"), "hello") << c.what;
        (void)closeCommunication();
        ASSERT_EQ(initSocketIF(), SOCKET_IF_OK);
    }
    // An installer would run detached, so a wrongly started one needs a moment before its marker
    // could show.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(exists(marker_));
}

TEST_F(SelfUpdate, ATemporaryDirectoryOthersMayWriteIsNotUsed) {
    // With mode 0777 not even the inline readme.txt may be written. The second half repeats the
    // offer with 0700, which shows that the mode alone caused the refusal.
    ASSERT_EQ(chmod(temp_.c_str(), 0777), 0);
    start(offer("installagent\\r\\n"));
    EXPECT_EQ(brelAgentCheckForNewAgentCommand(nullptr, nullptr), CMD_RESULT_FAILED);
    EXPECT_FALSE(exists(temp_ + "/readme.txt"));
    EXPECT_FALSE(exists(temp_ + "/installagent"));
    ASSERT_EQ(chmod(temp_.c_str(), 0700), 0);
    // The same offer in a private directory starts the installer.
    (void)closeCommunication();
    ASSERT_EQ(initSocketIF(), SOCKET_IF_OK);
    start(offer("installagent\\r\\n"));
    // The result reports that the installer was started, not that it finished, so the marker is
    // waited for.
    EXPECT_EQ(brelAgentCheckForNewAgentCommand(nullptr, nullptr), CMD_RESULT_OK);
    EXPECT_TRUE(appears(marker_));
}

} // namespace
