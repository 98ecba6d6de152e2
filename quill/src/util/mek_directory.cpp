// Directory listing of the logging library's portable layer.
#include "quill/src/util/mek_directory.h"

#include <dirent.h>

#include <cerrno>
#include <cstdio>

#include "quill/src/util/mek_file_path.h"

// Wraps a system directory stream in a heap record that the caller owns from a successful open
// until the close, reading one entry name per call in between.
struct MekDirectory {
    DIR* dir;
};

MekStatus MekDirectoryOpen(MekDirectory** holder, const char* path) {
    if (holder == nullptr)
        return mekError(MEK_CODE_INVALID);
    *holder = nullptr;
    MekFilePath record;
    if (MekInitFilePath(&record, path) != 1 || MekFilePathIsDir(&record) != 0)
        return mekError(MEK_CODE_INVALID);
    DIR* d = opendir(record.text);
    if (d == nullptr)
        return mekError(errno);
    *holder = new MekDirectory{d};
    return mekOk();
}

MekStatus MekDirectoryGetNext(MekDirectory* dir, char* buffer, size_t size) {
    if (dir == nullptr || buffer == nullptr || size == 0)
        return mekError(MEK_CODE_INVALID);
    buffer[0] = '\0';
    // readdir gives none both at the end and on failure; only errno tells them apart, so it must
    // be cleared first.
    errno = 0;
    struct dirent* entry = readdir(dir->dir);
    if (entry == nullptr)
        return errno != 0 ? mekError(errno) : mekOk();
    snprintf(buffer, size, "%s", entry->d_name);
    return mekOk();
}

MekStatus MekDirectoryClose(MekDirectory** holder) {
    if (holder == nullptr || *holder == nullptr)
        return mekError(MEK_CODE_INVALID);
    int r = closedir((*holder)->dir);
    // The record goes even when closedir fails, so a failed close cannot be repeated.
    delete *holder;
    *holder = nullptr;
    return r != 0 ? mekError(errno) : mekOk();
}
