// Byte types of multibyte text, found by walking it from its start.
#include "orl/orl_bytetype.h"

#include <cstring>

#include "orl/orl_mbstring.h"

int orl_mbsbtype(orl_cs* cs, const char* text, int offset) {
    if (text == nullptr || offset < 0)
        return ORL_BYTE_INVALID;
    int pos = 0;
    for (;;) {
        // At most ORL_MB_LEN_MAX bytes, never past the terminator.
        size_t n = strnlen(text + pos, ORL_MB_LEN_MAX);
        int len = n == 0 ? 0 : orl_mblen(cs, text + pos, n);
        if (len <= 0) {
            if (pos == offset)
                return len == 0 ? ORL_BYTE_SINGLE : ORL_BYTE_INVALID;
            if (len == 0)
                return ORL_BYTE_INVALID; // the offset lies past the terminator
            ++pos;
            continue;
        }
        if (pos == offset)
            return len == 1 ? ORL_BYTE_SINGLE : ORL_BYTE_LEAD;
        if (offset < pos + len)
            return ORL_BYTE_TRAIL;
        pos += len;
    }
}

int orl_ismbs1st(orl_cs* cs, const char* text, int position) {
    return orl_mbsbtype(cs, text, position) == ORL_BYTE_LEAD;
}
