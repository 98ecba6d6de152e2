// The agent's configuration key table (29 rows) and its level check.
#pragma once

#include <cstdint>

#include "agent/common/configuration/configuration_store.h"

// Rows in key-id order, with their checks and defaults.
extern TagValue agentTagValues[CONF_AGENT_KEY_COUNT];
extern const TagRule agentTagRules[CONF_AGENT_KEY_COUNT];

// The names that the -set command accepts and the keys they stand for.
extern const ConfSetName agentSetNames[];
extern const int32_t agentSetNameCount;

// The agent's table as the store takes it.
extern const ConfTable agentConfTable;

// Keys that a level check skips, for the levels from `fromLevel` to `toLevel`.
struct ConfLevelSkip {
    int32_t fromLevel;
    int32_t toLevel;
    int32_t keys[6]; // ended by -1
};

// True when the first of the `count` entries of `skips` whose levels hold `level` lists
// `keyId`; false when it does not, or when no entry holds the level.
bool confLevelSkipsKey(const ConfLevelSkip* skips, int32_t count, int32_t level, int32_t keyId);

// True when the agent's level check skips the key at the level: level 1 skips keys 0, 2, 9,
// 20 and 28; level 2 keys 0, 2, 20 and 28; every other level key 28, and key 20 below 6.
bool agentSkipsKey(int32_t level, int32_t keyId);

// The agent's level check over its table. Returns CONF_OK, CONF_DEFAULT_USED or CONF_FAILED.
int agentCheckConf(int32_t level);
