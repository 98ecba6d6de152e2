// Converters of the UTF-8 code set: checked UTF-8 to UTF-8, and UTF-8 to and from UCS-2.
#include "orl/orl_convert.h"
#include "orl/orl_converters.h"
#include "orl/orl_utf8_codec.h"

namespace {

// The loop shared by the three converters: ASCII is copied as it is, every other character
// is read with `read` and written with `write`; an invalid or substituted character becomes
// '?' and is counted.
template <class In, class Out, class Read, class Write>
int transcode(orl_cs* cs, const In** in, const In* inEnd, Out** out, Out* outEnd, Read read,
              Write write) {
    const In* p = *in;
    Out* q = *out;
    int rc = ORL_CONV_DONE;
    while (p < inEnd) {
        if (*p < 0x80) {
            if (q == outEnd) {
                rc = ORL_CONV_FULL;
                break;
            }
            *q++ = static_cast<Out>(*p++);
            continue;
        }
        uint32_t v;
        int n = read(p, inEnd, &v);
        if (n == 0) {
            rc = ORL_CONV_PARTIAL;
            break;
        }
        bool subst = n < 0 || v == ORL_UTF8_SUBST;
        if (subst)
            v = '?';
        int w = write(v, q, outEnd);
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

} // namespace

int utf8_to_utf8_r(orl_cs* cs, const uint8_t** in, const uint8_t* inEnd, uint8_t** out,
                   uint8_t* outEnd) {
    return transcode(cs, in, inEnd, out, outEnd, orlReadUtf8Full, orlWriteUtf8);
}

int utf8_to_ucs2_r(orl_cs* cs, const uint8_t** in, const uint8_t* inEnd, orl_wchar** out,
                   orl_wchar* outEnd) {
    return transcode(cs, in, inEnd, out, outEnd, orlReadUtf8Full, orlWriteUtf16);
}

int utf8_from_ucs2_r(orl_cs* cs, const orl_wchar** in, const orl_wchar* inEnd, uint8_t** out,
                     uint8_t* outEnd) {
    return transcode(cs, in, inEnd, out, outEnd, orlReadUtf16, orlWriteUtf8);
}
