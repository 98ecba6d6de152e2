// The agent identifier: generation and expansion of the "%AGENT_ID" placeholder.
#pragma once

#include <cstddef>

// Expands an upper-cased identifier template into `buffer` (`size` bytes) for the security
// level `mode`. Returns 1 on success, 0 for an invalid template.
int decodeAgentID(const char* templ, char* buffer, size_t size, int mode);
