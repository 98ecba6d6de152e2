// Null-safe memory and string helpers of the logging library, with its character tests.
//
// Every function accepts null arguments and then gives the documented empty result instead
// of failing. Blocks and texts returned are malloc-compatible and freed with FermMemoryFree.
#pragma once

#include <cstddef>

// A new block of `size` bytes; none for size 0 or no memory.
void* FermMemoryMalloc(size_t size);
// A zeroed block of count*size bytes; none when either is 0 or on overflow.
void* FermMemoryCalloc(size_t count, size_t size);
// The block resized to `size`; none for size 0 (the block then stays allocated and valid).
void* FermMemoryRealloc(void* block, size_t size);
// Frees a block that is not none; returns the argument.
void* FermMemoryFree(void* block);

// Comparisons: 1 when a is none (also when both are), -1 when only b is none, else the byte
// comparison (case-insensitive for the I forms; at most n bytes for the N forms).
int FermStringCmp(const char* a, const char* b);
int FermStringNCmp(const char* a, const char* b, size_t n);
int FermStringICmp(const char* a, const char* b);
int FermStringNICmp(const char* a, const char* b, size_t n);

// Appends src to dst; none when dst is none, dst unchanged when src is none.
char* FermStringCat(char* dst, const char* src);
// Appends at most n bytes of src (never more than its length) and a terminator.
char* FermStringNCat(char* dst, const char* src, size_t n);
// Copies src into dst; none when dst is none; a missing src copies the empty text.
char* FermStringCpy(char* dst, const char* src);
// Bounded copy of n bytes (as strncpy); a missing src copies the empty text.
char* FermStringNCpy(char* dst, const char* src, size_t n);
// A new copy of text, none for none or no memory.
char* FermStringDup(const char* text);
// Length of text, 0 for none.
size_t FermStringLen(const char* text);
// Searches; none when an argument is none.
char* FermStringChr(const char* text, int c);
char* FermStringRChr(const char* text, int c);
char* FermStringStr(const char* text, const char* part);
char* FermStringStrpbrk(const char* text, const char* set);
// Span functions: -1 for no text; Strcspn gives the text length for no set, Strspn 0.
int FermStringStrcspn(const char* text, const char* set);
int FermStringStrspn(const char* text, const char* set);
// Formats into buffer of `size` bytes, never writing past it. Returns the length written
// (cut texts give size-1), or -1 when buffer or format is none or size is 0.
int FermStringSprintf(char* buffer, size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Character tests: 1 for '0'..'9' (both digit tests), 1 for A-Z and a-z; else 0.
int MekIsASCIIDigit(int c);
int MekIsLocalDigit(int c);
int MekIsASCIIAlpha(int c);
// Converts n bytes of EBCDIC to ASCII in place; on this platform a no-op. Returns n.
int MekETOA(char* buffer, int n);
