// Reading and writing of single UTF-8 and UCS-2 characters for the converters (not public).
#pragma once

#include <cstdint>

#include "orl/orl_types.h"

// Result of reading one character: its length in bytes (units), 0 when the input ends inside
// it, or -1 when its first byte (unit) is invalid and counts as one substituted byte (unit).
// ORL_UTF8_SUBST: the character is read (length given) but has no valid value.
constexpr uint32_t ORL_UTF8_SUBST = 0xFFFFFFFFu;

// Reads full UTF-8 (up to four bytes); 0x80-0xBF and 0xF8-0xFF are invalid. A lead byte
// takes the continuation bytes (10xxxxxx) of its form; a malformed character (a byte that is
// not a continuation where one is due, an overlong form, a surrogate, a value above U+10FFFF)
// is one character without a valid value (ORL_UTF8_SUBST) made of the bytes read so far, so
// the bytes after it are read as themselves.
inline int orlReadUtf8Full(const uint8_t* p, const uint8_t* end, uint32_t* value) {
    uint8_t b = p[0];
    if (b < 0x80) {
        *value = b;
        return 1;
    }
    if (b < 0xC0 || b >= 0xF8)
        return -1;
    int length;
    uint32_t v;
    uint32_t shortest; // the least value of this length, below it the form is overlong
    if (b < 0xE0) {
        length = 2;
        v = b & 0x1Fu;
        shortest = 0x80;
    } else if (b < 0xF0) {
        length = 3;
        v = b & 0x0Fu;
        shortest = 0x800;
    } else {
        length = 4;
        v = b & 0x07u;
        shortest = 0x10000;
    }
    for (int i = 1; i < length; ++i) {
        if (p + i == end)
            return 0;
        if ((p[i] & 0xC0u) != 0x80u) {
            *value = ORL_UTF8_SUBST;
            return i;
        }
        v = (v << 6) | (p[i] & 0x3Fu);
    }
    bool valid = v >= shortest && v <= 0x10FFFF && (v < 0xD800 || v > 0xDFFF);
    *value = valid ? v : ORL_UTF8_SUBST;
    return length;
}

// Reads UTF-8 for the table code sets, which hold values up to U+FFFF only: as
// orlReadUtf8Full, and a valid value above U+FFFF is a character without a value.
inline int orlReadUtf8Bmp(const uint8_t* p, const uint8_t* end, uint32_t* value) {
    int n = orlReadUtf8Full(p, end, value);
    if (n > 0 && *value > 0xFFFF)
        *value = ORL_UTF8_SUBST;
    return n;
}

// Reads UCS-2 with surrogate pairs: a lone low surrogate is invalid (-1, one unit); a high
// surrogate followed by a non-low unit gives ORL_UTF8_SUBST with length 2; a high surrogate
// as the last unit gives 0.
inline int orlReadUtf16(const orl_wchar* p, const orl_wchar* end, uint32_t* value) {
    uint32_t u = p[0];
    if (u < 0xD800 || u > 0xDFFF) {
        *value = u;
        return 1;
    }
    if (u >= 0xDC00)
        return -1;
    if (end - p < 2)
        return 0;
    uint32_t low = p[1];
    if (low < 0xDC00 || low > 0xDFFF) {
        *value = ORL_UTF8_SUBST;
        return 2;
    }
    *value = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
    return 2;
}

// Length of the UTF-8 form of a value.
inline int orlUtf8Length(uint32_t v) {
    return v < 0x80 ? 1 : v < 0x800 ? 2 : v < 0x10000 ? 3 : 4;
}

// Writes a value as UTF-8 when it fits; returns the bytes written, 0 when it does not fit.
inline int orlWriteUtf8(uint32_t v, uint8_t* p, const uint8_t* end) {
    int n = orlUtf8Length(v);
    if (end - p < n)
        return 0;
    switch (n) {
    case 1:
        p[0] = static_cast<uint8_t>(v);
        break;
    case 2:
        p[0] = static_cast<uint8_t>(0xC0 | (v >> 6));
        p[1] = static_cast<uint8_t>(0x80 | (v & 0x3F));
        break;
    case 3:
        p[0] = static_cast<uint8_t>(0xE0 | (v >> 12));
        p[1] = static_cast<uint8_t>(0x80 | ((v >> 6) & 0x3F));
        p[2] = static_cast<uint8_t>(0x80 | (v & 0x3F));
        break;
    default:
        p[0] = static_cast<uint8_t>(0xF0 | (v >> 18));
        p[1] = static_cast<uint8_t>(0x80 | ((v >> 12) & 0x3F));
        p[2] = static_cast<uint8_t>(0x80 | ((v >> 6) & 0x3F));
        p[3] = static_cast<uint8_t>(0x80 | (v & 0x3F));
        break;
    }
    return n;
}

// Writes a value as UCS-2 (a surrogate pair above U+FFFF); returns the units written, 0 when
// it does not fit.
inline int orlWriteUtf16(uint32_t v, orl_wchar* p, const orl_wchar* end) {
    if (v < 0x10000) {
        if (end - p < 1)
            return 0;
        p[0] = static_cast<orl_wchar>(v);
        return 1;
    }
    if (end - p < 2)
        return 0;
    p[0] = static_cast<orl_wchar>(0xD800 + ((v - 0x10000) >> 10));
    p[1] = static_cast<orl_wchar>(0xDC00 + (v & 0x3FF));
    return 2;
}
