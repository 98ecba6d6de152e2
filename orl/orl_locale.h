// Locale names: canonical locale and language names, setting a locale with a fallback
// search over the operating system's names, and the locale handle.
#pragma once

#include <cstddef>

// Locale handle: a canonical locale name.
struct orl_loc {
    char name[32];
};

// Writes the canonical locale name of name (at most size - 1 characters; nothing for size 0):
// an alias (american -> C, japanese -> ja_JP, su -> fi, ...), "ll" or "ll_CC" forms from the
// first six characters (EN-us -> en_US, en.UTF-8 -> en, ENUS437 -> en_US), else name itself.
// Returns 0.
int orl_canonical_loc(const char* name, char* out, size_t size);

// Writes the canonical language of name (fr_CA -> fr_FR, en_GB -> C, de_AT -> de). Returns 0.
int orl_canonical_lang(const char* name, char* out, size_t size);

// Sets the locale of the category: name itself when the system accepts it, else the
// system names listed for its canonical form and then its language, else "C". Returns the
// name set; a null name returns the current setting.
const char* orl_setlocale(int category, const char* name);

// A new handle holding the canonical form of name (null when no memory); release it with
// orl_loc_free, which returns 0.
orl_loc* orl_loc_new(const char* name);
int orl_loc_free(orl_loc* loc);

// Writes the value of LANG, or "C" when it is unset or empty (at most size - 1 characters;
// nothing for size 0). Returns 0.
int orl_os_lang_name(char* out, size_t size);
