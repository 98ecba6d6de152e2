// Installation utilities shared by the agent and the installation tool: a copy that first
// removes its target, URL-style decoding, path helpers, and the reading of kestrun.ini without
// the configuration store.
#include "agent/install/lib/install_utils.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "agent/common/trace/trace.h"
#include "agent/common/utility/file_replace.h"
#include "agent/common/utility/file_utils.h"
#include "agent/common/utility/property_file.h"
#include "agent/common/utility/sys_path.h"

namespace {

// Small file and path helpers for the installation code. The copy goes from copyFile, which clears
// the target away, to copy, which writes the new file and makes it visible at the end. The base
// directory goes from getAgentValueFromIni, which looks up one key of kestrun.ini, through
// getAgentInstallDir to readAgentBaseDir, which also resolves ".." segments. The text helpers
// change the caller's buffer in place and never make the text longer, so they need no size
// argument.
constexpr int COPY_CHUNK = 2048;

// Only digits and capital letters count, so decodeContent turns "%2F" into "/" but refuses "%2f".
int upperHexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Covers printable ASCII alone; tabs and the bytes of UTF-8 characters fall outside, so
// decodeContent refuses them.
bool isPrintable(unsigned char c) {
    return c >= 0x20 && c <= 0x7E;
}

bool isAsciiBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// One resolution step on `path` (at most RESOLVE_PATH_MAX characters): 0 resolved or nothing
// to resolve (`*again` tells which), 1 error.
int resolveStep(char* path, bool* again) {
    *again = false;
    if (path[0] == '.') {
        TRACE_MID(INSTALL, "resolvePath - the path starts with a .");
        return 1;
    }
    // The first "/.." that is a whole segment.
    char* step = nullptr;
    for (char* p = strstr(path, "/.."); p != nullptr; p = strstr(p + 1, "/..")) {
        // A longer name that merely begins with two dots, as in "/..data", is an ordinary segment
        // and is passed over.
        if (p[3] == '/' || p[3] == '\0') {
            step = p;
            break;
        }
    }
    if (step == nullptr) {
        TRACE_MID(INSTALL, "resolvePath - anything to resolve");
        return 0;
    }
    char* segmentStart = nullptr; // the "/" before the segment
    for (char* p = step - 1; p >= path; p--) {
        if (*p == '/') {
            segmentStart = p;
            break;
        }
    }
    // There is no segment to remove when the path begins with "/.." or when no "/" stands before
    // the segment. "/a/../.." gets here in its second step, after the first has left "/..", and so
    // does the relative "a/../b".
    if (step == path || segmentStart == nullptr) {
        TRACE_MID(INSTALL, "resolvePath - the path is wrong");
        return 1;
    }
    // Drops the segment together with its "..": "/opt/a/../b" has its step at index 6 and the
    // segment's slash at 4, so "b" moves to index 5 and gives "/opt/b". With nothing behind the
    // dots the slash stays: "/opt/a/.." gives "/opt/". The ranges can overlap, hence memmove.
    const char* rest = step[3] == '/' ? step + 4 : step + 3 + strlen(step + 3);
    memmove(segmentStart + 1, rest, strlen(rest) + 1);
    TRACE_MID(INSTALL, "resolvePath - the absolute path now is %s", path);
    *again = true;
    return 0;
}

} // namespace

void oneSecondWait() {
    sleep(1);
}

CopyResult copy(const char* source, const char* target) {
    int in = open(source, O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        TRACE_ERROR(INSTALL, "open failed on input file: %s (errno = %d)", source, errno);
        return COPY_FAILED;
    }
    struct stat st;
    if (fstat(in, &st) != 0) {
        TRACE_ERROR(INSTALL, "open failed on input file: %s (errno = %d)", source, errno);
        close(in);
        return COPY_FAILED;
    }
    // The target was removed before: it is created anew, never through a planted link, and
    // appears only once the copy is complete.
    FileReplaceOptions options;
    // Keeps the permission bits only; set-user-ID, set-group-ID and sticky bits are not carried
    // over.
    options.mode = st.st_mode & 0777;
    options.flags = FILE_REPLACE_FORCE_MODE | FILE_REPLACE_CREATE_ONLY;
    FileReplacement out;
    if (out.begin(target, options) != FILE_REPLACE_OK) {
        TRACE_ERROR(INSTALL, "open failed on output file: %s", target);
        close(in);
        return COPY_FAILED;
    }
    CopyResult ok = COPY_DONE;
    char chunk[COPY_CHUNK];
    for (;;) {
        ssize_t n = read(in, chunk, sizeof chunk);
        // A read interrupted by a signal has lost nothing and is simply repeated.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            TRACE_ERROR(INSTALL, "Problem reading file");
            ok = COPY_FAILED;
            break;
        }
        if (n == 0)
            break;
        if (out.write(chunk, static_cast<size_t>(n)) != FILE_REPLACE_OK) {
            TRACE_ERROR(INSTALL, "Write failed");
            ok = COPY_FAILED;
            break;
        }
    }
    close(in);
    // Commits only after the whole source has been read and written; after an earlier error the
    // commit is skipped.
    if (ok == COPY_DONE && out.commit() != FILE_REPLACE_OK) {
        TRACE_ERROR(INSTALL, "Write failed");
        ok = COPY_FAILED;
    }
    return ok;
}

