// Converters of the single-byte table code sets, ASCII-based (type 1) and EBCDIC (type 8).
// Runs of characters go through tables made once per handle, without an output-space check
// per character; the character loops finish where a run stops.
#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

#include "orl/orl_conv_loops.h"
#include "orl/orl_table.h"
#include "orl/orl_tables_generated.h"

namespace {

// The run tables of the handle, made from the codec's own decode and encode at the first
// call (so the runs write what the character-by-character loops would); none when no
// memory.
template <class Codec> const OrlSbcsRuns* runsOf(orl_cs* cs, const Codec& codec) {
    OrlSbcsRuns* runs = cs->sbcsRuns.load(std::memory_order_acquire);
    if (runs != nullptr)
        return runs;
    auto* made = new (std::nothrow) OrlSbcsRuns;
    if (made == nullptr)
        return nullptr;
    for (int b = 0; b < 256; ++b) {
        uint8_t byte = static_cast<uint8_t>(b);
        uint32_t v = 0;
        codec.decode(&byte, &byte + 1, &v);
        bool subst = v == ORL_UTF8_SUBST;
        if (subst)
            v = '?';
        uint8_t utf8[4] = {};
        orl_wchar ucs2[2] = {};
        int length = orlWriteUtf8(v, utf8, utf8 + 4);
        if (length < 1 || length > 3 || orlWriteUtf16(v, ucs2, ucs2 + 2) != 1) {
            delete made;
            return nullptr;
        }
        made->utf8Length[b] = static_cast<uint8_t>(length | (subst ? 0x80 : 0));
        memcpy(made->toUtf8[b], utf8, 3);
        made->toUtf8[b][3] = made->utf8Length[b];
        made->single[b] = utf8[0];
        made->toUcs2[b] = ucs2[0];
        made->substituted[b] = subst ? 1 : 0;
    }
    made->anySubstituted = false;
    for (int b = 0; b < 256; ++b)
        if (made->substituted[b] != 0)
            made->anySubstituted = true;
    made->asciiIdentity = true;
    for (int b = 0; b < 128; ++b)
        if (made->utf8Length[b] != 1 || made->single[b] != b)
            made->asciiIdentity = false;
    for (uint32_t v = 0; v < 128; ++v) {
        bool subst = false;
        uint8_t byte = 0;
        codec.encode(v, &byte, &byte + 1, &subst);
        made->fromAscii[v] = byte;
        made->asciiSubstituted[v] = subst ? 1 : 0;
    }
    OrlSbcsRuns* expected = nullptr;
    if (!cs->sbcsRuns.compare_exchange_strong(expected, made, std::memory_order_acq_rel)) {
        delete made; // made by another thread at the same time
        return expected;
    }
    return made;
}

// Characters [from, to) of p through the table into q, each stored as four bytes (the
// surplus lies where the next ones go); gives the end of the text written. Without bytes that
// have no mapping, the length byte is the length itself and nothing is counted.
template <bool COUNT>
uint8_t* lookupRun(const OrlSbcsRuns* runs, const uint8_t* p, size_t from, size_t to, uint8_t* q,
                   uint32_t* substituted) {
#pragma GCC unroll 8
    for (size_t k = from; k < to; ++k) {
        uint8_t e[4];
        memcpy(e, runs->toUtf8[p[k]], 4);
        memcpy(q, e, 4);
        if constexpr (COUNT) {
            q += e[3] & 3;
            *substituted += e[3] >> 7;
        } else {
            q += e[3];
        }
    }
    return q;
}

uint8_t* lookupRun(const OrlSbcsRuns* runs, const uint8_t* p, size_t from, size_t to, uint8_t* q,
                   uint32_t* substituted) {
    return runs->anySubstituted ? lookupRun<true>(runs, p, from, to, q, substituted)
                                : lookupRun<false>(runs, p, from, to, q, substituted);
}

// The run loops of both types: every byte is one character.
struct SbcsRuns {
    const OrlSbcsRuns* runs = nullptr;

