// Multibyte characters and strings of a code set.
#include "orl/orl_mbstring.h"

#include <cstdlib>
#include <cstring>

#include "orl/orl_char.h"
#include "orl/orl_codeset_impl.h"
#include "orl/orl_convert.h"

namespace {

// Works through text one character at a time in the code set of the handle, with shortcuts where a
// byte below 0x80 is its own unit. The handle goes through orlResolve first; other characters then
// go through orl_to_ucs2_r and orl_from_ucs2_r, and readOne and orl_mbstowcs detect a substitution
// by a change in orlThreadSubs. The searches step with charLength, so they test for a match only
// at character starts. The shift state lives in the handle, so whole-string conversion, comparison
// and case change clear what they use before and after.
bool asciiBased(const orl_cs* cs) {
    return cs->type == ORL_CS_SBCS || cs->type == ORL_CS_DBCS || cs->type == ORL_CS_MBCS ||
           cs->type == ORL_CS_UTF8 || cs->type == ORL_CS_GB18030;
}

// EBCDIC single-byte sets count here but not in asciiBased: the length is known to be 1, yet the
// unit still has to come from the converter.
bool singleByte(const orl_cs* cs) {
    return cs->type == ORL_CS_SBCS || cs->type == ORL_CS_EBCDIC_SBCS;
}

int stateResult(const orl_cs* cs) {
    return cs->type == ORL_CS_EBCDIC_DBCS ? 1 : 0;
}

// Converts the character at s (n bytes available) into at most room units. Returns the bytes
// consumed, or -1 when no unit came out or the character was substituted.
int readOne(orl_cs* cs, const char* s, size_t n, orl_wchar* units, size_t room, size_t* produced) {
    const char* in = s;
    size_t inLeft = n;
    orl_wchar* out = units;
    size_t outLeft = room;
    uint32_t subs = orlThreadSubs;
    // The result code is ignored because stopping on a full output is the normal end here. The
    // counts tell the rest: with n = 4 and inLeft = 1 afterwards, the character took 3 bytes.
    orl_to_ucs2_r(cs, &in, &inLeft, &out, &outLeft);
    *produced = room - outLeft;
    if (*produced == 0 || orlThreadSubs != subs)
        return -1;
    return static_cast<int>(n - inLeft);
}

// Byte length of the character at p for walking a text: invalid bytes count as one.
size_t charLength(orl_cs* cs, const char* p) {
    if (*p == '\0')
        return 0;
    // strnlen keeps the converter from reading past the terminator when fewer than ORL_MB_LEN_MAX
    // bytes remain.
    int k = orl_mblen(cs, p, strnlen(p, ORL_MB_LEN_MAX));
    return k > 0 ? static_cast<size_t>(k) : 1;
}

// True when the character p[0..k) is one of the characters of set.
bool inSet(orl_cs* cs, const char* p, size_t k, const char* set) {
    for (const char* q = set; *q != '\0';) {
        size_t m = charLength(cs, q);
        // Equal lengths are required first, so a one-byte character never matches the first byte
        // of a longer one.
        if (m == k && memcmp(p, q, k) == 0)
            return true;
        q += m;
    }
    return false;
}

// Plain arithmetic, so the C library's current locale has no influence on ASCII letters.
int lowerAscii(int c) {
    return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
}
int upperAscii(int c) {
    return (c >= 'a' && c <= 'z') ? c - ('a' - 'A') : c;
}

int compare(orl_cs* cs, orl_loc* loc, const char* s1, const char* s2, size_t n) {
    cs = orlResolve(cs);
    cs->inShift = 0;
    size_t i = 0, j = 0;
    int result = 0;
    // n limits only s1; s2 is bounded by its terminator.
    while (i < n) {
        int a = static_cast<unsigned char>(s1[i]);
        int b = static_cast<unsigned char>(s2[j]);
        // The raw bytes decide at an end: "ab" against "abc" gives 0 - 99 = -99, and two ends
        // together give 0.
        if (a == 0 || b == 0) {
            result = a - b;
            break;
        }
        if (asciiBased(cs) && a < 0x80 && b < 0x80) {
            result = lowerAscii(a) - lowerAscii(b);
            if (result != 0)
                break;
            ++i;
            ++j;
            continue;
        }
        // A character of s1 cut by the limit n is offered only with the bytes that count, so it
        // cannot be decoded from bytes beyond n.
        size_t left1 = n - i < ORL_MB_LEN_MAX ? n - i : ORL_MB_LEN_MAX;
        orl_wchar u1 = 0, u2 = 0;
        int k1 = orl_mbtowc(cs, &u1, s1 + i, strnlen(s1 + i, left1));
        int k2 = orl_mbtowc(cs, &u2, s2 + j, strnlen(s2 + j, ORL_MB_LEN_MAX));
        // What does not decode to one unit on both sides is compared as a single raw byte, and
        // equal bytes advance by one so that the loop always moves on.
        if (k1 <= 0 || k2 <= 0) {
            result = a - b;
            if (result != 0)
                break;
            ++i;
            ++j;
            continue;
        }
        result = static_cast<int>(orl_towlower(loc, u1)) - static_cast<int>(orl_towlower(loc, u2));
        if (result != 0)
            break;
        // Both sides move by the first side's length (never past the second text's end).
        i += static_cast<size_t>(k1);
        j += strnlen(s2 + j, static_cast<size_t>(k1));
    }
    cs->inShift = 0;
    return result;
}

char* changeCase(orl_cs* cs, orl_loc* loc, char* text, bool upper) {
    if (text == nullptr)
        return text;
    cs = orlResolve(cs);
    cs->inShift = 0;
    cs->outShift = 0;
    for (char* p = text; *p != '\0';) {
        unsigned char b = static_cast<unsigned char>(*p);
        // ASCII letters bypass loc, so its mappings take effect only on the other characters.
        if (asciiBased(cs) && b < 0x80) {
            *p = static_cast<char>(upper ? upperAscii(b) : lowerAscii(b));
            ++p;
            continue;
        }
        orl_wchar u;
        int k = orl_mbtowc(cs, &u, p, strnlen(p, ORL_MB_LEN_MAX));
        if (k <= 0)
            break;
        orl_wchar mapped = upper ? orl_towupper(loc, u) : orl_towlower(loc, u);
        if (mapped != u) {
            char bytes[ORL_MB_LEN_MAX];
            // The text is rewritten in place and cannot grow or shrink: a two-byte character whose
            // mapping takes one byte stays as it is. A failed conversion gives -1, which never
            // equals k.
            if (orl_wctomb(cs, bytes, mapped) == k)
                memcpy(p, bytes, static_cast<size_t>(k));
        }
        p += k;
    }
    cs->inShift = 0;
    cs->outShift = 0;
    return text;
}

} // namespace

