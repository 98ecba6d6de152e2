// Converters of the multi-byte table code set (type 3): characters of 1 to 4 bytes, read
// through the table's byte-class array and its trie of nodes.
#include "orl/orl_conv_loops.h"
#include "orl/orl_table.h"

namespace {

struct AsciiMbcs {
    static constexpr bool fullUnicode = false;
    static constexpr bool asciiAsIs = true; // a byte below 0x80 is that character
    const uint8_t* table;
    const uint8_t* area;
    const uint16_t* pairs = nullptr; // two-byte values, once made

    explicit AsciiMbcs(const orl_cs* cs) : table(cs->table), area(cs->area) {}
    // Into Unicode: two-byte characters through the handle's value table.
    void preparePairs(const orl_cs* cs) { pairs = orlPairValues(cs, *this); }

    int decode(const uint8_t* p, const uint8_t* end, uint32_t* v) const {
        uint8_t b = *p;
        if (b < 0x80) {
            *v = b;
            return 1;
        }
        if (pairs != nullptr && end - p >= 2 && orlPairValue(pairs, p, v))
            return 2;
        uint8_t length = table[ORL_OFF_BYTE_CLASS + b];
        uint16_t entry = orlU16(table + ORL_OFF_BYTE_MAP + 2 * b);
        if (length == 1) {
            *v = entry == 0xFFFF ? ORL_UTF8_SUBST : entry;
            return 1;
        }
        if (length == 0 || length > ORL_MBCS_MAX_LENGTH) {
            *v = ORL_UTF8_SUBST;
            return 1;
        }
        if (end - p < length)
            return 0;
        // entry is the first node; each following byte selects the next entry.
        for (int i = 1; i < length; ++i) {
            if (entry == 0xFFFF)
                break;
            const uint8_t* node = area + 4u * entry;
            uint16_t count = orlU16(node);
            uint16_t first = orlU16(node + 2);
            if (p[i] < first || p[i] - first >= count) {
                entry = 0xFFFF;
                break;
            }
            entry = orlU16(node + 4 + 2 * (p[i] - first));
        }
        *v = entry == 0xFFFF ? ORL_UTF8_SUBST : entry;
        return length;
    }

    int encode(uint32_t v, uint8_t* q, uint8_t* end, bool* subst) const {
        if (q == end)
            return 0;
        if (v < 0x80) {
            *q = static_cast<uint8_t>(v);
            return 1;
        }
        uint16_t page = orlU16(table + ORL_OFF_FROM_INDEX + 2 * (v >> 8));
        const uint8_t* slot = area + 4u * page + 4u * (v & 0xFF);
        uint16_t prefix = orlU16(slot);
        uint16_t last = orlU16(slot + 2);
        if (prefix == 0xFFFF) {
            *subst = true;
            *q = '?';
            return 1;
        }
        if (last <= 255) {
            *q = static_cast<uint8_t>(last);
            return 1;
        }
        const uint8_t* record = area + 16u * prefix;
        uint16_t length = orlU16(record + 14);
        if (end - q < length + 2)
            return 0;
        for (uint16_t i = 0; i < length; ++i)
            q[i] = record[i];
        q[length] = static_cast<uint8_t>(last >> 8);
        q[length + 1] = static_cast<uint8_t>(last);
        return length + 2;
    }
};

} // namespace

ORL_DEFINE_CONVERTERS(ascii_mbcs, AsciiMbcs)
