// Name=value property files and their in-memory form, the PropList.
//
// A PropList is a List of PropEntry in insertion (file) order; it owns the name and value texts.
// Duplicate names are kept and every lookup takes the first pair with the name (exact case).
//
// File format read: lines separated by LF, of any length; "#" anywhere starts a comment; lines
// are trimmed and empty ones skipped; "name = value" splits at the first "=", both sides
// trimmed; a non-empty value must begin and end with a double quote or do neither, and then
// loses every leading and trailing double quote, blank and tab. A line without "=" is skipped
// when it carried a comment and rejects the file otherwise.
// File format written: an empty line, then "name=value" per pair, each ended by LF.
#pragma once

#include <cstdint>

#include "agent/common/utility/file_replace.h"
#include "agent/common/utility/list.h"

// Result codes of this module.
constexpr int PROP_OK = 0;
constexpr int PROP_NOT_FOUND = 1; // also: a parse error
constexpr int PROP_CANNOT_OPEN = 2;
constexpr int PROP_BAD_LINE = 3; // parseln / parselnStrict only
constexpr int PROP_BAD_ARGUMENT = 4;
constexpr int PROP_NO_MEMORY = 5;
constexpr int PROP_IO_ERROR = 6;

// Line buffer step of the reader, in bytes.
constexpr int PROP_LINE_STEP = 512;

struct PropEntry {
    char* name;  // owned
    char* value; // owned
};

typedef List PropList;

// Reads the file `path` into a new list in `*list`. Returns 0; 4 no path or out list; 5 no
// memory; 2 the file cannot be opened; 1 an invalid line (whole file rejected); 6 a read error.
// On any failure `*list` is none.
int createPropList(const char* path, PropList** list);

// Writes `list` to `path`: with `truncate` non-zero the file is replaced whole (through a
// temporary file in the same directory, renamed over it with the old mode; a symbolic link
// has its target replaced), else the lines are appended. Pairs missing a text are skipped. Returns
// 0; 4 no path or list, or a name holding CR, LF or "=", or a value holding CR or LF (the file is
// not touched); 6 the file cannot be opened, written or closed (a replaced file is then left as it
// was).
int writeProps(const char* path, const PropList* list, int truncate);

// Replaces `path` whole by the lines of `list`, as writeProps with `truncate` does, with the
// replacement's `options` (the mode, and whether a symbolic link is followed). `*outcome` and
// `*error` (when given) get the replacement's result and errno (FILE_REPLACE_OK and 0 when the
// list was refused). Returns 0, 4 or 6 as writeProps does; a failed replacement is not traced.
int replacePropsFile(const char* path, const PropList* list, const FileReplaceOptions& options,
                     FileReplaceResult* outcome, int* error);

// Appends copies of `name` and `value`. Returns 0, 4 a missing argument, 5 no memory (nothing
// appended).
int addPropToList(PropList* list, const char* name, const char* value);

// Removes the first pair named `name` and frees its texts. Returns 0, or 1 when it is absent,
// an argument is missing or the list refuses the removal.
int rmPropEntry(PropList* list, const char* name);

// The value of the first pair named `name` (owned by the list), or none.
char* getPropValue(const PropList* list, const char* name);
// The same without the not-found trace.
char* getPropValueNoTrace(const PropList* list, const char* name);

// Frees every pair's texts and the list; none is ignored.
void deletePropList(PropList* list);

// The file line rule, in place on `line`. Returns 0 (with `*name` and `*value` pointing into
// the line when it is a pair, untouched otherwise), or 3 for an invalid line or mismatched
// double quotes.
int parseln(char* line, char** name, char** value);

// The strict rule of protocol bodies, in place: an empty line, a "#" anywhere or no "=" gives
// 3; otherwise the line is split at the first "=", both sides trimmed and the value stripped of
// leading and trailing double quotes, blanks and tabs (no quote test); 0.
int parselnStrict(char* line, char** name, char** value);

// Removes every character of `set` from the end, then from the start of `text`, in place.
void trim_any_of(char* text, const char* set);
