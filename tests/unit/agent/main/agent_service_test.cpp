// Service initialisation: Certificate Polling is queued when the communication layer asks
// for it and removed from the queue otherwise; the agent id placeholder is expanded; a whole
// daemon life writes both state files.
#include "agent/main/agent_service.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <unistd.h>

#include <gtest/gtest.h>

#include "agent/cache/agent_cache.h"
#include "agent/common/configuration/configuration_store.h"
#include "agent/main/agent_paths.h"
#include "agent/main/cert_polling.h"
#include "agent/main/command_queue.h"
#include "agent/main/command_scheduler.h"
#include "agent/main/task_permissions.h"
#include "tests/unit/temp_dir.h"

namespace {

std::string readText(const std::string& path) {
    return kestrun_test::readFile(path);
}

// The tests' written kestrun.ini with the values of agentid and security_level replaced.
std::string iniText(const std::string& agentId, const std::string& securityLevel) {
    // The fixtures macro and the path are joined as adjacent string literals, so the macro has to
    // expand to a literal.
    std::string text = readText(KESTRUN_FIXTURES "/conf/kestrun.ini");
    // The newline in front of each key ties the match to the start of a line, so a longer name
    // that merely ends in agentid is not taken. A key on the very first line of the text would not
    // be found.
    const std::pair<std::string, std::string> values[] = {{"\nagentid = ", agentId},
                                                          {"\nsecurity_level = ", securityLevel}};
    for (const auto& [key, value] : values) {
        size_t at = text.find(key);
        if (at == std::string::npos)
            return "";
        at += key.size();
        // The old value runs up to the next newline, which stays in place. When the key is on the
        // last line and no newline follows, find gives npos and the oversized count is cut at the
        // end of the text.
        text.replace(at, text.find('\n', at) - at, value);
    }
    return text;
}

// The value of `key` in a name=value text, "" when absent.
std::string valueOf(const std::string& text, const std::string& key) {
    // The search includes the preceding newline and the equals sign, so only a complete name at
    // the start of a line matches. For PlugIn.Period in "\nPlugIn.Period=180\n" the result is 180.
    size_t at = text.find("\n" + key + "=");
    if (at == std::string::npos)
        return "";
    // The two extra characters skipped are the newline before the key and the equals sign after
    // it.
    at += key.size() + 2;
    return text.substr(at, text.find('\n', at) - at);
}

// A private directory holding kestrun.ini (with `agentId` and `securityLevel`) and the cache.
class ServiceRoot {
  public:
    // The ini file is complete before a test loads it, because the temporary stream closes at the
    // end of its statement. The global cacheDir then points into this directory, so a test has to
    // build the root before it creates a cache or starts the service.
    ServiceRoot(const char* agentId, const char* securityLevel) {
        ini = dir + "/kestrun.ini";
        std::ofstream(ini) << iniText(agentId, securityLevel);
        agentPathCopy(cacheDir, sizeof cacheDir, dir.c_str());
    }
    // The destructor body runs before the members are destroyed, so the configuration, cacheDir
    // and the cached values are reset before temp goes away. Without this the next test would
    // start with this test's settings.
    ~ServiceRoot() {
        deleteConfigurationVariables();
        cacheDir[0] = '\0';
        setAgentCacheAllDefaultValues();
    }
    // The order of these members matters: dir is initialised from temp.path, so temp has to be
    // declared before it.
    kestrun_test::TempDir temp{"krroot"};
    std::string dir = temp.path;
    std::string ini;
};

} // namespace