int orl_mbtowc(orl_cs* cs, orl_wchar* out, const char* s, size_t n) {
    cs = orlResolve(cs);
    if (s == nullptr) {
        cs->inShift = 0;
        return stateResult(cs);
    }
    if (n == 0)
        return -1;
    unsigned char b = static_cast<unsigned char>(*s);
    // A NUL byte ends the text in every code set, while the shortcut for other bytes below 0x80
    // needs an ASCII-based one.
    if (b == 0 || (b < 0x80 && asciiBased(cs))) {
        if (out != nullptr)
            *out = b;
        return b == 0 ? 0 : 1;
    }
    orl_wchar unit;
    size_t produced;
    // Room for a single unit makes a character that needs two fail with -1; *out is then left
    // untouched.
    int k = readOne(cs, s, n, &unit, 1, &produced);
    if (k > 0 && out != nullptr)
        *out = unit;
    return k;
}

int orl_wctomb(orl_cs* cs, char* out, orl_wchar c) {
    cs = orlResolve(cs);
    if (out == nullptr) {
        cs->outShift = 0;
        return stateResult(cs);
    }
    const orl_wchar* in = &c;
    size_t inLeft = 1;
    char* o = out;
    // The converter is offered the full ORL_MB_LEN_MAX bytes whatever the caller has, so out must
    // hold that many.
    size_t outLeft = ORL_MB_LEN_MAX;
    if (orl_from_ucs2_r(cs, &in, &inLeft, &o, &outLeft) != ORL_CONV_DONE || inLeft != 0)
        return -1;
    return static_cast<int>(ORL_MB_LEN_MAX - outLeft);
}

int orl_mblen(orl_cs* cs, const char* s, size_t n) {
    cs = orlResolve(cs);
    if (s == nullptr)
        return 0;
    if (n == 0)
        return -1;
    unsigned char b = static_cast<unsigned char>(*s);
    if (b == 0)
        return 0;
    // Answered without a conversion, so in a single-byte set even a byte without a mapping has
    // length 1.
    if (singleByte(cs) || (b < 0x80 && asciiBased(cs)))
        return 1;
    orl_wchar units[2];
    size_t produced;
    // One unit is tried first: with room for two at once, two neighbouring characters could be
    // consumed and counted as one.
    int k = readOne(cs, s, n, units, 1, &produced);
    if (k < 0)
        k = readOne(cs, s, n, units, 2, &produced); // a surrogate pair is one character
    return k;
}

