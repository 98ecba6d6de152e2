// Path records of the logging library's portable layer.
#include "quill/src/util/mek_file_path.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace {

// Turns a text into a bounded path record, tests what it names and creates directories from it.
// MekInitFilePath has to fill a record first; a missing or overlong text leaves it unset, and the
// tests and the creation then answer MEK_CODE_INVALID. Creation climbs through MekFilePathParent
// until a directory exists or no parent is left, then makes the missing ones on the way back.
bool usable(const MekFilePath* path) {
    return path != nullptr && path->length > 0 && path->text[0] != '\0';
}

} // namespace

int MekInitFilePath(MekFilePath* path, const char* text) {
    if (path == nullptr)
        return 0;
    path->text[0] = '\0';
    path->length = -1;
    path->lastSep = -1;
    if (text == nullptr)
        return 0;
    size_t len = strlen(text);
    if (len >= static_cast<size_t>(MEK_MAX_PATH))
        return 0;
    for (size_t i = 0; i <= len; i++) {
        path->text[i] = text[i] == '\\' ? '/' : text[i];
        if (path->text[i] == '/')
            path->lastSep = static_cast<int32_t>(i);
    }
    path->length = static_cast<int32_t>(len);
    return 1;
}

int32_t MekFilePathIsDir(const MekFilePath* path) {
    if (!usable(path))
        return MEK_CODE_INVALID;
    struct stat st;
    if (stat(path->text, &st) != 0)
        return errno;
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

int32_t MekFilePathExists(const MekFilePath* path) {
    if (!usable(path))
        return MEK_CODE_INVALID;
    struct stat st;
    return stat(path->text, &st) != 0 ? errno : 0;
}

int MekFilePathParent(const MekFilePath* path, MekFilePath* parent) {
    if (path == nullptr || parent == nullptr || path->lastSep < 0)
        return 0;
    // The local copy lets parent be the same record as path. For "/a" it is empty, so the result
    // is 1 but the parent's length is 0, which ends the climb in MekFilePathMkdirs.
    char text[MEK_MAX_PATH];
    memcpy(text, path->text, static_cast<size_t>(path->lastSep));
    text[path->lastSep] = '\0';
    return MekInitFilePath(parent, text);
}

int32_t MekFilePathMkdirs(const MekFilePath* path, int mode) {
    if (!usable(path))
        return MEK_CODE_INVALID;
    // One look at the path tells whether it is there and what it is.
    struct stat st;
    int32_t exists = stat(path->text, &st) != 0 ? errno : 0;
    if (exists == 0)
        return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    if (exists != ENOENT)
        return exists;
    MekFilePath parent;
    if (MekFilePathParent(path, &parent) == 1 && parent.length > 0) {
        int32_t r = MekFilePathMkdirs(&parent, mode);
        if (r != 0)
            return r;
    }
    // Another process may have created the directory since the stat above.
    if (mkdir(path->text, static_cast<mode_t>(mode)) != 0 && errno != EEXIST)
        return errno;
    // mkdir reduces the mode by the umask; chmod sets it in full.
    if (chmod(path->text, static_cast<mode_t>(mode)) != 0)
        return errno;
    // After EEXIST the path may be something other than a directory.
    return MekFilePathIsDir(path);
}
