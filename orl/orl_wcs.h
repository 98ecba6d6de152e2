// String functions on zero-terminated UCS-2 texts. Each has the meaning of the standard
// wide-string function of the same name without the prefix, on 16-bit units.
#pragma once

#include <cstddef>

#include "orl/orl_codeset.h"
#include "orl/orl_types.h"

struct orl_loc;

size_t orl_wcslen(const orl_wchar* s);
// The length, at most n.
size_t orl_wcsnlen(const orl_wchar* s, size_t n);
// Unbounded: the destination must hold the result.
orl_wchar* orl_wcscat(orl_wchar* dst, const orl_wchar* src);
orl_wchar* orl_wcscpy(orl_wchar* dst, const orl_wchar* src);
// Appends at most n units and always terminates.
orl_wchar* orl_wcsncat(orl_wchar* dst, const orl_wchar* src, size_t n);
// Copies at most n units, padding with zero units up to n.
orl_wchar* orl_wcsncpy(orl_wchar* dst, const orl_wchar* src, size_t n);
orl_wchar* orl_wcschr(const orl_wchar* s, orl_wchar c);
orl_wchar* orl_wcsrchr(const orl_wchar* s, orl_wchar c);
size_t orl_wcscspn(const orl_wchar* s, const orl_wchar* reject);
size_t orl_wcsspn(const orl_wchar* s, const orl_wchar* accept);
orl_wchar* orl_wcspbrk(const orl_wchar* s, const orl_wchar* accept);
int orl_wcsncmp(const orl_wchar* s1, const orl_wchar* s2, size_t n);
// Tokens of s (null: continue from *holder) separated by units of delim.
orl_wchar* orl_wcstok(orl_wchar* s, const orl_wchar* delim, orl_wchar** holder);
// The first occurrence of needle; an empty needle matches at the start.
orl_wchar* orl_wcswcs(const orl_wchar* s, const orl_wchar* needle);

// Case-insensitive comparisons of the lowered units: 0 when equal, else the difference of
// the first differing lowered units (an ended string counts as 0). The handles are unused.
int orl_wcsicmp(orl_cs* cs, orl_loc* loc, const orl_wchar* s1, const orl_wchar* s2);
int orl_wcsnicmp(orl_loc* loc, const orl_wchar* s1, const orl_wchar* s2, size_t n);
