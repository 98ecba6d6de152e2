// The four conversion loops shared by the table converters (not public).
//
// A codec is made once per call from the handle (so that the table pointers stay in
// registers while bytes are written) and supplies
//   int decode(const uint8_t* p, const uint8_t* end, uint32_t* value):
//     bytes of the local character at p (0 when the input ends inside it); the value, or
//     ORL_NO_CHAR for a shift byte, or ORL_UTF8_SUBST for a character without mapping;
//   int encode(uint32_t value, uint8_t* q, uint8_t* end, bool* subst):
//     bytes written for the value (0 when they do not fit, nothing changed then);
//   static constexpr bool fullUnicode: values above U+FFFF and surrogate pairs are handled
//     (otherwise UTF-8 is read in its 16-bit form and each UCS-2 unit is a value).
// and may supply void preparePairs(const orl_cs*) (called before a conversion into Unicode),
// and run loops, which convert as many characters at once as surely fit and
// give the input taken (counting their substitutions), before the loops below take the
// next character one at a time:
//   size_t runToUnicode(const uint8_t* p, const uint8_t* end, Out* q, Out* outEnd,
//                       size_t* written, uint32_t* subs);
//   size_t runFromUnicode(const In* p, const In* end, uint8_t* q, uint8_t* outEnd,
//                         uint32_t* subs);  (one output byte per input unit)
#pragma once

#include <cstddef>
#include <new>

#include "orl/orl_codeset_impl.h"
#include "orl/orl_convert.h"
#include "orl/orl_converters.h"
#include "orl/orl_utf8_codec.h"

constexpr uint32_t ORL_NO_CHAR = 0xFFFFFFFEu;

// Entries of a handle's two-byte value table besides the values: a character without
// mapping, and a byte pair that the codec does not read as one two-byte character (decoded
// one at a time then).
constexpr uint16_t ORL_PAIR_SUBST = 0xFFFF;
constexpr uint16_t ORL_PAIR_NONE = 0xFFFE;

// The two-byte value table of a multi-byte handle, made on first use from the codec's own
// decode of every pair whose lead byte is 0x80 or above: a pair gets its value when the
// codec takes exactly those two bytes for a character of the Basic Multilingual Plane (so a
// look-up gives what decode gives). None when no memory.
template <class Codec> const uint16_t* orlPairValues(const orl_cs* cs, const Codec& codec) {
    uint16_t* values = cs->pairValues.load(std::memory_order_acquire);
    if (values != nullptr)
        return values;
    auto* made = new (std::nothrow) uint16_t[65536];
    if (made == nullptr)
        return nullptr;
    for (uint32_t pair = 0; pair < 65536; ++pair) {
        uint8_t bytes[2] = {static_cast<uint8_t>(pair >> 8), static_cast<uint8_t>(pair)};
        uint32_t v = 0;
        made[pair] = ORL_PAIR_NONE;
        if (bytes[0] < 0x80 || codec.decode(bytes, bytes + 2, &v) != 2)
            continue;
        if (v == ORL_UTF8_SUBST)
            made[pair] = ORL_PAIR_SUBST;
        else if (v < ORL_PAIR_NONE)
            made[pair] = static_cast<uint16_t>(v);
    }
    uint16_t* expected = nullptr;
    if (!cs->pairValues.compare_exchange_strong(expected, made, std::memory_order_acq_rel)) {
        delete[] made; // made by another thread at the same time
        return expected;
    }
    return made;
}

// The two-byte character at p from the table (p has two bytes); false when the pair is to
// be decoded by the codec.
inline bool orlPairValue(const uint16_t* values, const uint8_t* p, uint32_t* v) {
    uint16_t value = values[(static_cast<uint32_t>(p[0]) << 8) | p[1]];
    if (value == ORL_PAIR_NONE)
        return false;
    *v = value == ORL_PAIR_SUBST ? ORL_UTF8_SUBST : value;
    return true;
}

