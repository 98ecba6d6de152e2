// File operations of the logging library's portable layer, on plain descriptors.
#include "quill/src/util/mek_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

// Wraps the system's file calls so that results come back as a status and descriptors live in a
// holder owned by the caller. Operations on an open file refuse a negative holder before the
// system call; those that take a name first turn it into a local copy. Failed system calls pass
// through this helper, which reads errno at once and replaces 0, so that a failure does not carry
// the code 0.
MekStatus fromErrno() { return mekError(errno != 0 ? errno : MEK_CODE_INVALID); }

// Localised copy of path, or false when it is missing or empty.
bool localPath(const char* path, char (&out)[MEK_MAX_PATH]) {
    // The copy is cut, not refused, when it does not fit: a path of 300 characters continues as
    // its first 254.
    return path != nullptr && *path != '\0' && MekFileNameLocalize(path, out, sizeof out) == 1;
}

} // namespace

int MekFileNameLocalize(const char* path, char* out, size_t size) {
    if (path == nullptr || out == nullptr || size == 0)
        return 0;
    size_t i = 0;
    // Testing i + 1 keeps one byte for the terminator: with size 4, the path a\bc becomes "a/b".
    for (; i + 1 < size && path[i] != '\0'; i++)
        out[i] = path[i] == '\\' ? '/' : path[i];
    out[i] = '\0';
    return 1;
}

int MekFileNameGetNative(const char* path, char* out, size_t size) {
    return MekFileNameLocalize(path, out, size);
}

MekStatus MekFileOpen(int32_t* fd, const char* path, int flags) {
    return MekFileOpenMode(fd, path, flags, 0600);
}

MekStatus MekFileOpenMode(int32_t* fd, const char* path, int flags, int mode) {
    char local[MEK_MAX_PATH];
    if (fd == nullptr || !localPath(path, local))
        return mekError(MEK_CODE_INVALID);
    // The mode matters only when the flags let open create the file, and the process umask still
    // reduces it.
    int d = open(local, flags | O_CLOEXEC, mode);
    if (d < 0) {
        *fd = -1;
        return fromErrno();
    }
    *fd = d;
    return mekOk();
}

MekStatus MekFileRead(int32_t* fd, void* buffer, size_t size, int64_t* count) {
    if (fd == nullptr || *fd < 0 || buffer == nullptr || count == nullptr)
        return mekError(MEK_CODE_INVALID);
    // One call may deliver fewer bytes than asked and still succeed. A success with count 0 and a
    // size above 0 means end of file.
    ssize_t n = read(*fd, buffer, size);
    *count = n < 0 ? 0 : n;
    return n < 0 ? fromErrno() : mekOk();
}

MekStatus MekFileWrite(int32_t* fd, const void* data, size_t length, int64_t* count) {
    if (fd == nullptr || *fd < 0 || data == nullptr || count == nullptr)
        return mekError(MEK_CODE_INVALID);
    // A short write is a success too, so the caller compares count with length and writes the rest
    // itself.
    ssize_t n = write(*fd, data, length);
    *count = n < 0 ? 0 : n;
    return n < 0 ? fromErrno() : mekOk();
}

MekStatus MekFileSeek(int32_t* fd, int64_t offset, int whence) {
    if (fd == nullptr || *fd < 0)
        return mekError(MEK_CODE_INVALID);
    return lseek(*fd, offset, whence) < 0 ? fromErrno() : mekOk();
}

MekStatus MekFileTrunc(int32_t* fd) {
    if (fd == nullptr || *fd < 0)
        return mekError(MEK_CODE_INVALID);
    // ftruncate does not move the position. Without the seek, a file at position 100 would get its
    // next 10 bytes there, after a gap of 100 zero bytes, unless it was opened for appending.
    if (lseek(*fd, 0, SEEK_SET) < 0 || ftruncate(*fd, 0) != 0)
        return fromErrno();
    int64_t size = -1;
    MekStatus s = MekFileGetSize(fd, &size);
    if (!mekIsOk(s))
        return s;
    return size == 0 ? mekOk() : mekError(MEK_CODE_INVALID);
}

MekStatus MekFileGetSize(int32_t* fd, int64_t* size) {
    if (fd == nullptr || *fd < 0 || size == nullptr)
        return mekError(MEK_CODE_INVALID);
    struct stat st;
    if (fstat(*fd, &st) != 0)
        return fromErrno();
    *size = st.st_size;
    return mekOk();
}

MekStatus MekFileNameGetSize(const char* path, int64_t* size) {
    char local[MEK_MAX_PATH];
    if (size == nullptr || !localPath(path, local))
        return mekError(MEK_CODE_INVALID);
    struct stat st;
    if (stat(local, &st) != 0)
        return fromErrno();
    *size = st.st_size;
    return mekOk();
}

MekStatus MekFileFlush(int32_t* fd) {
    if (fd == nullptr || *fd < 0)
        return mekError(MEK_CODE_INVALID);
    return fsync(*fd) != 0 ? fromErrno() : mekOk();
}

MekStatus MekFileClose(int32_t* fd) {
    if (fd == nullptr || *fd < 0)
        return mekError(MEK_CODE_INVALID);
    // The holder is reset even when close fails, because the number may already belong to another
    // file; a second close then gets the invalid code.
    int r = close(*fd);
    *fd = -1;
    return r != 0 ? fromErrno() : mekOk();
}

MekStatus MekFileNameRemove(const char* path) {
    char local[MEK_MAX_PATH];
    if (!localPath(path, local))
        return mekError(MEK_CODE_INVALID);
    return remove(local) != 0 ? fromErrno() : mekOk();
}

MekStatus MekFileNameRename(const char* from, const char* to) {
    char a[MEK_MAX_PATH];
    char b[MEK_MAX_PATH];
    if (!localPath(from, a) || !localPath(to, b))
        return mekError(MEK_CODE_INVALID);
    // An existing target file is replaced; a move to another file system fails.
    return rename(a, b) != 0 ? fromErrno() : mekOk();
}

MekStatus MekFileNameGetInfo(MekFileInfo* info, const char* path) {
    char local[MEK_MAX_PATH];
    if (info == nullptr || !localPath(path, local))
        return mekError(MEK_CODE_INVALID);
    struct stat st;
    if (stat(local, &st) != 0)
        return fromErrno();
    info->size = st.st_size;
    // This is the last change of the file's status, such as its mode or owner, not its creation.
    // Times are in seconds.
    info->changeTime = st.st_ctime;
    info->modifyTime = st.st_mtime;
    info->accessTime = st.st_atime;
    return mekOk();
}
