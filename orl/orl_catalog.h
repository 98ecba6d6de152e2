// Message catalogues: texts by set and message number, with the caller's built-in default.
//
// A catalogue file is found through the NLSPATH template (elements separated by ":" or ";",
// with %N the catalogue name, %L the locale, %l its language, %t its territory, %c its code
// set), tried for the canonical locale, its two-letter language, its canonical language and
// "C". An unset or empty NLSPATH, and any element that does not expand to an absolute path,
// searches nothing: the current directory is never searched. Opened catalogues stay in a
// process-wide cache. A catalogue text is given out only when its printf directives take the
// same arguments as the default text's; otherwise the default text is.
//
// File format (all integers int32, big-endian, offsets from the start of the file): a 28-byte
// header {"*nazgul*", major 1, minor, flags, set count > 0, first set offset}; a chain of
// 28-byte set records {set id, next set offset, message array offset, text area offset, text
// area length, message count, invalid}; per set an array of 12-byte message records
// {message id > 0, text offset in the text area, invalid}; NUL-terminated UTF-8 texts.
// Sets ascend by id along the chain and messages by id within a set.
#pragma once

#include "orl/orl_codeset.h"

struct orl_cat;

// Flag bits of orl_catopen.
enum {
    ORL_CAT_LOCALE_FROM_ENV = 1, // without a locale: LC_ALL, then LC_MESSAGES, then LANG
    ORL_CAT_NO_TWO_LETTER = 2,   // skip the two-letter language step
    ORL_CAT_NO_CANON_LANG = 4,   // skip the canonical language step
    ORL_CAT_NO_C = 8,            // skip the "C" step
};

// Longest expanded catalogue path, in characters.
constexpr int ORL_CAT_PATH_MAX = 1023;
// Longest locale name taken from the caller or the environment, in characters.
constexpr int ORL_CAT_LOCALE_MAX = 31;

// Opens the catalogue of the name for the locale (null: LANG, or "C" when it is unset or
// empty; with flags bit 0 LC_ALL and LC_MESSAGES first). A name holding "/" or "\" is the
// path of the file. Returns the handle (the same one for the same file while it is cached),
// or null when no catalogue is found or the file is not a catalogue; null is a valid handle
// for orl_catgets, which then gives the default texts.
orl_cat* orl_catopen(const char* name, int flags, const char* locale);

// The text of the message in the code set (null: the copy in the default code set made when
// the set was loaded; the built-in UTF-8 handle: the stored text; any other handle: a
// conversion overwritten by the next call for the same message). Gives defaultText when the
// handle is null or closed, the set id is below 0, the message id is not above 0, the set
// cannot be loaded, the message is missing, or its directives do not match defaultText's.
// A text stays valid until orl_catclose_fully.
const char* orl_catgets(orl_cat* cat, int setId, int msgId, const char* defaultText, orl_cs* cs);

// Ends one use of the catalogue (it stays cached; a catalogue is evicted only when no use is
// open). Returns 0, -1 for null or a handle without an open use.
int orl_catclose(orl_cat* cat);

// Closes every cached catalogue and empties the cache; every handle becomes invalid. Returns
// 0, -1 for null.
int orl_catclose_fully(orl_cat* cat);
