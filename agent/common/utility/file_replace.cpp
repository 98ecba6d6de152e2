// Replaces a file whole through a temporary file in its directory (see file_replace.h).
#include "agent/common/utility/file_replace.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Numbers the temporaries of this process, so two threads never pick the same name.
std::atomic<uint32_t> tempCounter{0};
// Names tried for one temporary before the creation counts as failed.
constexpr int TEMP_NAME_ATTEMPTS = 16;

const char* const resultTexts[] = {
    "replaced",
    "bad argument",
    "the file cannot be examined",
    "the temporary file cannot be created",
    "write failed",
    "fsync failed",
    "rename failed",
    "the file exists",
    "the mode or owner cannot be set",
};

#ifdef KESTRUN_TEST_HOOKS
std::atomic<int32_t> faults[FILE_REPLACE_STEP_COUNT];

// What the fault point of `step` does: nothing (false), fail (true with errno EIO), or end
// the process.
bool faultAt(FileReplaceStep step) {
    int32_t action = faults[step].load();
    if (action == FILE_REPLACE_ACT_KILL)
        kill(getpid(), SIGKILL);
    if (action == FILE_REPLACE_ACT_FAIL) {
        errno = EIO;
        return true;
    }
    return false;
}
#define FAULT_AT(step) faultAt(step)
#else
#define FAULT_AT(step) false
#endif

// The directory part of `path` ("." when it has none) and the name part.
void splitPath(const std::string& path, std::string* dir, std::string* name) {
    size_t cut = path.rfind('/');
    if (cut == std::string::npos) {
        *dir = ".";
        *name = path;
    } else {
        *dir = cut == 0 ? "/" : path.substr(0, cut);
        *name = path.substr(cut + 1);
    }
}

// The process id of a temporary's name suffix (the text after "<name>.tmp"): digits,
// optionally followed by "." and digits. 0 when the suffix has another form.
pid_t writerOf(const char* suffix) {
    const char* p = suffix;
    long pid = 0;
    if (*p < '0' || *p > '9')
        return 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        pid = pid * 10 + (*p - '0');
        if (pid > INT_MAX)
            return 0;
    }
    if (*p == '.') {
        if (p[1] == '\0')
            return 0;
        for (++p; *p >= '0' && *p <= '9'; ++p) {
        }
    }
    return *p == '\0' ? static_cast<pid_t>(pid) : 0;
}

// Flushes the directory of `path`; 0 or an errno. File systems that cannot flush a
// directory (EINVAL) count as flushed.
int syncDirectory(const std::string& path) {
    std::string dir, name;
    splitPath(path, &dir, &name);
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    int rc = 0;
    if (FAULT_AT(FILE_REPLACE_STEP_DIR_SYNC) || (fsync(fd) != 0 && errno != EINVAL))
        rc = errno;
    close(fd);
    return rc;
}

// Renames `from` to `to` only when `to` does not exist; 0 or an errno (EEXIST when it does).
int renameNoReplace(const char* from, const char* to) {
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // A file system without the flag: a hard link never replaces an existing name either.
    if (link(from, to) != 0)
        return errno;
    unlink(from);
    return 0;
}

// Removes the temporaries of `path` itself whose writer is gone; the number removed.
int removeStaleBeside(const char* path) {
    std::string dir, name;
    splitPath(path, &dir, &name);
    const std::string prefix = name + FILE_REPLACE_TEMP_INFIX;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr)
        return 0;
    const pid_t self = getpid();
    int removed = 0;
    while (struct dirent* e = readdir(d)) {
        if (strncmp(e->d_name, prefix.c_str(), prefix.size()) != 0)
            continue;
        pid_t writer = writerOf(e->d_name + prefix.size());
        if (writer <= 0 || writer == self || kill(writer, 0) == 0 || errno != ESRCH)
            continue;
        std::string stale = dir + "/" + e->d_name;
        struct stat st;
        if (lstat(stale.c_str(), &st) == 0 && S_ISREG(st.st_mode) && unlink(stale.c_str()) == 0)
            ++removed;
    }
    closedir(d);
    return removed;
}

} // namespace

