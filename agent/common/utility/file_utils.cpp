// File-system operations used across the agent: modes, copies, removal, renames, directory
// listings and walks, and the test for a file without values.
#include "agent/common/utility/file_utils.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "agent/common/configuration/configuration_store.h"
#include "agent/common/trace/trace.h"
#include "agent/common/utility/file_replace.h"

namespace {

// dir "/" name into `out` (`size` bytes); false when it does not fit.
bool joinPath(char* out, size_t size, const char* dir, const char* name) {
    // snprintf returns the length the full text needs, without its NUL, so a result equal to
    // `size` is already cut off: in 512 bytes 511 characters fit and 512 do not.
    int n = snprintf(out, size, "%s/%s", dir, name);
    return n >= 0 && static_cast<size_t>(n) < size;
}

} // namespace

int brel_chmod(const char* path, mode_t mode) {
    // The mode is changed through the descriptor, so it lands on the file that was opened even if
    // the path is renamed in between. Opening for reading needs read permission, so an unreadable
    // file can give -1 here even to its owner.
    int fd = open(path, O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0400);
    if (fd < 0) {
        TRACE_ERROR(CORE, "brel_chmod: failure opening file %s - errno: %d", path, errno);
        return -1;
    }
    int rc = 0;
    if (fchmod(fd, mode) != 0) {
        TRACE_ERROR(CORE, "brel_chmod: failure changing file permissions on file %s - errno: %d",
                    path, errno);
        rc = -1;
    }
    close(fd);
    return rc;
}

int brel_fremove(const char* path) {
    // The result is ignored because unlink depends on the rights to the directory, not on the
    // file's mode. For a symbolic link this call fails, and unlink then removes the link itself,
    // not the file it points at.
    brel_chmod(path, 0700);
    return unlink(path) == 0 ? 0 : -3;
}

int brel_frename(const char* from, const char* to) {
    // rename works within one file system; across two it fails, and the caller gets -3 with the
    // source still in place.
    return rename(from, to) == 0 ? 0 : -3;
}

int brel_fcopy(const char* source, const char* target, int overwrite) {
    struct stat st;
    // stat follows a link, as the open below does, so the mode comes from the file whose bytes are
    // copied.
    if (stat(source, &st) != 0) {
        TRACE_ERROR(CORE, "error stat-ing file %s (%d)", source, errno);
        return 1;
    }
    int in = open(source, O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        TRACE_ERROR(CORE, "error opening file %s (%d)", source, errno);
        return 2;
    }
    // The copy takes the target's place whole once it is complete: a failed copy leaves an
    // existing target as it was. With the flag a link at the target is written through, as
    // an open of it would; without it any existing name fails.
    FileReplaceOptions options;
    // Keeps the permission, set-id and sticky bits and drops the file type: 0100644 becomes 0644.
    options.mode = st.st_mode & 07777;
    options.flags = FILE_REPLACE_FORCE_MODE |
                    (overwrite != 0 ? FILE_REPLACE_FOLLOW_LINK : FILE_REPLACE_CREATE_ONLY);
    FileReplacement out;
    FileReplaceResult begun = out.begin(target, options);
    if (begun == FILE_REPLACE_MODE_FAILED) {
        TRACE_ERROR(CORE, "error executing chmod on file %s (%d)", target, out.error());
        close(in);
        return 6;
    }
    if (begun != FILE_REPLACE_OK) {
        TRACE_ERROR(CORE, "error opening file %s (%d)", target, out.error());
        close(in);
        return overwrite != 0 ? 2 : 3;
    }
    int rc = 0;
    char block[FILE_COPY_BLOCK];
    for (;;) {
        ssize_t n = read(in, block, sizeof block);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            TRACE_ERROR(CORE, "error reading file %s (%d)", source, errno);
            rc = 4;
            break;
        }
        if (n == 0)
            break;
        if (out.write(block, static_cast<size_t>(n)) != FILE_REPLACE_OK) {
            TRACE_ERROR(CORE, "error writing file %s (%d)", target, out.error());
            rc = 5;
            break;
        }
    }
    close(in);
    // Leaving without commit is what keeps an existing target untouched after a read or write
    // error.
    if (rc != 0)
        return rc;
    FileReplaceResult done = out.commit();
    // A target can also appear while the blocks are being copied, so commit has its own result for
    // it. It maps to 3, the code a failed begin gives without the flag.
    if (done == FILE_REPLACE_EXISTS) {
        TRACE_ERROR(CORE, "error opening file %s (%d)", target, out.error());
        return 3;
    }
    if (done != FILE_REPLACE_OK) {
        TRACE_ERROR(CORE, "error writing file %s (%d)", target, out.error());
        return 5;
    }
    return 0;
}

