// 64-bit integers to and from decimal text.
#pragma once

#include <cstdint>

// Bytes a decimal text of any 64-bit value needs, with its NUL.
constexpr int BREL_INT64_TEXT_SIZE = 21;

// The signed 64-bit value of a decimal text: leading white space, an optional sign that must be
// followed by a digit, digits, then only white space. Values beyond the 64-bit range wrap.
// Returns 0 for a null text and for any other text.
int64_t aToBrelInt64(const char* text);

// 1 when `text` is a whole integer: blanks and tabs, an optional sign, digits and nothing
// after them; a text of only blanks counts as 0. Its value goes to *value when given.
// Returns 0 otherwise and for a null text.
int checkInt64Type(const char* text, int64_t* value);

// Writes the signed decimal text of `value` ("-" first when negative) into `buffer`
// (BREL_INT64_TEXT_SIZE bytes). Returns `buffer`.
char* brelInt64toA(char* buffer, int64_t value);

// Writes the unsigned decimal text of `value` into `buffer` (BREL_INT64_TEXT_SIZE bytes).
// Returns `buffer`.
char* brelUInt64toA(char* buffer, uint64_t value);

// Clears the top bit of `*value` in place, so that an unsigned digest word reads as a
// non-negative signed value.
void normalizeUInt64(uint64_t* value);
