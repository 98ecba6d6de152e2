// Directory listing of the logging library's portable layer.
#pragma once

#include <cstddef>

#include "quill/src/util/mek_status.h"

struct MekDirectory;

// Opens path for listing; 22 when it does not fit a MekFilePath or is not a directory.
MekStatus MekDirectoryOpen(MekDirectory** holder, const char* path);
// The next entry's name into buffer ("." and ".." included). At the end the buffer stays
// empty and the result is success.
MekStatus MekDirectoryGetNext(MekDirectory* dir, char* buffer, size_t size);
// Closes the listing and sets *holder to none.
MekStatus MekDirectoryClose(MekDirectory** holder);