int orl_mbstowcs(orl_cs* cs, orl_wchar* out, const char* text, size_t n) {
    cs = orlResolve(cs);
    if (text == nullptr)
        return -1;
    cs->inShift = 0;
    uint32_t subs = orlThreadSubs;
    const char* in = text;
    int result;
    if (out != nullptr) {
        // The terminator is converted along with the text, so it lands in out when there is room.
        size_t inLeft = strlen(text) + 1;
        orl_wchar* o = out;
        size_t outLeft = n;
        orl_to_ucs2_r(cs, &in, &inLeft, &o, &outLeft);
        size_t written = n - outLeft;
        // All input consumed means the terminator was written and must not be counted. For "ab", n
        // = 8 writes 3 units and returns 2; n = 2 leaves the terminator unread and also returns 2.
        result = static_cast<int>(inLeft == 0 ? written - 1 : written);
    } else {
        size_t inLeft = strlen(text);
        size_t total = 0;
        int rc = ORL_CONV_FULL;
        // Counts in blocks through scratch; in and inLeft carry on from one round to the next
        // until the converter no longer reports a full output.
        while (rc == ORL_CONV_FULL) {
            orl_wchar scratch[256];
            orl_wchar* o = scratch;
            size_t outLeft = 256;
            rc = orl_to_ucs2_r(cs, &in, &inLeft, &o, &outLeft);
            total += 256 - outLeft;
        }
        result = rc == ORL_CONV_PARTIAL ? -1 : static_cast<int>(total);
    }
    cs->inShift = 0;
    // A substitution turns the result into -1 even though out may already have been written.
    return orlThreadSubs != subs ? -1 : result;
}

int orl_wcstombs(orl_cs* cs, char* out, const orl_wchar* units, size_t n) {
    cs = orlResolve(cs);
    if (units == nullptr)
        return -1;
    cs->outShift = 0;
    // An open EBCDIC double-byte run keeps room for the shift-in that ends it.
    cs->keepShiftIn = 1;
    size_t pos = 0;
    char scratch[16];
    for (const orl_wchar* u = units; *u != 0; ++u) {
        // When only counting, each unit is converted into the start of scratch again and just its
        // length is added to pos.
        char* o = out != nullptr ? out + pos : scratch;
        size_t room = out != nullptr ? n - pos : sizeof(scratch);
        size_t outLeft = room;
        const orl_wchar* in = u;
        size_t inLeft = 1;
        int rc = orl_from_ucs2_r(cs, &in, &inLeft, &o, &outLeft);
        // This early return must clear both fields itself, or the next conversion on the handle
        // would start inside a shifted run.
        if (rc == ORL_CONV_PARTIAL) {
            cs->keepShiftIn = 0;
            cs->outShift = 0;
            return -1;
        }
        // Output is full: the text ends after the last unit that fitted whole.
        if (rc != ORL_CONV_DONE || inLeft != 0)
            break;
        pos += room - outLeft;
    }
    cs->keepShiftIn = 0;
    // The text stopped inside a double-byte run, so the shift-in byte 0x0F closes it and counts
    // towards the length.
    if (cs->outShift) {
        if (out != nullptr)
            out[pos] = 0x0F;
        ++pos;
    }
    cs->outShift = 0;
    if (out != nullptr && pos < n)
        out[pos] = '\0';
    return static_cast<int>(pos);
}

int orl_stricmp(orl_cs* cs, orl_loc* loc, const char* s1, const char* s2) {
    // The largest size_t serves as "no limit", so the comparison ends at a difference or a
    // terminator.
    return compare(cs, loc, s1, s2, static_cast<size_t>(-1));
}

int orl_strnicmp(orl_cs* cs, orl_loc* loc, const char* s1, const char* s2, size_t n) {
    return compare(cs, loc, s1, s2, n);
}

char* orl_strlower(orl_cs* cs, orl_loc* loc, char* text) {
    return changeCase(cs, loc, text, false);
}

char* orl_strupper(orl_cs* cs, orl_loc* loc, char* text) {
    return changeCase(cs, loc, text, true);
}