CopyFileResult copyFile(const char* source, const char* target) {
    if (source == nullptr || target == nullptr)
        return COPY_FILE_FAILED;
    int attempt = 0;
    // A target that does not exist counts as removed. Any other failure is tried again after a
    // second, COPY_REMOVE_ATTEMPTS times in all, with no wait after the last one.
    while (unlink(target) != 0 && errno != ENOENT) {
        if (++attempt == COPY_REMOVE_ATTEMPTS) {
            TRACE_ERROR(INSTALL, "Error copying files: %s --> %s.", source, target);
            return COPY_FILE_FAILED;
        }
        oneSecondWait();
    }
    // The old target is gone by now and is not brought back if the copy fails.
    if (copy(source, target) != COPY_DONE) {
        TRACE_ERROR(INSTALL, "Error copying files: %s --> %s.", source, target);
        return COPY_FILE_FAILED;
    }
    TRACE_MID(INSTALL, "Copy %s in %s\n", source, target);
    return COPY_FILE_OK;
}

DecodeResult decodeContent(char* text) {
    if (text == nullptr)
        return DECODE_INVALID;
    DecodeResult decoded = DECODE_NOTHING;
    char* out = text;
    for (const char* p = text; *p != '\0'; p++) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == '+') {
            *out++ = ' ';
            decoded = DECODE_DONE;
        } else if (c == '%') {
            int hi = upperHexValue(p[1]);
            // The second digit is looked at only when the first is valid, so a "%" at the very end
            // of the text does not lead to a read behind the NUL.
            int lo = hi < 0 ? -1 : upperHexValue(p[2]);
            if (lo < 0)
                return DECODE_INVALID;
            unsigned char byte = static_cast<unsigned char>(hi << 4 | lo);
            // A decoded control byte would reach line-oriented files as a line break.
            if (!isPrintable(byte))
                return DECODE_INVALID;
            *out++ = static_cast<char>(byte);
            p += 2;
            decoded = DECODE_DONE;
        } else if (isPrintable(c)) {
            *out++ = static_cast<char>(c);
        } else {
            // An invalid text is left half decoded: "a%20b%zz" has become "a b0b%zz" by this
            // point. A caller that needs the old text has to save it, as readAndValidResponseParam
            // does.
            return DECODE_INVALID;
        }
    }
    *out = '\0';
    return decoded;
}

const char* getFileName(const char* path) {
    if (path == nullptr)
        return nullptr;
    const char* slash = strrchr(path, '/');
    // The result points into `path` and lives as long as it does. A name without "/" gives null,
    // not the name itself, and a path that ends with "/" gives an empty string.
    return slash != nullptr ? slash + 1 : nullptr;
}

