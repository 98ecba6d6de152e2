// The agent state cache: the numbered values 101 to 149 kept in agent.properties.
#pragma once

#include <cstddef>
#include <cstdint>

// Value ids used across the agent.
enum AgentCacheId : int32_t {
    AGENT_CACHE_FIRST_ID = 101,
    AGENT_CACHE_CERT_START_DATE = 141,
    AGENT_CACHE_CERT_EXPIRATION_DATE = 142,
    AGENT_CACHE_AGENT_STATE = 143,
    AGENT_CACHE_TIME_OFFSET = 146,
    AGENT_CACHE_LAST_INT_ID = 146,
    AGENT_CACHE_FIRST_CHAR_ID = 147,
    AGENT_CACHE_LAST_ID = 149,
};

// Starts both state caches. Returns 0, or 1 when either cannot be started.
int createCache();
// Writes both files and frees the caches. Returns 0.
int deleteCache();
// Writes agent.properties from the cache. Returns 0, or 1 on a lock error.
int writeAllToAgentCache();
// One number (ids 101..146). Returns 0, or 1 for an unknown id.
int setAgentCacheIntValue(int32_t id, int64_t value);
int getAgentCacheIntValue(int32_t id, int64_t* value);
// One text (ids 147..149), at most 63 characters. Returns 0, or 1 for an unknown id.
int setAgentCacheCharValue(int32_t id, const char* value);
int getAgentCacheCharValue(int32_t id, char* buffer, size_t size);
