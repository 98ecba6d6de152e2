// Library start-up, the process default code set and code-set handles.
//
// A code-set handle describes one local character encoding. The library has two built-in
// handles, "UTF8" and the pass-through "OS"; every other handle is made from a conversion
// table found in the table directory (ORLDIR). A null handle given to any operation of the
// library means the default handle.
#pragma once

#include <cstddef>
#include <cstdint>

struct orl_cs;

// Version text of the library.
extern const char* const ORL_VERSION_TEXT;

// Starts the library once per process: opens the default code set (ORL_CODESET, "OS" when
// unset, then "DEFAULT") and the code set of the operating system's locale (then
// "OSDEFAULT"). Returns 0.
int orl_init();

// Stops the library: releases the default and OS-locale handles. No use count: the first
// call tears down, later calls do nothing. Returns 0.
int orl_uninit();

// True while the library is started: after orl_init (or a first use that starts it) and
// before orl_uninit. Lets a caller that starts the library only when nobody has end only
// what it started.
bool orl_initialised();

// Writes the normalised code-set name of the operating system's locale (at most size - 1
// characters). Returns 0.
int orl_os_cs_name(char* buffer, size_t size);

// Sets NLSPATH to the catalogue path template. Returns 0, -1 for a null template.
int orl_set_nlspath(const char* templ);

// Puts element + ":" in front of NLSPATH. Returns 0, -1 when it cannot be stored.
int orl_prepend_nlspath(const char* element);

// Sets ORLDIR, the directory that holds the conversion tables. Returns 0, -1 for null.
int orl_set_dir(const char* dir);

// The value of ORLDIR, or "" when unset.
const char* orl_get_dir();

// The value of NLSPATH, or "" when unset.
const char* orl_get_nlspath();

// Opens a code set by name (normalised first) or by path (a text holding "/" or "\").
// Tables are looked up under $ORLDIR/codeset/, $ORLDIR/ and $BINDIR/../generic/codeset/,
// and an absolute path also as it stands; never in the current directory. "utf-8" gives
// the built-in UTF-8 handle (always the same pointer). Returns the handle, or null when no
// table is found or a table is corrupt.
orl_cs* orl_cs_new(const char* nameOrPath);

// Releases a handle. Null and the built-ins are ignored; when the handle is the default or
// the OS-locale handle, that role passes to the built-in "OS". Returns 0.
int orl_cs_free(orl_cs* cs);

// A copy of the handle sharing its table, with clear shift states and count. Null when no
// memory. Freeing the copy leaves the table to the original.
orl_cs* orl_dup_handle(orl_cs* cs);

// The handle's table and its size in bytes (null and 0 when the handle has no table).
const void* orl_cs_table(orl_cs* cs, uint32_t* size);

// Makes the handle the default (null selects the built-in "OS"). Returns 0.
int orl_set_def_cs(orl_cs* cs);

// The default handle.
orl_cs* orl_get_def_cs();

// The code-set name held by the handle (null: the default's).
const char* orl_get_cs_name(orl_cs* cs);
