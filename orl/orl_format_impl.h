// The argument types a printf format of the library takes, for modules that check formats
// (not public).
#pragma once

#include <cstdint>
#include <vector>

// Fills types with the argument type of each position of the format (index 0 = position 1),
// as the orl_printf engine fetches them (a position used by several directives of compatible
// types is fetched as the first one's); 0 marks a position no directive uses. Widths and
// precisions from "*" count as int. Returns false for a null format and for one that every
// call fails with: more positions than its directives can use, or one position used with
// two incompatible types (fetched as different kinds, or as narrow and as wide text).
bool orlFormatArgTypes(const char* format, std::vector<uint8_t>& types);

// True when text can stand for reference: both are valid formats (as above) with the same
// positions, and every directive of text takes, at its position, a type that some directive
// of reference takes there. False for a null text or reference.
bool orlFormatsAgree(const char* text, const char* reference);
