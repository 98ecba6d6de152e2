// The installation tool's configuration key table and its level check.
#include "agent/install/lib/install_config_table.h"

#include <climits>

#include "agent/common/configuration/agent_config_table.h"

namespace {

const TagValue divisionRow = {"division", nullptr, default_cb_func, nullptr, 1, nullptr};
const TagRule divisionRule = {
    {CONF_RULE_ANY, 0, 0, nullptr}, {CONF_RULE_NONE, 0, 0, nullptr}, nullptr, 0, 0, 0};

// Keys that the tool's level check skips; the first entry whose levels hold the level counts.
const ConfLevelSkip installLevelSkips[] = {
    {1, 1, {0, 2, 9, 20, 28, -1}},
    {2, 2, {0, 2, 20, 28, -1}},
    {INT32_MIN, 5, {20, 28, 29, -1}},
    {6, INT32_MAX, {28, 29, -1}},
};

TagValue installTagValues[CONF_INSTALL_KEY_COUNT];
TagRule installTagRules[CONF_INSTALL_KEY_COUNT];

// The agent's rows (without values or mutexes) and the row of division.
ConfTable buildInstallTable() {
    for (int32_t i = 0; i < CONF_AGENT_KEY_COUNT; ++i) {
        installTagValues[i] = agentTagValues[i];
        installTagValues[i].value = nullptr;
        installTagValues[i].mutex = nullptr;
        installTagRules[i] = agentTagRules[i];
    }
    installTagValues[CONF_KEY_DIVISION] = divisionRow;
    installTagRules[CONF_KEY_DIVISION] = divisionRule;
    return ConfTable{installTagValues, installTagRules, CONF_INSTALL_KEY_COUNT, checkConf,
                     agentSetNames,    agentSetNameCount};
}

} // namespace

static_assert(CONF_KEY_DIVISION == CONF_AGENT_KEY_COUNT, "division follows the agent's rows");

const ConfTable* installConfTable() {
    static const ConfTable table = buildInstallTable();
    return &table;
}

bool installSkipsKey(int32_t level, int32_t keyId) {
    return confLevelSkipsKey(installLevelSkips,
                             sizeof installLevelSkips / sizeof installLevelSkips[0], level, keyId);
}

int checkConf(int32_t level) { return checkTableKeys(level, installSkipsKey); }