char* orl_strncpy(orl_cs* cs, char* dst, const char* src, size_t n) {
    cs = orlResolve(cs);
    size_t length = strlen(src);
    if (singleByte(cs)) {
        // Copies the smaller of text with terminator and n: "abc" takes 4 bytes with n = 8, but 2
        // bytes and no terminator with n = 2. Nothing is zero-filled beyond that.
        memcpy(dst, src, length + 1 < n ? length + 1 : n);
        return dst;
    }
    if (length < n) {
        memcpy(dst, src, length + 1);
        return dst;
    }
    // Through UCS-2, so that only whole characters are copied.
    orl_wchar* units = static_cast<orl_wchar*>(malloc((length + 1) * sizeof(orl_wchar)));
    if (units == nullptr || n > 0x7FFFFFFF || length > 0x7FFFFFFF) {
        free(units);
        memcpy(dst, src, n);
        return dst;
    }
    int count = orl_to_ucs2(cs, src, static_cast<int>(length), units, static_cast<int>(length + 1));
    int written = orl_from_ucs2(cs, units, count, dst, static_cast<int>(n));
    free(units);
    // Room remains when the next character did not fit: with two-byte characters and n = 3, one is
    // copied and dst[2] becomes NUL. A negative result becomes a huge size_t and writes nothing.
    if (static_cast<size_t>(written) < n)
        dst[written] = '\0';
    return dst;
}

char* orl_strncat(orl_cs* cs, char* dst, const char* src, size_t n) {
    char* end = dst + strlen(dst);
    orl_strncpy(cs, end, src, n);
    // When the copy used all n bytes, strnlen returns n and the terminator goes into the extra
    // byte.
    end[strnlen(end, n)] = '\0';
    return dst;
}

size_t orl_strnlen(orl_cs* cs, const char* s, size_t n) {
    cs = orlResolve(cs);
    size_t pos = 0;
    while (pos < n && s[pos] != '\0') {
        size_t k = charLength(cs, s + pos);
        // A character that crosses the limit is left out: two-byte characters with n = 3 give 2.
        if (pos + k > n)
            break;
        pos += k;
    }
    return pos;
}

char* orl_strchr(orl_cs* cs, const char* s, int c) {
    cs = orlResolve(cs);
    for (const char* p = s;; p += charLength(cs, p)) {
        // Tested before the end check so that c = 0 finds the terminator. Trail bytes equal to c
        // are stepped over.
        if (*p == static_cast<char>(c))
            return const_cast<char*>(p);
        if (*p == '\0')
            return nullptr;
    }
}

char* orl_strrchr(orl_cs* cs, const char* s, int c) {
    cs = orlResolve(cs);
    const char* found = nullptr;
    for (const char* p = s;; p += charLength(cs, p)) {
        if (*p == static_cast<char>(c))
            found = p;
        if (*p == '\0')
            return const_cast<char*>(found);
    }
}

size_t orl_strcspn(orl_cs* cs, const char* s, const char* reject) {
    cs = orlResolve(cs);
    const char* p = s;
    while (*p != '\0') {
        size_t k = charLength(cs, p);
        if (inSet(cs, p, k, reject))
            break;
        p += k;
    }
    // The result is an offset in bytes, not a number of characters.
    return static_cast<size_t>(p - s);
}

size_t orl_strspn(orl_cs* cs, const char* s, const char* accept) {
    cs = orlResolve(cs);
    const char* p = s;
    while (*p != '\0') {
        size_t k = charLength(cs, p);
        if (!inSet(cs, p, k, accept))
            break;
        p += k;
    }
    return static_cast<size_t>(p - s);
}

char* orl_strpbrk(orl_cs* cs, const char* s, const char* accept) {
    const char* p = s + orl_strcspn(cs, s, accept);
    return *p != '\0' ? const_cast<char*>(p) : nullptr;
}

char* orl_strtok(orl_cs* cs, char* s, const char* delim, char** holder) {
    if (s == nullptr)
        s = *holder;
    if (s == nullptr)
        return nullptr;
    // Skipping leading delimiters means a run of them yields no empty token: "a,,b" gives "a",
    // then "b", then null.
    s += orl_strspn(cs, s, delim);
    if (*s == '\0') {
        *holder = nullptr;
        return nullptr;
    }
    char* end = s + orl_strcspn(cs, s, delim);
    if (*end != '\0') {
        size_t k = charLength(orlResolve(cs), end);
        // The whole delimiter is cleared, so no trail byte of a multibyte one remains in the text.
        memset(end, 0, k);
        *holder = end + k;
    } else {
        *holder = nullptr;
    }
    return s;
}

char* orl_strstr(orl_cs* cs, const char* s, const char* needle) {
    cs = orlResolve(cs);
    size_t n = strlen(needle);
    if (n == 0)
        return const_cast<char*>(s);
    for (const char* p = s; *p != '\0'; p += charLength(cs, p)) {
        // Bytes are compared, but only from character starts; strncmp stops at the end of s, so a
        // needle longer than the rest is no overrun.
        if (strncmp(p, needle, n) == 0)
            return const_cast<char*>(p);
    }
    return nullptr;
}
