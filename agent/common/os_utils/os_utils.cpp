// Small operating-system services shared by the agent.
#include "agent/common/os_utils/os_utils.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "agent/common/trace/trace.h"
#include "agent/common/utility/list.h"
#include "agent/common/utility/unix/child_process.h"

namespace {

// rand() of glibc gives 31 bits; the arithmetic of brel_rand is made for 15-bit draws.
uint32_t rand15() { return static_cast<uint32_t>(rand()) & 0x7FFFu; }

// Removes everything below the open directory `fd` (closed here) without following links.
bool removeContents(int fd) {
    // On success the stream owns `fd`, so closedir releases it at the end. On failure it still
    // belongs to this function and has to be closed by hand.
    DIR* dir = fdopendir(fd);
    if (dir == nullptr) {
        close(fd);
        return false;
    }
    bool ok = true;
    while (ok) {
        // readdir returns null both at the end of the directory and on an error, and only errno
        // tells them apart. It is cleared before each call because the calls made for the previous
        // entry may have left a value in it.
        errno = 0;
        dirent* e = readdir(dir);
        if (e == nullptr) {
            ok = errno == 0;
            break;
        }
        const char* name = e->d_name;
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
            continue;
        struct stat st {};
        if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            ok = false;
        } else if (S_ISDIR(st.st_mode)) {
            // The subdirectory is emptied first because AT_REMOVEDIR only removes an empty one.
            // The recursive call closes `sub`. O_NOFOLLOW makes the open fail if a link has taken
            // the entry's place since the status was read.
            int sub = openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            ok = sub >= 0 && removeContents(sub) && unlinkat(fd, name, AT_REMOVEDIR) == 0;
        } else if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) {
            ok = unlinkat(fd, name, 0) == 0;
        }
        // Entries of other kinds stay; the removal of their directory then fails.
    }
    closedir(dir);
    return ok;
}

} // namespace

uint32_t brel_rand(uint32_t n) {
    if (n == 0)
        return 0;
    uint32_t r1 = rand15();
    if (n < 32768)
        return r1 % n;
    uint32_t r2 = rand15();
    // For example n = 50000, r1 = 1000 and r2 = 125 give 60000 + 5 = 60005, and modulo n the
    // result is 10005.
    return (60u * r1 + r2 % 60u) % n;
}

int32_t brel_get_page_size() { return static_cast<int32_t>(sysconf(_SC_PAGESIZE)); }

int32_t brel_page_off(int32_t value) { return value % brel_get_page_size(); }

int32_t brel_page_align(int32_t value, int32_t down) {
    const int32_t off = brel_page_off(value);
    if (off == 0)
        return value;
    // With 4096-byte pages, 5000 has the offset 904 and becomes 4096 downwards or 8192 upwards.
    // The early return is needed because rounding up would otherwise move 4096 itself to 8192.
    return down == 1 ? value - off : value - off + brel_get_page_size();
}

int32_t brel_get_file_size(const char* path) {
    struct stat st {};
    if (path == nullptr || stat(path, &st) != 0)
        return 0;
    // A result of 0 can also mean an empty file, so callers cannot tell the cases apart from it.
    if (st.st_size < 0 || st.st_size > INT32_MAX)
        return 0;
    return static_cast<int32_t>(st.st_size);
}

void* brel_file_mmap(const char* path, int32_t offset, int32_t length, int32_t align,
                     int32_t writable, MappedFile** record) {
    if (path == nullptr || record == nullptr || offset < 0 || length <= 0)
        return nullptr;
    // The sums are done in 64 bits so that rounding up cannot overflow before the result is
    // compared with INT32_MAX.
    int64_t start = offset;
    int64_t size = length;
    if (align == 1) {
        const int64_t page = sysconf(_SC_PAGESIZE);
        if (page <= 0)
            return nullptr;
        // With 4096-byte pages, offset 5000 and length 100 give start 4096 and size 100 + 904 =
        // 1004, rounded up to 4096.
        start = offset - offset % page;
        size = length + (offset - start);
        if (size % page != 0)
            size += page - size % page;
        if (size > INT32_MAX)
            return nullptr;
    }
    // Allocating the record before the open means that a failure here has created no file and
    // leaves no descriptor to close.
    MappedFile* m = new (std::nothrow) MappedFile;
    if (m == nullptr)
        return nullptr;
    int fd = open(path, (writable == 1 ? O_RDWR : O_RDONLY) | O_CREAT | O_CLOEXEC, 0640);
    if (fd < 0) {
        delete m;
        return nullptr;
    }
    int prot = writable == 1 ? PROT_READ | PROT_WRITE : PROT_READ;
    // mmap demands a file offset that is a multiple of the page size, so without `align` the
    // caller's offset must already be one.
    void* addr = mmap(nullptr, static_cast<size_t>(size), prot, MAP_SHARED, fd,
                      static_cast<off_t>(start));
    if (addr == MAP_FAILED) {
        close(fd);
        delete m;
        return nullptr;
    }
    // The record keeps the start and length of the whole mapping, which munmap needs. The pointer
    // returned below may lie inside it, 904 bytes in for offset 5000.
    m->address = addr;
    m->length = static_cast<int32_t>(size);
    m->fd = fd;
    *record = m;
    return static_cast<char*>(addr) + (offset - start);
}

int brel_file_munmap(MappedFile* record) {
    if (record == nullptr)
        return -1;
    int rc = munmap(record->address, static_cast<size_t>(record->length));
    close(record->fd);
    delete record;
    return rc == 0 ? 0 : -1;
}

