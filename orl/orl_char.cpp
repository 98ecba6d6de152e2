// Unicode character classes of UCS-2 units.
#include "orl/orl_char.h"

int orl_iswspace(orl_wchar c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200B) ||
         c == 0x2028 || c == 0x202F || c == 0x3000;
}
