// Basic types of the internationalisation library.
#pragma once

#include <cstdint>

// One UCS-2 unit; characters above U+FFFF are UTF-16 surrogate pairs.
typedef uint16_t orl_wchar;
