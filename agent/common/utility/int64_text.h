// 64-bit integers to and from decimal text.
#pragma once

#include <cstdint>

// The signed 64-bit value of a decimal text (blanks around it allowed); 0 for anything else.
int64_t aToBrelInt64(const char* text);
