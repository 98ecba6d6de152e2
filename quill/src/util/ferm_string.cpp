// Null-safe memory and string helpers of the logging library, with its character tests.
#include "quill/src/util/ferm_string.h"

#include <strings.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Puts a null test in front of the C allocator and string functions, so that a missing pointer
// gives a fixed answer instead of undefined behaviour. The helpers share no state. Room in a
// destination buffer stays the caller's duty, except in the formatter, which is told the buffer's
// size.
void* FermMemoryMalloc(size_t size) { return size == 0 ? nullptr : malloc(size); }

void* FermMemoryCalloc(size_t count, size_t size) {
    // size is tested for 0 before it divides. The division finds products that would wrap: count 3
    // with size SIZE_MAX / 2 is refused, because SIZE_MAX / size is then 2.
    if (count == 0 || size == 0 || count > SIZE_MAX / size)
        return nullptr;
    return calloc(count, size);
}

void* FermMemoryRealloc(void* block, size_t size) {
    if (size == 0)
        return nullptr;
    // A failed realloc gives none but leaves the old block allocated, so the caller must keep the
    // old pointer until the result is known.
    return realloc(block, size);
}

void* FermMemoryFree(void* block) {
    if (block != nullptr)
        free(block);
    return block;
}

int FermStringCmp(const char* a, const char* b) {
    if (a == nullptr)
        return 1;
    if (b == nullptr)
        return -1;
    return strcmp(a, b);
}

int FermStringNCmp(const char* a, const char* b, size_t n) {
    if (a == nullptr)
        return 1;
    if (b == nullptr)
        return -1;
    return strncmp(a, b, n);
}

int FermStringICmp(const char* a, const char* b) {
    if (a == nullptr)
        return 1;
    if (b == nullptr)
        return -1;
    return strcasecmp(a, b);
}

int FermStringNICmp(const char* a, const char* b, size_t n) {
    if (a == nullptr)
        return 1;
    if (b == nullptr)
        return -1;
    return strncasecmp(a, b, n);
}

char* FermStringCat(char* dst, const char* src) {
    if (dst == nullptr)
        return nullptr;
    if (src != nullptr)
        strcat(dst, src);
    return dst;
}

char* FermStringNCat(char* dst, const char* src, size_t n) {
    if (dst == nullptr)
        return nullptr;
    // strncat can write n + 1 bytes: with "ab" in dst and n 3, dst needs 6 bytes.
    if (src != nullptr)
        strncat(dst, src, n);
    return dst;
}

char* FermStringCpy(char* dst, const char* src) {
    if (dst == nullptr)
        return nullptr;
    return strcpy(dst, src != nullptr ? src : "");
}

char* FermStringNCpy(char* dst, const char* src, size_t n) {
    if (dst == nullptr)
        return nullptr;
    // strncpy pads a shorter src with zero bytes up to n, but writes no terminator when src has n
    // or more: "abcd" with n 3 stores just a, b and c.
    return strncpy(dst, src != nullptr ? src : "", n);
}

char* FermStringDup(const char* text) { return text == nullptr ? nullptr : strdup(text); }

size_t FermStringLen(const char* text) { return text == nullptr ? 0 : strlen(text); }

char* FermStringChr(const char* text, int c) {
    return text == nullptr ? nullptr : const_cast<char*>(strchr(text, c));
}

char* FermStringRChr(const char* text, int c) {
    return text == nullptr ? nullptr : const_cast<char*>(strrchr(text, c));
}

char* FermStringStr(const char* text, const char* part) {
    if (text == nullptr || part == nullptr)
        return nullptr;
    return const_cast<char*>(strstr(text, part));
}

char* FermStringStrpbrk(const char* text, const char* set) {
    if (text == nullptr || set == nullptr)
        return nullptr;
    return const_cast<char*>(strpbrk(text, set));
}

int FermStringStrcspn(const char* text, const char* set) {
    if (text == nullptr)
        return -1;
    if (set == nullptr)
        return static_cast<int>(strlen(text));
    return static_cast<int>(strcspn(text, set));
}

int FermStringStrspn(const char* text, const char* set) {
    if (text == nullptr)
        return -1;
    if (set == nullptr)
        return 0;
    return static_cast<int>(strspn(text, set));
}

int FermStringSprintf(char* buffer, size_t size, const char* format, ...) {
    if (buffer == nullptr || format == nullptr || size == 0)
        return -1;
    va_list args;
    va_start(args, format);
    int n = vsnprintf(buffer, size, format, args);
    va_end(args);
    if (n < 0) {
        buffer[0] = '\0';
        return -1;
    }
    // vsnprintf gives the length the full text needs. For a buffer of 8, a result of 12 becomes 7,
    // and so does 8, because the terminator takes one byte.
    return static_cast<size_t>(n) >= size ? static_cast<int>(size - 1) : n;
}

int MekIsASCIIDigit(int c) { return c >= '0' && c <= '9' ? 1 : 0; }
int MekIsLocalDigit(int c) { return MekIsASCIIDigit(c); }
// Plain range tests keep the answer independent of the locale and accept negative values, unlike
// isalpha.
int MekIsASCIIAlpha(int c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ? 1 : 0; }
int MekETOA(char*, int n) { return n; }