int moveFile(const char* destDir, const char* path, const char* sourceDir) {
    char dest[MOVE_PATH_MAX + 1];
    // The length is checked before the strcpy: `dest` has room for 255 characters and the NUL.
    if (destDir == nullptr || path == nullptr || sourceDir == nullptr ||
        strlen(destDir) > MOVE_PATH_MAX)
        return -3;
    strcpy(dest, destDir);
    size_t n = strlen(dest);
    // Dropping the separator lets "/a/b/" equal a source directory "/a/b" in the comparison below.
    // A destination of "/" becomes empty, which still joins correctly to "/name".
    if (n > 0 && (dest[n - 1] == '/' || dest[n - 1] == '\\'))
        dest[n - 1] = '\0';
    if (strcmp(dest, sourceDir) == 0) {
        TRACE_MID(CORE, "Returning OK, path is the same, that is %s", dest);
        return 0;
    }
    // Only the last segment of `path` is used; its directory part is dropped in favour of
    // `sourceDir`. With path "/x/y/f.so", sourceDir "/src" and destDir "/dst/", the file
    // "/src/f.so" is copied to "/dst/f.so". A backslash counts as separator only when there is no
    // slash at all.
    const char* sep = strrchr(path, '/');
    if (sep == nullptr)
        sep = strrchr(path, '\\');
    if (sep == nullptr)
        return -3;
    const char* name = sep + 1;
    char from[MOVE_PATH_MAX + 1];
    char to[MOVE_PATH_MAX + 1];
    if (!joinPath(from, sizeof from, sourceDir, name) || !joinPath(to, sizeof to, dest, name))
        return -3;
    // This is a copy: the source file stays where it is.
    return brel_fcopy(from, to, 1);
}

int listDirectory(const char* dir, List* list) {
    if (dir == nullptr || dir[0] == '\0') {
        TRACE_ERROR(CORE, "Error, null or empty directory");
        return 0;
    }
    DIR* d = opendir(dir);
    if (d == nullptr) {
        TRACE_ERROR(CORE, "Error, cannot open given directory: %s, errno: %d", dir, errno);
        return 0;
    }
    int rc = 1;
    while (struct dirent* e = readdir(d)) {
        char name[DIR_ENTRY_NAME_SIZE] = {};
        snprintf(name, sizeof name, "%s", e->d_name);
        // Names appended before a failure stay in the list, so the caller must go by the result
        // and not by the list's content.
        if (append(list, name) != LIST_OK) {
            rc = 0;
            break;
        }
    }
    closedir(d);
    return rc;
}

