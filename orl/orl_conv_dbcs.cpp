// Converters of the double-byte table code sets: ASCII-based (type 2) and EBCDIC with
// shift-out 0x0E / shift-in 0x0F (type 4).
#include "orl/orl_conv_loops.h"
#include "orl/orl_table.h"
#include "orl/orl_tables_generated.h"

namespace {

// Converts between Unicode values and double-byte local text, one character per call. Each struct
// supplies a decode and an encode that return the bytes read or written, or 0 when the input ends
// inside a character or the output lacks room. Both look values up in the handle's table through
// DbcsTable. The EBCDIC form also keeps its shift modes in the handle, so a run can continue
// across calls and the calls on one handle must follow text order.
constexpr uint8_t SO = 0x0E;
constexpr uint8_t SI = 0x0F;
constexpr uint8_t EBCDIC_SUBST = 0x6F;

// Table access shared by both types.
struct DbcsTable {
    orl_cs* cs;
    const uint8_t* table;
    const uint8_t* area;

    explicit DbcsTable(orl_cs* handle) : cs(handle), table(handle->table), area(handle->area) {}

    // Unicode value of byte b in the to-Unicode page named by the byte map entry of lead.
    uint32_t pageValue(uint8_t lead, uint8_t b) const {
        uint16_t page = orlU16(table + ORL_OFF_BYTE_MAP + 2 * lead);
        if (page == 0xFFFF)
            return ORL_UTF8_SUBST;
        // Pages are numbered in units of 4 bytes and hold 2-byte entries: page 128 and byte 0x41
        // give offset 512 + 130 = 642.
        uint16_t u = orlU16(area + 4u * page + 2u * b);
        return u == 0xFFFF ? ORL_UTF8_SUBST : u;
    }

    // Local code of a value, 0xFFFF when it has none.
    uint16_t localCode(uint32_t v) const {
        uint16_t page = orlU16(table + ORL_OFF_FROM_INDEX + 2 * (v >> 8));
        return orlU16(area + 4u * page + 2u * (v & 0xFF));
    }
};

struct AsciiDbcs : DbcsTable {
    static constexpr bool fullUnicode = false;
    explicit AsciiDbcs(orl_cs* handle) : DbcsTable(handle) {}

    // Reads *p at once, so the input must not be empty.
    int decode(const uint8_t* p, const uint8_t* end, uint32_t* v) const {
        uint8_t b = *p;
        if (b < 0x80) {
            *v = b;
            return 1;
        }
        switch (table[ORL_OFF_BYTE_CLASS + b]) {
        case 1:
            *v = pageValue(0, b);
            return 1;
        case 2:
            if (end - p < 2)
                return 0;
            *v = pageValue(b, p[1]);
            return 2;
        default:
            *v = ORL_UTF8_SUBST;
            return 1;
        }
    }
    int encode(uint32_t v, uint8_t* q, uint8_t* end, bool* subst) const {
        if (q == end)
            return 0;
        if (v < 0x80) {
            *q = static_cast<uint8_t>(v);
            return 1;
        }
        uint16_t code = localCode(v);
        // Tested before the size check below, which would otherwise write 0xFFFF as a two-byte
        // code.
        if (code == 0xFFFF) {
            *subst = true;
            *q = '?';
            return 1;
        }
        if (code > 255) {
            if (end - q < 2)
                return 0;
            q[0] = static_cast<uint8_t>(code >> 8);
            q[1] = static_cast<uint8_t>(code);
            return 2;
        }
        *q = static_cast<uint8_t>(code);
        return 1;
    }
};

struct EbcdicDbcs : DbcsTable {
    static constexpr bool fullUnicode = false;
    explicit EbcdicDbcs(orl_cs* handle) : DbcsTable(handle) {}

    int decode(const uint8_t* p, const uint8_t* end, uint32_t* v) const {
        uint8_t b = *p;
        if (!cs->inShift) {
            if (b == SO) {
                // The shift byte is consumed but yields no character; ORL_NO_CHAR tells the caller
                // so.
                cs->inShift = 1;
                *v = ORL_NO_CHAR;
                return 1;
            }
            uint16_t u = orlEbcdicInvariantToUni[b];
            *v = u != 0xFFFF ? u : pageValue(0, b);
            return 1;
        }
        if (b == SI) {
            cs->inShift = 0;
            *v = ORL_NO_CHAR;
            return 1;
        }
        // These bytes stand alone even inside a double-byte run, and the run stays open after
        // them.
        if (b < 0x40 || b == 0xFF) {
            uint16_t u = orlEbcdicInvariantToUni[b];
            *v = u != 0xFFFF ? u : ORL_UTF8_SUBST;
            return 1;
        }
        if (end - p < 2)
            return 0;
        *v = pageValue(b, p[1]);
        return 2;
    }

    // Writes an optional shift byte and a code of one or two bytes, all or nothing; a write
    // that leaves a double-byte run open also needs room for its SI when the handle asks so.
    int put(uint8_t* q, uint8_t* end, int shift, uint16_t code, bool twoBytes,
            uint8_t newState) const {
        int need = (shift >= 0 ? 1 : 0) + (twoBytes ? 2 : 1);
        // Opening a run takes SO and two bytes, so need is 3, and with keepShiftIn set 4 bytes
        // must be free.
        if (newState != 0 && cs->keepShiftIn && end - q < need + 1)
            return 0;
        if (end - q < need)
            return 0;
        int n = 0;
        if (shift >= 0)
            q[n++] = static_cast<uint8_t>(shift);
        if (twoBytes)
            q[n++] = static_cast<uint8_t>(code >> 8);
        q[n++] = static_cast<uint8_t>(code);
        // The mode changes only once the bytes are written, so after a return of 0 the same
        // character can be tried again with more room.
        cs->outShift = newState;
        return n;
    }

    int encode(uint32_t v, uint8_t* q, uint8_t* end, bool* subst) const {
        bool db = cs->outShift != 0;
        uint8_t inv = v < 256 ? orlUniToEbcdicInvariant[v] : 0xFF;
        if (inv != 0xFF) {
            // U+000E gets no shift byte in front but leaves the handle in double-byte mode, so a
            // single-byte code after it is preceded by SI.
            if (v == SO)
                return put(q, end, -1, inv, false, 1);
            return put(q, end, db ? SI : -1, inv, false, 0);
        }
        uint16_t code = localCode(v);
        if (code == 0xFFFF) {
            *subst = true;
            // The substitute is a single-byte code, so it takes the last return and closes an open
            // run with SI first.
            code = EBCDIC_SUBST;
        }
        if (code > 255)
            return put(q, end, db ? -1 : SO, code, true, 1);
        return put(q, end, db ? SI : -1, code, false, 0);
    }
};

} // namespace

ORL_DEFINE_CONVERTERS(ascii_dbcs, AsciiDbcs)
ORL_DEFINE_CONVERTERS(ebcdic_dbcs, EbcdicDbcs)
