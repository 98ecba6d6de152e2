// The agent status bits, kept in one process-wide word and mirrored into the state cache.
#include "agent/main/agent_status.h"

#include <atomic>
#include <cstring>

#include "agent/cache/agent_cache.h"
#include "agent/common/trace/trace.h"

// Keeps the agent's error set as bits of one atomic word and turns it into text for the traces.
// initAgentStatus loads the word from the state cache, so the cache must exist by then;
// setAgentErrors and unsetAgentErrors change it and store the result back. Rendering walks the two
// tables in step.
const int32_t eErrAgentStatusInt[AGENT_STATUS_NAME_COUNT] = {
    ERR_LOCAL_SW_SCAN_CONF_FILE_CORRUPTED,
    ERR_CATALOG_CORRUPTED,
    ERR_LOCAL_SW_SCAN_FAILED,
    ERR_REMOTE_SW_SCAN_CONF_FILE_CORRUPTED,
    ERR_REMOTE_SW_SCAN_FAILED,
    ERR_USE_SETUP_FAILED,
    ERR_USE_SNAPSHOT_FAILED,
    ERR_USE_REPORT_FAILED,
    ERR_HW_SCAN_CONF_FILE_CORRUPTED,
    ERR_HW_SCAN_FAILED,
    ERR_FULL_HW_SCAN_CONF_FILE_CORRUPTED,
    ERR_FULL_HW_SCAN_FAILED,
    ERR_SCHEDULER_ERROR,
    ERR_SELF_UPDATE_FAILED,
    ERR_OTHER,
    ERR_OK,
};

// Row i names the bit in row i of eErrAgentStatusInt. A new bit needs a row at the same index in
// both tables and a higher AGENT_STATUS_NAME_COUNT.
const char* const eErrAgentStatusStr[AGENT_STATUS_NAME_COUNT] = {
    "ERR_LOCAL_SW_SCAN_CONF_FILE_CORRUPTED",
    "ERR_CATALOG_CORRUPTED",
    "ERR_LOCAL_SW_SCAN_FAILED",
    "ERR_REMOTE_SW_SCAN_CONF_FILE_CORRUPTED",
    "ERR_REMOTE_SW_SCAN_FAILED",
    "ERR_USE_SETUP_FAILED",
    "ERR_USE_SNAPSHOT_FAILED",
    "ERR_USE_REPORT_FAILED",
    "ERR_HW_SCAN_CONF_FILE_CORRUPTED",
    "ERR_HW_SCAN_FAILED",
    "ERR_FULL_HW_SCAN_CONF_FILE_CORRUPTED",
    "ERR_FULL_HW_SCAN_FAILED",
    "ERR_SCHEDULER_ERROR",
    "ERR_SELF_UPDATE_FAILED",
    "ERR_OTHER",
    "ERR_OK",
};

namespace {

// Changed from several threads at once, so every change is one atomic operation.
std::atomic<uint32_t> agentStatusWord{0};

// Widening from unsigned keeps the cached number from being negative, even with the top bit set.
void storeStatus(uint32_t status) {
    setAgentCacheIntValue(AGENT_CACHE_AGENT_STATUS, static_cast<int64_t>(status));
}

} // namespace

int32_t initAgentStatus() {
    int64_t value = 0;
    if (getAgentCacheIntValue(AGENT_CACHE_AGENT_STATUS, &value) != AGENT_CACHE_OK)
        value = 0;
    // Replaces the whole word, so bits set before this call are lost.
    agentStatusWord = static_cast<uint32_t>(static_cast<uint64_t>(value) & 0xffffffffu);
    return static_cast<int32_t>(agentStatusWord.load());
}

int32_t getAgentStatus() {
    return static_cast<int32_t>(agentStatusWord.load());
}

int32_t setAgentErrors(int32_t bits) {
    uint32_t add = static_cast<uint32_t>(bits);
    // fetch_or returns the word before the change, so the bits are added again to get the new one:
    // 0x40 with 0x4 gives 0x44.
    uint32_t status = agentStatusWord.fetch_or(add) | add;
    storeStatus(status);
    char now[AGENT_STATUS_TEXT_SIZE];
    char given[AGENT_STATUS_TEXT_SIZE];
    getAgentStatusAsText(static_cast<int32_t>(status), now, sizeof now);
    getAgentStatusAsText(bits, given, sizeof given);
    TRACE_ERROR(SYSTEM, "Agent status: %s, Last error: %s", now, given);
    return static_cast<int32_t>(status);
}

int32_t unsetAgentErrors(int32_t bits) {
    uint32_t drop = static_cast<uint32_t>(bits);
    // The same for clearing: 0x44 without 0x40 gives 0x4.
    uint32_t status = agentStatusWord.fetch_and(~drop) & ~drop;
    storeStatus(status);
    return static_cast<int32_t>(status);
}

char* getAgentStatusAsText(int32_t bits, char* buffer, size_t size) {
    if (buffer == nullptr || size == 0)
        return buffer;
    buffer[0] = '\0';
    if (bits == ERR_OK) {
        strncat(buffer, "ERR_OK", size - 1);
        return buffer;
    }
    for (int i = 0; i < AGENT_STATUS_NAME_COUNT; i++) {
        // 0x41 gives "ERR_HW_SCAN_FAILED, ERR_OTHER", and 0x2 alone the empty text.
        if (eErrAgentStatusInt[i] == ERR_OK || (bits & eErrAgentStatusInt[i]) == 0)
            continue;
        size_t used = strlen(buffer);
        if (used != 0)
            strncat(buffer, ", ", size - 1 - used);
        // Measured again because the separator, too, may have been cut.
        used = strlen(buffer);
        strncat(buffer, eErrAgentStatusStr[i], size - 1 - used);
    }
    return buffer;
}
