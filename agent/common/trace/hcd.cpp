// The common log directory: its properties file, its directory tree and its free space.
#include "agent/common/trace/hcd.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "agent/common/configuration/configuration_store.h"
#include "agent/common/trace/trace.h"
#include "agent/common/utility/file_replace.h"
#include "agent/common/utility/sys_path.h"

namespace {

// CreateLogPropFile writes this file and OpenLogPropFile reads it; both pass the name through
// sysPath first and give up with HCD_NO_PROPERTIES when the result does not fit.
constexpr const char* PROPERTIES_FILE = "/etc/corvane/halvard/common/cfg/log.properties";
constexpr const char* PROPERTIES_DIR = "/etc/corvane/halvard/common/cfg";
constexpr const char* DEFAULT_DIR = "/var/corvane/halvard/common";
constexpr const char* KEY = "halvard_common_dir";
constexpr int DIR_MODE = 0771;
constexpr int FILE_MODE = 0700;
constexpr size_t LINE_SIZE = 1024;

const char* const commonDirs[] = {
    "/PLU/logs/agent/trace", "/PLU/logs/agent/message", "/PLU/logs/install/trace",
    "/PLU/ffdc/agent",       "/PLU/scripts/agent",
};

int32_t defaultDir(char* buffer) {
    return sysPath(DEFAULT_DIR, buffer, HCD_BUFFER_SIZE) == 0 ? HCD_OK : HCD_NO_PROPERTIES;
}

bool missing(const char* path) {
    struct stat st;
    return stat(path, &st) != 0;
}

} // namespace

// Tries the path itself first and climbs only on ENOENT. With only "/a" present, "/a/b/c" fails,
// the call for "/a/b" creates that directory, and the second mkdir then makes "/a/b/c".
int32_t mkdir_p(const char* path, int mode) {
    if (path == nullptr || path[0] == '\0')
        return HCD_DIR_FAILED;
    if (mkdir(path, static_cast<mode_t>(mode)) != 0) {
        if (errno == EEXIST)
            return MKDIR_P_EXISTS;
        if (errno != ENOENT)
            return HCD_DIR_FAILED;
        std::string parent = path;
        // Trailing slashes go first, so that "/a/b//" yields the parent "/a" and not "/a/b" again,
        // which would leave the missing parent unmade.
        while (parent.size() > 1 && parent.back() == '/')
            parent.pop_back();
        size_t cut = parent.rfind('/');
        // With no slash left, or only the leading one, there is no parent to make; this also ends
        // the recursion.
        if (cut == std::string::npos || cut == 0)
            return HCD_DIR_FAILED;
        parent.resize(cut);
        // A parent made meanwhile by another process counts as made.
        int32_t r = mkdir_p(parent.c_str(), mode);
        if (r != MKDIR_P_CREATED && r != MKDIR_P_EXISTS)
            return HCD_DIR_FAILED;
        if (mkdir(path, static_cast<mode_t>(mode)) != 0)
            return errno == EEXIST ? MKDIR_P_EXISTS : HCD_DIR_FAILED;
    }
    // mkdir applies the process umask, so 0771 under umask 022 would give 0751; chmod sets the
    // full mode. A directory that already existed returned earlier and keeps its mode.
    return chmod(path, static_cast<mode_t>(mode)) == 0 ? MKDIR_P_CREATED : HCD_DIR_FAILED;
}