FileReplacement::~FileReplacement() {
    abandon();
}

FileReplaceResult FileReplacement::fail(FileReplaceResult result, int error) {
    error_ = error;
    abandon();
    return result;
}

void FileReplacement::abandon() {
    if (fd_ >= 0)
        close(fd_);
    fd_ = -1;
    if (!temp_.empty())
        unlink(temp_.c_str());
    temp_.clear();
}

FileReplaceResult FileReplacement::begin(const char* path, const FileReplaceOptions& options) {
    abandon();
    error_ = 0;
    writeFailed_ = false;
    flags_ = options.flags;
    if (path == nullptr || path[0] == '\0')
        return FILE_REPLACE_BAD_ARGUMENT;
    target_ = path;
    struct stat st {};
    bool exists = lstat(path, &st) == 0;
    if (!exists && errno != ENOENT)
        return fail(FILE_REPLACE_NO_TARGET, errno);
    if (exists && (flags_ & FILE_REPLACE_CREATE_ONLY) != 0)
        return fail(FILE_REPLACE_EXISTS, EEXIST);
    if (exists && S_ISLNK(st.st_mode)) {
        if ((flags_ & FILE_REPLACE_FOLLOW_LINK) != 0) {
            char* real = realpath(path, nullptr);
            if (real != nullptr)
                target_ = real;
            free(real);
        }
        // The mode kept is the one of the file the link points at; a dangling link has none.
        exists = stat(target_.c_str(), &st) == 0;
        if (!exists && errno != ENOENT)
            return fail(FILE_REPLACE_NO_TARGET, errno);
    }
    // "<target>.tmp" and the longest process id and counter texts.
    if (target_.size() + strlen(FILE_REPLACE_TEMP_INFIX) + 22 >= PATH_MAX)
        return FILE_REPLACE_BAD_ARGUMENT;
    removeStaleBeside(target_.c_str());

    const bool force = (flags_ & FILE_REPLACE_FORCE_MODE) != 0;
    // A new file's mode goes through the umask at creation; a kept or forced one is set
    // exactly, before the first byte.
    const mode_t createMode = !exists && !force ? (options.mode & 07777) : 0600;
    // A name taken (a leftover of an earlier process that had this id) moves on to the next
    // number.
    std::string temp;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < TEMP_NAME_ATTEMPTS; ++attempt) {
        char suffix[48];
        snprintf(suffix, sizeof suffix, "%s%ld.%lu", FILE_REPLACE_TEMP_INFIX,
                 static_cast<long>(getpid()), static_cast<unsigned long>(++tempCounter));
        temp = target_ + suffix;
        fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, createMode);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
        return fail(FILE_REPLACE_CREATE_FAILED, errno);
    fd_ = fd;
    temp_ = temp;
    if ((exists || force) &&
        fchmod(fd_, force ? (options.mode & 07777) : (st.st_mode & 07777)) != 0)
        return fail(FILE_REPLACE_MODE_FAILED, errno);
    if (exists && (flags_ & FILE_REPLACE_KEEP_OWNER) != 0) {
        struct stat made {};
        if (fstat(fd_, &made) != 0)
            return fail(FILE_REPLACE_MODE_FAILED, errno);
        if ((made.st_uid != st.st_uid || made.st_gid != st.st_gid) &&
            fchown(fd_, st.st_uid, st.st_gid) != 0)
            return fail(FILE_REPLACE_MODE_FAILED, errno);
    }
    if (FAULT_AT(FILE_REPLACE_STEP_CREATE))
        return fail(FILE_REPLACE_CREATE_FAILED, errno);
    return FILE_REPLACE_OK;
}