// Each case starts with the command queued at period 60. At security level 2 it must come back
// with period 3600, and at levels 0 and 1 it must be gone, so the test tells a new schedule from
// one simply left alone.
TEST(ServiceInitialization, QueuesOrRemovesCertificatePolling) {
    struct Case {
        const char* securityLevel;
        bool queued;
    };
    const Case cases[] = {{"2", true}, {"0", false}, {"1", false}};
    kestrun_test::TempDir temp("krsvc");
    const char* dir = temp.path.c_str();
    ASSERT_FALSE(temp.path.empty());
    std::string path = std::string(dir) + "/kestrun.ini";
    agentPathCopy(cacheDir, sizeof cacheDir, dir);
    ASSERT_EQ(brel_conf_init("/tmp/vetra"), CONF_OK);
    for (const Case& c : cases) {
        // Start from a queue that holds the command, as a rebuilt queue does.
        CommandDescriptor old{brelCertificatePollingCommand, 1, 0, 60};
        ASSERT_EQ(pushCommand(&old, 0), 0);
        std::ofstream(path) << iniText("1234", c.securityLevel);
        ASSERT_EQ(loadConfFile(path.c_str(), 0, 3), CONF_OK) << c.securityLevel;

        EXPECT_EQ(serviceInitialization(), 0) << c.securityLevel;
        int32_t period = 0;
        // A return of 0 means the command is queued, so one comparison covers both the queued and
        // the removed outcome.
        EXPECT_EQ(getCommandPeriod(brelCertificatePollingCommand, &period) == 0, c.queued)
            << c.securityLevel;
        if (c.queued) {
            EXPECT_EQ(period, 3600);
        }
        EXPECT_EQ(serviceFinalization(), 0);
        // Finalization leaves the stop flag at 1. It is process-wide, so it is cleared below
        // before the next case initialises the service again.
        EXPECT_EQ(stopping_agent.load(), 1);
        stopping_agent = 0;
        // The result is ignored on purpose: at levels 0 and 1 the command has already left the
        // queue and there is nothing to remove.
        dequeueCommand(brelCertificatePollingCommand, nullptr);
        deleteConfigurationVariables();
    }
    cacheDir[0] = '\0';
}

TEST(ServiceInitialization, AgentIdPlaceholderIsExpandedAndStateReset) {
    struct Case {
        const char* level;
        bool generated; // else the certificate mode's "0"
    };
    // Each round builds its own ServiceRoot, so the second case gets a fresh ini with the
    // placeholder still in it and not the id written by the first.
    for (const Case c : {Case{"0", true}, Case{"2", false}}) {
        ServiceRoot root("%agent_id", c.level);
        ASSERT_EQ(brel_conf_init("/tmp/vetra"), CONF_OK);
        ASSERT_EQ(loadConfFile(root.ini.c_str(), 0, 3), CONF_OK);
        ASSERT_EQ(createCache(), 0);
        // State 1 is stored first so that the 0 checked later, in the file and in memory, can only
        // come from initAgentInfo.
        ASSERT_EQ(setAgentCacheIntValue(AGENT_CACHE_AGENT_STATE, 1), 0);
        EXPECT_EQ(initAgentInfo(), 1);
        // The rewritten line keeps its length: "agentid = <id>" padded with blanks.
        std::string id = valueOf(readText(root.ini), "agentid ");
        // The value starts with the blank after the equals sign and ends with the padding; both
        // are trimmed. An all-blank value ends up empty, because npos erases everything here and
        // npos + 1 is 0 in the next line.
        id.erase(0, id.find_first_not_of(' '));
        id.erase(id.find_last_not_of(' ') + 1);
        if (c.generated) {
            // The length is asserted first because the range checks below compare strings. With
            // exactly 19 digits on both sides, text order equals numeric order; the bounds are
            // 2^62 and 2^63 - 1, so an id fits a positive int64_t.
            ASSERT_EQ(id.size(), 19u) << id;
            EXPECT_EQ(id.find_first_not_of("0123456789"), std::string::npos) << id;
            EXPECT_GE(id, "4611686018427387904");
            EXPECT_LE(id, "9223372036854775807");
        } else {
            EXPECT_EQ(id, "0");
        }
        EXPECT_EQ(valueOf(readText(root.dir + "/agent.properties"), "agentState"), "0");
        int64_t state = -1;
        ASSERT_EQ(getAgentCacheIntValue(AGENT_CACHE_AGENT_STATE, &state), 0);
        EXPECT_EQ(state, 0);
        deleteCache();
    }
}

namespace {
// The clock value is atomic because the test changes it while the command thread reads it.
std::atomic<int32_t> daemonNow{1700000000};
int32_t daemonClock() {
    return daemonNow.load();
}
} // namespace