// The run of ASCII and mapped two-byte characters of the handle's value table at p, for a
// codec that reads every byte below 0x80 as itself (asciiAsIs): blocks of characters that
// surely fit are written without a space test per character (a two-byte value is of the
// Basic Multilingual Plane: at most three UTF-8 bytes or one unit). Stops before any other
// character, which the codec decodes.
template <class Codec, class Out>
void orlPairRun(const Codec& codec, const uint8_t*& p, const uint8_t* inEnd, Out*& q,
                const Out* outEnd) {
    constexpr bool toUtf8 = sizeof(Out) == 1;
    constexpr size_t PER_CHAR = toUtf8 ? 3 : 1;
    constexpr int BLOCK = 16;
    const uint16_t* pairs = codec.pairs;
    if (pairs == nullptr)
        return;
    while (static_cast<size_t>(outEnd - q) >= PER_CHAR * BLOCK) {
        for (int k = 0; k < BLOCK; ++k) {
            if (p == inEnd)
                return;
            uint32_t b = *p;
            if (b < 0x80) {
                *q++ = static_cast<Out>(b);
                ++p;
                continue;
            }
            if (inEnd - p < 2)
                return;
            uint32_t v = pairs[(b << 8) | p[1]];
            if (v >= ORL_PAIR_NONE)
                return; // decoded one at a time, or without mapping
            if constexpr (toUtf8) {
                if (v < 0x800) {
                    q[0] = static_cast<Out>(0xC0 | (v >> 6));
                    q[1] = static_cast<Out>(0x80 | (v & 0x3F));
                    q += 2;
                } else {
                    q[0] = static_cast<Out>(0xE0 | (v >> 12));
                    q[1] = static_cast<Out>(0x80 | ((v >> 6) & 0x3F));
                    q[2] = static_cast<Out>(0x80 | (v & 0x3F));
                    q += 3;
                }
            } else {
                *q++ = static_cast<Out>(v);
            }
            p += 2;
        }
    }
}

// Local text to Unicode units: each character is decoded by the codec and written with
// `write`; a substituted character becomes '?' and is counted.
template <typename Codec, class Out, class Write>
int orlLocalToUnicode(orl_cs* cs, const uint8_t** in, const uint8_t* inEnd, Out** out,
                      Out* outEnd, Write write) {
    Codec codec(cs);
    if constexpr (requires { codec.preparePairs(cs); })
        codec.preparePairs(cs);
    const uint8_t* p = *in;
    Out* q = *out;
    int rc = ORL_CONV_DONE;
    uint32_t runSubs = 0;
    while (p < inEnd) {
        if constexpr (requires { requires Codec::asciiAsIs; }) {
            orlPairRun(codec, p, inEnd, q, outEnd);
            if (p == inEnd)
                break;
        }
        if constexpr (requires(size_t* w) { codec.runToUnicode(p, inEnd, q, outEnd, w, &runSubs); }) {
            size_t written = 0;
            p += codec.runToUnicode(p, inEnd, q, outEnd, &written, &runSubs);
            q += written;
            if (p == inEnd)
                break;
        }
        uint32_t v;
        int n = codec.decode(p, inEnd, &v);
        if (n == 0) {
            rc = ORL_CONV_PARTIAL;
            break;
        }
        if (v == ORL_NO_CHAR) {
            p += n;
            continue;
        }
        bool subst = v == ORL_UTF8_SUBST;
        if (subst)
            v = '?';
        int w = write(v, q, outEnd);
        if (w == 0) {
            rc = ORL_CONV_FULL;
            break;
        }
        if (subst)
            orlCountSub(cs);
        p += n;
        q += w;
    }
    orlCountSubs(cs, runSubs);
    *in = p;
    *out = q;
    return rc;
}

