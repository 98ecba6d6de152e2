// Converters of the single-byte table code sets, ASCII-based (type 1) and EBCDIC (type 8).
#include "orl/orl_conv_loops.h"
#include "orl/orl_table.h"
#include "orl/orl_tables_generated.h"

namespace {

inline uint16_t byteToUni(const orl_cs* cs, uint8_t b) { return orlU16(cs->table + ORL_OFF_BYTE_MAP + 2 * b); }

// The table's byte for a value, or -1 when the value has no mapping.
inline int uniToByte(const orl_cs* cs, uint32_t v) {
  uint16_t page = orlU16(cs->table + ORL_OFF_FROM_INDEX + 2 * (v >> 8));
  uint8_t b = cs->area[4u * page + (v & 0xFF)];
  if (v == 0xFFFF || (b == cs->table[ORL_OFF_SUBST_BYTE] && v != orlU16(cs->table + ORL_OFF_SUBST_UNI))) return -1;
  return b;
}

struct AsciiSbcs {
  static constexpr bool fullUnicode = false;
  static int decode(orl_cs* cs, const uint8_t* p, const uint8_t*, uint32_t* v) {
    if (*p < 0x80) {
      *v = *p;
    } else {
      uint16_t u = byteToUni(cs, *p);
      *v = u == 0xFFFF ? ORL_UTF8_SUBST : u;
    }
    return 1;
  }
  static int encode(orl_cs* cs, uint32_t v, uint8_t* q, uint8_t* end, bool* subst) {
    if (q == end) return 0;
    if (v < 0x80) {
      *q = static_cast<uint8_t>(v);
      return 1;
    }
    int b = uniToByte(cs, v);
    if (b < 0) {
      *subst = true;
      b = '?';
    }
    *q = static_cast<uint8_t>(b);
    return 1;
  }
};

struct EbcdicSbcs {
  static constexpr bool fullUnicode = false;
  static int decode(orl_cs* cs, const uint8_t* p, const uint8_t*, uint32_t* v) {
    uint16_t u = orlEbcdicInvariantToUni[*p];
    if (u == 0xFFFF) u = byteToUni(cs, *p);
    *v = u == 0xFFFF ? ORL_UTF8_SUBST : u;
    return 1;
  }
  static int encode(orl_cs* cs, uint32_t v, uint8_t* q, uint8_t* end, bool* subst) {
    if (q == end) return 0;
    int b = v < 256 ? orlUniToEbcdicInvariant[v] : 0xFF;
    if (b == 0xFF) b = uniToByte(cs, v);
    if (b < 0) {
      *subst = true;
      b = 0x6F;
    }
    *q = static_cast<uint8_t>(b);
    return 1;
  }
};

}  // namespace

ORL_DEFINE_CONVERTERS(ascii_sbcs, AsciiSbcs)
ORL_DEFINE_CONVERTERS(ebcdic_sbcs, EbcdicSbcs)
