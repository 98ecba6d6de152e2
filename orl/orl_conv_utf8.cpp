// Converters of the UTF-8 code set: checked UTF-8 to UTF-8, and UTF-8 to and from UCS-2.
#include <cstring>

#include "orl/orl_convert.h"
#include "orl/orl_converters.h"
#include "orl/orl_utf8_codec.h"

namespace {

// One character of the loop shared by the three converters: ASCII is copied as it is, every
// other character is read with `read` and written with `write`; an invalid or substituted
// character becomes '?' and is counted. Returns ORL_CONV_DONE when the character was taken.
template <class In, class Out, class Read, class Write>
int step(orl_cs* cs, const In*& p, const In* inEnd, Out*& q, Out* outEnd, Read read,
         Write write) {
    if (*p < 0x80) {
        if (q == outEnd)
            return ORL_CONV_FULL;
        *q++ = static_cast<Out>(*p++);
        return ORL_CONV_DONE;
    }
    uint32_t v;
    int n = read(p, inEnd, &v);
    if (n == 0)
        return ORL_CONV_PARTIAL;
    bool subst = n < 0 || v == ORL_UTF8_SUBST;
    if (subst)
        v = '?';
    int w = write(v, q, outEnd);
    if (w == 0)
        return ORL_CONV_FULL;
    if (subst)
        orlCountSub(cs);
    p += n < 0 ? 1 : n;
    q += w;
    return ORL_CONV_DONE;
}

template <class In, class Out, class Read, class Write>
int transcode(orl_cs* cs, const In** in, const In* inEnd, Out** out, Out* outEnd, Read read,
              Write write) {
    const In* p = *in;
    Out* q = *out;
    int rc = ORL_CONV_DONE;
    while (p < inEnd && (rc = step(cs, p, inEnd, q, outEnd, read, write)) == ORL_CONV_DONE) {
    }
    *in = p;
    *out = q;
    return rc;
}

// Reads the next characters of the forms that give one unit each (ASCII, eight bytes at a
// time where they come so, and the valid two- and three-byte forms) while eight units surely
// fit, without a space test per character. Stops before any other form.
void fastUnits(const uint8_t*& p, const uint8_t* inEnd, orl_wchar*& q, const orl_wchar* outEnd) {
    while (inEnd - p >= 8 && outEnd - q >= 8) {
        uint64_t word;
        memcpy(&word, p, 8);
        if ((word & 0x8080808080808080ull) == 0) {
            for (int k = 0; k < 8; ++k)
                q[k] = p[k];
            p += 8;
            q += 8;
            continue;
        }
        for (int k = 0; k < 8; ++k) {
            if (inEnd - p < 3)
                return;
            uint32_t b = p[0];
            if (b < 0x80) {
                *q++ = static_cast<orl_wchar>(b);
                p += 1;
            } else if (b >= 0xC2 && b < 0xE0 && (p[1] & 0xC0u) == 0x80u) {
                *q++ = static_cast<orl_wchar>(((b & 0x1Fu) << 6) | (p[1] & 0x3Fu));
                p += 2;
            } else if ((b & 0xF0u) == 0xE0u && (p[1] & 0xC0u) == 0x80u &&
                       (p[2] & 0xC0u) == 0x80u) {
                uint32_t v = ((b & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
                if (v < 0x800 || (v >= 0xD800 && v <= 0xDFFF))
                    return; // overlong or a surrogate
                *q++ = static_cast<orl_wchar>(v);
                p += 3;
            } else {
                return;
            }
        }
    }
}

// Copies the ASCII bytes that come eight at a time while eight surely fit. Stops at the first
// group of eight that holds another byte.
void fastAscii(const uint8_t*& p, const uint8_t* inEnd, uint8_t*& q, const uint8_t* outEnd) {
    while (inEnd - p >= 8 && outEnd - q >= 8) {
        uint64_t word;
        memcpy(&word, p, 8);
        if ((word & 0x8080808080808080ull) != 0)
            return;
        memcpy(q, &word, 8);
        p += 8;
        q += 8;
    }
}

// Converts UTF-8 by `fast` while it takes characters, and one character the general way
// wherever it stops.
template <class Out, class Fast, class Write>
int fastThenSteps(orl_cs* cs, const uint8_t** in, const uint8_t* inEnd, Out** out, Out* outEnd,
                  Fast fast, Write write) {
    const uint8_t* p = *in;
    Out* q = *out;
    int rc = ORL_CONV_DONE;
    while (p < inEnd) {
        fast(p, inEnd, q, outEnd);
        if (p == inEnd)
            break;
        rc = step(cs, p, inEnd, q, outEnd, orlReadUtf8Full, write);
        if (rc != ORL_CONV_DONE)
            break;
    }
    *in = p;
    *out = q;
    return rc;
}

} // namespace

int utf8_to_utf8_r(orl_cs* cs, const uint8_t** in, const uint8_t* inEnd, uint8_t** out,
                   uint8_t* outEnd) {
    // Runs of ASCII are copied as they are; each other character is checked the general way.
    return fastThenSteps(
        cs, in, inEnd, out, outEnd, [](auto&... a) { fastAscii(a...); }, orlWriteUtf8);
}

int utf8_to_ucs2_r(orl_cs* cs, const uint8_t** in, const uint8_t* inEnd, orl_wchar** out,
                   orl_wchar* outEnd) {
    // The one-unit forms run fast; each other character goes the general way.
    return fastThenSteps(
        cs, in, inEnd, out, outEnd, [](auto&... a) { fastUnits(a...); }, orlWriteUtf16);
}

int utf8_from_ucs2_r(orl_cs* cs, const orl_wchar** in, const orl_wchar* inEnd, uint8_t** out,
                     uint8_t* outEnd) {
    return transcode(cs, in, inEnd, out, outEnd, orlReadUtf16, orlWriteUtf8);
}
