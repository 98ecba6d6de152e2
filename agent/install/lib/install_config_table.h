// The installation tool's configuration key table (30 rows) and its level check, with which the
// tool's configuration store recognises the release that wrote an older kestrun.ini.
//
// Rows 0 to 28 are the agent's table (agent_config_table.h); row 29 is `division`, the key
// under which the releases of levels 1 and 2 kept the scan group: mandatory, not reloadable,
// any value valid. Every bound of the store follows the 30 rows while this table is in use
// (keyFromString answers 31 for a name that is not a key).
#pragma once

#include <cstdint>

#include "agent/common/configuration/configuration_store.h"

// Key id of `division` in the tool's table.
inline constexpr int32_t CONF_KEY_DIVISION = 29;
// Rows of the tool's key table.
inline constexpr int32_t CONF_INSTALL_KEY_COUNT = 30;

// The tool's table as the store takes it (brel_conf_init_table). Its rows are the agent's rows
// with values and mutexes of their own, and the row of `division`.
const ConfTable* installConfTable();

// True when the tool's level check skips the key at the level: level 1 skips keys 0, 2, 9, 20
// and 28; level 2 keys 0, 2, 20 and 28; every other level keys 28 and 29, and key 20 below 6.
bool installSkipsKey(int32_t level, int32_t keyId);

// The tool's level check over rows 0 to 29 of the store's table. Returns CONF_OK,
// CONF_DEFAULT_USED when a default had to be used, CONF_FAILED when a mandatory key is missing
// or invalid.
int checkConf(int32_t level);
