// Path records of the logging library's portable layer: a bounded path text that knows its
// length and last separator, with directory tests and recursive creation.
#pragma once

#include <cstdint>

#include "quill/src/util/mek_file.h"

struct MekFilePath {
    char text[MEK_MAX_PATH]; // every "\" turned into "/"
    int32_t length;          // index of the terminator, -1 when the text did not fit
    int32_t lastSep;         // index of the last "/", -1 when none
};

// Copies text (at most MEK_MAX_PATH - 1 characters). Returns 1 when the whole text fitted,
// 0 otherwise (length then -1) or for a missing argument.
int MekInitFilePath(MekFilePath* path, const char* text);
// 0 for a directory, 20 for something else, the system error number, or 22 for an empty or
// unset record.
int32_t MekFilePathIsDir(const MekFilePath* path);
// 0 when the path exists, the system error number, or 22 for an empty or unset record.
int32_t MekFilePathExists(const MekFilePath* path);
// The text before the last separator, as its own record. 1, or 0 when there is none.
int MekFilePathParent(const MekFilePath* path, MekFilePath* parent);
// Creates the directory and its missing parents, each chmod to `mode`. 0 when it exists
// afterwards, 20 when the path exists but is not a directory, else the system error number.
int32_t MekFilePathMkdirs(const MekFilePath* path, int mode);
