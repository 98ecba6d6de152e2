// The agent message catalogue "marlagt": the built-in default text of every user message of
// the agent and the installation tool.
//
// Messages are set MARLAGT_SET of the catalogue named by entry 0; entry n (1 to 134) is the
// default text of message n, given to the catalogue lookup and used when no catalogue text
// is found. Texts carry positional printf directives ("%1$s").
#pragma once

#include <cstdint>

// Number of entries, the catalogue name at index 0 included.
constexpr int32_t MARLAGT_COUNT = 135;
// The catalogue set that holds the agent's messages.
constexpr int32_t MARLAGT_SET = 2;

extern const char* const marlagt[MARLAGT_COUNT];
