// Tables generated at build time from the Unicode database and the EBCDIC code page 1047
// charmap (not public).
#pragma once

#include <cstdint>

// EBCDIC invariant bytes: their Unicode value, or 0xFFFF for a byte that is not invariant.
extern const uint16_t orlEbcdicInvariantToUni[256];
// Invariant Unicode characters below 256: their EBCDIC byte, or 0xFF when not invariant.
extern const uint8_t orlUniToEbcdicInvariant[256];

// Character class masks: orlClassBlocks[orlClassIndex[c >> 8]][c & 0xFF].
extern const uint8_t orlClassIndex[256];
extern const uint16_t orlClassBlocks[][256];

// Case mapping deltas, same two-level layout: the mapped unit is c + delta.
extern const uint8_t orlUpperIndex[256];
extern const int16_t orlUpperBlocks[][256];
extern const uint8_t orlLowerIndex[256];
extern const int16_t orlLowerBlocks[][256];
