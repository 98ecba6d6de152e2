// Converters of the UTF-8 code set: checked UTF-8 to UTF-8, and UTF-8 to and from UCS-2.
#include "orl/orl_convert.h"
#include "orl/orl_converters.h"
#include "orl/orl_utf8_codec.h"

int utf8_to_utf8_r(orl_cs* cs, const uint8_t** in, const uint8_t* inEnd, uint8_t** out,
                   uint8_t* outEnd) {
    const uint8_t* p = *in;
    uint8_t* q = *out;
    int rc = ORL_CONV_DONE;
    while (p < inEnd) {
        if (*p < 0x80) {
            if (q == outEnd) {
                rc = ORL_CONV_FULL;
                break;
            }
            *q++ = *p++;
            continue;
        }
        uint32_t v;
        int n = orlReadUtf8Full(p, inEnd, &v);
        if (n == 0) {
            rc = ORL_CONV_PARTIAL;
            break;
        }
        bool subst = n < 0 || v == ORL_UTF8_SUBST;
        if (subst)
            v = '?';
        int w = orlWriteUtf8(v, q, outEnd);
        if (w == 0) {
            rc = ORL_CONV_FULL;
            break;
        }
        if (subst)
            orlCountSub(cs);
        p += n < 0 ? 1 : n;
        q += w;
    }
    *in = p;
    *out = q;
    return rc;
}

int utf8_to_ucs2_r(orl_cs* cs, const uint8_t** in, const uint8_t* inEnd, orl_wchar** out,
                   orl_wchar* outEnd) {
    const uint8_t* p = *in;
    orl_wchar* q = *out;
    int rc = ORL_CONV_DONE;
    while (p < inEnd) {
        if (*p < 0x80) {
            if (q == outEnd) {
                rc = ORL_CONV_FULL;
                break;
            }
            *q++ = *p++;
            continue;
        }
        uint32_t v;
        int n = orlReadUtf8Full(p, inEnd, &v);
        if (n == 0) {
            rc = ORL_CONV_PARTIAL;
            break;
        }
        bool subst = n < 0 || v == ORL_UTF8_SUBST;
        if (subst)
            v = '?';
        int w = orlWriteUtf16(v, q, outEnd);
        if (w == 0) {
            rc = ORL_CONV_FULL;
            break;
        }
        if (subst)
            orlCountSub(cs);
        p += n < 0 ? 1 : n;
        q += w;
    }
    *in = p;
    *out = q;
    return rc;
}

int utf8_from_ucs2_r(orl_cs* cs, const orl_wchar** in, const orl_wchar* inEnd, uint8_t** out,
                     uint8_t* outEnd) {
    const orl_wchar* p = *in;
    uint8_t* q = *out;
    int rc = ORL_CONV_DONE;
    while (p < inEnd) {
        if (*p < 0x80) {
            if (q == outEnd) {
                rc = ORL_CONV_FULL;
                break;
            }
            *q++ = static_cast<uint8_t>(*p++);
            continue;
        }
        uint32_t v;
        int n = orlReadUtf16(p, inEnd, &v);
        if (n == 0) {
            rc = ORL_CONV_PARTIAL;
            break;
        }
        bool subst = n < 0 || v == ORL_UTF8_SUBST;
        if (subst)
            v = '?';
        int w = orlWriteUtf8(v, q, outEnd);
        if (w == 0) {
            rc = ORL_CONV_FULL;
            break;
        }
        if (subst)
            orlCountSub(cs);
        p += n < 0 ? 1 : n;
        q += w;
    }
    *in = p;
    *out = q;
    return rc;
}