FileReplaceResult FileReplacement::write(const void* data, size_t length) {
    if (fd_ < 0 || writeFailed_)
        return FILE_REPLACE_WRITE_FAILED;
    const char* p = static_cast<const char*>(data);
#ifdef KESTRUN_TEST_HOOKS
    if (length > 0 && faults[FILE_REPLACE_STEP_WRITE].load() != FILE_REPLACE_ACT_NONE) {
        // Half of the bytes reach the file before the fault, as a disk filling up would do.
        size_t half = length / 2 > 0 ? length / 2 : 1;
        if (::write(fd_, p, half) < 0 || faultAt(FILE_REPLACE_STEP_WRITE)) {
            writeFailed_ = true;
            error_ = errno;
            return FILE_REPLACE_WRITE_FAILED;
        }
    }
#endif
    while (length > 0) {
        ssize_t n = ::write(fd_, p, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write of nothing is a full device that did not say so.
            writeFailed_ = true;
            error_ = n < 0 ? errno : ENOSPC;
            return FILE_REPLACE_WRITE_FAILED;
        }
        p += n;
        length -= static_cast<size_t>(n);
    }
    return FILE_REPLACE_OK;
}

FileReplaceResult FileReplacement::commit() {
    if (fd_ < 0)
        return FILE_REPLACE_WRITE_FAILED;
    if (writeFailed_)
        return fail(FILE_REPLACE_WRITE_FAILED, error_);
    if (FAULT_AT(FILE_REPLACE_STEP_FSYNC) || fsync(fd_) != 0)
        return fail(FILE_REPLACE_SYNC_FAILED, errno);
    int fd = fd_;
    fd_ = -1;
    if (close(fd) != 0)
        return fail(FILE_REPLACE_SYNC_FAILED, errno);
    if (FAULT_AT(FILE_REPLACE_STEP_RENAME))
        return fail(FILE_REPLACE_RENAME_FAILED, errno);
    if ((flags_ & FILE_REPLACE_CREATE_ONLY) != 0) {
        int rc = renameNoReplace(temp_.c_str(), target_.c_str());
        if (rc != 0)
            return fail(rc == EEXIST ? FILE_REPLACE_EXISTS : FILE_REPLACE_RENAME_FAILED, rc);
    } else if (rename(temp_.c_str(), target_.c_str()) != 0) {
        return fail(FILE_REPLACE_RENAME_FAILED, errno);
    }
    temp_.clear();
    error_ = syncDirectory(target_);
    return FILE_REPLACE_OK;
}

FileReplaceResult replaceFileWhole(const char* path, const void* data, size_t length,
                                   const FileReplaceOptions& options, int* error) {
    FileReplacement r;
    FileReplaceResult rc = r.begin(path, options);
    if (rc == FILE_REPLACE_OK)
        rc = r.write(data, length);
    if (rc == FILE_REPLACE_OK)
        rc = r.commit();
    if (error != nullptr)
        *error = rc == FILE_REPLACE_OK ? 0 : r.error();
    return rc;
}

int removeStaleTemporaries(const char* path) {
    if (path == nullptr || path[0] == '\0')
        return 0;
    // The writers that follow a link put their temporaries beside the link's target.
    struct stat st;
    if (lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) {
        char* real = realpath(path, nullptr);
        if (real != nullptr) {
            int removed = removeStaleBeside(real);
            free(real);
            return removed;
        }
    }
    return removeStaleBeside(path);
}

const char* fileReplaceResultText(FileReplaceResult result) {
    const auto i = static_cast<size_t>(result);
    return i < sizeof resultTexts / sizeof resultTexts[0] ? resultTexts[i] : "unknown";
}

#ifdef KESTRUN_TEST_HOOKS
void setFileReplaceFault(FileReplaceStep step, FileReplaceAction action) {
    if (step >= 0 && step < FILE_REPLACE_STEP_COUNT)
        faults[step].store(action);
}

void clearFileReplaceFaults() {
    for (std::atomic<int32_t>& f : faults)
        f.store(FILE_REPLACE_ACT_NONE);
}
#endif
