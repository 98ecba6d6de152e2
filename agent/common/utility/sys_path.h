// Builds every fixed absolute path of the system (files under "/etc", "/var", "/tmp").
//
// In builds with KESTRUN_TEST_HOOKS, a non-empty KESTRUN_SYSROOT (an absolute directory) is
// put in front of each path, so that a test can run the programs in a private root. Without
// it, or in builds without the hooks, the path is copied as it is. "/bin/sh", "/dev/null"
// and "/proc" are never redirected.
#pragma once

#include <cstddef>

// Exit status of a program whose test root does not fit a path buffer.
constexpr int SYS_ROOT_EXIT_STATUS = 1;

// Writes the real path for `absolutePath` into `buffer` (`size` bytes, NUL-terminated).
// Returns 0 on success; -1 when `absolutePath` is not absolute, or the path does not fit even
// without a test root (the buffer then holds the empty text). A test root that does not fit in
// front of a path that fits is a fatal error: the program writes why on standard error and
// ends with SYS_ROOT_EXIT_STATUS, rather than fall back to the real path.
int sysPath(const char* absolutePath, char* buffer, size_t size);

// The root put in front of fixed paths: the value of KESTRUN_SYSROOT when the hooks are
// built and the variable is set to an absolute path, else the empty text.
const char* sysRoot();
