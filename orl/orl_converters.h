// The converter family: one function per code-set type and direction (not public).
//
// Every member takes (handle, input position, input end, output position, output end),
// advances both positions in place and returns an ORL_CONV_* result.
#pragma once

#include <cstdint>

#include "orl/orl_codeset_impl.h"
#include "orl/orl_types.h"

typedef int (*OrlBytesToBytes)(orl_cs*, const uint8_t**, const uint8_t*, uint8_t**, uint8_t*);
typedef int (*OrlBytesToUnits)(orl_cs*, const uint8_t**, const uint8_t*, orl_wchar**, orl_wchar*);
typedef int (*OrlUnitsToBytes)(orl_cs*, const orl_wchar**, const orl_wchar*, uint8_t**, uint8_t*);

struct OrlConverterSet {
    OrlBytesToBytes toUtf8;
    OrlBytesToBytes fromUtf8;
    OrlBytesToUnits toUcs2;
    OrlUnitsToBytes fromUcs2;
};

#define ORL_DECLARE_CONVERTERS(prefix)                                                             \
    int prefix##_to_utf8_r(orl_cs*, const uint8_t**, const uint8_t*, uint8_t**, uint8_t*);         \
    int prefix##_from_utf8_r(orl_cs*, const uint8_t**, const uint8_t*, uint8_t**, uint8_t*);       \
    int prefix##_to_ucs2_r(orl_cs*, const uint8_t**, const uint8_t*, orl_wchar**, orl_wchar*);     \
    int prefix##_from_ucs2_r(orl_cs*, const orl_wchar**, const orl_wchar*, uint8_t**, uint8_t*);

ORL_DECLARE_CONVERTERS(os)
ORL_DECLARE_CONVERTERS(ascii_sbcs)
ORL_DECLARE_CONVERTERS(ascii_dbcs)
ORL_DECLARE_CONVERTERS(ascii_mbcs)
ORL_DECLARE_CONVERTERS(ebcdic_dbcs)
ORL_DECLARE_CONVERTERS(ebcdic_sbcs)
ORL_DECLARE_CONVERTERS(ascii_gb18030)

// UTF-8 converts to and from UTF-8 by the same function.
int utf8_to_utf8_r(orl_cs*, const uint8_t**, const uint8_t*, uint8_t**, uint8_t*);
int utf8_to_ucs2_r(orl_cs*, const uint8_t**, const uint8_t*, orl_wchar**, orl_wchar*);
int utf8_from_ucs2_r(orl_cs*, const orl_wchar**, const orl_wchar*, uint8_t**, uint8_t*);
