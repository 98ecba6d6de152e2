// The agent's TLS environment. The environment handles and the keystore are not built yet:
// opening only records the status, so that a daemon with a security level above 0 still
// starts, and no CA or client certificate is known.
#include "agent/security/vaskit_environment.h"

#include <atomic>
#include <cstring>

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

int32_t getVaskitInfo(int32_t* status, char* version, size_t versionSize, int32_t* caStart,
                      int32_t* caEnd) {
    int32_t s = vaskitStatus;
    if (status != nullptr)
        *status = s;
    if (version != nullptr && versionSize > 0) {
        strncpy(version, "-1", versionSize - 1);
        version[versionSize - 1] = '\0';
    }
    if (caStart != nullptr)
        *caStart = 0;
    if (caEnd != nullptr)
        *caEnd = 0;
    return s;
}

void getClientCertInfo(int32_t* present, int64_t* agentId, char* organisation,
                       size_t organisationSize, int32_t* start, int32_t* end) {
    if (present != nullptr)
        *present = 0;
    if (agentId != nullptr)
        *agentId = 0;
    if (organisation != nullptr && organisationSize > 0)
        organisation[0] = '\0';
    if (start != nullptr)
        *start = 0;
    if (end != nullptr)
        *end = 0;
}