int foreachDirEntry(const char* dir, DirEntryCallback callback, void* data, int recursive) {
    List* names = createList(DIR_ENTRY_NAME_SIZE);
    if (names == nullptr) {
        TRACE_ERROR(CORE, "Could not create dir_contents list.");
        return 1;
    }
    // The names are all collected and the directory closed before the first callback. Callbacks
    // may therefore remove or add files without disturbing the listing, and a deep recursion does
    // not hold one open directory per level.
    if (listDirectory(dir, names) != 1) {
        TRACE_ERROR(CORE, "Could not list %s .", dir);
        deleteList(names);
        return 1;
    }
    int rc = 1;
    for (void* p = getNext(names, nullptr); p != nullptr; p = getNext(names, p)) {
        const char* name = static_cast<const char*>(p);
        // Descending into "." would walk the same directory again under a longer path, and ".."
        // would climb out of the tree.
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
            continue;
        // The limit also bounds the recursion: a level adds at least a slash and one character, so
        // the path runs out of room before the depth can grow without end.
        char path[WALK_PATH_LIMIT];
        if (!joinPath(path, sizeof path, dir, name)) {
            TRACE_ERROR(CORE, "Could not build full path %s%s%s . Buffer too small.", dir, "/",
                        name);
            rc = 0;
            break;
        }
        // lstat: a symbolic link is an entry of its own, never a directory to descend into.
        struct stat st;
        // The entry may have vanished since the listing, for instance through an earlier callback.
        // Skipping it leaves `rc` at the previous callback's result.
        if (lstat(path, &st) != 0)
            continue;
        int isDir = S_ISDIR(st.st_mode) ? 1 : 0;
        // A directory is reported before its contents, so a callback that removes directories
        // would meet them while they are still filled.
        rc = callback(dir, name, isDir, data);
        if (rc == 0)
            break;
        if (recursive != 0 && isDir == 1) {
            // A subdirectory that cannot be listed gives 1, so the walk goes on with its siblings;
            // a 0 from any depth is passed up through all levels.
            rc = foreachDirEntry(path, callback, data, recursive);
            if (rc == 0)
                break;
        }
    }
    deleteList(names);
    return rc;
}

int copyFileToDir(const char* dir, const char* name, int isDir, void* destDir) {
    const char* dest = static_cast<const char*>(destDir);
    // Returning 1 here means "go on". The comparison matters when the destination lies inside the
    // walked tree: files found there are not copied onto themselves.
    if (isDir != 0 || dest == nullptr || strcmp(dir, dest) == 0)
        return 1;
    char path[WALK_PATH_LIMIT];
    if (!joinPath(path, sizeof path, dir, name)) {
        TRACE_ERROR(CORE, "Could not build path %s%s%s . Buffer too small.", dir, "/", name);
        return 0;
    }
    // The result is dropped, so one file that cannot be copied does not end the walk. moveFile
    // cuts the name off `path` again and joins it to `dir`.
    moveFile(dest, path, dir);
    return 1;
}

int deleteFile(const char* dir, const char* name, int isDir, void*) {
    if (isDir != 0)
        return 1;
    char path[1024];
    if (!joinPath(path, sizeof path, dir, name)) {
        TRACE_ERROR(CORE, "Could not build full file path for %s", name);
        return 1;
    }
    TRACE_MID(CORE, "Removing %s", path);
    // A file that is already gone, or whose parent is no longer a directory, counts as removed and
    // is not traced. Other errors are traced, yet the walk still continues.
    if (unlink(path) != 0 && errno != ENOENT && errno != ENOTDIR)
        TRACE_ERROR(CORE, "Error while removing %s, errno %d", path, errno);
    return 1;
}

