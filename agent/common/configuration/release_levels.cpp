// Release strings of the agent and of the releases before it.
#include "agent/common/configuration/release_levels.h"

const char* const kestrunReleaseStrings[KESTRUN_RELEASE_COUNT] = {
    "2.1.0.0", // level 4
    "2.2.0.0", // level 5
    "2.3.0.0", // level 6
    "7.1.0.0", // level 7
    "7.1.0.2", // level 8
    "7.2.0.0", // level 9
    AGENT_RELEASE,
};

const char* releaseStringOfLevel(int32_t level) {
    if (level < RELEASE_LEVEL_FIRST || level > RELEASE_LEVEL_LAST)
        return nullptr;
    return kestrunReleaseStrings[level - RELEASE_LEVEL_FIRST];
}