IniReadResult getAgentValueFromIni(char* buffer, size_t size, const char* key) {
    if (buffer == nullptr || size == 0) {
        TRACE_ERROR(INSTALL, "Error: agent_install_dir is NULL");
        return INI_VALUE_NOT_FOUND;
    }
    // Cleared before anything can fail, so from here on each failure leaves an empty string in the
    // buffer.
    memset(buffer, 0, size);
    if (key == nullptr)
        return INI_VALUE_NOT_FOUND;
    char path[INI_PATH_MAX + 1];
    if (sysPath("/etc/kestrun.ini", path, sizeof path) != 0) {
        TRACE_ERROR(INSTALL, "Error: getConfDir() failed");
        return INI_VALUE_NOT_FOUND;
    }
    PropList* list = nullptr;
    int rc = createPropList(path, &list);
    if (rc == PROP_CANNOT_OPEN) {
        TRACE_MIN(INSTALL, "Old kestrun.ini file was not found - assuming pristine install");
        return INI_NO_FILE;
    }
    if (rc == PROP_IO_ERROR) {
        TRACE_ERROR(INSTALL, "Error: error reading old agent configuration file %s", path);
        return INI_VALUE_NOT_FOUND;
    }
    if (rc != PROP_OK) {
        TRACE_ERROR(INSTALL, "Error: error parsing file %s (rc=%d)", path, rc);
        return INI_VALUE_NOT_FOUND;
    }
    const char* value = getPropValueNoTrace(list, key);
    if (value == nullptr) {
        TRACE_MIN(INSTALL, "agent_base_dir property not found in file %s", path);
        deletePropList(list);
        return INI_VALUE_NOT_FOUND;
    }
    // A value that fills the buffer without room for the NUL is refused, since a shortened path
    // would name a different directory.
    if (strlen(value) >= size) {
        TRACE_ERROR(INSTALL, "Error: the value of %s in %s is too long", key, path);
        deletePropList(list);
        return INI_VALUE_NOT_FOUND;
    }
    snprintf(buffer, size, "%s", value);
    TRACE_MID(INSTALL, "agent_base_dir found: %s", buffer);
    deletePropList(list);
    return INI_VALUE_FOUND;
}

IniReadResult getAgentInstallDir(char* buffer, size_t size) {
    return getAgentValueFromIni(buffer, size, "agent_base_dir");
}

IniReadResult readAgentBaseDir(char* buffer, size_t size) {
    char dir[1024];
    IniReadResult rc = getAgentInstallDir(dir, sizeof dir);
    if (rc != INI_VALUE_FOUND)
        return rc;
    char resolved[1024];
    snprintf(resolved, sizeof resolved, "%s", dir);
    // resolvePath leaves its argument alone when it refuses it, and the value is then returned as
    // it stands in the file, for example a relative path that starts with a dot.
    const char* result = resolvePath(resolved) == RESOLVE_OK ? resolved : dir;
    // Without a buffer the call only tells whether the directory is set.
    if (buffer != nullptr && size > 0) {
        if (strlen(result) >= size) {
            TRACE_ERROR(INSTALL, "Error: agent_base_dir %s is too long", result);
            buffer[0] = '\0';
            return INI_VALUE_NOT_FOUND;
        }
        snprintf(buffer, size, "%s", result);
    }
    return INI_VALUE_FOUND;
}

ResolveResult resolvePath(char* path) {
    if (path == nullptr || strlen(path) > RESOLVE_PATH_MAX)
        return RESOLVE_REFUSED;
    // Resolved in a copy, so a path refused after several steps reaches the caller unchanged. Each
    // step shortens the text, which ends the loop and lets the result fit back into `path`.
    char work[RESOLVE_PATH_MAX + 1];
    strcpy(work, path);
    bool again = true;
    while (again) {
        if (resolveStep(work, &again) != 0)
            return RESOLVE_REFUSED;
    }
    strcpy(path, work);
    return RESOLVE_OK;
}

int checkPath(const char* path) {
    if (path == nullptr)
        return 0;
    TRACE_MID(INSTALL, "Checking path %s", path);
    struct stat st;
    // stat follows links, so a dangling link counts as absent, as does a path that may not be
    // searched. A directory counts as present, so callers that need a regular file test for it
    // themselves.
    if (stat(path, &st) == 0) {
        TRACE_MID(INSTALL, "Path %s found", path);
        return 1;
    }
    TRACE_MID(INSTALL, "The path %s is not present", path);
    return 0;
}

void correctWinPath(char* path) {
    for (char* p = path; p != nullptr && *p != '\0'; p++)
        if (*p == '\\')
            *p = '/';
}

CfgDirResult retrieveCfgDir(char* buffer, size_t size) {
    return buffer != nullptr && sysPath("/etc/", buffer, size) == 0 ? CFG_DIR_GIVEN
                                                                    : CFG_DIR_TOO_LONG;
}

void brel_trim(char* text) {
    if (text == nullptr)
        return;
    // The end is trimmed first, so a text of blanks is already empty when the start is searched.
    // For two blanks, "ab", a blank and a line feed, n goes from 6 to 4 and start to 2; 4 - 2 + 1
    // = 3 bytes move, the NUL among them.
    size_t n = strlen(text);
    while (n > 0 && isAsciiBlank(text[n - 1]))
        text[--n] = '\0';
    size_t start = 0;
    while (isAsciiBlank(text[start]))
        start++;
    if (start > 0)
        memmove(text, text + start, n - start + 1);
}
