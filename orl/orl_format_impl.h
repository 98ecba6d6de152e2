// The argument types a printf format of the library takes, for modules that check formats
// (not public).
#pragma once

#include <cstdint>
#include <vector>

// Fills types with the argument type of each position of the format (index 0 = position 1),
// as the orl_printf engine fetches them; 0 marks a position no directive uses. Widths and
// precisions from "*" count as int. Returns false for a null format and for one with more
// positions than its directives can use (every call with it fails).
bool orlFormatArgTypes(const char* format, std::vector<uint8_t>& types);
