// The agent identifier. The expansion of the placeholder is not built yet: a template is
// copied as it stands.
#include "agent/install/lib/agent_identifier.h"

#include <cstdio>

int decodeAgentID(const char* templ, char* buffer, size_t size, int) {
    if (templ == nullptr || buffer == nullptr || size == 0)
        return 0;
    snprintf(buffer, size, "%s", templ);
    return 1;
}
