// Unicode character classes and case mapping of UCS-2 units, from built-in tables.
//
// The classes: upper (Lu), lower (Ll), alpha (Lu, Ll, Lt, Lo), digit (0-9 only), xdigit
// (0-9, A-F, a-f), alnum (alpha and every decimal digit), space (U+0009-000D, 0020, 00A0,
// 1680, 2000-200B, 2028, 202F, 3000), blank (U+0009, 0020), cntrl (U+0000-001F, 007F-009F,
// 070F, 180B-180E, 200C-200F, 2028, 202A-202E, 206A-206F, D800-DFFF, FEFF, FFF9-FFFB), punct
// (punctuation, symbols, No, Nl, Lm), graph (assigned, neither cntrl nor space), print (graph
// and the spaces that are not cntrl). Each test returns nonzero when the unit is in the class.
#pragma once

#include "orl/orl_types.h"

struct orl_loc;

// Class mask bits.
enum : uint16_t {
    ORL_CLASS_UPPER = 1,
    ORL_CLASS_LOWER = 2,
    ORL_CLASS_DIGIT = 4,
    ORL_CLASS_SPACE = 8,
    ORL_CLASS_PUNCT = 16,
    ORL_CLASS_CNTRL = 32,
    ORL_CLASS_BLANK = 64,
    ORL_CLASS_XDIGIT = 128,
    ORL_CLASS_ALPHA = 256,
    ORL_CLASS_ALNUM = 512,
    ORL_CLASS_GRAPH = 1024,
    ORL_CLASS_PRINT = 2048,
};

int orl_iswalnum(orl_wchar c);
int orl_iswalpha(orl_wchar c);
int orl_iswblank(orl_wchar c);
int orl_iswcntrl(orl_wchar c);
int orl_iswdigit(orl_wchar c);
int orl_iswgraph(orl_wchar c);
int orl_iswlower(orl_wchar c);
int orl_iswprint(orl_wchar c);
int orl_iswpunct(orl_wchar c);
int orl_iswspace(orl_wchar c);
int orl_iswupper(orl_wchar c);
int orl_iswxdigit(orl_wchar c);

// Case mapping (Unicode simple mappings of Latin, Greek, Cyrillic and fullwidth letters);
// any other unit maps to itself. The locale handle is not used.
orl_wchar orl_towupper(orl_loc* loc, orl_wchar c);
orl_wchar orl_towlower(orl_loc* loc, orl_wchar c);

// Map a zero-terminated UCS-2 string in place; return it.
orl_wchar* orl_wcsupper(orl_loc* loc, orl_wchar* s);
orl_wchar* orl_wcslower(orl_loc* loc, orl_wchar* s);