int32_t OpenLogPropFile(char* buffer, bool* exists) {
    *exists = false;
    char path[HCD_BUFFER_SIZE];
    if (sysPath(PROPERTIES_FILE, path, sizeof path) != 0)
        return HCD_NO_PROPERTIES;
    FILE* file = fopen(path, "re");
    if (file == nullptr) {
        *exists = errno != ENOENT;
        return HCD_NO_PROPERTIES;
    }
    *exists = true;
    int32_t result = HCD_NO_PROPERTIES;
    char line[LINE_SIZE];
    while (fgets(line, sizeof line, file) != nullptr) {
        trimString(line);
        if (strncmp(line, KEY, strlen(KEY)) != 0)
            continue;
        char* equals = strchr(line, '=');
        if (equals != nullptr) {
            char* value = equals + 1;
            trimString(value);
            size_t length = strlen(value);
            // An empty value counts as missing: it would put the tree at "/".
            if (length > 0 && length < static_cast<size_t>(HCD_BUFFER_SIZE)) {
                memcpy(buffer, value, length + 1);
                result = HCD_OK;
            }
        }
        // The first line that begins with the key decides, even when its value is unusable; later
        // lines are not looked at.
        break;
    }
    fclose(file);
    TRACE_MID(INSTALL, "Common log directory from %s: %s", path,
              result == HCD_OK ? buffer : "(none)");
    return result;
}

int32_t CreateLogPropFile(char* buffer) {
    char dir[HCD_BUFFER_SIZE], path[HCD_BUFFER_SIZE];
    if (sysPath(PROPERTIES_DIR, dir, sizeof dir) != 0 ||
        sysPath(PROPERTIES_FILE, path, sizeof path) != 0)
        return HCD_NO_PROPERTIES;
    if (missing(dir) && mkdir_p(dir, DIR_MODE) == HCD_DIR_FAILED)
        return HCD_NO_PROPERTIES;
    // Only a missing file is created: a shared file is never rewritten. It appears whole.
    std::string text = std::string(KEY) + "=" + DEFAULT_DIR;
    FileReplaceOptions options;
    options.mode = FILE_MODE;
    options.flags = FILE_REPLACE_FORCE_MODE | FILE_REPLACE_CREATE_ONLY;
    if (replaceFileWhole(path, text.data(), text.size(), options) != FILE_REPLACE_OK)
        return HCD_NO_PROPERTIES;
    // The caller gets the default directory straight from the constant; the new file is not read
    // back.
    return defaultDir(buffer);
}

int32_t CreateCommonDirs(const char* dir) {
    std::string base = dir != nullptr ? std::string(dir).substr(0, HCD_BUFFER_SIZE - 1) : "";
    for (const char* sub : commonDirs) {
        std::string path = base + sub;
        // A directory that is already there is passed over, so its mode stays as it is. Stopping
        // at the first failure leaves the directories made before it in place.
        if (missing(path.c_str()) && mkdir_p(path.c_str(), DIR_MODE) == HCD_DIR_FAILED)
            return HCD_DIR_FAILED;
    }
    return HCD_OK;
}

int32_t CheckCommonSpace(const char* dir) {
    struct statvfs fs;
    if (dir == nullptr || statvfs(dir, &fs) != 0)
        return HCD_NO_SPACE;
    // Some file systems report a fragment size of 0: the block size stands in.
    unsigned long fragment = fs.f_frsize != 0 ? fs.f_frsize : fs.f_bsize;
    if (fragment == 0)
        return HCD_NO_SPACE;
    // Dividing the limit, not multiplying the block count, keeps the sum from overflowing. With a
    // fragment of 4096 bytes the file system needs 31457280 / 4096 = 7680 free blocks.
    return static_cast<int64_t>(fs.f_bfree) >= HCD_MIN_FREE_BYTES / static_cast<int64_t>(fragment)
               ? HCD_OK
               : HCD_NO_SPACE;
}

int32_t HalvardCommonDir(char* buffer) {
    if (buffer == nullptr)
        return HCD_NO_PROPERTIES;
    bool exists = false;
    int32_t r = OpenLogPropFile(buffer, &exists);
    if (r != HCD_OK) {
        // An existing file without a usable value leads to the default directory with no write;
        // only an absent file is created.
        r = exists ? defaultDir(buffer) : CreateLogPropFile(buffer);
        if (r != HCD_OK)
            return r;
    }
    r = CreateCommonDirs(buffer);
    if (r != HCD_OK)
        return r;
    // The check comes last because statvfs needs the directory to exist. On HCD_NO_SPACE the
    // buffer is already filled and the tree made.
    return CheckCommonSpace(buffer);
}
