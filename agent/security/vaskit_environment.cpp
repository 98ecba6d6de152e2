// The agent's TLS environment. The environment handles are not built yet: opening only
// records the status, so that a daemon with a security level above 0 still starts.
#include "agent/security/vaskit_environment.h"

#include <atomic>

#include "agent/common/trace/trace.h"

namespace {
std::atomic<int32_t> vaskitStatus{VASKIT_STATUS_FAILED};
} // namespace

int32_t initVaskitEnvironment(const char* toolkitDir, const char*, int32_t) {
    TRACE_MIN(NETWORK, "initVaskitEnvironment - no environment handles for %s",
              toolkitDir != nullptr ? toolkitDir : "");
    vaskitStatus = VASKIT_STATUS_OK;
    return vaskitStatus;
}

void closeVaskitEnvironment() {
    vaskitStatus = VASKIT_STATUS_FAILED;
}