namespace {

// The work file's copy loop of stringReplaceInFile: 0, 4, 5 or 6.
int replaceBlocks(int in, FileReplacement& out, const char* oldText, const char* newText) {
    size_t oldLength = strlen(oldText);
    size_t newLength = strlen(newText);
    char block[FILE_COPY_BLOCK];
    // A changed block holds up to the whole block less the old text plus the new text.
    char* changed = static_cast<char*>(malloc(FILE_COPY_BLOCK + newLength));
    if (changed == nullptr)
        return 5;
    int rc = 0;
    for (;;) {
        ssize_t n = read(in, block, sizeof block);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            rc = 4;
            break;
        }
        if (n == 0)
            break;
        size_t size = static_cast<size_t>(n);
        // memmem takes lengths, because a block has no closing NUL and may hold zero bytes. An
        // empty old text would match at the start of every block and insert the new text there, so
        // it is treated as no match.
        const char* hit = oldLength == 0
                              ? nullptr
                              : static_cast<const char*>(memmem(block, size, oldText, oldLength));
        if (hit == nullptr) {
            if (out.write(block, size) != FILE_REPLACE_OK) {
                rc = 6;
                break;
            }
            continue;
        }
        // For the block "a=old;b=old" (11 bytes), "old" and "newer", the hit is at 2, so `before`
        // is 2 and `after` is 11 - 2 - 3 = 6. The 2 + 5 + 6 = 13 bytes written are
        // "a=newer;b=old"; the second "old" stays.
        size_t before = static_cast<size_t>(hit - block);
        size_t after = size - before - oldLength;
        memcpy(changed, block, before);
        memcpy(changed + before, newText, newLength);
        memcpy(changed + before + newLength, hit + oldLength, after);
        if (out.write(changed, before + newLength + after) != FILE_REPLACE_OK) {
            rc = 5;
            break;
        }
    }
    free(changed);
    return rc;
}

} // namespace

int stringReplaceInFile(const char* path, const char* oldText, const char* newText) {
    if (path == nullptr || oldText == nullptr || newText == nullptr)
        return 1;
    struct stat st;
    if (stat(path, &st) != 0) {
        TRACE_ERROR(CORE, "error stat-ing file %s (%d)", path, errno);
        return 1;
    }
    int in = open(path, O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        TRACE_ERROR(CORE, "error opening file %s (%d)", path, errno);
        return 2;
    }
    // The copy replaces the file whole with the file's mode; a symbolic link at the path is
    // replaced by the copy.
    FileReplaceOptions options;
    options.mode = st.st_mode & 07777;
    options.flags = FILE_REPLACE_FORCE_MODE;
    FileReplacement out;
    FileReplaceResult begun = out.begin(path, options);
    if (begun != FILE_REPLACE_OK) {
        TRACE_ERROR(CORE, "error opening the work file of %s: %s (%d)", path,
                    fileReplaceResultText(begun), out.error());
        close(in);
        return 3;
    }
    int rc = replaceBlocks(in, out, oldText, newText);
    close(in);
    // The commit is reached only after the whole file has been copied. A code from replaceBlocks
    // is returned as it is, and the path keeps its old content.
    if (rc == 0) {
        FileReplaceResult done = out.commit();
        if (done == FILE_REPLACE_RENAME_FAILED)
            rc = 9;
        else if (done != FILE_REPLACE_OK)
            rc = 5;
    }
    if (rc != 0)
        TRACE_ERROR(CORE, "error replacing text in file %s (%d)", path, rc);
    return rc;
}

int isFileEmpty(const char* path) {
    if (path == nullptr)
        return 1;
    FILE* f = fopen(path, "re");
    if (f == nullptr)
        return 1;
    char* line = nullptr;
    size_t capacity = 0;
    int empty = 1;
    // getline reuses and enlarges the one buffer, which has to be freed after the loop even when
    // nothing was read. The loop ends at the first line that holds a value.
    while (empty == 1 && getline(&line, &capacity, f) >= 0) {
        // The line "  # note" is cut to blanks and trimmed to nothing, while "port=1 # note" keeps
        // "port=1" and makes the result 0.
        char* hash = strchr(line, '#');
        if (hash != nullptr)
            *hash = '\0';
        trimString(line);
        if (line[0] != '\0')
            empty = 0;
    }
    free(line);
    fclose(f);
    return empty;
}

int brel_write_all(int fd, const char* data, size_t length) {
    while (length > 0) {
        ssize_t n = write(fd, data, length);
        if (n < 0 && errno == EINTR)
            continue;
        // A result of 0 with bytes left counts as an error; retrying it could loop forever. What
        // was written before the failure stays in the file.
        if (n <= 0)
            return 0;
        data += n;
        length -= static_cast<size_t>(n);
    }
    return 1;
}
