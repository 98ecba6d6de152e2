// The agent's localisation: the code sets of the console output and the catalogue messages
// printed before the logging is configured.
#pragma once

#include <cstdint>

#include "orl/orl_codeset.h"

// Code set of all console output, and the UTF-8 code set; null before brelLocalizationInit.
extern orl_cs* default_codeset;
extern orl_cs* utf8_codeset;

// Starts the internationalisation library with orlDir and nlsDir and opens the code sets.
// Returns 1.
int brelLocalizationInit();
// Frees the code sets and stops the library. Returns the result of orl_uninit.
int brelLocalizationFree();
// Prints message `number` of the agent catalogue (set 2) on standard output, with its
// built-in text when the catalogue has none. For the messages before the logging exists.
void printCatalogMessage(int32_t number);
