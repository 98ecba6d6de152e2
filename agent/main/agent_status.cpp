// The agent status bits. Only the start-up load is built.
#include "agent/main/agent_status.h"

#include <atomic>

#include "agent/cache/agent_cache.h"

namespace {
// Id of agentStatus in the state cache.
constexpr int32_t AGENT_CACHE_AGENT_STATUS = 140;
std::atomic<int32_t> agentStatus{0};
} // namespace

int32_t initAgentStatus() {
    int64_t value = 0;
    if (getAgentCacheIntValue(AGENT_CACHE_AGENT_STATUS, &value) != 0)
        value = 0;
    agentStatus = static_cast<int32_t>(value & 0xffffffff);
    return agentStatus;
}
