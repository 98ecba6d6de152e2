// Conversion of whole texts between code sets into buffers the library sizes, and the
// substitution count of a handle.
//
// Each conversion takes an optional buffer holder: with a holder whose buffer is set, that
// buffer is used and the caller guarantees its size (given with each function); with a holder
// whose buffer is null, a new buffer is made and stored in the holder; without a holder a new
// buffer is made. A null text counts as the empty text. The result is the NUL-terminated
// buffer, or null when no memory; release a new buffer with orl_free. A null handle means the
// default code set.
#pragma once

#include "orl/orl_codeset.h"

// Local text in cs to UTF-8; the buffer holds 3 * strlen(text) + 1 bytes.
char* orl_s2u(orl_cs* cs, const char* text, char** holder);

// UTF-8 to local text in cs; the buffer holds 2 * strlen(text) + 1 bytes.
char* orl_u2s(orl_cs* cs, const char* utf8, char** holder);

// Text in `from` to text in `to` through UCS-2; the buffer holds 4 * strlen(text) + 1 bytes.
char* orl_strconv(orl_cs* from, orl_cs* to, const char* text, char** holder);

// The number of characters replaced by the substitution character through the handle since
// the last call; resets it to 0.
int orl_check_subs(orl_cs* cs);
