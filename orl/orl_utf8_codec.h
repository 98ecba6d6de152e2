// Reading and writing of single UTF-8 and UCS-2 characters for the converters (not public).
#pragma once

#include <cstdint>

#include "orl/orl_types.h"

// Result of reading one character: its length in bytes (units), 0 when the input ends inside
// it, or -1 when its first byte (unit) is invalid and counts as one substituted byte (unit).
// ORL_UTF8_SUBST: the character is read (length given) but has no valid value.
constexpr uint32_t ORL_UTF8_SUBST = 0xFFFFFFFFu;

// Reads the UTF-8 of the table code sets: 0xE0 and up always start a three-byte character
// whose value is kept to 16 bits; 0x80-0xBF are invalid.
inline int orlReadUtf8Bmp(const uint8_t* p, const uint8_t* end, uint32_t* value) {
    uint8_t b = p[0];
    if (b < 0x80) {
        *value = b;
        return 1;
    }
    if (b < 0xC0)
        return -1;
    if (b < 0xE0) {
        if (end - p < 2)
            return 0;
        *value = ((b & 0x1Fu) << 6) | (p[1] & 0x3Fu);
        return 2;
    }
    if (end - p < 3)
        return 0;
    *value = ((static_cast<uint32_t>(b) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu)) & 0xFFFFu;
    return 3;
}

// Reads full UTF-8 (up to four bytes); 0x80-0xBF and 0xF8-0xFF are invalid. A value above
// U+10FFFF is read whole and given as ORL_UTF8_SUBST.
inline int orlReadUtf8Full(const uint8_t* p, const uint8_t* end, uint32_t* value) {
    uint8_t b = p[0];
    if (b < 0x80) {
        *value = b;
        return 1;
    }
    if (b < 0xC0 || b >= 0xF8)
        return -1;
    if (b < 0xE0) {
        if (end - p < 2)
            return 0;
        *value = ((b & 0x1Fu) << 6) | (p[1] & 0x3Fu);
        return 2;
    }
    if (b < 0xF0) {
        if (end - p < 3)
            return 0;
        *value = ((b & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
        return 3;
    }
    if (end - p < 4)
        return 0;
    uint32_t v =
        ((b & 0x07u) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) | (p[3] & 0x3Fu);
    *value = v > 0x10FFFF ? ORL_UTF8_SUBST : v;
    return 4;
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
