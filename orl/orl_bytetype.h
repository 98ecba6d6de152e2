// Byte types of multibyte text: whether a byte starts, continues or is a whole character.
#pragma once

#include "orl/orl_codeset.h"

enum {
    ORL_BYTE_INVALID = -1,
    ORL_BYTE_SINGLE = 0, // a one-byte character (the terminator included)
    ORL_BYTE_LEAD = 1,   // the first byte of a longer character
    ORL_BYTE_TRAIL = 2,  // a later byte of a longer character
};

// The type of the byte at `offset` of the NUL-terminated text in cs, found by walking the text
// from its start character by character (an invalid byte is stepped over alone). Returns one
// of the values above; ORL_BYTE_INVALID also for an invalid byte and an offset past the
// terminator. A null handle means the default code set.
int orl_mbsbtype(orl_cs* cs, const char* text, int offset);

// Nonzero when the byte at `position` is the first byte of a multibyte character.
int orl_ismbs1st(orl_cs* cs, const char* text, int position);
