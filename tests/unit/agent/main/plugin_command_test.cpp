// The plug-in: the request's properties in order, the unknown-agent re-plug queued once, the
// plugged-in bookkeeping and the commands queued a few seconds ahead.
#include "agent/main/plugin_command.h"

#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/cache/agent_cache.h"
#include "agent/cache/cmds_cache.h"
#include "agent/common/configuration/configuration_store.h"
#include "agent/main/agent_paths.h"
#include "agent/main/command_scheduler.h"
#include "agent/main/task_permissions.h"
#include "tests/unit/agent/common/configuration/conf_fixture.h"
#include "tests/unit/temp_dir.h"

namespace {

// A fixed base time lets every expected slot time below be written as T plus seconds. Tests move
// fakeNow by hand, and it stands still otherwise.
constexpr int32_t T = 1700000000;
int32_t fakeNow = T;
int32_t fakeClock() {
    return fakeNow;
}

// Returns a reference into the global queue, so checks see later changes without fetching the slot
// again. The id is used as an index without a range check.
CommandSlot& slot(int32_t id) {
    return commandQueue.slots[id];
}

// Writes each property as a name=value line in list order, so comparing the whole text also checks
// the order and catches extra or absent properties.
std::string requestText(const PropList* list) {
    std::string text;
    for (void* e = getNext(list, nullptr); e != nullptr; e = getNext(list, e)) {
        const PropEntry* entry = static_cast<const PropEntry*>(e);
        text += std::string(entry->name) + "=" + entry->value + "\n";
    }
    return text;
}

// Gives each test its own temporary cache directory and a newly built queue. The queue, the caches
// and the unknown-agent flag are process-wide, so both SetUp and TearDown reset state.
class PluginTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(temp.path.empty());
        // Must come before createCache and brelAgentInitCommands, so that the cache files land in
        // this test's directory.
        agentPathCopy(cacheDir, sizeof cacheDir, temp.path.c_str());
        fakeNow = T;
        setSchedulerClock(fakeClock);
        // Clears slots left by an earlier test before brelAgentInitCommands fills the queue.
        memset(static_cast<void*>(&commandQueue), 0, sizeof commandQueue);
        clearCliBackUp();
        setAgentCacheAllDefaultValues();
        ASSERT_EQ(init_taskmgr(), 0);
        ASSERT_EQ(createCache(), 0);
        ASSERT_EQ(brelAgentInitCommands(), 0);
        ASSERT_EQ(brel_conf_init("/tmp/vetra"), CONF_OK);
        deleteConfigurationVariables();
    }
    void TearDown() override {
        deleteConfigurationVariables();
        close_taskmgr();
        deleteCache();
        setSchedulerClock(nullptr);
        cacheDir[0] = '\0';
        setAgentCacheAllDefaultValues();
        unknownAgentStatus = UNKNOWN_AGENT_NONE;
    }
    // Takes fixture lines out by key and adds the extra text. A failed ASSERT leaves only this
    // helper, so the calling test would carry on.
    void loadConf(const std::string& extra, const std::vector<std::string>& remove) {
        std::string path = temp / "kestrun.ini";
        kestrun_test::writeFile(path, kestrun_test::confFixtureWith(remove, "", extra));
        int rc = loadConfFile(path.c_str(), 0, 0);
        ASSERT_TRUE(rc == CONF_OK || rc == CONF_DEFAULT_USED) << rc;
    }
    // Reads the file again on each call, so the checks cover what was written to disk and not just
    // the value in memory.
    std::string agentProperties() { return kestrun_test::readFile(temp / "agent.properties"); }
    kestrun_test::TempDir temp{"krplg"};
};

TEST_F(PluginTest, RequestNamesTheNodeInOrderWithoutEmptyUserData) {
    loadConf("userdata2 = \n", {"userdata2"});
    // These three values come back in the request as catalogMajorVersion=5, catalogMinorVersion=3
    // and catalogHash=-9; the negative one checks that the sign survives.
    setAgentCacheIntValue(114, 5);
    setAgentCacheIntValue(115, 3);
    setAgentCacheIntValue(116, -9);
    // The buffer starts zeroed and its last byte is never offered to gethostname, so the name is
    // terminated even if it is cut.
    char host[256] = "";
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    const std::string common = std::string("agentVersion=7.2.0.4\nosName=Solaris_x86\n") +
                               "securityLevel=0\nscanGroupName=Default\n" +
                               "catalogMajorVersion=5\ncatalogMinorVersion=3\ncatalogHash=-9\n";
    const std::string tail = "userdata1=u1\nuserdata3=u3\ndsdEnabled=n\nhostname=" +
                             std::string(host) + "\n";
    struct Case {
        int64_t agentState;
        const char* force;
    } cases[] = {{0, "false"}, {1, "true"}};
    for (const Case& c : cases) {
        setAgentCacheIntValue(AGENT_CACHE_AGENT_STATE, c.agentState);
        PropList* list = nullptr;
        ASSERT_EQ(buildPluginRequest(&list), 1);
        EXPECT_EQ(requestText(list), common + "forceDeniedPlugin=" + c.force + "\n" + tail);
        deletePropList(list);
    }
}

