// Converters of the pass-through code set: bytes are copied, UCS-2 units below 256 are bytes.
#include <cstring>

#include "orl/orl_convert.h"
#include "orl/orl_converters.h"

namespace {

// Takes the smaller of input left and room left and moves both caller pointers past it, so after
// ORL_CONV_FULL a further call can go on from there. With 10 bytes of input and room for 4, 4 are
// copied and the result is full; equal sizes give done.
int copyBytes(const uint8_t** in, const uint8_t* inEnd, uint8_t** out, uint8_t* outEnd) {
    size_t have = static_cast<size_t>(inEnd - *in);
    size_t room = static_cast<size_t>(outEnd - *out);
    size_t n = have < room ? have : room;
    memcpy(*out, *in, n);
    *in += n;
    *out += n;
    return n < have ? ORL_CONV_FULL : ORL_CONV_DONE;
}

} // namespace

// The bytes are not checked to be UTF-8, and a full output may end inside a multi-byte sequence.
int os_to_utf8_r(orl_cs*, const uint8_t** in, const uint8_t* inEnd, uint8_t** out,
                 uint8_t* outEnd) {
    return copyBytes(in, inEnd, out, outEnd);
}

int os_from_utf8_r(orl_cs*, const uint8_t** in, const uint8_t* inEnd, uint8_t** out,
                   uint8_t* outEnd) {
    return copyBytes(in, inEnd, out, outEnd);
}

int os_to_ucs2_r(orl_cs*, const uint8_t** in, const uint8_t* inEnd, orl_wchar** out,
                 orl_wchar* outEnd) {
    const uint8_t* p = *in;
    orl_wchar* q = *out;
    while (p < inEnd && q < outEnd)
        *q++ = *p++;
    *in = p;
    *out = q;
    return p < inEnd ? ORL_CONV_FULL : ORL_CONV_DONE;
}

int os_from_ucs2_r(orl_cs* cs, const orl_wchar** in, const orl_wchar* inEnd, uint8_t** out,
                   uint8_t* outEnd) {
    const orl_wchar* p = *in;
    uint8_t* q = *out;
    // Room is tested before a unit is taken, so a substitution is counted only once its '?' is
    // written.
    for (; p < inEnd && q < outEnd; ++p) {
        // The cast alone would keep the low eight bits and turn 0x0141 into 'A' (0x41). A
        // surrogate pair is two units, so it gives two '?' and counts twice.
        if (*p < 256) {
            *q++ = static_cast<uint8_t>(*p);
        } else {
            *q++ = '?';
            orlCountSub(cs);
        }
    }
    *in = p;
    *out = q;
    return p < inEnd ? ORL_CONV_FULL : ORL_CONV_DONE;
}