    // To UTF-8: a run takes as many characters as surely fit at three bytes each. A longer
    // sequence is stored as four bytes (its bytes and the entry's length byte), whose
    // surplus lies where the next characters go; the last three characters are written
    // exactly, so nothing is written past the converted text.
    size_t runToUnicode(const uint8_t* p, const uint8_t* end, uint8_t* q, uint8_t* outEnd,
                        size_t* written, uint32_t* subs) const {
        size_t n = runs != nullptr ? std::min<size_t>(end - p, (outEnd - q) / 3) : 0;
        uint8_t* start = q;
        uint32_t substituted = 0;
        const uint8_t* meta = runs != nullptr ? runs->utf8Length : nullptr;
        size_t i = 0;
        if (runs != nullptr && runs->asciiIdentity) {
            // Eight bytes at a time are copied as they are; when one of them is not ASCII, the
            // eight are looked up. Any other character is stored as four bytes without a test
            // of its length.
            while (i + 3 < n) {
                uint64_t word;
                if (i + 11 <= n) {
                    memcpy(&word, p + i, 8);
                    memcpy(q, &word, 8);
                    uint64_t high = word & 0x8080808080808080ull;
                    if (high == 0) {
                        q += 8;
                        i += 8;
                        continue;
                    }
                    // Not all ASCII: the eight through the table, without a test per character.
                    q = lookupRun(runs, p, i, i + 8, q, &substituted);
                    i += 8;
                    continue;
                }
                // The next eight characters one by one, before the next try.
                for (size_t stop = std::min(i + 8, n - 3); i < stop; ++i) {
                    uint8_t e[4];
                    memcpy(e, runs->toUtf8[p[i]], 4);
                    memcpy(q, e, 4);
                    q += e[3] & 3;
                    substituted += e[3] >> 7;
                }
            }
        }
        if (runs != nullptr && !runs->asciiIdentity) {
            // Eight characters that each map to one UTF-8 byte without substitution are
            // looked up side by side and stored at once; otherwise the eight go one by one.
            while (i + 11 <= n) {
                uint64_t block = 0; // the bytes in memory order
                uint8_t other = 0;
                for (int k = 0; k < 8; ++k) {
                    uint8_t b = p[i + k];
                    other |= static_cast<uint8_t>(meta[b] ^ 1);
                    int shift = std::endian::native == std::endian::little ? 8 * k : 56 - 8 * k;
                    block |= static_cast<uint64_t>(runs->single[b]) << shift;
                }
                if (other == 0) {
                    memcpy(q, &block, 8);
                    q += 8;
                    i += 8;
                    continue;
                }
                q = lookupRun(runs, p, i, i + 8, q, &substituted);
                i += 8;
            }
        }
        for (; i + 3 < n; ++i) {
            uint8_t b = p[i];
            uint8_t m = meta[b];
            if ((m & 3) == 1) {
                *q = runs->single[b];
            } else {
                uint8_t e[4];
                memcpy(e, runs->toUtf8[b], 4);
                memcpy(q, e, 4);
            }
            q += m & 3;
            substituted += m >> 7;
        }
        for (; i < n; ++i) {
            uint8_t m = meta[p[i]];
            memcpy(q, runs->toUtf8[p[i]], m & 3);
            q += m & 3;
            substituted += m >> 7;
        }
        *written = static_cast<size_t>(q - start);
        *subs += substituted;
        return n;
    }

    size_t runToUnicode(const uint8_t* p, const uint8_t* end, orl_wchar* q, orl_wchar* outEnd,
                        size_t* written, uint32_t* subs) const {
        size_t n = runs != nullptr ? std::min<size_t>(end - p, outEnd - q) : 0;
        uint32_t substituted = 0;
        for (size_t i = 0; i < n; ++i) {
            q[i] = runs->toUcs2[p[i]];
            substituted += runs->substituted[p[i]];
        }
        *written = n;
        *subs += substituted;
        return n;
    }

    // From UTF-8 or UCS-2: a run of units below 0x80, one byte each.
    template <class In>
    size_t runFromUnicode(const In* p, const In* end, uint8_t* q, uint8_t* outEnd,
                          uint32_t* subs) const {
        size_t n = runs != nullptr ? std::min<size_t>(end - p, outEnd - q) : 0;
        uint32_t substituted = 0;
        size_t i = 0;
        for (; i < n && p[i] < 0x80; ++i) {
            q[i] = runs->fromAscii[p[i]];
            substituted += runs->asciiSubstituted[p[i]];
        }
        *subs += substituted;
        return i;
    }
};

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

struct AsciiSbcs : SbcsTable, SbcsRuns {
    static constexpr bool fullUnicode = false;
    explicit AsciiSbcs(orl_cs* cs) : SbcsTable(cs) { runs = runsOf(cs, *this); }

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

struct EbcdicSbcs : SbcsTable, SbcsRuns {
    static constexpr bool fullUnicode = false;
    explicit EbcdicSbcs(orl_cs* cs) : SbcsTable(cs) { runs = runsOf(cs, *this); }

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