TEST_F(PluginTest, LongUserDataIsCutTo120Characters) {
    loadConf("", {"userdata1"});
    std::string path = temp / "kestrun.ini";
    std::string text = kestrun_test::readFile(path) + "userdata1 = " + std::string(130, 'x') + "\n";
    kestrun_test::writeFile(path, text);
    // Drops the values of the first load, so userdata1 can only come from the rewritten file.
    deleteConfigurationVariables();
    int rc = loadConfFile(path.c_str(), 0, 0);
    ASSERT_TRUE(rc == CONF_OK || rc == CONF_DEFAULT_USED) << rc;
    PropList* list = nullptr;
    ASSERT_EQ(buildPluginRequest(&list), 1);
    // The newlines on both sides make the match exact: with 121 characters an x would stand where
    // the closing newline is expected.
    EXPECT_NE(requestText(list).find("\nuserdata1=" + std::string(120, 'x') + "\n"),
              std::string::npos);
    deletePropList(list);
}

// However many unknown-agent verdicts come, one Plug In is queued until a plug-in succeeds.
TEST_F(PluginTest, UnknownAgentQueuesOnePlugInUntilPluggedIn) {
    setAgentCacheIntValue(AGENT_CACHE_AGENT_STATE, 1);
    pluginUnknownAgent();
    EXPECT_EQ(unknownAgentStatus, UNKNOWN_AGENT_REPLUG_QUEUED);
    EXPECT_EQ(slot(CMD_PLUGIN).Start, T + 3);
    EXPECT_EQ(slot(CMD_PLUGIN).End, T + 3);
    EXPECT_EQ(slot(CMD_PLUGIN).Period, 180);
    EXPECT_NE(agentProperties().find("\nagentState=0\n"), std::string::npos);

    fakeNow = T + 50;
    // Had this call queued again, Start would be T + 53; it stays at T + 3 because the flag is
    // still set.
    pluginUnknownAgent();
    EXPECT_EQ(slot(CMD_PLUGIN).Start, T + 3);

    // A successful plug-in clears the flag and removes a pending cache reset.
    ASSERT_EQ(scheduleResetCache(5), QUEUE_OK);
    ASSERT_EQ(slot(CMD_RESET_CACHE).Active, 1);
    unknownAgentPlugged(1);
    EXPECT_EQ(unknownAgentStatus, UNKNOWN_AGENT_NONE);
    EXPECT_EQ(slot(CMD_RESET_CACHE).Active, 0);
    EXPECT_NE(agentProperties().find("\nagentState=1\n"), std::string::npos);
    // With the flag cleared the same call queues again, 3 s after the current time: T + 50 + 3.
    pluginUnknownAgent();
    EXPECT_EQ(slot(CMD_PLUGIN).Start, T + 53);

    // A new start of the commands thread clears it too.
    fakeNow = T + 100;
    EXPECT_EQ(brelAgentInitPolling(), 1);
    pluginUnknownAgent();
    EXPECT_EQ(slot(CMD_PLUGIN).Start, T + 103);
}

TEST_F(PluginTest, CommandsQueuedAhead) {
    // Reset Cache: 5 s ahead without an end, and only once.
    ASSERT_EQ(scheduleResetCache(5), QUEUE_OK);
    EXPECT_EQ(slot(CMD_RESET_CACHE).Start, T + 5);
    EXPECT_EQ(slot(CMD_RESET_CACHE).End, 0);
    EXPECT_EQ(slot(CMD_RESET_CACHE).Period, 600);
    fakeNow = T + 30;
    // The repeat still reports QUEUE_OK, but Start stays at T + 5 instead of moving to T + 35.
    EXPECT_EQ(scheduleResetCache(5), QUEUE_OK);
    EXPECT_EQ(slot(CMD_RESET_CACHE).Start, T + 5);

    // Upload Data with the period saved in the command cache, not the live one.
    setCmdsCacheCommandIntValue(207 + CMD_UPLOAD_DATA, CMDS_FIELD_PERIOD, 777);
    ASSERT_EQ(scheduleDataUpload(5), QUEUE_OK);
    EXPECT_EQ(slot(CMD_UPLOAD_DATA).Start, T + 35);
    EXPECT_EQ(slot(CMD_UPLOAD_DATA).Period, 777);
    EXPECT_EQ(slot(CMD_UPLOAD_DATA).LastExec, 0);

    ASSERT_EQ(scheduleInventoryScan(10), QUEUE_OK);
    EXPECT_EQ(slot(CMD_INVENTORY_SCAN).Start, T + 40);
    EXPECT_EQ(slot(CMD_INVENTORY_SCAN).Period, 10);

    ASSERT_EQ(schedulePlugin(5), QUEUE_OK);
    EXPECT_EQ(slot(CMD_PLUGIN).Start, T + 35);
    // End equals Start, unlike Reset Cache above, whose End of 0 means no end.
    EXPECT_EQ(slot(CMD_PLUGIN).End, T + 35);
    EXPECT_EQ(slot(CMD_PLUGIN).Period, 180);
}

} // namespace
