// The agent's process-wide paths, built at start-up, and the working directories.
#include "agent/main/agent_paths.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "agent/common/configuration/configuration_store.h"
#include "agent/common/trace/trace.h"
#include "agent/common/utility/sys_path.h"

// Builds the agent's paths as fixed-size global texts and makes the working directories. The texts
// are joined through agentPathCopy, which never writes past the buffer. baseDir feeds setOrlDir,
// setNlsDir and buildDirs, and baseDataDir feeds buildDirs, so both must be filled before those
// run. buildDirs names a directory first and makes it only when the name fits, handing a copy to
// makeRecursiveDir. A reload of the configuration calls buildConfFile again.
char global_argv[AGENT_PATH_SIZE];
char confDir[AGENT_PATH_SIZE];
char conf_file[AGENT_PATH_SIZE];
char baseDir[AGENT_PATH_SIZE];
char baseDataDir[AGENT_PATH_SIZE];
char orlDir[AGENT_PATH_SIZE];
char nlsDir[AGENT_PATH_SIZE];
char tempDir[AGENT_PATH_SIZE];
char cacheDir[AGENT_PATH_SIZE];
char keyDir[AGENT_PATH_SIZE];
char scannerDir[AGENT_PATH_SIZE];
char scannerDefaultDir[AGENT_PATH_SIZE];
char uploadDir[AGENT_PATH_SIZE];
char vaskitDir[AGENT_PATH_SIZE];

void resolveGlobalArgv() {
    char self[AGENT_PATH_SIZE];
    // readlink writes no NUL, so one byte is held back for the terminator set below.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return;
    self[n] = '\0';
    agentPathCopy(global_argv, sizeof global_argv, self);
}

