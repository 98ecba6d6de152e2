// The one place where fixed system paths are built, with the test root in front of them.
#include "agent/common/utility/sys_path.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

bool neverRedirected(const char* path) {
    static const char* const kept[] = {"/bin/sh", "/dev/null", "/proc"};
    for (const char* k : kept) {
        size_t n = strlen(k);
        if (strncmp(path, k, n) == 0 && (path[n] == '\0' || path[n] == '/'))
            return true;
    }
    return false;
}

// Ends the program: a path under the test root would otherwise be taken from the real root.
[[noreturn]] void rootDoesNotFit(const char* absolutePath) {
    static const char text[] = "KESTRUN_SYSROOT does not fit the path buffer of ";
    ssize_t ignored = write(STDERR_FILENO, text, sizeof text - 1);
    ignored = write(STDERR_FILENO, absolutePath, strlen(absolutePath));
    ignored = write(STDERR_FILENO, "\n", 1);
    (void)ignored;
    _exit(SYS_ROOT_EXIT_STATUS);
}

} // namespace

const char* sysRoot() {
#ifdef KESTRUN_TEST_HOOKS
    const char* root = getenv("KESTRUN_SYSROOT");
    if (root != nullptr && root[0] == '/')
        return root;
#endif
    return "";
}

int sysPath(const char* absolutePath, char* buffer, size_t size) {
    if (buffer == nullptr || size == 0)
        return -1;
    buffer[0] = '\0';
    if (absolutePath == nullptr || absolutePath[0] != '/')
        return -1;
    const char* root = neverRedirected(absolutePath) ? "" : sysRoot();
    size_t rootLen = strlen(root);
    while (rootLen > 1 && root[rootLen - 1] == '/')
        rootLen--;
    size_t pathLen = strlen(absolutePath);
    if (rootLen + pathLen + 1 > size) {
        if (rootLen > 0 && pathLen + 1 <= size)
            rootDoesNotFit(absolutePath);
        return -1;
    }
    memcpy(buffer, root, rootLen);
    memcpy(buffer + rootLen, absolutePath, pathLen + 1);
    return 0;
}
