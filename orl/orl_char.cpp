// Unicode character classes and case mapping of UCS-2 units.
#include "orl/orl_char.h"

#include "orl/orl_tables_generated.h"

namespace {

// Classifies and case-maps single UCS-2 units through two-stage tables. The high byte of a unit
// picks a block number and the low byte an entry in that block, so blocks with equal content can
// be shared. The tests read one mask table through inClass, while the case functions read their
// own tables and the string functions apply them unit by unit.
inline uint16_t classMask(orl_wchar c) {
    return orlClassBlocks[orlClassIndex[c >> 8]][c & 0xFF];
}

inline int inClass(orl_wchar c, uint16_t bits) {
    return (classMask(c) & bits) == bits;
}

} // namespace

int orl_iswalnum(orl_wchar c) {
    return inClass(c, ORL_CLASS_ALNUM);
}
int orl_iswalpha(orl_wchar c) {
    return inClass(c, ORL_CLASS_ALPHA);
}
int orl_iswblank(orl_wchar c) {
    return inClass(c, ORL_CLASS_BLANK);
}
int orl_iswcntrl(orl_wchar c) {
    return inClass(c, ORL_CLASS_CNTRL);
}
int orl_iswdigit(orl_wchar c) {
    return inClass(c, ORL_CLASS_DIGIT);
}
int orl_iswgraph(orl_wchar c) {
    return inClass(c, ORL_CLASS_GRAPH);
}
int orl_iswlower(orl_wchar c) {
    return inClass(c, ORL_CLASS_LOWER);
}
int orl_iswprint(orl_wchar c) {
    return inClass(c, ORL_CLASS_PRINT);
}
int orl_iswpunct(orl_wchar c) {
    return inClass(c, ORL_CLASS_PUNCT);
}
int orl_iswspace(orl_wchar c) {
    return inClass(c, ORL_CLASS_SPACE);
}
int orl_iswupper(orl_wchar c) {
    return inClass(c, ORL_CLASS_UPPER);
}
int orl_iswxdigit(orl_wchar c) {
    return inClass(c, ORL_CLASS_XDIGIT);
}

orl_wchar orl_towupper(orl_loc*, orl_wchar c) {
    // The table holds the difference to the mapped unit, 0 for no change. The cast keeps 16 bits:
    // 0x61 with a difference of -32 gives 0x41.
    return static_cast<orl_wchar>(c + orlUpperBlocks[orlUpperIndex[c >> 8]][c & 0xFF]);
}

orl_wchar orl_towlower(orl_loc*, orl_wchar c) {
    return static_cast<orl_wchar>(c + orlLowerBlocks[orlLowerIndex[c >> 8]][c & 0xFF]);
}

orl_wchar* orl_wcsupper(orl_loc* loc, orl_wchar* s) {
    // A null string is returned as null.
    for (orl_wchar* p = s; p != nullptr && *p != 0; ++p)
        *p = orl_towupper(loc, *p);
    return s;
}

orl_wchar* orl_wcslower(orl_loc* loc, orl_wchar* s) {
    for (orl_wchar* p = s; p != nullptr && *p != 0; ++p)
        *p = orl_towlower(loc, *p);
    return s;
}