namespace {

// path := dir + "/" + name, cut at 1023 characters.
void joinPath(char (&path)[AGENT_PATH_SIZE], const char* dir, const char* name) {
    agentPathCopy(path, sizeof path, dir, "/", name);
}

// Longest path of a working directory, in characters.
constexpr size_t DIR_PATH_MAX = AGENT_PATH_SIZE - 1 - AGENT_DIR_NAME_ROOM;

// dir := parent + "/" + name when that leaves room for the names inside it; otherwise the
// empty text and false, traced.
bool nameWorkDir(char (&dir)[AGENT_PATH_SIZE], const char* parent, const char* name,
                 const char* what) {
    // DIR_PATH_MAX is 1024 - 1 - 128 = 895. For "cache" a parent of 889 characters gives 889 + 1 +
    // 5 = 895 and passes; one of 890 is refused.
    if (strlen(parent) + 1 + strlen(name) > DIR_PATH_MAX) {
        dir[0] = '\0';
        TRACE_ERROR(START_STOP, "Error on making agent %s dir: the path under %s is too long",
                    what, parent);
        return false;
    }
    joinPath(dir, parent, name);
    return true;
}

// A fixed directory under the test root; empty when it does not fit.
int fixedDir(const char* absolute, char* buffer, size_t size) {
    if (buffer == nullptr || size == 0)
        return 0;
    // Cleared first, so a path that sysPath cannot deliver leaves the empty text, although the
    // result is 0 either way.
    memset(buffer, 0, size);
    char real[AGENT_PATH_SIZE];
    if (sysPath(absolute, real, sizeof real) == 0)
        agentPathCopy(buffer, size, real);
    return 0;
}

int makeDir(const char* path) {
    char work[AGENT_PATH_SIZE];
    // makeRecursiveDir may cut trailing slashes off its argument. The copy keeps the global path
    // as it was named.
    agentPathCopy(work, sizeof work, path);
    int r = makeRecursiveDir(work, 0700);
    return r == MKDIR_CREATED || r == MKDIR_EXISTED ? 0 : 1;
}

// The temporary directory is used only when it is a real directory of this user that no
// one else may write to.
bool isPrivateDir(const char* path) {
    struct stat st;
    if (lstat(path, &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    // Mode 0755 passes; 0775 fails on the group's write bit. The owner must be the effective user,
    // the one the process makes files as.
    return st.st_uid == geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

} // namespace

bool agentPathCopy(char* path, size_t size, const char* first, const char* second,
                   const char* third) {
    if (path == nullptr || size == 0)
        return false;
    size_t used = 0;
    bool whole = true;
    for (const char* part : {first, second, third}) {
        size_t n = part != nullptr ? strlen(part) : 0;
        if (n > size - 1 - used) {
            // With size 8, "/etc", "/" and "kestrun.ini" give "/etc/ke" and false: 5 characters
            // are used, so 8 - 1 - 5 = 2 remain. `used` stays at or below size - 1, so the
            // subtraction cannot wrap.
            n = size - 1 - used;
            whole = false;
        }
        if (n > 0)
            memmove(path + used, part, n);
        used += n;
    }
    path[used] = '\0';
    return whole;
}

int getConfDir(char* buffer, size_t size) {
    return fixedDir("/etc", buffer, size);
}

int defaultTempDir(char* buffer, size_t size) {
    return fixedDir("/tmp/vetra", buffer, size);
}

int getBaseDir() {
    return fixedDir("/", baseDir, sizeof baseDir);
}

void buildConfFile() {
    getConfDir(confDir, sizeof confDir);
    joinPath(conf_file, confDir, "kestrun.ini");
}

int setOrlDir() {
    joinPath(orlDir, baseDir, "codeset");
    return 0;
}

int setNlsDir() {
    joinPath(nlsDir, baseDir, "nls/%L/%N.cat");
    return 0;
}

int makeRecursiveDir(char* path, unsigned int mode) {
    if (path == nullptr || path[0] == '\0')
        return MKDIR_ERROR;
    if (mkdir(path, mode) == 0) {
        // mkdir applies the umask to the mode; chmod sets the requested bits in full.
        chmod(path, mode);
        return MKDIR_CREATED;
    }
    if (errno == EEXIST)
        return MKDIR_EXISTED;
    if (errno != ENOENT)
        return MKDIR_ERROR;
    // Reached only when a parent is missing. "/a/b//" is cut to "/a/b" in two rounds, after which
    // the last slash separates the parent "/a" from "b".
    char* slash = strrchr(path, '/');
    while (slash != nullptr && slash[1] == '\0') {
        *slash = '\0';
        slash = strrchr(path, '/');
    }
    if (slash == nullptr)
        return MKDIR_ERROR;
    size_t parentLength = static_cast<size_t>(slash - path);
    if (parentLength >= AGENT_PARENT_PATH_SIZE)
        return MKDIR_ERROR;
    // Length 0 means the parent is the root, which needs no making. Otherwise the recursion works
    // on a shorter copy each time, so it ends.
    if (parentLength > 0) {
        char parent[AGENT_PARENT_PATH_SIZE];
        memcpy(parent, path, parentLength);
        parent[parentLength] = '\0';
        int r = makeRecursiveDir(parent, mode);
        // A parent made meanwhile by someone else is as good as one made here.
        if (r != MKDIR_CREATED && r != MKDIR_EXISTED)
            return MKDIR_ERROR;
    }
    if (mkdir(path, mode) != 0)
        return errno == EEXIST ? MKDIR_EXISTED : MKDIR_ERROR;
    chmod(path, mode);
    return MKDIR_CREATED;
}

// The first failure returns at once, and the paths after it keep what they held before.
int buildDirs() {
    char value[AGENT_PATH_SIZE] = "";
    if (getConfigurationValue(CONF_KEY_AGENT_TEMP_DIR, value, sizeof value) != CONF_OK)
        value[0] = '\0';
    // A value of AGENT_PATH_SIZE - 1 characters may have been cut: it is too long as well.
    if (strlen(value) > DIR_PATH_MAX) {
        tempDir[0] = '\0';
        TRACE_ERROR(START_STOP, "Error on making agent temp dir: the path is too long");
        return 1;
    }
    agentPathCopy(tempDir, sizeof tempDir, value);
    // makeDir accepts a directory that already exists whatever its mode, hence the second check.
    // An empty or missing setting fails in makeDir.
    if (makeDir(tempDir) != 0 || !isPrivateDir(tempDir)) {
        TRACE_ERROR(START_STOP, "Error on making agent temp dir %s", tempDir);
        return 1;
    }
    if (!nameWorkDir(cacheDir, baseDataDir, "cache", "cache"))
        return 1;
    if (makeDir(cacheDir) != 0) {
        TRACE_ERROR(START_STOP, "Error on making agent cache dir %s", cacheDir);
        return 1;
    }
    // keyDir and scannerDefaultDir only get their names here; neither is made in this function.
    if (!nameWorkDir(keyDir, baseDataDir, "keydb/", "key") ||
        !nameWorkDir(scannerDir, baseDataDir, "scanner", "scanner"))
        return 1;
    if (makeDir(scannerDir) != 0) {
        TRACE_ERROR(START_STOP, "Error on making agent scanner dir %s", scannerDir);
        return 1;
    }
    if (!nameWorkDir(scannerDefaultDir, baseDataDir, "scanner_default", "scanner default") ||
        !nameWorkDir(uploadDir, baseDataDir, "upload", "upload"))
        return 1;
    if (makeDir(uploadDir) != 0) {
        TRACE_ERROR(START_STOP, "Error on making agent upload dir %s", uploadDir);
        return 1;
    }
    if (!nameWorkDir(vaskitDir, baseDir, "vaskit", "vaskit"))
        return 1;
    if (makeDir(vaskitDir) != 0) {
        TRACE_ERROR(START_STOP, "Error on making agent vaskit dir %s", vaskitDir);
        return 1;
    }
    return 0;
}
