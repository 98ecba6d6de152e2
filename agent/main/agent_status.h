// The agent status bits: the error set reported to the server with every request.
#pragma once

#include <cstddef>
#include <cstdint>

// Status bits. 0x2 has no name and nothing sets it.
constexpr int32_t ERR_OK = 0;
constexpr int32_t ERR_OTHER = 0x1;
constexpr int32_t ERR_SELF_UPDATE_FAILED = 0x4;
constexpr int32_t ERR_SCHEDULER_ERROR = 0x8;
constexpr int32_t ERR_FULL_HW_SCAN_FAILED = 0x10;
constexpr int32_t ERR_FULL_HW_SCAN_CONF_FILE_CORRUPTED = 0x20;
constexpr int32_t ERR_HW_SCAN_FAILED = 0x40;
constexpr int32_t ERR_HW_SCAN_CONF_FILE_CORRUPTED = 0x80;
constexpr int32_t ERR_USE_REPORT_FAILED = 0x100;
constexpr int32_t ERR_USE_SNAPSHOT_FAILED = 0x200;
constexpr int32_t ERR_USE_SETUP_FAILED = 0x400;
constexpr int32_t ERR_REMOTE_SW_SCAN_FAILED = 0x800;
constexpr int32_t ERR_REMOTE_SW_SCAN_CONF_FILE_CORRUPTED = 0x1000;
constexpr int32_t ERR_LOCAL_SW_SCAN_FAILED = 0x2000;
constexpr int32_t ERR_CATALOG_CORRUPTED = 0x4000;
constexpr int32_t ERR_LOCAL_SW_SCAN_CONF_FILE_CORRUPTED = 0x8000;

// Rows of the two parallel tables below, in rendering order (ERR_OK last).
constexpr int AGENT_STATUS_NAME_COUNT = 16;
extern const int32_t eErrAgentStatusInt[AGENT_STATUS_NAME_COUNT];
extern const char* const eErrAgentStatusStr[AGENT_STATUS_NAME_COUNT];

// Smallest buffer getAgentStatusAsText fills with every name.
constexpr size_t AGENT_STATUS_TEXT_SIZE = 1024;

// Loads the status from the state cache value agentStatus (its low 32 bits) at service
// start-up. Returns the status.
int32_t initAgentStatus();
// The current status (0 until initAgentStatus).
int32_t getAgentStatus();
// ORs `bits` in, stores the status as agentStatus in the state cache (memory only) and traces
// the new status and the given bits as an error. Returns the new status.
int32_t setAgentErrors(int32_t bits);
// Clears `bits` and stores the status in the state cache, changed or not. Returns the new
// status.
int32_t unsetAgentErrors(int32_t bits);
// Renders `bits`: "ERR_OK" for 0, else the names of the set bits in table order joined by
// ", " (bits without a name give nothing), cut to size - 1 characters. Returns `buffer`.
char* getAgentStatusAsText(int32_t bits, char* buffer, size_t size);
