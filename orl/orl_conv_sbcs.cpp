// Converters of the single-byte table code sets, ASCII-based (type 1) and EBCDIC (type 8).
#include "orl/orl_conv_loops.h"
#include "orl/orl_table.h"
#include "orl/orl_tables_generated.h"

namespace {

// Table access shared by both types.
struct SbcsTable {
    const uint8_t* table;
    const uint8_t* area;
    uint8_t substByte;
    uint16_t substUni;

    explicit SbcsTable(const orl_cs* cs)
        : table(cs->table), area(cs->area), substByte(cs->table[ORL_OFF_SUBST_BYTE]),
          substUni(orlU16(cs->table + ORL_OFF_SUBST_UNI)) {}

    uint16_t byteToUni(uint8_t b) const { return orlU16(table + ORL_OFF_BYTE_MAP + 2 * b); }

    // The table's byte for a value, or -1 when the value has no mapping.
    int uniToByte(uint32_t v) const {
        uint16_t page = orlU16(table + ORL_OFF_FROM_INDEX + 2 * (v >> 8));
        uint8_t b = area[4u * page + (v & 0xFF)];
        if (v == 0xFFFF || (b == substByte && v != substUni))
            return -1;
        return b;
    }
};

struct AsciiSbcs : SbcsTable {
    static constexpr bool fullUnicode = false;
    explicit AsciiSbcs(const orl_cs* cs) : SbcsTable(cs) {}

    int decode(const uint8_t* p, const uint8_t*, uint32_t* v) const {
        if (*p < 0x80) {
            *v = *p;
        } else {
            uint16_t u = byteToUni(*p);
            *v = u == 0xFFFF ? ORL_UTF8_SUBST : u;
        }
        return 1;
    }

    int encode(uint32_t v, uint8_t* q, uint8_t* end, bool* subst) const {
        if (q == end)
            return 0;
        if (v < 0x80) {
            *q = static_cast<uint8_t>(v);
            return 1;
        }
        int b = uniToByte(v);
        if (b < 0) {
            *subst = true;
            b = '?';
        }
        *q = static_cast<uint8_t>(b);
        return 1;
    }
};

struct EbcdicSbcs : SbcsTable {
    static constexpr bool fullUnicode = false;
    explicit EbcdicSbcs(const orl_cs* cs) : SbcsTable(cs) {}

    int decode(const uint8_t* p, const uint8_t*, uint32_t* v) const {
        uint16_t u = orlEbcdicInvariantToUni[*p];
        if (u == 0xFFFF)
            u = byteToUni(*p);
        *v = u == 0xFFFF ? ORL_UTF8_SUBST : u;
        return 1;
    }

    int encode(uint32_t v, uint8_t* q, uint8_t* end, bool* subst) const {
        if (q == end)
            return 0;
        int b = v < 256 ? orlUniToEbcdicInvariant[v] : 0xFF;
        if (b == 0xFF)
            b = uniToByte(v);
        if (b < 0) {
            *subst = true;
            b = 0x6F;
        }
        *q = static_cast<uint8_t>(b);
        return 1;
    }
};

} // namespace

ORL_DEFINE_CONVERTERS(ascii_sbcs, AsciiSbcs)
ORL_DEFINE_CONVERTERS(ebcdic_sbcs, EbcdicSbcs)
