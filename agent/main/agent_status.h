// The agent status bits sent with every server request.
#pragma once

#include <cstdint>

// Loads the status from the state cache value agentStatus (its low 32 bits) at service
// start-up. Returns the status.
int32_t initAgentStatus();
