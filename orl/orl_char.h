// Unicode character classes of UCS-2 units.
#pragma once

#include "orl/orl_types.h"

// Nonzero when the unit is white space: U+0009-000D, 0020, 00A0, 1680, 2000-200B, 2028,
// 202F and 3000.
int orl_iswspace(orl_wchar c);
