// The agent state cache. The file itself is not built yet: values live in memory only.
#include "agent/cache/agent_cache.h"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace {
constexpr int kIntCount = AGENT_CACHE_LAST_INT_ID - AGENT_CACHE_FIRST_ID + 1;
constexpr int kCharCount = AGENT_CACHE_LAST_ID - AGENT_CACHE_FIRST_CHAR_ID + 1;
std::mutex cacheMutex;
int64_t intValues[kIntCount];
char charValues[kCharCount][64];
} // namespace

int createCache() { return 0; }
int deleteCache() { return 0; }
int writeAllToAgentCache() { return 0; }

int setAgentCacheIntValue(int32_t id, int64_t value) {
    if (id < AGENT_CACHE_FIRST_ID || id > AGENT_CACHE_LAST_INT_ID)
        return 1;
    std::lock_guard<std::mutex> g(cacheMutex);
    intValues[id - AGENT_CACHE_FIRST_ID] = value;
    return 0;
}

int getAgentCacheIntValue(int32_t id, int64_t* value) {
    if (id < AGENT_CACHE_FIRST_ID || id > AGENT_CACHE_LAST_INT_ID || value == nullptr)
        return 1;
    std::lock_guard<std::mutex> g(cacheMutex);
    *value = intValues[id - AGENT_CACHE_FIRST_ID];
    return 0;
}

int setAgentCacheCharValue(int32_t id, const char* value) {
    if (id < AGENT_CACHE_FIRST_CHAR_ID || id > AGENT_CACHE_LAST_ID)
        return 1;
    std::lock_guard<std::mutex> g(cacheMutex);
    snprintf(charValues[id - AGENT_CACHE_FIRST_CHAR_ID], 64, "%s", value != nullptr ? value : "");
    return 0;
}

int getAgentCacheCharValue(int32_t id, char* buffer, size_t size) {
    if (id < AGENT_CACHE_FIRST_CHAR_ID || id > AGENT_CACHE_LAST_ID || buffer == nullptr ||
        size == 0)
        return 1;
    std::lock_guard<std::mutex> g(cacheMutex);
    snprintf(buffer, size, "%s", charValues[id - AGENT_CACHE_FIRST_CHAR_ID]);
    return 0;
}
