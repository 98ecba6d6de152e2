// String functions on zero-terminated UCS-2 texts.
#include "orl/orl_wcs.h"

#include "orl/orl_char.h"

namespace {

// A zero c is never found, since the loop ends at the set's terminator before comparing it.
bool contains(const orl_wchar* set, orl_wchar c) {
    for (; *set != 0; ++set) {
        if (*set == c)
            return true;
    }
    return false;
}

} // namespace

size_t orl_wcslen(const orl_wchar* s) {
    size_t n = 0;
    while (s[n] != 0)
        ++n;
    return n;
}

size_t orl_wcsnlen(const orl_wchar* s, size_t n) {
    size_t k = 0;
    // The bound is tested first, so s[n] is never read and s needs no terminator within n units.
    while (k < n && s[k] != 0)
        ++k;
    return k;
}

orl_wchar* orl_wcscpy(orl_wchar* dst, const orl_wchar* src) {
    size_t i = 0;
    do {
        dst[i] = src[i];
    } while (src[i++] != 0);
    return dst;
}

orl_wchar* orl_wcscat(orl_wchar* dst, const orl_wchar* src) {
    orl_wcscpy(dst + orl_wcslen(dst), src);
    return dst;
}

// dst needs room for its own text, up to n more units and the terminator, which is written even
// when n cuts src short.
orl_wchar* orl_wcsncat(orl_wchar* dst, const orl_wchar* src, size_t n) {
    orl_wchar* end = dst + orl_wcslen(dst);
    size_t i = 0;
    for (; i < n && src[i] != 0; ++i)
        end[i] = src[i];
    end[i] = 0;
    return dst;
}

// Fills exactly n units: a shorter src is padded with zeros, but one of n or more units leaves dst
// without a terminator.
orl_wchar* orl_wcsncpy(orl_wchar* dst, const orl_wchar* src, size_t n) {
    size_t i = 0;
    for (; i < n && src[i] != 0; ++i)
        dst[i] = src[i];
    for (; i < n; ++i)
        dst[i] = 0;
    return dst;
}

orl_wchar* orl_wcschr(const orl_wchar* s, orl_wchar c) {
    for (;; ++s) {
        // Comparing before the end test lets c == 0 find the terminator.
        if (*s == c)
            return const_cast<orl_wchar*>(s);
        if (*s == 0)
            return nullptr;
    }
}

orl_wchar* orl_wcsrchr(const orl_wchar* s, orl_wchar c) {
    const orl_wchar* found = nullptr;
    for (;; ++s) {
        if (*s == c)
            found = s;
        if (*s == 0)
            return const_cast<orl_wchar*>(found);
    }
}

size_t orl_wcscspn(const orl_wchar* s, const orl_wchar* reject) {
    size_t n = 0;
    while (s[n] != 0 && !contains(reject, s[n]))
        ++n;
    return n;
}

size_t orl_wcsspn(const orl_wchar* s, const orl_wchar* accept) {
    size_t n = 0;
    while (s[n] != 0 && contains(accept, s[n]))
        ++n;
    return n;
}

orl_wchar* orl_wcspbrk(const orl_wchar* s, const orl_wchar* accept) {
    s += orl_wcscspn(s, accept);
    return *s != 0 ? const_cast<orl_wchar*>(s) : nullptr;
}

int orl_wcsncmp(const orl_wchar* s1, const orl_wchar* s2, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        // Equal zeros end both texts and give 0; if only one text ends, the units differ and the
        // longer text is greater.
        if (s1[i] != s2[i] || s1[i] == 0)
            return static_cast<int>(s1[i]) - static_cast<int>(s2[i]);
    }
    return 0;
}

// Cuts s in place and keeps the rest in *holder, null once the text is used up. "a,,b" with ","
// gives "a" (holder at the second comma), then "b", then null, so empty tokens are skipped.
orl_wchar* orl_wcstok(orl_wchar* s, const orl_wchar* delim, orl_wchar** holder) {
    if (s == nullptr)
        s = *holder;
    if (s == nullptr)
        return nullptr;
    s += orl_wcsspn(s, delim);
    if (*s == 0) {
        *holder = nullptr;
        return nullptr;
    }
    orl_wchar* end = s + orl_wcscspn(s, delim);
    if (*end != 0) {
        *end = 0;
        *holder = end + 1;
    } else {
        *holder = nullptr;
    }
    return s;
}

orl_wchar* orl_wcswcs(const orl_wchar* s, const orl_wchar* needle) {
    size_t n = orl_wcslen(needle);
    if (n == 0)
        return const_cast<orl_wchar*>(s);
    for (; *s != 0; ++s) {
        // Near the end of s the comparison stops at its terminator, so nothing beyond it is read.
        if (orl_wcsncmp(s, needle, n) == 0)
            return const_cast<orl_wchar*>(s);
    }
    return nullptr;
}

int orl_wcsnicmp(orl_loc* loc, const orl_wchar* s1, const orl_wchar* s2, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        orl_wchar a = orl_towlower(loc, s1[i]);
        orl_wchar b = orl_towlower(loc, s2[i]);
        // The end is tested on the original units, so the loop stops at a terminator whatever the
        // lowercase mapping returns.
        if (a != b || s1[i] == 0 || s2[i] == 0)
            return static_cast<int>(a) - static_cast<int>(b);
    }
    return 0;
}

int orl_wcsicmp(orl_cs*, orl_loc* loc, const orl_wchar* s1, const orl_wchar* s2) {
    // The largest size_t serves as no limit; the terminators end the comparison.
    return orl_wcsnicmp(loc, s1, s2, static_cast<size_t>(-1));
}