OsResult brel_rmdir(const char* path) {
    if (path == nullptr || *path == '\0')
        return OS_ERROR;
    if (rmdir(path) == 0)
        return OS_OK;
    // POSIX allows either code for a directory that is not empty. Any other error ends the call
    // before anything is deleted.
    if (errno != ENOTEMPTY && errno != EEXIST)
        return OS_ERROR;
    int fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 || !removeContents(fd))
        return OS_ERROR;
    return rmdir(path) == 0 ? OS_OK : OS_ERROR;
}

OsResult brel_mkdir(const char* path) {
    if (path == nullptr || *path == '\0')
        return OS_ERROR;
    if (mkdir(path, 0700) == 0)
        return OS_OK;
    // errno is saved at once because the string work below may change it.
    int err = errno;
    std::string copy = path;
    if (copy.size() > static_cast<size_t>(BREL_MKDIR_PATH_MAX))
        return OS_ERROR;
    // With a trailing "/" left on, the search for the parent would cut off only that slash and
    // yield the same directory again.
    while (copy.size() > 1 && copy.back() == '/')
        copy.pop_back();
    struct stat st {};
    if (err != ENOENT)
        return err == EEXIST && stat(copy.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? OS_OK
                                                                                 : OS_ERROR;
    // A path without a slash, or with only the leading one, has no parent left to create, which
    // ends the recursion.
    size_t slash = copy.rfind('/');
    if (slash == std::string::npos || slash == 0)
        return OS_ERROR;
    // For "/a/b/c" where only "/a" exists, this call makes "/a/b", and the mkdir below then makes
    // "/a/b/c".
    if (brel_mkdir(copy.substr(0, slash).c_str()) != OS_OK)
        return OS_ERROR;
    if (mkdir(copy.c_str(), 0700) == 0)
        return OS_OK;
    // EEXIST is accepted for a directory because another process may have created it since the
    // first attempt.
    return errno == EEXIST && stat(copy.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? OS_OK
                                                                               : OS_ERROR;
}

int32_t getFiles(List* list, const char* dir, const char* suffix) {
    if (list == nullptr || dir == nullptr || suffix == nullptr || list->elementSize <= 0)
        return -1;
    DIR* d = opendir(dir);
    if (d == nullptr)
        return 0;
    const size_t elementSize = static_cast<size_t>(list->elementSize) < BREL_FILES_PATH_SIZE
                                   ? static_cast<size_t>(list->elementSize)
                                   : BREL_FILES_PATH_SIZE;
    const size_t suffixLength = strlen(suffix);
    std::vector<char> element(static_cast<size_t>(list->elementSize));
    int32_t count = 0;
    for (;;) {
        errno = 0;
        dirent* e = readdir(d);
        if (e == nullptr) {
            if (errno != 0)
                count = -1;
            break;
        }
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
            continue;
        std::string path = std::string(dir) + "/" + e->d_name;
        struct stat st {};
        // stat follows links, so a link to a regular file is listed, while a dangling link ends
        // the search with -1.
        if (stat(path.c_str(), &st) != 0) {
            count = -1;
            break;
        }
        if (!S_ISREG(st.st_mode) || path.size() < suffixLength ||
            path.compare(path.size() - suffixLength, suffixLength, suffix) != 0)
            continue;
        // One byte is kept for the NUL: an element of 16 bytes takes a path of at most 15.
        if (path.size() >= elementSize) {
            count = -1;
            break;
        }
        // The buffer is reused for each path, so clearing it removes the tail of a longer earlier
        // one and supplies the NUL.
        std::fill(element.begin(), element.end(), '\0');
        memcpy(element.data(), path.c_str(), path.size());
        if (append(list, element.data()) != 0) {
            count = -1;
            break;
        }
        count++;
    }
    closedir(d);
    return count;
}

int s1_contains_s2(const char* text, const char* token, const char* delimiters) {
    if (text == nullptr || token == nullptr || delimiters == nullptr)
        return 0;
    const size_t tokenLength = strlen(token);
    const char* p = text;
    while (*p != '\0') {
        const size_t piece = strcspn(p, delimiters);
        // Lengths are compared first, so "/opt/li" does not match the piece "/opt/lib". An empty
        // token never matches.
        if (piece > 0 && piece == tokenLength && strncmp(p, token, piece) == 0)
            return 1;
        p += piece;
        // Only a delimiter is stepped over; at the final NUL the pointer stays, so the loop ends
        // inside the text.
        if (*p != '\0')
            p++;
    }
    return 0;
}

OsResult env_var_prepend(const char* name, const char* dir) {
    size_t length = 0;
    if (name == nullptr || dir == nullptr || get_env_var_len(name, &length) != ENV_OK) {
        TRACE_ERROR(SYSTEM, "Error: error retrieving length of env var %s",
                    name != nullptr ? name : "");
        return OS_ERROR;
    }
    std::string old(length, '\0');
    if (length > 0) {
        std::vector<char> buffer(length + 1, '\0');
        if (get_env_var(name, buffer.data(), buffer.size()) != ENV_OK)
            return OS_ERROR;
        old = buffer.data();
    }
    std::string value = dir;
    if (!old.empty()) {
        // An entry found anywhere in the list counts, and it keeps its position rather than moving
        // to the front.
        if (s1_contains_s2(old.c_str(), dir, ":") == 1) {
            TRACE_MID(SYSTEM, "env variable %s already set", name);
            return OS_OK;
        }
        // Prepending "/x" to "/a:/b" gives "/x:/a:/b". An empty old value gets no colon, which
        // would add an empty entry.
        value += ":" + old;
    }
    return set_env_var(name, value.c_str()) == ENV_OK ? OS_OK : OS_ERROR;
}
