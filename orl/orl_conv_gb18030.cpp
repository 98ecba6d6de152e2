// Converters of GB18030 (type 10): one-, two- and four-byte forms through the linear index
// and the range lists of the table's extension; supplementary planes by formula.
#include "orl/orl_conv_loops.h"
#include "orl/orl_table.h"

namespace {

constexpr uint32_t FOUR_BYTE_BASE = 24067;    // linear index of 81 30 81 30
constexpr uint32_t SUPPLEMENT_FIRST = 213067; // linear index of U+10000
constexpr uint32_t SUPPLEMENT_LAST = 1261642; // linear index of U+10FFFF

// One range list of the extension: its ranges, buckets and value table.
struct RangeList {
    const uint8_t* ranges;
    const uint8_t* buckets;
    const uint8_t* values;

    RangeList(const orl_cs* cs, int list)
        : ranges(cs->gbUnits + 2u * cs->gbIndex[list]),
          buckets(cs->gbUnits + 2u * cs->gbIndex[list + 1]),
          values(cs->gbUnits + 2u * cs->gbIndex[list + 2]) {}

    // Looks a key up; false when no range maps it. The list was checked to end with an end
    // mark, and every bucket to lie before it, when the table was loaded.
    bool lookup(uint32_t key, uint16_t* type, uint32_t* result) const {
        for (const uint8_t* r = ranges + 8u * orlU16(buckets + 2 * (key >> 9));; r += 8) {
            uint16_t start = orlU16(r), end = orlU16(r + 2), kind = orlU16(r + 4),
                     value = orlU16(r + 6);
            if (kind == ORL_GB_END || start > key)
                return false;
            if (end < key)
                continue;
            *type = kind;
            *result = kind == ORL_GB_TABLE ? orlU16(values + 2u * (value + (key - start)))
                                           : value + (key - start);
            return true;
        }
    }
};

inline bool isTrail(uint8_t b) {
    return b >= 0x40 && b <= 0xFE && b != 0x7F;
}
inline bool isFourByteThird(uint8_t b) {
    return b >= 0x81 && b <= 0xFE;
}
inline bool isDigitByte(uint8_t b) {
    return b >= 0x30 && b <= 0x39;
}

struct Gb18030 {
    static constexpr bool fullUnicode = true;
    static constexpr bool asciiAsIs = true; // a byte below 0x80 is that character
    RangeList from;
    RangeList to;
    const uint16_t* pairs = nullptr; // two-byte values, once made

    explicit Gb18030(const orl_cs* cs) : from(cs, ORL_GB_FROM_RANGES), to(cs, ORL_GB_TO_RANGES) {}
    // Into Unicode: two-byte characters through the handle's value table.
    void preparePairs(const orl_cs* cs) { pairs = orlPairValues(cs, *this); }

    int decode(const uint8_t* p, const uint8_t* end, uint32_t* v) const {
        uint8_t b1 = *p;
        if (b1 < 0x80) {
            *v = b1;
            return 1;
        }
        if (pairs != nullptr && end - p >= 2 && orlPairValue(pairs, p, v))
            return 2;
        *v = ORL_UTF8_SUBST;
        if (b1 == 0x80 || b1 == 0xFF)
            return 1;
        if (end - p < 2)
            return 0;
        uint8_t b2 = p[1];
        uint32_t index;
        int length;
        if (isDigitByte(b2)) {
            if (end - p < 4)
                return 0;
            if (!isFourByteThird(p[2]) || !isDigitByte(p[3]))
                return 1;
            index = (((b1 - 0x81u) * 10 + (b2 - 0x30u)) * 126 + (p[2] - 0x81u)) * 10 +
                    (p[3] - 0x30u) + FOUR_BYTE_BASE;
            length = 4;
        } else {
            if (!isTrail(b2))
                return 1;
            index = b2 + 191u * b1 - 24702u;
            length = 2;
        }
        if (index > 65534) {
            if (index >= SUPPLEMENT_FIRST && index <= SUPPLEMENT_LAST)
                *v = index - 147531;
            return length;
        }
        uint16_t type;
        uint32_t value;
        if (to.lookup(index, &type, &value) && (type != ORL_GB_TABLE || value != ORL_GB_NO_VALUE)) {
            *v = value;
        }
        return length;
    }

    static int putIndex(uint32_t index, uint8_t* q, uint8_t* end) {
        if (index >= FOUR_BYTE_BASE) {
            if (end - q < 4)
                return 0;
            uint32_t d = index - FOUR_BYTE_BASE;
            q[0] = static_cast<uint8_t>(d / 12600 + 0x81);
            q[1] = static_cast<uint8_t>((d / 1260) % 10 + 0x30);
            q[2] = static_cast<uint8_t>((d / 10) % 126 + 0x81);
            q[3] = static_cast<uint8_t>(d % 10 + 0x30);
            return 4;
        }
        if (end - q < 2)
            return 0;
        uint32_t d = index - 1;
        q[0] = static_cast<uint8_t>(d / 191 + 0x81);
        q[1] = static_cast<uint8_t>(d % 191 + 0x40);
        return 2;
    }

    int encode(uint32_t v, uint8_t* q, uint8_t* end, bool* subst) const {
        if (q == end)
            return 0;
        if (v < 0x80) {
            *q = static_cast<uint8_t>(v);
            return 1;
        }
        if (v >= 0x10000) {
            if (end - q < 4)
                return 0;
            uint32_t g = v + 123464;
            q[0] = static_cast<uint8_t>(g / 12600 + 0x81);
            q[1] = static_cast<uint8_t>((g / 1260) % 10 + 0x30);
            q[2] = static_cast<uint8_t>((g / 10) % 126 + 0x81);
            q[3] = static_cast<uint8_t>(g % 10 + 0x30);
            return 4;
        }
        uint16_t type;
        uint32_t value;
        // A range of type 0 gives one byte; in a value table the index 0 marks no mapping.
        if (from.lookup(v, &type, &value)) {
            if (type == ORL_GB_ONE_BYTE) {
                *q = static_cast<uint8_t>(value);
                return 1;
            }
            if (value != 0)
                return putIndex(value, q, end);
        }
        *subst = true;
        *q = '?';
        return 1;
    }
};

} // namespace

ORL_DEFINE_CONVERTERS(ascii_gb18030, Gb18030)
