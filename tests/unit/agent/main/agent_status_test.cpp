// Agent status bits: rendering in table order, and the set and clear operations mirrored into
// the state cache.
#include "agent/main/agent_status.h"

#include <string>

#include <gtest/gtest.h>

#include "agent/cache/agent_cache.h"

TEST(AgentStatus, RendersSetBitsInTableOrder) {
    struct Case {
        int32_t bits;
        const char* text;
    };
    const Case cases[] = {
        {0, "ERR_OK"},
        {0x48, "ERR_HW_SCAN_FAILED, ERR_SCHEDULER_ERROR"},
        {0x3, "ERR_OTHER"},
        {0x2, ""},
        {0xFFFD,
         "ERR_LOCAL_SW_SCAN_CONF_FILE_CORRUPTED, ERR_CATALOG_CORRUPTED, ERR_LOCAL_SW_SCAN_FAILED, "
         "ERR_REMOTE_SW_SCAN_CONF_FILE_CORRUPTED, ERR_REMOTE_SW_SCAN_FAILED, ERR_USE_SETUP_FAILED, "
         "ERR_USE_SNAPSHOT_FAILED, ERR_USE_REPORT_FAILED, ERR_HW_SCAN_CONF_FILE_CORRUPTED, "
         "ERR_HW_SCAN_FAILED, ERR_FULL_HW_SCAN_CONF_FILE_CORRUPTED, ERR_FULL_HW_SCAN_FAILED, "
         "ERR_SCHEDULER_ERROR, ERR_SELF_UPDATE_FAILED, ERR_OTHER"},
    };
    for (const Case& c : cases) {
        char text[AGENT_STATUS_TEXT_SIZE];
        EXPECT_STREQ(getAgentStatusAsText(c.bits, text, sizeof text), c.text) << c.bits;
    }
    // A short buffer is cut, never overrun.
    char shortText[12];
    EXPECT_STREQ(getAgentStatusAsText(0x48, shortText, sizeof shortText), "ERR_HW_SCAN");
}

TEST(AgentStatus, SetAndClearAreMirroredIntoTheCache) {
    ASSERT_EQ(setAgentCacheIntValue(AGENT_CACHE_AGENT_STATUS, 0x100000040LL), 0);
    EXPECT_EQ(initAgentStatus(), 0x40); // the low 32 bits only
    EXPECT_EQ(setAgentErrors(ERR_SELF_UPDATE_FAILED), 0x44);
    EXPECT_EQ(setAgentErrors(ERR_SELF_UPDATE_FAILED), 0x44);
    int64_t cached = 0;
    ASSERT_EQ(getAgentCacheIntValue(AGENT_CACHE_AGENT_STATUS, &cached), 0);
    EXPECT_EQ(cached, 0x44);
    EXPECT_EQ(unsetAgentErrors(0x40), ERR_SELF_UPDATE_FAILED);
    // Clearing a bit that is not set still stores the status.
    ASSERT_EQ(setAgentCacheIntValue(AGENT_CACHE_AGENT_STATUS, 99), 0);
    EXPECT_EQ(unsetAgentErrors(ERR_OTHER), ERR_SELF_UPDATE_FAILED);
    ASSERT_EQ(getAgentCacheIntValue(AGENT_CACHE_AGENT_STATUS, &cached), 0);
    EXPECT_EQ(cached, ERR_SELF_UPDATE_FAILED);
    EXPECT_EQ(getAgentStatus(), ERR_SELF_UPDATE_FAILED);
    unsetAgentErrors(-1);
}