TEST(ServiceInitialization, DaemonLifeWritesBothStateFiles) {
    constexpr int32_t T = 1700000000;
    daemonNow = T;
    // The fake clock goes in before serviceInitialization creates the thread, so the start times
    // in the queue are counted from T.
    setSchedulerClock(daemonClock);
    ServiceRoot root("1234", "2");
    const std::string cmds = root.dir + "/cmds.properties";
    ASSERT_EQ(brel_conf_init("/tmp/vetra"), CONF_OK);
    ASSERT_EQ(loadConfFile(root.ini.c_str(), 0, 3), CONF_OK);
    ASSERT_EQ(serviceInitialization(), 0);
    ASSERT_NE(cmd_thread.load(), nullptr);
    ASSERT_EQ(startAgent(), 0);
    // The thread's first pass runs at the start time and checks the connection.
    bool first = false;
    // Polls for at most 400 x 10 ms, about 4 seconds of sleep, and ends as soon as the file shows
    // the pass.
    for (int i = 0; i < 400 && !first; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        first = valueOf(readText(cmds), "CheckConnectionStatus.LastExec") == std::to_string(T);
    }
    ASSERT_TRUE(first);
    // Passes at T+10 .. T+400: each wakes the thread and waits for the pass to be saved.
    for (int32_t at = T + 10; at <= T + 400; at += 65) {
        daemonNow = at;
        bool saved = false;
        for (int i = 0; i < 400 && !saved; i++) {
            // The wake-up is repeated on each try, so one that arrives while the thread is still
            // busy does not stall the test.
            setBrelThreadStatus(cmd_thread.load(), BREL_THREAD_UPDATE);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            saved = valueOf(readText(cmds), "commandQueueCacheStatUpdate") == std::to_string(at);
        }
        ASSERT_TRUE(saved) << at;
    }
    EXPECT_EQ(serviceFinalization(), 0);
    EXPECT_EQ(cmd_thread.load(), nullptr);
    stopping_agent = 0;
    // The clock is restored only after finalization, when cmd_thread is already null.
    setSchedulerClock(nullptr);

    const std::string q = readText(cmds);
    struct Line {
        const char* key;
        std::string value;
    };
    // The loop made seven passes, at T+10, T+75 and so on up to T+400. A 360 s period counted from
    // T is not yet over at T+335, so the connection check runs again at T+400. Certificate
    // Polling, due from T+2, first runs at T+10 and not again within its 3600 s.
    const int32_t last = T + 10 + 6 * 65;
    const Line lines[] = {
        {"commandQueueCacheStatStatus", "1"},
        {"commandQueueCacheStatOn", "1"},
        {"commandQueueCacheStatUpdate", std::to_string(last)},
        {"commandQueueCacheStatLastUpdate", std::to_string(last)},
        {"CheckConnectionStatus.Active", "1"},
        {"CheckConnectionStatus.LastExec", std::to_string(last)},
        {"CheckConnectionStatus.Period", "360"},
        // Plug In, re-queued 5 s after the start, failed (not built yet) and retries.
        {"PlugIn.Active", "1"},
        {"PlugIn.Start", std::to_string(T + 5)},
        {"PlugIn.End", std::to_string(T + 5)},
        {"PlugIn.Period", "180"},
        {"PlugIn.LastExec", "0"},
        {"PlugIn.LastTry", std::to_string(last)},
        {"PlugIn.HistLastTry", std::to_string(last)},
        // Certificate Polling queued 2 s after the start (security level 2); it finds no
        // dropped key database, which is a success, and stays queued.
        {"CertificatePolling.Active", "1"},
        {"CertificatePolling.Start", std::to_string(T + 2)},
        {"CertificatePolling.Period", "3600"},
        {"CertificatePolling.LastExec", std::to_string(T + 10)},
        {"UploadData.Active", "1"},
        {"UploadData.Start", std::to_string(T - 1)},
        {"DownloadParameters.Active", "0"},
        {"HardwareScan.Active", "0"},
        {"SelfUpdate.Active", "0"},
        {"DeleteData.ID", "215"},
    };
    for (const Line& l : lines)
        EXPECT_EQ(valueOf(q, l.key), l.value) << l.key;
    // The leading newline lets valueOf find the first key of the file as well.
    EXPECT_EQ(q[0], '\n');
    EXPECT_EQ(std::count(q.begin(), q.end(), '\n'), 127);

    const std::string a = readText(root.dir + "/agent.properties");
    const Line agentLines[] = {
        {"agentState", "0"},       {"swInventoryStart", "-1"}, {"swInventoryType", "1"},
        {"hwInventoryValue", "1"}, {"serviceTimeout", "30"},   {"agentStatus", "0"},
        {"serverGUID", ""},
    };
    for (const Line& l : agentLines)
        EXPECT_EQ(valueOf(a, l.key), l.value) << l.key;
    EXPECT_EQ(std::count(a.begin(), a.end(), '\n'), 50);
}
