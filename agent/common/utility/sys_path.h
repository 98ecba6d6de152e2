// Builds every fixed absolute path of the system (files under "/etc", "/var", "/tmp").
//
// In builds with KESTRUN_TEST_HOOKS, a non-empty KESTRUN_SYSROOT (an absolute directory) is
// put in front of each path, so that a test can run the programs in a private root. Without
// it, or in builds without the hooks, the path is copied as it is. "/bin/sh", "/dev/null"
// and "/proc" are never redirected.
#pragma once

#include <cstddef>

// Writes the real path for `absolutePath` into `buffer` (`size` bytes, NUL-terminated).
// Returns 0 on success; -1 when `absolutePath` is not absolute, or the result does not fit
// (the buffer then holds the empty text).
int sysPath(const char* absolutePath, char* buffer, size_t size);

// The root put in front of fixed paths: the value of KESTRUN_SYSROOT when the hooks are
// built and the variable is set to an absolute path, else the empty text.
const char* sysRoot();