// Unicode units to local text: each character is read with `read` (0: incomplete at the end,
// below 0: invalid) and encoded by the codec; an invalid or unmapped character becomes '?'
// and is counted.
template <typename Codec, class In, class Read>
int orlUnicodeToLocal(orl_cs* cs, const In** in, const In* inEnd, uint8_t** out,
                      uint8_t* outEnd, Read read) {
    Codec codec(cs);
    const In* p = *in;
    uint8_t* q = *out;
    int rc = ORL_CONV_DONE;
    uint32_t runSubs = 0;
    while (p < inEnd) {
        if constexpr (requires { codec.runFromUnicode(p, inEnd, q, outEnd, &runSubs); }) {
            size_t taken = codec.runFromUnicode(p, inEnd, q, outEnd, &runSubs);
            p += taken;
            q += taken;
            if (p == inEnd)
                break;
        }
        uint32_t v;
        int n = read(p, inEnd, &v);
        if (n == 0) {
            rc = ORL_CONV_PARTIAL;
            break;
        }
        bool subst = false;
        int w;
        if (n < 0 || v == ORL_UTF8_SUBST) {
            n = n < 0 ? 1 : n;
            w = codec.encode('?', q, outEnd, &subst);
            subst = true;
        } else {
            w = codec.encode(v, q, outEnd, &subst);
        }
        if (w == 0) {
            rc = ORL_CONV_FULL;
            break;
        }
        if (subst)
            orlCountSub(cs);
        p += n;
        q += w;
    }
    orlCountSubs(cs, runSubs);
    *in = p;
    *out = q;
    return rc;
}

template <typename Codec>
int orlLocalToUtf8(orl_cs* cs, const uint8_t** in, const uint8_t* inEnd, uint8_t** out,
                   uint8_t* outEnd) {
    return orlLocalToUnicode<Codec>(cs, in, inEnd, out, outEnd, orlWriteUtf8);
}

template <typename Codec>
int orlLocalToUcs2(orl_cs* cs, const uint8_t** in, const uint8_t* inEnd, orl_wchar** out,
                   orl_wchar* outEnd) {
    return orlLocalToUnicode<Codec>(cs, in, inEnd, out, outEnd, orlWriteUtf16);
}

template <typename Codec>
int orlUtf8ToLocal(orl_cs* cs, const uint8_t** in, const uint8_t* inEnd, uint8_t** out,
                   uint8_t* outEnd) {
    auto read = [](const uint8_t* p, const uint8_t* end, uint32_t* v) {
        return Codec::fullUnicode ? orlReadUtf8Full(p, end, v) : orlReadUtf8Bmp(p, end, v);
    };
    return orlUnicodeToLocal<Codec>(cs, in, inEnd, out, outEnd, read);
}

template <typename Codec>
int orlUcs2ToLocal(orl_cs* cs, const orl_wchar** in, const orl_wchar* inEnd, uint8_t** out,
                   uint8_t* outEnd) {
    // Without full Unicode each unit is one character (surrogates included).
    auto read = [](const orl_wchar* p, const orl_wchar* end, uint32_t* v) {
        if (!Codec::fullUnicode) {
            *v = *p;
            return 1;
        }
        return orlReadUtf16(p, end, v);
    };
    return orlUnicodeToLocal<Codec>(cs, in, inEnd, out, outEnd, read);
}

// Defines the four family members of a codec.
#define ORL_DEFINE_CONVERTERS(prefix, Codec)                                                       \
    int prefix##_to_utf8_r(orl_cs* cs, const uint8_t** in, const uint8_t* e, uint8_t** out,        \
                           uint8_t* oe) {                                                          \
        return orlLocalToUtf8<Codec>(cs, in, e, out, oe);                                          \
    }                                                                                              \
    int prefix##_from_utf8_r(orl_cs* cs, const uint8_t** in, const uint8_t* e, uint8_t** out,      \
                             uint8_t* oe) {                                                        \
        return orlUtf8ToLocal<Codec>(cs, in, e, out, oe);                                          \
    }                                                                                              \
    int prefix##_to_ucs2_r(orl_cs* cs, const uint8_t** in, const uint8_t* e, orl_wchar** out,      \
                           orl_wchar* oe) {                                                        \
        return orlLocalToUcs2<Codec>(cs, in, e, out, oe);                                          \
    }                                                                                              \
    int prefix##_from_ucs2_r(orl_cs* cs, const orl_wchar** in, const orl_wchar* e, uint8_t** out,  \
                             uint8_t* oe) {                                                        \
        return orlUcs2ToLocal<Codec>(cs, in, e, out, oe);                                          \
    }
